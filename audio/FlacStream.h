// SPDX-License-Identifier: GPL-3.0-or-later
// Native FLAC files that FFmpeg's decoder cannot take, decoded by libFLAC:
// those of 32-bit samples, which FFmpeg 5.1 decodes to nothing.
#pragma once

#include <memory>
#include <string>

#include "audio/Bass.h"

// The file decoded by libFLAC (32-bit samples in the source's own format, else
// 16-bit in at most two channels, dithered), or nullptr when it is no FLAC
// file of 32-bit samples.
std::unique_ptr<TDecodeStream> OpenFlacStream(const std::string& path, bool sourceFormat);
