// SPDX-License-Identifier: GPL-3.0-or-later
// Muxers write through a descriptor the caller owns (an output created
// exclusively), never by reopening the file by name.
#pragma once

struct AVIOContext;

// A writable, seekable I/O context over `*fd`, which must outlive it; nullptr
// when out of memory. Free it with FreeFdOutput.
AVIOContext* NewFdOutput(int* fd);
void FreeFdOutput(AVIOContext** io);
