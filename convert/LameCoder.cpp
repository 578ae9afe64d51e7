// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/LameCoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/Platform.h"
#include "app/common.h"
#include "audio/Bass.h"
#include "convert/Convert.h"
#include "convert/Pump.h"

// Turns a list of audio inputs into MP3 files, one after another. For each input EncodeFile opens
// the source, takes sample rate and channel mode from it, opens an encoder stream and lets a TPump
// push PCM into TMp3Output, which writes what the encoder returns. Stream, OutputBuffer and
// ChunkSamples belong to the coder and are reused from file to file, so one coder handles a single
// file at a time. InitEncoder must succeed before encoding starts, and CloseEncoder must come
// last, since the flush and the info frame still need the stream.
TLameVersion::TLameVersion() { beVersion(&FVersion); }

void TLameVersion::Assign(const TLameVersion& source) {
  FVersion.byDLLMajorVersion = source.FVersion.byDLLMajorVersion;
  FVersion.byDLLMinorVersion = source.FVersion.byDLLMinorVersion;
  FVersion.byMajorVersion = source.FVersion.byMajorVersion;
  FVersion.byMinorVersion = source.FVersion.byMinorVersion;
}

TLameCoder::TLameCoder() = default;

void TLameCoder::Assign(const TLameCoder& source) {
  FSampleRate = source.FSampleRate;
  FBitrate = source.FBitrate;
  FMaxBitrate = source.FMaxBitrate;
  FQuality = source.FQuality;
  FPrivate = source.FPrivate;
  FCRC = source.FCRC;
  FMode = source.FMode;
  FCopyright = source.FCopyright;
  FOriginal = source.FOriginal;
  FWriteVBRHeader = source.FWriteVBRHeader;
  FEnableVBR = source.FEnableVBR;
  FVBRQuality = source.FVBRQuality;
}

// Clears names set earlier, so SetOutputFiles has to come after this call.
void TLameCoder::SetInputFiles(const std::vector<std::string>& files) {
  FInputFiles = files;
  FOutputFiles.clear();
  for (const std::string& f : files) FOutputFiles.push_back(ChangeFileExt(f, FDefaultExt));
}

BE_ERR TLameCoder::InitEncoder() {
  Config = BE_CONFIG();
  Config.dwConfig = BE_CONFIG_LAME;
  Config.LHV1.dwStructVersion = 1;
  Config.LHV1.dwStructSize = sizeof(BE_CONFIG);
  Config.LHV1.dwSampleRate = FSampleRate;
  // With 0 here beInitStream picks the MP3 rate nearest to the input's: 44100 stays, 96000 becomes
  // 48000.
  Config.LHV1.dwReSampleRate = 0;
  Config.LHV1.nMode = int32_t(FMode);
  Config.LHV1.dwBitrate = FBitrate;
  Config.LHV1.dwMaxBitrate = FMaxBitrate;
  Config.LHV1.nPreset = int32_t(FQuality);
  Config.LHV1.dwMpegVersion = MPEG1;
  Config.LHV1.bPrivate = FPrivate;
  Config.LHV1.bCRC = FCRC;
  Config.LHV1.bCopyright = FCopyright;
  Config.LHV1.bOriginal = FOriginal;
  Config.LHV1.bWriteVBRHeader = FWriteVBRHeader;
  Config.LHV1.bEnableVBR = FEnableVBR;
  Config.LHV1.nVBRQuality = FVBRQuality;
  BE_ERR err = beInitStream(&Config, &ChunkSamples, &OutputBufferSize, &Stream);
  if (err == BE_ERR_SUCCESSFUL) {
    StreamOpen = true;
    // beInitStream gives the room one call may need, and later calls tell LAME the buffer has it.
    // For 44100 Hz that is 1.25 x 4608 + 7200 = 12960 bytes.
    OutputBuffer.assign(OutputBufferSize, 0);
    beStreamFormat(Stream, &EncodedSampleRate, &EncodedBitrate);
  }
  return err;
}

// Overwrites OutputBuffer, so the last chunk must be written out before. The stream stays open for
// beInfoTag; CloseEncoder releases it.
BE_ERR TLameCoder::FlushEncoder(uint32_t* bytes) {
  return beDeinitStream(Stream, OutputBuffer.data(), bytes);
}

void TLameCoder::CloseEncoder() {
  OutputBuffer.clear();
  OutputBuffer.shrink_to_fit();
  if (StreamOpen) beCloseStream(Stream);
  StreamOpen = false;
  Stream = 0;
}

void TLameCoder::EncodeFiles() {
  Cancelled = false;
  UnreadableInputs.clear();
  CutInputs.clear();
  CreatedFiles.clear();
  // An ELameError leaves this loop at once: later inputs are not encoded and OnEndProcess does not
  // fire. After a cancel it does.
  for (size_t i = 0; i < FInputFiles.size() && !Cancelled; ++i) EncodeFile(i);
  if (OnEndProcess) OnEndProcess(this);
}

// The MP3 file of one input: Header, the encoder's frames, its flush, Trailer.
class TLameCoder::TMp3Output : public TOutput {
public:
  explicit TMp3Output(TLameCoder& coder) : Coder(coder) {}
  ~TMp3Output() override {
    if (Out) std::fclose(Out);
  }
  // 16-bit, and at most two channels: more are mixed down.
  TPcmFormat Accepts(const TPcmFormat& source) const override {
    return TPcmFormat{source.Rate, std::min(source.Channels, 2), source.Channels > 2 ? 0 : source.Layout,
                      TSampleFormat::S16};
  }
  bool Open(const TPcmFormat&, const TAInfo&, int fd, const std::string& path) override {
    Out = OpenOutputStream(fd, path);
    return Put(Coder.Header.data(), Coder.Header.size());
  }
  uint32_t BlockBytes() const override {
    // Write halves the bytes into samples, and beEncodeChunk refuses more than ChunkSamples.
    // Stereo at 44100 Hz: 9216 samples, 18432 bytes.
    return Coder.FMode == MONO ? Coder.ChunkSamples : 2 * Coder.ChunkSamples;
  }
  bool Write(const uint8_t* pcm, uint32_t bytes) override {
    uint32_t encoded = 0;
    const BE_ERR err = beEncodeChunk(Coder.Stream, bytes / 2, reinterpret_cast<const int16_t*>(pcm),
                                     Coder.OutputBuffer.data(), &encoded);
    if (err != BE_ERR_SUCCESSFUL) return Fail("MP3 Encode Chunk failed " + std::to_string(err));
    return Put(Coder.OutputBuffer.data(), encoded);
  }
  // The flush and the trailer go in whichever way the writing ended, an aborted file included.
  bool Close() override {
    // After an earlier error nothing more is written, but the file is still closed below.
    bool ok = Error().empty();
    if (ok) {
      uint32_t flushed = 0;
      const BE_ERR err = Coder.FlushEncoder(&flushed);
      ok = err == BE_ERR_SUCCESSFUL ? Put(Coder.OutputBuffer.data(), flushed)
                                    : Fail("MP3 Flush failed " + std::to_string(err));
    }
    // Has to follow the flush, which completes the stream the tag describes and whose bytes must
    // leave OutputBuffer before the tag reuses it.
    if (ok) ok = PutInfoTag();
    if (ok) ok = Put(Coder.Trailer.data(), Coder.Trailer.size());
    // Buffered bytes reach the disk here; a failure loses the tail.
    if (ok && std::fflush(Out) != 0) ok = FailSystem(errno);
    FILE* out = Out;
    // Cleared first so that the destructor does not close the file a second time.
    Out = nullptr;
    if (std::fclose(out) != 0 && ok) ok = FailSystem(errno);
    return ok;
  }

private:
  // The Info frame goes over the placeholder the encoder wrote first, right
  // behind the ID3v2 tag; the file keeps its size.
  bool PutInfoTag() {
    uint32_t bytes = 0;
    // A refused or empty tag is no failure; the placeholder then stays in the file.
    if (beInfoTag(Coder.Stream, Coder.OutputBuffer.data(), uint32_t(Coder.OutputBuffer.size()), &bytes) !=
            BE_ERR_SUCCESSFUL ||
        bytes == 0)
      return true;
    if (std::fflush(Out) != 0) return FailSystem(errno ? errno : EIO);
    if (std::fseek(Out, long(Coder.Header.size()), SEEK_SET) != 0) return FailSystem(errno ? errno : EIO);
    const bool put = Put(Coder.OutputBuffer.data(), bytes);
    // Back to the end, or the trailer would overwrite the audio behind the Info frame.
    if (std::fseek(Out, 0, SEEK_END) != 0) return FailSystem(errno ? errno : EIO);
    return put;
  }
  bool Put(const uint8_t* data, size_t n) {
    return n == 0 || std::fwrite(data, 1, n, Out) == n || FailSystem(errno ? errno : EIO);
  }
  TLameCoder& Coder;
  FILE* Out = nullptr;
};

void TLameCoder::EncodeFile(size_t index) {
  const std::string input = FInputFiles[index];
  std::string output =
      index < FOutputFiles.size() ? FOutputFiles[index] : ChangeFileExt(input, FDefaultExt);

  // Every way out of this file releases the encoder once, then reports the end
  // (also when an error is on its way out).
  struct TFileEnd {
    TLameCoder& Coder;
    size_t Index;
    // A reference, so OnEndFile gets the name CreateOutput settled on. Declared before source, mp3
    // and pump, end is destroyed after them, when the output file is already closed.
    const std::string& Output;
    ~TFileEnd() {
      Coder.CloseEncoder();
      if (Coder.OnEndFile) Coder.OnEndFile(&Coder, uint16_t(Index), Output);
    }
  } end{*this, index, output};

  TPumpSource source(OpenSource(input, CDSource ? CDDrive : -1, CDTrack));
  // Nothing to encode: no output file rather than an MP3 of the flush alone.
  if (!source.Handle) {
    UnreadableInputs.push_back(index);
    return;
  }
  if (CDSource) source.Format = TPcmFormat{44100, 2, 0, TSampleFormat::S16};
  for (TTap* tap : Taps) source.AddTap(tap);
  // Nor an MP3 of tags alone for a source of no audio.
  if (!source.HasAudio()) throw ELameError(kNoAudio);
  FSampleRate = source.Format.Rate;
  // Must match TMp3Output::Accepts, which has more than two channels mixed down to two: six
  // channels give STEREO.
  FMode = source.Format.Channels == 1 ? MONO : STEREO;

  // Opened before the output is created, so a refused configuration leaves no file behind.
  BE_ERR err = InitEncoder();
  if (err != BE_ERR_SUCCESSFUL) throw ELameError("MP3 Encoder Init failed " + std::to_string(err));
  if (OnBeginProcess) OnBeginProcess(this);

  const int fd = CreateOutput ? CreateOutput(output) : CreateOutputFile(output);
  CreatedFiles.push_back(output);
  // The call above may have changed output to a free name; the list follows it.
  if (index < FOutputFiles.size()) FOutputFiles[index] = output;
  // A failed file is removed, and the error names it and the cause.
  TMp3Output mp3(*this);
  auto failed = [&] {
    std::remove(output.c_str());
    // Relies on this file's name being the last entry, as pushed above.
    CreatedFiles.pop_back();
    throw ELameError(WriteErrorText(output, mp3.Error()), mp3.ErrorCode());
  };
  TPump pump(source, mp3);
  pump.Prepare();
  if (!mp3.Open(pump.OutputFormat(), TAInfo(), fd, output)) {
    mp3.Close();
    failed();
  }
  pump.Progress = [this](int percent) {
    if (OnProgress) OnProgress(this, uint16_t(percent));
  };
  pump.Stopped = [this] { return Cancelled.load(); };
  const TPumpResult result = pump.Run();
  if (result.Failed) failed();
  if (result.CutShort) CutInputs.push_back(index);
}
