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

std::string PictureText(const TTagPicture& p) {
  if (p.Empty()) {
    if (p.RefusedBytes > 0) return "refused, " + std::to_string(p.RefusedBytes) + " bytes (more than 16 MB)";
    return "none";
  }
  std::string text = (p.Type == 3 ? std::string("front cover") : "type " + std::to_string(p.Type)) + ", " +
                     (p.MimeType.empty() ? std::string("unknown type") : p.MimeType) + ", " +
                     std::to_string(p.Bytes()) + " bytes";
  return p.Description.empty() ? text : text + ", \"" + p.Description + "\"";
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
  TAudioFile facts;
  try {
    ProbeAudioFile(path, info, facts);
  } catch (const std::exception& e) {
    Error(path, e.what());
    return false;
  }
  const TSourceKindInfo* known = SourceKindOf(kind);
  Line("kind", known ? known->Name : "other");
  Line("valid", facts.Valid ? "yes" : "no");
  Line("duration", Seconds(facts.Duration));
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
  for (const auto& [name, value] : facts.Details) Line(name, value);
  // What the outputs carry beyond the six texts: the further tags by their
  // names (upper case, as Vorbis comments name them) and the picture.
  Line("track", info.TrackNumber ? std::to_string(info.TrackNumber) : std::string());
  for (auto [name, value] : info.Extras) {
    for (char& c : value)
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';  // one line each, lyrics too
    Line(name, value);
  }
  Line("picture", PictureText(info.Picture));
  for (const TTagPicture& picture : info.MorePictures) Line("picture", PictureText(picture));
  if (facts.Tags.PicturesRefused > 0)
    Line("pictures refused", std::to_string(facts.Tags.PicturesRefused) + " (more than 32 pictures or 32 MB)");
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
    // Not in the usage: the extensions read, the audio kinds' and then the
    // playlists', on one line; wavemill-shell lists them in its usage.
    if (option == "--source-extensions") {
      for (const TSourceKindInfo& k : kSourceKinds)
        for (const TSourceExtension& e : k.Extensions)
          if (e.Extension) std::printf("%s ", e.Extension);
      std::printf("%s\n", kPlaylistExtension.Extension);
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
