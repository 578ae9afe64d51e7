// SPDX-License-Identifier: GPL-3.0-or-later
// The one conversion loop. A pump reads a decoding stream block by block,
// converts each block to the format its output takes (channels mixed down,
// the rate converted, the sample depth changed: see TPcmResampler) and writes it; it shows the progress, stops at the abort,
// tells whether the source ended early, and hands every block to its taps.
// Outputs (WAV, MP3, Ogg Vorbis, WMA, FLAC, Opus) all have the shape of TOutput.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common.h"
#include "audio/Bass.h"
#include "audio/PcmFormat.h"
#include "audio/Tap.h"

class TPcmResampler;

// A file being written from PCM: opened on the created file with the format it
// takes and the item's texts, written block by block, closed once.
class TOutput {
public:
  virtual ~TOutput() = default;
  // The format it takes for a source of `source`; the pump converts to it.
  virtual TPcmFormat Accepts(const TPcmFormat& source) const = 0;
  // Takes the created file `fd` over (`path` names it) for PCM of `format`.
  // False when refused: Error() says why, and the caller removes the file.
  virtual bool Open(const TPcmFormat& format, const TAInfo& info, int fd, const std::string& path) = 0;
  // Most bytes one Write takes; known once open.
  virtual uint32_t BlockBytes() const = 0;
  virtual bool Write(const uint8_t* pcm, uint32_t bytes) = 0;
  // Bytes the file can still hold: a WAV's sizes are 32-bit. Whole frames.
  virtual uint64_t Room() const { return UINT64_MAX; }
  // Completes the file whichever way the writing ended, so it stays playable;
  // false when it could not be completed.
  virtual bool Close() = 0;
  // Why the last call failed. A system error (a full disk) also sets ErrorCode:
  // such a failure would fail every later output too.
  const std::string& Error() const { return FError; }
  int ErrorCode() const { return FErrorCode; }

protected:
  bool Fail(const std::string& why, int code = 0);
  bool FailSystem(int code);

private:
  std::string FError;
  int FErrorCode = 0;
};

// A source opened for conversion; freed with the object.
struct TPumpSource {
  explicit TPumpSource(HSTREAM handle);
  ~TPumpSource();
  TPumpSource(const TPumpSource&) = delete;
  TPumpSource& operator=(const TPumpSource&) = delete;
  // False when the source gives no audio at all (a WAV whose data is empty):
  // nothing is created for it. Reads ahead; Read gives those bytes first.
  bool HasAudio();
  // Up to `length` bytes of whole frames; 0 at the end.
  uint32_t Read(uint8_t* buffer, uint32_t length);
  // A tap that sees every sample once, in order, as the source holds it: a CD
  // track's as the disc holds it, before a pre-emphasised track is
  // de-emphasised (the checksums of a rip are of the disc's own audio). Added
  // before the first read. A CD track's taps run on its stream's reading
  // thread and have seen every sample read once Read gives 0 or the source is
  // freed.
  void AddTap(TTap* tap);
  HSTREAM Handle;
  TPcmFormat Format;
  uint64_t Frames = 0;  // the length it states

private:
  void Feed(const uint8_t* pcm, size_t bytes);
  std::vector<uint8_t> Ahead;
  size_t AheadAt = 0;
  std::vector<TTap*> Taps;
  bool StreamFeeds = false;  // a CD stream feeds the taps itself
};

// Opens a file, or with `cdDrive` != -1 a track of a CD drive, for conversion:
// read to the end first where the length is not exact, so progress is true.
// A file keeps its own channels and precision.
HSTREAM OpenSource(const std::string& path, int cdDrive, int cdTrack);

struct TPumpResult {
  uint64_t Frames = 0;       // frames of the source written
  bool AtEnd = false;        // the source was read to its end
  bool CutShort = false;     // the source ended early, or the output is full
  bool Failed = false;       // a write or the close failed: the output's Error()
};

class TPump {
public:
  TPump(TPumpSource& source, TOutput& output);
  ~TPump();
  // The format the output takes, once it can be converted to; false when not
  // (a rate or a format the converter refuses).
  bool Prepare();
  const TPcmFormat& OutputFormat() const { return To; }
  // Runs the open output to the end of the source, the abort or a failure, and closes it.
  TPumpResult Run();

  std::function<void(int percent)> Progress;
  std::function<bool()> Stopped;   // the abort: checked after every block

private:
  bool Put(const uint8_t* pcm, uint32_t bytes);
  bool Drain();

  TPumpSource& Source;
  TOutput& Output;
  TPcmFormat To;
  std::unique_ptr<TPcmResampler> Converter;
  std::vector<uint8_t> Converted;
};
