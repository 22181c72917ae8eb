// SPDX-License-Identifier: MIT
// The one call of <shlobj.h> the programs make, for the recording double.
#pragma once

#include "windows.h"

typedef long HRESULT;
typedef void *HWND;
#define S_OK 0
#define E_FAIL static_cast<HRESULT>(0x80004005)
#define CSIDL_LOCAL_APPDATA 0x001c
#define SHGFP_TYPE_CURRENT 0

HRESULT WINAPI SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
