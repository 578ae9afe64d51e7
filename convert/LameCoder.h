// SPDX-License-Identifier: GPL-3.0-or-later
// The MP3 encoder component: decodes each input through the audio layer and
// feeds the PCM chunk by chunk to the encoder of Lame_dll, writing its output to
// the MP3 file. Reports through events; can be cancelled between chunks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/Convert.h"
#include "convert/Lame_dll.h"

class ELameError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
  ELameError(const std::string& what, int systemError) : std::runtime_error(what), SystemError(systemError) {}
  // The system's error number when writing failed (a full disk), else 0.
  int SystemError = 0;
};

class TLameVersion {
public:
  TLameVersion();
  void Assign(const TLameVersion& source);

  uint8_t DLLMajorVersion() const { return FVersion.byDLLMajorVersion; }
  uint8_t DLLMinorVersion() const { return FVersion.byDLLMinorVersion; }
  uint8_t MajorVersion() const { return FVersion.byMajorVersion; }
  uint8_t MinorVersion() const { return FVersion.byMinorVersion; }

private:
  BE_VERSION FVersion;
};

enum TLameMode { STEREO = 0, JSTEREO = 1, DUALCHANNEL = 2, MONO = 3 };
enum MPEG_QUALITY { NORMAL_QUALITY = 0, LOW_QUALITY = 1, HIGH_QUALITY = 2, VOICE_QUALITY = 3 };

class TLameCoder;
using TNotifyEvent = std::function<void(TLameCoder* sender)>;
using TProgressEvent = std::function<void(TLameCoder* sender, uint16_t percentComplete)>;
using TProcessFileEvent = std::function<void(TLameCoder* sender, uint16_t num, const std::string& fileName)>;

class TLameCoder : public TCancellable {
public:
  TLameCoder();
  TLameCoder(const TLameCoder&) = delete;
  TLameCoder& operator=(const TLameCoder&) = delete;

  // Copies the encoding settings (SampleRate up to VBRQuality).
  void Assign(const TLameCoder& source);

  // Encodes InputFiles[i] to OutputFiles[i]; throws ELameError on an encoder or
  // write failure, after the file's resources are released and OnEndFile fired.
  void EncodeFiles();
  void CancelEncoding() override { Cancelled = true; }

  uint32_t SampleRate() const { return FSampleRate; }
  void SetSampleRate(uint32_t v) { FSampleRate = v; }
  uint32_t Bitrate() const { return FBitrate; }
  void SetBitrate(uint32_t v) { FBitrate = v; }
  uint32_t MaxBitrate() const { return FMaxBitrate; }
  void SetMaxBitrate(uint32_t v) { FMaxBitrate = v; }
  MPEG_QUALITY Quality() const { return FQuality; }
  void SetQuality(MPEG_QUALITY v) { FQuality = v; }
  bool Private() const { return FPrivate; }
  void SetPrivate(bool v) { FPrivate = v; }
  bool CRC() const { return FCRC; }
  void SetCRC(bool v) { FCRC = v; }
  TLameMode Mode() const { return FMode; }
  void SetMode(TLameMode v) { FMode = v; }
  bool Copyright() const { return FCopyright; }
  void SetCopyright(bool v) { FCopyright = v; }
  bool Original() const { return FOriginal; }
  void SetOriginal(bool v) { FOriginal = v; }
  bool WriteVBRHeader() const { return FWriteVBRHeader; }
  void SetWriteVBRHeader(bool v) { FWriteVBRHeader = v; }
  bool EnableVBR() const { return FEnableVBR; }
  void SetEnableVBR(bool v) { FEnableVBR = FWriteVBRHeader = v; }
  int32_t VBRQuality() const { return FVBRQuality; }
  void SetVBRQuality(int32_t v) { FVBRQuality = v; }

  const std::vector<std::string>& InputFiles() const { return FInputFiles; }
  // Also rebuilds OutputFiles: each input with its extension changed to DefaultExt.
  void SetInputFiles(const std::vector<std::string>& files);
  void AddInputFile(const std::string& file) { FInputFiles.push_back(file); }
  const std::vector<std::string>& OutputFiles() const { return FOutputFiles; }
  void SetOutputFiles(const std::vector<std::string>& files) { FOutputFiles = files; }
  void AddOutputFile(const std::string& file) { FOutputFiles.push_back(file); }

  const TLameVersion& LameVersion() const { return FLameVersion; }
  const std::string& DefaultExt() const { return FDefaultExt; }
  void SetDefaultExt(const std::string& v) { FDefaultExt = v; }
  const std::string& Mp3FileName() const { return FMp3FileName; }
  void SetMp3FileName(const std::string& v) { FMp3FileName = v; }

  TNotifyEvent OnBeginProcess;
  TProcessFileEvent OnBeginFile;  // kept for callers that bind it; never fired
  TProcessFileEvent OnEndFile;
  TNotifyEvent OnEndProcess;
  TProgressEvent OnProgress;

  // Set by the conversion for a CD track source.
  bool CDSource = false;
  int32_t CDDrive = -1;
  int32_t CDTrack = 0;
  // Taps on every file's source (the checksums of a CD rip).
  std::vector<TTap*> Taps;

  // Indexes of inputs that could not be opened; they get no output file.
  std::vector<size_t> UnreadableInputs;
  // Indexes of inputs whose data ended early (StreamCutShort); their outputs are
  // valid but short.
  std::vector<size_t> CutInputs;
  // Outputs are created exclusively (CreateOutputFile): a taken name moves on to
  // the next free one. The names created by the last EncodeFiles, in order.
  std::vector<std::string> CreatedFiles;
  // Creates an output file as CreateOutputFile does (which is taken when unset):
  // the conversion creates its outputs in the order of its batch.
  std::function<int(std::string& path)> CreateOutput;
  // Written after each file's audio, through the same open file, before it is
  // closed, an aborted file included (the conversion's ID3v1 tag).
  std::vector<uint8_t> Trailer;
  // Written at the start of each file, before its audio (the conversion's ID3v2 tag).
  std::vector<uint8_t> Header;
  // Output rate and bit rate the encoder chose for the last file (Hz, kbit/s).
  uint32_t EncodedSampleRate = 0;
  uint32_t EncodedBitrate = 0;

private:
  class TMp3Output;
  BE_ERR InitEncoder();
  BE_ERR FlushEncoder(uint32_t* bytes);
  void CloseEncoder();
  void EncodeFile(size_t index);

  uint32_t FSampleRate = 44100;
  uint32_t FBitrate = 128;
  uint32_t FMaxBitrate = 320;
  MPEG_QUALITY FQuality = NORMAL_QUALITY;
  bool FPrivate = false;
  bool FCRC = true;
  TLameMode FMode = STEREO;
  bool FCopyright = false;
  bool FOriginal = false;
  bool FWriteVBRHeader = false;
  bool FEnableVBR = false;
  int32_t FVBRQuality = 4;
  std::vector<std::string> FInputFiles, FOutputFiles;
  TLameVersion FLameVersion;
  std::string FDefaultExt = ".mp3";
  std::string FMp3FileName;

  // Set by the abort button on the user-interface thread while a worker encodes.
  std::atomic<bool> Cancelled{false};
  BE_CONFIG Config;
  HBE_STREAM Stream = 0;
  bool StreamOpen = false;
  uint32_t ChunkSamples = 0;
  uint32_t OutputBufferSize = 0;
  std::vector<uint8_t> OutputBuffer;
};
