#include "convert/LameCoder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/Platform.h"
#include "app/common.h"
#include "audio/BASSCD.h"
#include "audio/BASSWMA.h"
#include "audio/Bass.h"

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
    OutputBuffer.assign(OutputBufferSize, 0);
    beStreamFormat(Stream, &EncodedSampleRate, &EncodedBitrate);
  }
  return err;
}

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
  for (size_t i = 0; i < FInputFiles.size() && !Cancelled; ++i) EncodeFile(i);
  if (OnEndProcess) OnEndProcess(this);
}

void TLameCoder::EncodeFile(size_t index) {
  const std::string input = FInputFiles[index];
  std::string output =
      index < FOutputFiles.size() ? FOutputFiles[index] : ChangeFileExt(input, FDefaultExt);

  HSTREAM stream = 0;
  FILE* out = nullptr;
  // Every way out of this file releases the same things once, then reports the end.
  auto release = [&] {
    if (out) std::fclose(out);
    out = nullptr;
    if (stream) BASS_StreamFree(stream);
    stream = 0;
    BASS_Free();
    CloseEncoder();
  };
  auto endFile = [&] {
    if (OnEndFile) OnEndFile(this, uint16_t(index), output);
  };
  // A failed write leaves a partial MP3: it is removed, and the error names the
  // file and the system's cause.
  auto writeFailed = [&](int error) {
    FILE* f = out;
    out = nullptr;
    std::fclose(f);
    std::remove(output.c_str());
    CreatedFiles.pop_back();
    throw ELameError(WriteErrorText(output, error));
  };
  auto write = [&](const uint8_t* data, size_t n) {
    if (std::fwrite(data, 1, n, out) < n) writeFailed(errno ? errno : EIO);
  };

  try {
    BASS_Init(-2, 44100, 0, nullptr);
    if (CDSource)
      stream = BASS_CD_StreamCreate(uint32_t(CDDrive), uint32_t(CDTrack), BASS_STREAM_DECODE | 0x10000);
    else if (AudioKindOf(input) == akWMA)
      stream = BASS_WMA_StreamCreateFile(false, input.c_str(), 0, 0, BASS_STREAM_DECODE);
    else
      stream = BASS_StreamCreateFile(false, input.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    if (!stream) {
      // Nothing to encode: no output file rather than an MP3 of the flush alone.
      UnreadableInputs.push_back(index);
      release();
      endFile();
      return;
    }

    bool eightBit = false;
    if (CDSource) {
      FSampleRate = 44100;
      FMode = STEREO;
    } else {
      uint32_t rate = 0;
      BASS_ChannelGetAttributes(stream, &rate, nullptr, nullptr);
      FSampleRate = rate;
      uint32_t flags = BASS_ChannelGetFlags(stream);
      FMode = (flags & BASS_SAMPLE_MONO) ? MONO : STEREO;
      eightBit = (flags & BASS_SAMPLE_8BITS) != 0;
    }
    const uint64_t length = BASS_StreamGetLength(stream) * (eightBit ? 2 : 1);

    BE_ERR err = InitEncoder();
    if (err != BE_ERR_SUCCESSFUL)
      throw ELameError("MP3 Encoder Init failed " + std::to_string(err));
    if (OnBeginProcess) OnBeginProcess(this);

    out = OpenOutputStream(CreateOutput ? CreateOutput(output) : CreateOutputFile(output), output);
    CreatedFiles.push_back(output);
    if (index < FOutputFiles.size()) FOutputFiles[index] = output;
    if (!Header.empty() && std::fwrite(Header.data(), 1, Header.size(), out) < Header.size())
      throw ELameError("MP3 File Write error");

    const uint32_t readSize = FMode == MONO ? ChunkSamples : 2 * ChunkSamples;
    std::vector<uint8_t> input16(readSize);
    uint64_t total = 0;
    int32_t count = ReadPcm16(stream, eightBit, input16.data(), readSize);
    while (count > 0 && count % 2 == 0) {
      uint32_t bytes = 0;
      err = beEncodeChunk(Stream, uint32_t(count) / 2, reinterpret_cast<const int16_t*>(input16.data()),
                          OutputBuffer.data(), &bytes);
      if (err != BE_ERR_SUCCESSFUL) throw ELameError("MP3 Encode Chunk failed " + std::to_string(err));
      write(OutputBuffer.data(), bytes);
      total += uint64_t(count);
      if (OnProgress) OnProgress(this, uint16_t(PercentOf(total, length)));
      Platform().ProcessMessages();
      if (Cancelled) break;
      count = ReadPcm16(stream, eightBit, input16.data(), readSize);
    }
    // The source read to its end is the whole file, whatever length it stated
    // (a WMA header's is an estimate).
    if (count <= 0 && !Cancelled && OnProgress) OnProgress(this, 100);

    if (!Cancelled && StreamCutShort(stream)) CutInputs.push_back(index);

    uint32_t bytes = 0;
    FlushEncoder(&bytes);
    write(OutputBuffer.data(), bytes);
    write(Trailer.data(), Trailer.size());
    // Buffered bytes reach the disk here; a failure loses the tail.
    if (std::fflush(out) != 0) writeFailed(errno);
    FILE* f = out;
    out = nullptr;
    if (std::fclose(f) != 0) {
      std::remove(output.c_str());
      CreatedFiles.pop_back();
      throw ELameError(WriteErrorText(output, errno));
    }
  } catch (...) {
    release();
    endFile();
    throw;
  }
  release();
  endFile();
}
