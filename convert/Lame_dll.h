// SPDX-License-Identifier: GPL-3.0-or-later
// The MP3 encoder interface in its BladeEnc form: five calls over libmp3lame,
// linked into the program. A stream is opened with a configuration record,
// fed chunks of 16-bit PCM and flushed; the caller writes the bytes it gets.
#pragma once

#include <cstdint>

using HBE_STREAM = uintptr_t;
using BE_ERR = uint32_t;

constexpr BE_ERR BE_ERR_SUCCESSFUL = 0x00000000;
constexpr BE_ERR BE_ERR_INVALID_FORMAT = 0x00000001;
constexpr BE_ERR BE_ERR_INVALID_FORMAT_PARAMETERS = 0x00000002;
constexpr BE_ERR BE_ERR_NO_MORE_HANDLES = 0x00000003;
constexpr BE_ERR BE_ERR_INVALID_HANDLE = 0x00000004;
constexpr BE_ERR BE_ERR_BUFFER_TOO_SMALL = 0x00000005;

constexpr uint32_t BE_CONFIG_LAME = 256;

constexpr int32_t BE_MP3_MODE_STEREO = 0;
constexpr int32_t BE_MP3_MODE_JSTEREO = 1;
constexpr int32_t BE_MP3_MODE_DUALCHANNEL = 2;
constexpr int32_t BE_MP3_MODE_MONO = 3;

constexpr uint32_t MPEG1 = 1;
constexpr uint32_t MPEG2 = 0;

// The configuration record in its LAME form. Fields not named by a caller stay 0.
struct BE_CONFIG {
  uint32_t dwConfig = 0;         // BE_CONFIG_LAME
  struct {
    uint32_t dwStructVersion = 0;  // 1
    uint32_t dwStructSize = 0;     // sizeof(BE_CONFIG)
    uint32_t dwSampleRate = 0;     // input rate, Hz
    uint32_t dwReSampleRate = 0;   // output rate, Hz; 0 lets the encoder keep the input's
    int32_t nMode = 0;             // BE_MP3_MODE_*
    uint32_t dwBitrate = 0;        // kbit/s (minimum with VBR)
    uint32_t dwMaxBitrate = 0;     // kbit/s, VBR only
    int32_t nPreset = 0;           // 0 normal, 1 low, 2 high, 3 voice
    uint32_t dwMpegVersion = 0;    // MPEG1 or MPEG2; the sample rate decides in the end
    uint32_t dwPsyModel = 0;
    uint32_t dwEmphasis = 0;
    int32_t bPrivate = 0;
    int32_t bCRC = 0;
    int32_t bCopyright = 0;
    int32_t bOriginal = 0;
    int32_t bWriteVBRHeader = 0;
    int32_t bEnableVBR = 0;
    int32_t nVBRQuality = 0;
  } LHV1;
};

struct BE_VERSION {
  uint8_t byDLLMajorVersion = 0;
  uint8_t byDLLMinorVersion = 0;
  uint8_t byMajorVersion = 0;   // engine
  uint8_t byMinorVersion = 0;
  uint8_t byDay = 0;            // release date of the engine
  uint8_t byMonth = 0;
  uint16_t wYear = 0;
  char zHomepage[129] = {};
  uint8_t byAlphaLevel = 0;
  uint8_t byBetaLevel = 0;
  uint8_t byMMXEnabled = 0;
  uint8_t btReserved[125] = {};
};

void beVersion(BE_VERSION* version);
// Opens a stream. `samples` receives the chunk size in 16-bit samples (all channels
// together) that one beEncodeChunk takes, `bufferSize` the output buffer it needs.
BE_ERR beInitStream(const BE_CONFIG* config, uint32_t* samples, uint32_t* bufferSize,
                    HBE_STREAM* stream);
// Encodes `samples` 16-bit samples (interleaved when stereo) into `output`.
BE_ERR beEncodeChunk(HBE_STREAM stream, uint32_t samples, const int16_t* pcm, uint8_t* output,
                     uint32_t* outputBytes);
// Flushes the encoder: the last frames go to `output`.
BE_ERR beDeinitStream(HBE_STREAM stream, uint8_t* output, uint32_t* outputBytes);
BE_ERR beCloseStream(HBE_STREAM stream);

// The Xing/Info frame with the LAME tag (encoder delay, padding, length, CRCs)
// of the stream as encoded so far, to be written over the placeholder frame that
// the stream's first bytes hold, once the stream is flushed. `bytes` receives
// its size, 0 when there is none.
BE_ERR beInfoTag(HBE_STREAM stream, uint8_t* output, uint32_t size, uint32_t* bytes);

// What the encoder really makes of a stream: the output sample rate and the bit
// rate in kbit/s after LAME fitted the configuration to what MPEG audio allows.
BE_ERR beStreamFormat(HBE_STREAM stream, uint32_t* sampleRate, uint32_t* bitrate);
