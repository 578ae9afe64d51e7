// SPDX-License-Identifier: GPL-3.0-or-later
// The audio library layer: decoding of files (and, through BASSCD, CD tracks)
// to PCM, and the preview output. Operation names and handle semantics follow
// the decoding library the program was designed around; the work is FFmpeg's.
//
// A stream describes its data with a TPcmFormat (rate, channels and layout,
// sample format) and counts its positions in frames as well as in bytes. By
// default decoded data is interleaved 16-bit signed little-endian PCM, or 8-bit
// unsigned for 8-bit PCM WAV sources, and sources with more than two channels
// are downmixed to stereo, so the mono flag and the channel count callers
// derive are true. With BASS_STREAM_SOURCEFORMAT a stream keeps the source's
// own channels (up to 8, in its layout) and precision: 24, 20 and 32-bit
// integer sources give S32, float ones F32 (lossy codecs, whose decoders give
// float, stay 16-bit as before).
// Decoding never opens or closes the sound device: that is the player's owner's,
// on the interface thread (BASS_Init, BASS_Free).
// A source whose format changes part-way (joined files, a chained Ogg stream)
// decodes to its end in the format of its first part. Files are opened without
// blocking and only when they are regular files, so a pipe or a device bearing
// an audio file's name is refused rather than waited on or read without end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/PcmFormat.h"

using HSTREAM = uint32_t;  // 0 means failure

constexpr uint32_t BASS_SAMPLE_8BITS = 1;
constexpr uint32_t BASS_SAMPLE_MONO = 2;
constexpr uint32_t BASS_STREAM_PRESCAN = 0x20000;   // exact length
constexpr uint32_t BASS_STREAM_DECODE = 0x200000;   // decoding channel, never played
constexpr uint32_t BASS_STREAM_SOURCEFORMAT = 0x40000000;  // the source's channels and precision

// A source of decoded PCM behind a stream handle. File and CD streams implement it.
class TDecodeStream {
public:
  virtual ~TDecodeStream() = default;
  virtual uint64_t Length() const = 0;      // decoded bytes
  virtual uint32_t SampleRate() const = 0;
  virtual int Channels() const = 0;         // 1 or 2 unless the source's format was asked for
  virtual bool EightBit() const = 0;
  // Up to `len` bytes of whole samples; 0 at the end, -1 on error.
  virtual int64_t Read(uint8_t* buf, uint32_t len) = 0;
  // Moves to a byte position of the decoded data; false when it cannot.
  virtual bool Seek(uint64_t pos) = 0;
  virtual uint64_t Position() const = 0;
  // True once the data has ended before the length the source states, or a read
  // failed: what was decoded is only the first part of the source.
  virtual bool CutShort() const = 0;

  virtual TPcmFormat Format() const {
    return TPcmFormat{SampleRate(), Channels(), 0, EightBit() ? TSampleFormat::U8 : TSampleFormat::S16};
  }
};

// A file decoded as BASS_StreamCreateFile decodes it with BASS_STREAM_PRESCAN
// (and BASS_STREAM_SOURCEFORMAT with `sourceFormat`), read directly rather than
// through a handle; nullptr when it cannot be decoded.
std::unique_ptr<TDecodeStream> OpenDecodedFile(const std::string& path, bool sourceFormat = false);
// Whether a decoder that conceals no damage finds at least one frame of audio
// in the file (a header, a checksum or a bit count that does not add up is damage).
bool DecodesStrictly(const std::string& path);

// Registers a stream and gives its handle (never 0).
HSTREAM RegisterStream(std::unique_ptr<TDecodeStream> stream);
// The stream behind a handle, or nullptr; it lives as long as the pointer, also
// when another thread frees the handle meanwhile.
std::shared_ptr<TDecodeStream> StreamOf(HSTREAM handle);

// The format of a stream's data; Rate 0 for no stream.
TPcmFormat StreamFormat(HSTREAM handle);
// Length and position of a stream in frames; 0 for no stream.
uint64_t StreamLengthFrames(HSTREAM handle);
uint64_t StreamPositionFrames(HSTREAM handle);
// Moves a (playing) stream to a frame; false when it cannot.
bool StreamSetPositionFrames(HSTREAM handle, uint64_t frame);

constexpr uint32_t BASS_ACTIVE_STOPPED = 0;
constexpr uint32_t BASS_ACTIVE_PLAYING = 1;
constexpr uint32_t BASS_ACTIVE_PAUSED = 3;

// Device -1 opens the default sound output (SDL); -2 is decoding only and opens
// nothing. A machine without sound output answers false, and streams then
// never become active.
bool BASS_Init(int device, uint32_t freq, uint32_t flags, void* win);
// Closes the sound output and drops every playing channel.
bool BASS_Free();
bool BASS_Start();
bool BASS_Stop();
bool BASS_Pause();

HSTREAM BASS_StreamCreateFile(bool mem, const char* file, uint64_t offset, uint64_t length,
                              uint32_t flags);
bool BASS_StreamFree(HSTREAM handle);
uint64_t BASS_StreamGetLength(HSTREAM handle);
uint32_t BASS_ChannelGetFlags(HSTREAM handle);
bool BASS_ChannelGetAttributes(HSTREAM handle, uint32_t* freq, uint32_t* volume, int* pan);
// Bytes written (whole samples), or -1 at the end of the data or on error.
int32_t BASS_ChannelGetData(HSTREAM handle, void* buffer, uint32_t length);
// After BASS_ChannelGetData gave -1: true when the data ended early (the source
// is shorter than its header says, or could not be read to its end).
bool StreamCutShort(HSTREAM handle);

// Bytes of the data chunk a RIFF WAVE file states, from its chunk list: -1 when
// the bytes hold no data chunk, 0 when the size is left open (0 or 0xFFFFFFFF,
// as streaming writers leave it).
class TByteSource;
int64_t WavStatedDataBytes(TByteSource& file);

// Playing: streams play at their own rate, mixed into one output.
bool BASS_StreamPlay(HSTREAM handle, bool flush, uint32_t flags);
uint64_t BASS_ChannelGetPosition(HSTREAM handle);  // bytes of decoded audio
bool BASS_ChannelSetPosition(HSTREAM handle, uint64_t pos);
uint32_t BASS_ChannelIsActive(HSTREAM handle);

// Plays a short sound (the bytes of a WAV file) mixed into the same output,
// opening it when needed; false when there is no output or the bytes are not a WAV.
bool PlayInterfaceSound(const void* wavBytes, uint32_t size);
