// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/Pump.h"

#include <algorithm>

#include "app/Platform.h"
#include "audio/BASSCD.h"
#include "audio/BASSWMA.h"
#include "audio/Resample.h"
#include "convert/Convert.h"

// Moves PCM from a BASS decoding stream through an optional converter into an output file, while
// taps see the source's bytes unconverted. Prepare comes first, as it settles the output format
// and makes the converter; the output is opened with that format, and Run then reads, converts and
// writes until the end, a full output, a failed write or an abort, drains the converter and closes
// the file. An output keeps its first error text, so a Close that fails after a failed write does
// not hide the cause.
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
  constexpr uint32_t kFileFlags = BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_STREAM_SOURCEFORMAT;
  if (cdDrive != -1) {
    // A negative track gives handle 0, which is also what BASS returns for a failed open, so one
    // test covers both.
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
  if (!Handle) return;
  // The callback set in AddTap captures this object, so it is taken off before the stream and the
  // object go.
  if (StreamFeeds) CDStreamTap(Handle, nullptr);
  BASS_StreamFree(Handle);
}

void TPumpSource::AddTap(TTap* tap) {
  Taps.push_back(tap);
  // The stream gets one callback, set with the first tap. It calls Feed, which walks the whole
  // list, so later taps need only be added to the list.
  if (Taps.size() == 1 && Handle)
    StreamFeeds = CDStreamTap(Handle, [this](const uint8_t* pcm, uint32_t bytes) { Feed(pcm, bytes); });
}

void TPumpSource::Feed(const uint8_t* pcm, size_t bytes) {
  for (TTap* tap : Taps) tap->Take(Format, pcm, uint32_t(bytes));
}

bool TPumpSource::HasAudio() {
  if (AheadAt < Ahead.size()) return true;
  // Reads up to 1024 frames: 4096 bytes for 16-bit stereo. An error (-1) leaves the buffer empty
  // and so counts as no audio.
  Ahead.resize(size_t(std::max(Format.FrameBytes(), 1)) * 1024);
  AheadAt = 0;
  const int32_t got = Handle ? BASS_ChannelGetData(Handle, Ahead.data(), uint32_t(Ahead.size())) : -1;
  Ahead.resize(size_t(std::max(got, 0)));
  // The taps get these bytes now; Read hands them out later without feeding them again, so no
  // sample is seen twice.
  if (!StreamFeeds && !Ahead.empty()) Feed(Ahead.data(), Ahead.size());
  return !Ahead.empty();
}

uint32_t TPumpSource::Read(uint8_t* buffer, uint32_t length) {
  uint32_t n = 0;
  if (AheadAt < Ahead.size()) {
    // With 4096 bytes ahead and a length of 10000, 4096 come from here and 5904 from the stream.
    n = uint32_t(std::min<size_t>(length, Ahead.size() - AheadAt));
    std::copy_n(Ahead.data() + AheadAt, n, buffer);
    AheadAt += n;
  }
  // Blocks of the same size as without the read ahead: a filter's output may
  // depend on them.
  const int32_t got = n < length ? BASS_ChannelGetData(Handle, buffer + n, length - n) : 0;
  if (!StreamFeeds && got > 0) Feed(buffer + n, uint32_t(got));
  return n + uint32_t(std::max(got, 0));
}

// ---- The pump ----------------------------------------------------------------------

TPump::TPump(TPumpSource& source, TOutput& output) : Source(source), Output(output) {}

TPump::~TPump() = default;

bool TPump::Prepare() {
  To = Output.Accepts(Source.Format);
  if (To.Rate == 0 || To.Channels < 1) return false;
  // With equal formats Converter stays null, which is how Run and Drain know to pass the PCM
  // through unchanged.
  if (To == Source.Format) return true;
  Converter = std::make_unique<TPcmResampler>();
  return Converter->Open(Source.Format, To);
}

// Writes output-format PCM in blocks the output takes, no more than it has room for.
bool TPump::Put(const uint8_t* pcm, uint32_t bytes) {
  // A block is at least one frame; otherwise the rounding below could give 0 and the loop would
  // not end.
  const uint32_t block = std::max<uint32_t>(Output.BlockBytes(), uint32_t(To.FrameBytes()));
  for (uint32_t done = 0; done < bytes;) {
    // Rounds down to whole frames: a block of 1000 bytes with 6-byte frames gives 1000 - 4 = 996.
    const uint32_t n = std::min(bytes - done, block - block % uint32_t(To.FrameBytes()));
    if (!Output.Write(pcm + done, n)) return false;
    done += n;
  }
  return true;
}

// What the converter still holds.
bool TPump::Drain() {
  if (!Converter) return true;
  const int capacity = std::max(Converter->MaxOutFrames(0), 0);
  if (capacity == 0) return true;
  Converted.resize(size_t(capacity) * size_t(To.FrameBytes()));
  uint8_t* planes[1] = {Converted.data()};
  const int got = Converter->Convert(nullptr, 0, planes, capacity);
  return got <= 0 || Put(Converted.data(), uint32_t(got) * uint32_t(To.FrameBytes()));
}

TPumpResult TPump::Run() {
  const TPcmFormat& from = Source.Format;
  // Frames read at a time: what makes one block of the output, and with a raised
  // rate correspondingly less, so that one block still holds it.
  uint64_t readFrames = Output.BlockBytes() / uint32_t(To.FrameBytes());
  // Multiplies first, as from.Rate / To.Rate alone would be 0 in integers. 1152 frames from 22050
  // to 44100 Hz become 1152 * 22050 / 44100 / 2 = 288, which convert to about 576.
  if (Converter && To.Rate > from.Rate) readFrames = readFrames * from.Rate / To.Rate / 2;
  // At least one frame, since a read of length 0 would give 0 and look like the end of the source.
  const uint32_t readBytes = uint32_t(std::max<uint64_t>(readFrames, 1) * uint64_t(from.FrameBytes()));
  std::vector<uint8_t> buffer(readBytes);

  TPumpResult result;
  bool full = false, stopped = false, failed = false;
  while (true) {
    const uint32_t got = Source.Read(buffer.data(), readBytes);
    if (got == 0) {
      // The source read to its end is the whole file, whatever length it stated.
      result.AtEnd = true;
      if (Progress) Progress(100);
      break;
    }
    const uint8_t* pcm = buffer.data();
    uint32_t bytes = got;
    if (Converter) {
      const int frames = int(bytes / uint32_t(from.FrameBytes()));
      const int capacity = std::max(Converter->MaxOutFrames(frames), 0);
      Converted.resize(size_t(capacity) * size_t(To.FrameBytes()));
      uint8_t* planes[1] = {Converted.data()};
      const int out = Converter->Convert(pcm, frames, planes, capacity);
      pcm = Converted.data();
      // When the converter gives nothing for this block, bytes is 0: nothing is written and the
      // loop reads on.
      bytes = out > 0 ? uint32_t(out) * uint32_t(To.FrameBytes()) : 0;
    }
    const uint64_t take = std::min<uint64_t>(bytes, Output.Room());
    if (take > 0 && !Put(pcm, uint32_t(take))) {
      failed = true;
      break;
    }
    // Counted in source frames, before conversion, so the percentage against Source.Frames holds
    // at any output rate.
    result.Frames += got / uint64_t(from.FrameBytes());
    if (Progress) Progress(PercentOf(result.Frames, Source.Frames));
    Platform().ProcessMessages();
    // A full output ends here; it holds the whole source only when nothing follows.
    if (take < bytes || (Output.Room() == 0 && Source.HasAudio())) {
      full = true;
      break;
    }
    if (Stopped && Stopped()) {
      stopped = true;
      break;
    }
  }
  // The converter's tail has to be written before Close. After a failed write it is skipped, but
  // Close still runs.
  if (!failed && !Drain()) failed = true;
  if (!Output.Close()) failed = true;
  result.Failed = failed;
  // A user's abort is not a cut, so a stopped run does not ask whether the stream ended early; a
  // failure is reported as Failed alone.
  result.CutShort = !failed && (full || (!stopped && StreamCutShort(Source.Handle)));
  return result;
}
