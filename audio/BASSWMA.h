// SPDX-License-Identifier: GPL-3.0-or-later
// WMA add-on of the audio layer: decoding of WMA files, and the WMA encoder
// (FFmpeg's wmav2 in an ASF file) with its offered bit rates and tags.
#pragma once

#include <cstdint>

#include "audio/Bass.h"

HSTREAM BASS_WMA_StreamCreateFile(bool mem, const char* file, uint64_t offset, uint64_t length,
                                  uint32_t flags);

using HWMENCODE = uint32_t;  // 0 means failure

constexpr uint32_t BASS_WMA_ENCODE_TAGS = 0x10000;  // tags follow the open; the header waits for them

// Bit rates (bit/s, ascending, 0-ended) the encoder offers for a sample rate and
// channel count (flags BASS_SAMPLE_MONO for one channel); null for no rate. A
// file encoded at one of them grows by that rate, container included, and states
// it as its maximum bit rate; the audio stream's own rate is a little lower.
// Rates outside 8000..48000 Hz get the list of the rate they are encoded at.
const uint32_t* BASS_WMA_EncodeGetRates(uint32_t freq, uint32_t flags);
// Opens an encoder writing to `file`; the PCM given later is 16-bit at `freq` Hz,
// mono with BASS_SAMPLE_MONO. A rate the encoder cannot take is converted to the
// nearest it can. With BASS_WMA_ENCODE_TAGS the header is written once the tags
// are ended by a call with no name.
HWMENCODE BASS_WMA_EncodeOpenFile(uint32_t freq, uint32_t flags, uint32_t bitrate, const char* file);
// The same, writing to an open, seekable, readable-and-writable file descriptor
// (an output created exclusively by the caller). The encoder owns `fd` from
// this call on, also when the open fails; the file is then the caller's to remove.
HWMENCODE BASS_WMA_EncodeOpenFd(uint32_t freq, uint32_t flags, uint32_t bitrate, int fd);
// Tag names: "Title", "Author", "Description", "WM/AlbumTitle", "WM/Genre", "WM/Year",
// or any other attribute name. Any name may be given several times: each value
// is an attribute of its own, the first of the six texts where players look
// first (title and author in the Content Description). Empty texts are left out.
bool BASS_WMA_EncodeSetTag(HWMENCODE handle, const char* tag, const char* text);
// A picture most this large is written (WM/Picture), and at most so many
// pictures of so many bytes together.
constexpr uint32_t kMaxWmaPicture = 16u << 20;
constexpr size_t kMaxWmaPictures = 32;
constexpr size_t kMaxWmaPicturesBytes = size_t(32) << 20;
// Adds a WM/Picture attribute, before the tags are ended: MIME type, picture
// type (3 front cover), description (UTF-8) and the picture's bytes. False for
// one beyond the bounds.
bool BASS_WMA_EncodeSetPicture(HWMENCODE handle, const char* mime, uint8_t type, const char* description,
                               const void* data, uint32_t length);
bool BASS_WMA_EncodeWrite(HWMENCODE handle, const void* buffer, uint32_t length);
// Finishes the file; false when it could not be completed.
bool BASS_WMA_EncodeClose(HWMENCODE handle);
