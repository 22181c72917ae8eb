// SPDX-License-Identifier: MIT
// A local file whose reads fail part way, as on a disk with a bad sector.
// It stands in for the C library's fopen in the test program: the C
// library's own stdio reads it, so fread and ferror behave as they would.
#pragma once

#include <cstddef>
#include <string>

namespace failing_reads {

// The next fopen of path for reading gives a stream that delivers the
// file's first `good` bytes, then fails every read with EIO.
void arm(const std::string &path, std::size_t good);

// Every fopen is the C library's again.
void disarm();

} // namespace failing_reads
