// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/Pump.h"

#include <algorithm>

#include "app/Platform.h"
#include "audio/BASSCD.h"
#include "audio/BASSWMA.h"
#include "audio/Resample.h"
#include "convert/Convert.h"

bool TOutput::Fail(const std::string& why, int code) {
  if (FError.empty()) {
    FError = why;
    FErrorCode = code;
  }
  return false;
}

bool TOutput::FailSystem(int code) { return Fail(SystemErrorText(code), code); }

// ---- Sources ---------------------------------------------------------------------

HSTREAM OpenSource(const std::string& path, int cdDrive, int cdTrack) {
  constexpr uint32_t kFileFlags = BASS_STREAM_DECODE | BASS_STREAM_PRESCAN;
  if (cdDrive != -1) {
    if (cdTrack < 0) return 0;
    return BASS_CD_StreamCreate(uint32_t(cdDrive), uint32_t(cdTrack), BASS_STREAM_DECODE | 0x10000);
  }
  if (AudioKindOf(path) == akWMA) return BASS_WMA_StreamCreateFile(false, path.c_str(), 0, 0, kFileFlags);
  return BASS_StreamCreateFile(false, path.c_str(), 0, 0, kFileFlags);
}

TPumpSource::TPumpSource(HSTREAM handle) : Handle(handle) {
  if (!Handle) return;
  Format = StreamFormat(Handle);
  Frames = StreamLengthFrames(Handle);
}

TPumpSource::~TPumpSource() {
  if (Handle) BASS_StreamFree(Handle);
}

// ---- The pump ----------------------------------------------------------------------

TPump::TPump(TPumpSource& source, TOutput& output) : Source(source), Output(output) {}

TPump::~TPump() = default;

bool TPump::Prepare() {
  To = Output.Accepts(Source.Format);
  if (To.Channels != Source.Format.Channels || To.Rate == 0) return false;
  if (To.Sample == TSampleFormat::U8 && Source.Format.Sample != TSampleFormat::U8) return false;
  if (To.Rate == Source.Format.Rate) return true;
  if (To.Sample != TSampleFormat::S16) return false;
  Resampler = std::make_unique<TPcmResampler>();
  return Resampler->Open(To.Channels, int(Source.Format.Rate), int(To.Rate), TPcmResampler::S16);
}

// Writes output-format PCM in blocks the output takes, no more than it has room for.
bool TPump::Put(const uint8_t* pcm, uint32_t bytes) {
  const uint32_t block = std::max<uint32_t>(Output.BlockBytes(), uint32_t(To.FrameBytes()));
  for (uint32_t done = 0; done < bytes;) {
    const uint32_t n = std::min(bytes - done, block - block % uint32_t(To.FrameBytes()));
    if (!Output.Write(pcm + done, n)) return false;
    done += n;
  }
  return true;
}

// What the resampler still holds.
bool TPump::Drain() {
  if (!Resampler) return true;
  const int capacity = std::max(Resampler->MaxOutFrames(0), 0);
  if (capacity == 0) return true;
  Resampled.resize(size_t(capacity) * size_t(To.FrameBytes()));
  uint8_t* planes[1] = {Resampled.data()};
  const int got = Resampler->Convert(nullptr, 0, planes, capacity);
  return got <= 0 || Put(Resampled.data(), uint32_t(got) * uint32_t(To.FrameBytes()));
}

TPumpResult TPump::Run() {
  const TPcmFormat& from = Source.Format;
  const bool widen = from.Sample == TSampleFormat::U8 && To.Sample == TSampleFormat::S16;
  // Bytes read at a time: what makes one block of the output, and with a raised
  // rate correspondingly less, so that one block still holds it.
  uint32_t readBytes = Output.BlockBytes();
  if (Resampler && To.Rate > from.Rate) readBytes = uint32_t(uint64_t(readBytes) * from.Rate / To.Rate / 2);
  readBytes -= readBytes % uint32_t(To.FrameBytes());
  if (widen) readBytes /= 2;
  readBytes = std::max(readBytes, uint32_t(from.FrameBytes()));
  std::vector<uint8_t> buffer(readBytes);

  TPumpResult result;
  bool full = false, stopped = false, failed = false;
  while (true) {
    const int32_t got = BASS_ChannelGetData(Source.Handle, buffer.data(), readBytes);
    if (got <= 0) {
      // The source read to its end is the whole file, whatever length it stated.
      result.AtEnd = true;
      if (Progress) Progress(100);
      break;
    }
    for (TTap* tap : Taps) tap->Take(from, buffer.data(), uint32_t(got));
    const uint8_t* pcm = buffer.data();
    uint32_t bytes = uint32_t(got);
    if (widen) {
      Widened.resize(size_t(bytes) * 2);
      for (uint32_t i = 0; i < bytes; ++i) {
        const uint16_t v = uint16_t(int16_t((int(pcm[i]) - 128) * 256));
        Widened[2 * i] = uint8_t(v & 0xFF);
        Widened[2 * i + 1] = uint8_t(v >> 8);
      }
      pcm = Widened.data();
      bytes *= 2;
    }
    if (Resampler) {
      const int frames = int(bytes / uint32_t(To.FrameBytes()));
      const int capacity = std::max(Resampler->MaxOutFrames(frames), 0);
      Resampled.resize(size_t(capacity) * size_t(To.FrameBytes()));
      uint8_t* planes[1] = {Resampled.data()};
      const int out = Resampler->Convert(reinterpret_cast<const int16_t*>(pcm), frames, planes, capacity);
      pcm = Resampled.data();
      bytes = out > 0 ? uint32_t(out) * uint32_t(To.FrameBytes()) : 0;
    }
    const uint64_t take = std::min<uint64_t>(bytes, Output.Room());
    if (take > 0 && !Put(pcm, uint32_t(take))) {
      failed = true;
      break;
    }
    result.Frames += uint64_t(got) / uint64_t(from.FrameBytes());
    if (Progress) Progress(PercentOf(result.Frames, Source.Frames));
    Platform().ProcessMessages();
    // A full output ends here; it holds the whole source only when nothing follows.
    uint8_t probe[4];
    if (take < bytes || (Output.Room() == 0 && BASS_ChannelGetData(Source.Handle, probe, sizeof probe) > 0)) {
      full = true;
      break;
    }
    if (Stopped && Stopped()) {
      stopped = true;
      break;
    }
  }
  if (!failed && !Drain()) failed = true;
  if (!Output.Close()) failed = true;
  result.Failed = failed;
  result.CutShort = !failed && (full || (!stopped && StreamCutShort(Source.Handle)));
  return result;
}
