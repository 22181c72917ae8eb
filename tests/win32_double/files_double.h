// SPDX-License-Identifier: MIT
// Between the two halves of the double: the port's calls hand a file
// handle's reads, writes and close to the file half, and the conversions
// share its UTF-8 and UTF-16 codec.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

namespace kernel32 {
namespace detail {
// Records a call as every call of the double is; false when it is to fail.
bool record(const char *name, std::vector<unsigned long long> args, std::string text);
} // namespace detail

namespace files {
void reset();
bool owns(HANDLE handle);
BOOL read(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped);
BOOL write(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
BOOL close(HANDLE file);
// UTF-8 as UTF-16 units, a byte that is no UTF-8 as U+FFFD (false then).
bool utf16_of(const std::string &utf8, std::wstring *wide);
std::string utf8_of(const std::wstring &wide);
} // namespace files
} // namespace kernel32
