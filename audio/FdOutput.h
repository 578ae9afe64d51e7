// SPDX-License-Identifier: GPL-3.0-or-later
// Muxers write through a descriptor the caller owns (an output created
// exclusively), never by reopening the file by name.
#pragma once

#include <cstddef>
#include <cstdint>

struct AVIOContext;

// A writable, seekable I/O context over `*fd`, which must outlive it; nullptr
// when out of memory. Free it with FreeFdOutput.
AVIOContext* NewFdOutput(int* fd);
void FreeFdOutput(AVIOContext** io);

// Whole reads and writes at a place of a descriptor, going on after EINTR and
// short transfers; false on an error (errno says which) or the end of the file.
bool ReadFdAt(int fd, uint64_t pos, void* buf, size_t n);
bool WriteFdAt(int fd, uint64_t pos, const void* buf, size_t n);
