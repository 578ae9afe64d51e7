// SPDX-License-Identifier: GPL-3.0-or-later
// wavemill-info FILE...: what the program learns of each file, one
// "name: value" line each, files separated by a blank line. Exits 1 when a file
// could not be read (the reason on standard error), 2 without arguments or with
// an unknown option.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <sys/stat.h>

#include "app/Platform.h"
#include "app/common.h"
#include "tags/AIFFfile.h"
#include "tags/FLACfile.h"
#include "tags/MP4file.h"
#include "tags/MPEGaudio.h"
#include "tags/OggOpus.h"
#include "tags/OggVorbis.h"
#include "tags/WAVfile.h"
#include "tags/WMAfile.h"

namespace {
// No trailing blank after a name whose value is empty.
void Line(const std::string& name, const std::string& value) {
  std::printf(value.empty() ? "%s:\n" : "%s: %s\n", name.c_str(), value.c_str());
}

void Error(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "wavemill-info: %s: %s\n", path.c_str(), reason.c_str());
}

const char* const kUsage =
    "Usage: wavemill-info FILE...\n"
    "Prints what Wavemill 2003 reads of each audio file, one \"name: value\" line\n"
    "each, a blank line between files. Exit status 1 when a file could not be read.\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f s", s);
  return buf;
}

struct TReaderFacts {
  bool Valid = false;
  double Seconds = 0;
  int Channels = 0;
  int PcmBitRate = 0;  // kbit/s of uncompressed audio, which the list leaves at 0
  std::string Extra[3][2];  // further name/value pairs a reader knows
};

// The newer readers share their answers' names.
template <class TReader>
bool ReadNewerFacts(const std::string& path, TReaderFacts& f, const std::string& codec) {
  TReader reader;
  reader.LoadFromFile(path);
  if (!reader.IsValid()) return false;
  f.Valid = true;
  f.Seconds = reader.Duration();
  f.Channels = reader.Channels();
  f.Extra[0][0] = "codec", f.Extra[0][1] = codec;
  return true;
}

TReaderFacts ReadFacts(const std::string& path, TAudioKind kind) {
  TReaderFacts f;
  switch (kind) {
    case akFLAC:
      ReadNewerFacts<TFLACfile>(path, f, "FLAC");
      break;
    case akOpus:
      ReadNewerFacts<TOggOpus>(path, f, "Opus");
      break;
    case akAIFF: {
      TAIFFfile aiff;
      aiff.LoadFromFile(path);
      if (ReadNewerFacts<TAIFFfile>(path, f, "PCM"))
        f.PcmBitRate = int(int64_t(aiff.SampleRate()) * aiff.Channels() * aiff.BitsPerSample() / 1000);
      break;
    }
    case akMP4: {
      TMP4file mp4;
      mp4.LoadFromFile(path);
      ReadNewerFacts<TMP4file>(path, f, mp4.Codec() == "alac" ? "ALAC" : mp4.Codec() == "mp4a" ? "AAC" : mp4.Codec());
      break;
    }
    case akMP3: {
      TMPEGaudio mpeg;
      mpeg.LoadFromFile(path);
      f.Valid = mpeg.IsValid();
      f.Seconds = mpeg.Duration();
      f.Channels = mpeg.Channels();
      std::string tags;
      if (mpeg.ID3v1Tag().HasTag()) tags = mpeg.ID3v1Tag().TagVersion() == 2 ? "ID3v1.1" : "ID3v1.0";
      if (mpeg.ID3v2Tag().HasTag())
        tags += (tags.empty() ? "ID3v2." : ", ID3v2.") + std::to_string(mpeg.ID3v2Tag().TagVersion());
      f.Extra[0][0] = "tags", f.Extra[0][1] = tags.empty() ? "none" : tags;
      f.Extra[1][0] = "vbr header",
      f.Extra[1][1] = mpeg.Vbr().Found ? std::string(mpeg.Vbr().Kind, 4) : "none";
      std::string mark = mpeg.Vbr().Found ? mpeg.Vbr().EncoderMark : mpeg.EncoderMark();
      f.Extra[2][0] = "encoder", f.Extra[2][1] = TrimText(mark);
      break;
    }
    case akWMA: {
      TWMAfile wma;
      wma.LoadFromFile(path);
      f.Valid = wma.IsValid();
      f.Seconds = wma.Duration();
      f.Channels = wma.Channels();
      break;
    }
    case akOGG: {
      TOggVorbis ogg;
      ogg.LoadFromFile(path);
      if (!ogg.IsValid() && (ReadNewerFacts<TOggOpus>(path, f, "Opus") || ReadNewerFacts<TFLACfile>(path, f, "FLAC")))
        break;
      f.Valid = ogg.IsValid();
      f.Seconds = ogg.Duration();
      f.Channels = ogg.Channels();
      f.Extra[0][0] = "nominal bit rate", f.Extra[0][1] = std::to_string(ogg.NominalBitRate()) + " kbit/s";
      f.Extra[1][0] = "vendor", f.Extra[1][1] = ogg.Vendor();
      break;
    }
    case akWAV: {
      TWAVfile wav;
      wav.LoadFromFile(path);
      f.Valid = wav.IsValid();
      f.Seconds = wav.Duration();
      f.Channels = wav.Channels();
      if (f.Valid) f.PcmBitRate = int(int64_t(wav.SampleRate()) * wav.Channels() * wav.BitsPerSample() / 1000);
      break;
    }
    default:
      break;
  }
  return f;
}

// False when the file could not be read at all.
bool Describe(const std::string& path) {
  Line("file", path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    Error(path, ::stat(path.c_str(), &st) != 0 ? std::strerror(errno) : std::strerror(EISDIR));
    return false;
  }
  const TAudioKind kind = AudioKindOf(path);
  TAInfo info;
  TReaderFacts facts;
  try {
    ProbeAudioFile(path, info);
    facts = ReadFacts(path, kind);
  } catch (const std::exception& e) {
    Error(path, e.what());
    return false;
  }
  const TSourceKindInfo* known = SourceKindOf(kind);
  Line("kind", known ? known->Name : "other");
  Line("valid", facts.Valid ? "yes" : "no");
  Line("duration", Seconds(facts.Seconds));
  Line("length", MinutesToText(info.Duration));
  Line("bit rate", std::to_string(info.BitRate ? info.BitRate : facts.PcmBitRate) + " kbit/s");
  Line("sample rate", std::to_string(info.SampleRate) + " Hz");
  Line("channels", std::to_string(facts.Channels));
  Line("title", info.Title);
  Line("artist", info.Artist);
  Line("album", info.Album);
  Line("year", info.Year);
  Line("comment", info.Comment);
  Line("genre", GenreName(info.GenreIndex));
  Line("genre index", std::to_string(info.GenreIndex));
  for (const auto& extra : facts.Extra)
    if (!extra[0].empty()) Line(extra[0], extra[1]);
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Options come first; "--" ends them, so a file named "-x" can be given.
  int first = 1;
  if (argv[1][0] == '-') {
    const std::string option = argv[1];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Not in the usage: the target words wavemill-shell accepts, on one line.
    if (option == "--target-words") {
      for (const TTargetFormat& t : kTargetFormats) std::printf(t.Code ? " %s" : "%s", t.Word);
      std::printf("\n");
      return 0;
    }
    if (option == "--version") {
      std::printf("wavemill-info %s\n", ProgramVersion());
      return 0;
    }
    if (option != "--") {
      std::fprintf(stderr, "wavemill-info: unknown option %s\n%s", argv[1], kUsage);
      return 2;
    }
    first = 2;
  }
  bool allRead = true;
  for (int i = first; i < argc; ++i) {
    if (i > first) std::printf("\n");
    allRead = Describe(argv[i]) && allRead;
  }
  return allRead ? 0 : 1;
}
