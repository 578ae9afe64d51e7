// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/CDImage.h"
#include "audio/Bass.h"

#include "tags/ByteSource.h"
#include "tags/RiffChunks.h"
#include "tags/TagFields.h"
#include "tags/TagText.h"


#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace {

constexpr int kMaxTracks = 99;

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Decimal digits only, at most 9 of them.
bool ParseCount(const std::string& s, int64_t& value) {
  if (s.empty() || s.size() > 9) return false;
  value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// "mm:ss:ff" in frames (sectors) of 1/75 s.
bool ParseMsf(const std::string& s, int64_t& frames) {
  size_t a = s.find(':');
  size_t b = a == std::string::npos ? a : s.find(':', a + 1);
  if (b == std::string::npos) return false;
  int64_t m, sec, f;
  if (!ParseCount(s.substr(0, a), m) || !ParseCount(s.substr(a + 1, b - a - 1), sec) ||
      !ParseCount(s.substr(b + 1), f) || sec > 59 || f > 74 || m > 999)
    return false;
  frames = (m * 60 + sec) * 75 + f;
  return true;
}

// ---- Layout: what both sheets build ---------------------------------------------------

// Appends disc stretches while keeping the position; every stretch moves it on.
struct TLayoutBuilder {
  TDiscLayout& Disc;
  uint64_t Pos = 0;  // bytes from the start of sector 0

  bool TooLong() const { return Pos > uint64_t(kImageMaxSectors) * kImageSectorBytes; }
  void Silence(uint64_t bytes) { Pos += bytes; }
  void FromFile(int file, uint64_t fileOffset, uint64_t bytes, bool swap, uint32_t fileSectorBytes = kImageSectorBytes) {
    if (bytes == 0) return;
    TImageExtent e;
    e.DiscOffset = Pos;
    e.Bytes = bytes;
    e.File = file;
    e.FileOffset = fileOffset;
    e.Swap = swap;
    e.FileSectorBytes = fileSectorBytes;
    Disc.Extents.push_back(e);
    Pos += bytes;
  }
  // Tracks begin on a sector.
  void AlignToSector() { Pos = (Pos + kImageSectorBytes - 1) / kImageSectorBytes * kImageSectorBytes; }
  int32_t Sector() const { return int32_t(Pos / kImageSectorBytes); }
};

// Data tracks after the last audio track are an enhanced CD's second session:
// they start kImageSessionGap sectors after the audio's end, as on the disc,
// where an image holds them right after the audio. A sheet that already
// states that much silence before them (the first session's lead-out and the
// second's lead-in as silence, postgap or pregap) holds the gap itself: it
// is not given another.
void PlaceDataSession(TDiscLayout& disc) {
  disc.AudioEnd = disc.Leadout;
  size_t firstData = disc.Tracks.size();
  while (firstData > 0 && !disc.Tracks[firstData - 1].Audio) --firstData;
  if (firstData == 0 || firstData == disc.Tracks.size()) return;
  const TImageTrack& data = disc.Tracks[firstData];
  // Where the last sound that a file holds ends; silence follows up to the data.
  int32_t sound = disc.Tracks[firstData - 1].Start;
  if (!disc.Extents.empty()) {
    const TImageExtent& last = disc.Extents.back();
    sound = std::max(sound, int32_t((last.DiscOffset + last.Bytes + kImageSectorBytes - 1) / kImageSectorBytes));
  }
  sound = std::min(sound, data.GapStart);
  if (data.Start - sound >= kImageSessionChange)
    disc.AudioEnd = std::max(sound, data.Start - kImageSessionGap);
  else
    disc.AudioEnd = data.GapStart;
  const int32_t shift = disc.AudioEnd + kImageSessionGap - data.Start;
  for (size_t i = firstData; i < disc.Tracks.size(); ++i) disc.Tracks[i].Start += shift;
  disc.Leadout += shift;
}

// Every track has room and stands in order, the disc fits.
bool Finish(TDiscLayout& disc, TLayoutBuilder& b) {
  b.AlignToSector();
  if (b.TooLong() || disc.Tracks.empty() || disc.Tracks.size() > size_t(kMaxTracks)) return false;
  disc.Leadout = b.Sector();
  PlaceDataSession(disc);
  if (disc.Leadout > kImageMaxSectors) return false;
  for (size_t i = 0; i < disc.Tracks.size(); ++i) {
    int32_t end = i + 1 < disc.Tracks.size() ? disc.Tracks[i + 1].Start : disc.Leadout;
    if (disc.Tracks[i].Start < 0 || disc.Tracks[i].Start >= end) return false;
  }
  return true;
}

// Bytes of one sector of a track's data in its file, by the sheet's track mode.
uint32_t CueSectorSize(const std::string& mode) {
  if (mode == "AUDIO" || mode == "MODE1/2352" || mode == "MODE2/2352" || mode == "CDI/2352") return 2352;
  if (mode == "MODE1/2048") return 2048;
  if (mode == "MODE2/2336" || mode == "CDI/2336") return 2336;
  if (mode == "CDG") return 2448;
  return 0;
}

uint32_t TocSectorSize(const std::string& mode) {
  if (mode == "AUDIO" || mode == "MODE1_RAW" || mode == "MODE2_RAW") return 2352;
  if (mode == "MODE1" || mode == "MODE2_FORM1") return 2048;
  if (mode == "MODE2" || mode == "MODE2_FORM_MIX") return 2336;
  if (mode == "MODE2_FORM2") return 2324;
  return 0;
}

// ---- CUE sheets ----------------------------------------------------------------------
// One command a line; a FILE's INDEX positions count sectors of that file:
//   FILE "disc.bin" BINARY          (MOTOROLA: big-endian samples; WAVE: a WAV file;
//                                    FLAC, AIFF, MP3: a file that is decoded)
//     TRACK 01 AUDIO
//       INDEX 01 00:00:00
//     TRACK 02 AUDIO
//       PREGAP 00:02:00               (silence on the disc, not in the file)
//       INDEX 00 03:58:40             (the gap is in the file: index 0 to index 1)
//       INDEX 01 04:00:40
// The disc is every file in turn, with PREGAP and POSTGAP silences between; a
// stretch of a file belongs to the track of the index before it.

std::vector<std::string> CueWords(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string w;
    if (line[i] == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string::npos) end = line.size();
      w = line.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      while (i < line.size() && !IsBlank(line[i])) w += line[i++];
    }
    words.push_back(w);
  }
  return words;
}

struct TCueTrack {
  bool Audio = true;
  uint32_t SectorSize = 2352;
  int64_t Pregap = 0, Postgap = 0;  // sectors
  bool HasIndex1 = false;
  bool PreEmphasis = false;
  TDiscNames Names;
  std::string Isrc;
};

// A CD-Text value of a sheet: UTF-8 as it stands, else read as Windows-1252;
// controls blanked, at most 250 bytes.
std::string SheetName(const std::string& raw);

struct TCuePoint {
  int64_t Frame;  // in the file
  int Track;
  int Index;
};

struct TCueFile {
  int File;  // into TDiscLayout::Files
  bool Swap;
  std::vector<TCuePoint> Points;
};

}  // namespace

namespace {

// Eight hexadecimal digits.
bool ParseHex32(const std::string& s, uint32_t& value) {
  if (s.size() != 8) return false;
  value = 0;
  for (char c : s) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    value = value << 4 | uint32_t(d);
  }
  return true;
}

// A rip's sheet names an enhanced CD's audio only; its REM DISCID (the CDDB
// id, whose last byte counts every track, data too, and whose middle the
// disc's seconds) and REM ACCURATERIPID (whose first id sums the audio
// tracks' starts and the true lead-out) place the data track after the
// session gap and end it at that lead-out. Nothing is added unless both agree.
void AddDataTrackOfIds(TDiscLayout& disc, const std::string& discId, const std::string& accurateRipId) {
  for (const TImageTrack& t : disc.Tracks)
    if (!t.Audio) return;
  std::vector<std::string> parts;
  for (size_t at = 0; at <= accurateRipId.size();) {
    const size_t dash = std::min(accurateRipId.find('-', at), accurateRipId.size());
    parts.push_back(accurateRipId.substr(at, dash - at));
    at = dash + 1;
  }
  if (parts.size() == 4) parts.erase(parts.begin());  // NNN-: the audio track count
  uint32_t cddb, id1, id2, cddb2;
  if (parts.size() != 3 || !ParseHex32(discId, cddb) || !ParseHex32(parts[0], id1) || !ParseHex32(parts[1], id2) ||
      !ParseHex32(parts[2], cddb2) || cddb != cddb2 || (cddb & 0xFF) != disc.Tracks.size() + 1)
    return;
  uint32_t leadout = id1;
  for (const TImageTrack& t : disc.Tracks) leadout -= uint32_t(t.Start);
  const int32_t dataStart = disc.Leadout + kImageSessionGap;
  if (leadout <= uint32_t(dataStart) || leadout > uint32_t(kImageMaxSectors)) return;
  const int32_t seconds = (int32_t(leadout) + 150) / 75 - (disc.Tracks[0].Start + 150) / 75;
  if (uint32_t(seconds) != (cddb >> 8 & 0xFFFF)) return;
  TImageTrack data;
  data.Audio = false;
  data.GapStart = disc.Leadout;
  data.Start = dataStart;
  disc.Tracks.push_back(data);
  disc.AudioEnd = disc.Leadout;
  disc.Leadout = int32_t(leadout);
}

}  // namespace

bool ParseCueSheet(const std::string& sheet, const TSheetFileLookup& lookup, TDiscLayout& disc) {
  disc = TDiscLayout();
  std::string discId, accurateRipId;
  const std::string text = SheetText(sheet);
  std::vector<TCueTrack> tracks;
  std::vector<TCueFile> files;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> w = CueWords(text.substr(start, end - start));
    start = end + 1;
    if (w.empty()) continue;
    std::string command = Upper(w[0]);
    if (command == "FILE") {
      if (w.size() < 3) return false;
      std::string type = Upper(w.back()), name = w[1];
      for (size_t i = 2; i + 1 < w.size(); ++i) name += " " + w[i];  // an unquoted name with blanks
      bool swap = type == "MOTOROLA";
      TSheetFileKind kind;
      if (type == "BINARY" || type == "MOTOROLA") kind = TSheetFileKind::Raw;
      else if (type == "WAVE") kind = TSheetFileKind::Wav;
      else if (type == "FLAC" || type == "AIFF" || type == "MP3") kind = TSheetFileKind::Decoded;
      else return false;
      TImageFile file;
      if (!lookup(name, kind, file)) return false;
      disc.Files.push_back(file);
      files.push_back({int(disc.Files.size() - 1), swap, {}});
    } else if (command == "TRACK") {
      if (files.empty() || w.size() < 3 || tracks.size() >= size_t(kMaxTracks)) return false;
      if (!tracks.empty() && !tracks.back().HasIndex1) return false;
      TCueTrack t;
      std::string mode = Upper(w[2]);
      t.Audio = mode == "AUDIO" || mode == "CDG";  // CD+G: audio, each sector with its graphics
      t.SectorSize = CueSectorSize(mode);
      if (t.SectorSize == 0) return false;
      tracks.push_back(t);
    } else if (command == "INDEX") {
      int64_t number, frame;
      if (tracks.empty() || w.size() < 3 || !ParseCount(w[1], number) || !ParseMsf(w[2], frame))
        return false;
      std::vector<TCuePoint>& points = files.back().Points;
      if (!points.empty() && frame < points.back().Frame) return false;
      int track = int(tracks.size() - 1);
      if (number == 1) {
        if (tracks.back().HasIndex1) return false;
        tracks.back().HasIndex1 = true;
      } else if (number != 0) {
        continue;  // further indexes only mark places inside the track
      } else if (tracks.back().HasIndex1) {
        return false;
      }
      points.push_back({frame, track, int(number)});
    } else if (command == "TITLE" || command == "PERFORMER" || command == "SONGWRITER") {
      if (w.size() < 2) continue;
      std::string value = w[1];
      for (size_t i = 2; i < w.size(); ++i) value += " " + w[i];  // an unquoted value with blanks
      TDiscNames& names = tracks.empty() ? disc.Names : tracks.back().Names;
      (command == "TITLE" ? names.Title : command == "PERFORMER" ? names.Performer : names.Songwriter) =
          SheetName(value);
    } else if (command == "FLAGS") {
      if (tracks.empty()) continue;
      for (size_t i = 1; i < w.size(); ++i)
        if (Upper(w[i]) == "PRE") tracks.back().PreEmphasis = true;
    } else if (command == "PREGAP" || command == "POSTGAP") {
      int64_t frames;
      if (tracks.empty() || w.size() < 2 || !ParseMsf(w[1], frames)) return false;
      (command == "PREGAP" ? tracks.back().Pregap : tracks.back().Postgap) = frames;
    } else if (command == "CATALOG" && w.size() >= 2) {
      disc.Catalog = SheetCatalog(w[1]);
    } else if (command == "ISRC" && w.size() >= 2 && !tracks.empty()) {
      tracks.back().Isrc = SheetIsrc(w[1]);
    } else if (command == "REM" && w.size() >= 3 && Upper(w[1]) == "DISCID") {
      discId = w[2];
    } else if (command == "REM" && w.size() >= 3 && Upper(w[1]) == "ACCURATERIPID") {
      accurateRipId = w[2];
    }
    // Other REM lines and the like name nothing on the disc.
  }
  if (tracks.empty() || !tracks.back().HasIndex1) return false;

  TLayoutBuilder b{disc};
  int owner = -1;  // the track the next stretch of data belongs to
  disc.Tracks.resize(tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i) {
    disc.Tracks[i].PreEmphasis = tracks[i].PreEmphasis;
    disc.Tracks[i].Names = tracks[i].Names;
    disc.Tracks[i].Isrc = tracks[i].Isrc;
  }
  for (const TCueFile& f : files) {
    const TImageFile& file = disc.Files[size_t(f.File)];
    if (f.Points.empty() && owner < 0) return false;  // data before any track
    uint64_t byte = 0;  // in the file's data
    for (size_t p = 0; p <= f.Points.size(); ++p) {
      bool last = p == f.Points.size();
      int regionOwner = p == 0 ? (owner >= 0 ? owner : f.Points[0].Track) : f.Points[p - 1].Track;
      uint32_t size = tracks[size_t(regionOwner)].SectorSize;
      int64_t from = p == 0 ? 0 : f.Points[p - 1].Frame;
      uint64_t bytes;
      if (!last) {
        bytes = uint64_t(f.Points[p].Frame - from) * size;
      } else {
        bytes = byte < file.DataBytes ? file.DataBytes - byte : 0;
        bytes = (bytes + size - 1) / size * size;  // a cut sector counts: its read fails
        if (bytes == 0 && !f.Points.empty() && f.Points.back().Index == 1) bytes = size;
      }
      uint64_t sectors = bytes / size;
      if (sectors > uint64_t(kImageMaxSectors)) return false;
      if (tracks[size_t(regionOwner)].Audio)
        b.FromFile(f.File, file.DataOffset + byte, sectors * kImageSectorBytes, f.Swap, size);
      else
        b.Silence(sectors * kImageSectorBytes);
      byte += bytes;
      if (b.TooLong()) return false;
      if (last) break;
      const TCuePoint& point = f.Points[p];
      if (point.Track != owner) {  // a new track: the old one's postgap, the new one's pregap
        if (owner >= 0) b.Silence(uint64_t(tracks[size_t(owner)].Postgap) * kImageSectorBytes);
        disc.Tracks[size_t(point.Track)].GapStart = b.Sector();
        b.Silence(uint64_t(tracks[size_t(point.Track)].Pregap) * kImageSectorBytes);
        owner = point.Track;
      }
      if (point.Index == 1) {
        disc.Tracks[size_t(point.Track)].Audio = tracks[size_t(point.Track)].Audio;
        disc.Tracks[size_t(point.Track)].Start = b.Sector();
      }
    }
  }
  if (owner >= 0) b.Silence(uint64_t(tracks[size_t(owner)].Postgap) * kImageSectorBytes);
  if (!Finish(disc, b)) return false;
  if (!discId.empty() && !accurateRipId.empty()) AddDataTrackOfIds(disc, discId, accurateRipId);
  return true;
}

// All zeros is what mastering leaves when there is no code: no code.
std::string SheetCatalog(const std::string& value) {
  if (value.size() != 13 || value.find_first_not_of('0') == std::string::npos) return std::string();
  for (char c : value)
    if (c < '0' || c > '9') return std::string();
  return value;
}

std::string SheetIsrc(const std::string& value) {
  if (value.size() != 12 || value.find_first_not_of('0') == std::string::npos) return std::string();
  for (char c : value)
    if (!std::isalnum(static_cast<unsigned char>(c)) || uint8_t(c) >= 0x80) return std::string();
  return value;
}

// ---- cdrdao TOC files ----------------------------------------------------------------
// Free-form words, "//" comments, CD_TEXT blocks in braces:
//   CD_DA
//   TRACK AUDIO
//   FILE "disc.bin" 0 04:00:40          (raw samples, big-endian; SWAP: little-endian)
//   TRACK AUDIO
//   PREGAP 00:02:00                     (silence before index 1)
//   AUDIOFILE "two.wav" 0               (a WAV file: from its data, to its end;
//                                        .mp3, .ogg, .flac: a file that is decoded)
//   START 00:01:00                      (index 1, after a gap taken from the file)
// A position or length is "mm:ss:ff" or a count of samples (4 bytes each).

namespace {

struct TTocLexer {
  const std::string& Text;
  size_t Pos = 0;
  bool Quoted = false;  // the last word was a string

  bool Next(std::string& word) {
    while (Pos < Text.size()) {
      if (IsBlank(Text[Pos])) {
        ++Pos;
      } else if (Text.compare(Pos, 2, "//") == 0) {
        size_t end = Text.find('\n', Pos);
        Pos = end == std::string::npos ? Text.size() : end + 1;
      } else {
        break;
      }
    }
    if (Pos >= Text.size()) return false;
    word.clear();
    Quoted = Text[Pos] == '"';
    if (Quoted) {
      for (++Pos; Pos < Text.size() && Text[Pos] != '"'; ++Pos) {
        if (Text[Pos] == '\\' && Pos + 1 < Text.size()) ++Pos;
        word += Text[Pos];
      }
      ++Pos;
    } else if (Text[Pos] == '{' || Text[Pos] == '}') {
      word = Text[Pos++];
    } else {
      while (Pos < Text.size() && !IsBlank(Text[Pos]) && Text[Pos] != '{' && Text[Pos] != '}' &&
             Text[Pos] != '"')
        word += Text[Pos++];
    }
    return true;
  }
  std::string Peek() {
    size_t keep = Pos;
    bool quoted = Quoted;
    std::string w;
    if (!Next(w)) w.clear();
    Pos = keep;
    Quoted = quoted;
    return w;
  }
  // After CD_TEXT: the block's first language, its TITLE, PERFORMER and
  // SONGWRITER; the rest of the block (other languages, binary packs) is skipped.
  bool CdText(TDiscNames& names) {
    std::string w;
    if (!Next(w) || Quoted || w != "{") return false;
    bool taken = false;
    while (Next(w)) {
      if (!Quoted && w == "}") return true;
      if (!Quoted && w == "{") {
        if (!SkipBlock()) return false;
      } else if (!Quoted && Upper(w) == "LANGUAGE") {
        if (!Next(w) || !Next(w) || Quoted || w != "{") return false;
        if (taken) {
          if (!SkipBlock()) return false;
          continue;
        }
        taken = true;
        while (true) {
          if (!Next(w)) return false;
          if (!Quoted && w == "}") break;
          if (!Quoted && w == "{") {
            if (!SkipBlock()) return false;
            continue;
          }
          const std::string key = Upper(w);
          std::string value;
          if (Peek() == "{" ) continue;  // a binary value: its block is skipped next
          if (!Next(value)) return false;
          if (!Quoted) continue;
          if (key == "TITLE") names.Title = SheetName(value);
          else if (key == "PERFORMER") names.Performer = SheetName(value);
          else if (key == "SONGWRITER") names.Songwriter = SheetName(value);
        }
      }
    }
    return false;
  }
  bool SkipBlock() {  // after "{": up to its "}", nested blocks included
    std::string w;
    for (int depth = 1; depth > 0;) {
      if (!Next(w)) return false;
      if (!Quoted && w == "{") ++depth;
      if (!Quoted && w == "}") --depth;
    }
    return true;
  }
};

// A position or length in bytes of samples.
bool TocLength(const std::string& s, uint64_t& bytes) {
  int64_t n;
  if (ParseMsf(s, n)) {
    bytes = uint64_t(n) * kImageSectorBytes;
    return true;
  }
  if (!ParseCount(s, n)) return false;
  bytes = uint64_t(n) * 4;
  return true;
}

bool IsTocLength(const std::string& s) {
  uint64_t b;
  return TocLength(s, b);
}

}  // namespace

bool ParseTocSheet(const std::string& sheet, const TSheetFileLookup& lookup, TDiscLayout& disc) {
  disc = TDiscLayout();
  const std::string text = SheetText(sheet);
  TTocLexer lex{text};
  TLayoutBuilder b{disc};
  uint64_t trackStart = 0;  // disc byte of the current track's beginning
  bool inTrack = false, audio = true;
  uint32_t sectorSize = 2352;
  std::string w;
  auto endTrack = [&] {
    if (inTrack) b.AlignToSector();
  };
  while (lex.Next(w)) {
    if (b.TooLong()) return false;
    if (lex.Quoted) return false;  // a string where a keyword belongs
    std::string key = Upper(w);
    if (key == "{") {
      if (!lex.SkipBlock()) return false;
    } else if (key == "TRACK") {
      std::string mode;
      if (!lex.Next(mode) || disc.Tracks.size() >= size_t(kMaxTracks)) return false;
      endTrack();
      mode = Upper(mode);
      sectorSize = TocSectorSize(mode);
      if (sectorSize == 0) return false;
      audio = mode == "AUDIO";
      std::string sub = Upper(lex.Peek());
      if (sub == "RW" || sub == "RW_RAW") lex.Next(sub);
      inTrack = true;
      trackStart = b.Pos;
      TImageTrack track;
      track.Audio = audio;
      track.Start = track.GapStart = b.Sector();
      disc.Tracks.push_back(track);
    } else if (key == "CATALOG") {
      lex.Next(w);  // the disc's catalogue number, a string
      disc.Catalog = SheetCatalog(w);
    } else if (key == "CD_TEXT") {
      if (!lex.CdText(inTrack ? disc.Tracks.back().Names : disc.Names)) return false;
    } else if (inTrack && key == "PRE_EMPHASIS") {
      disc.Tracks.back().PreEmphasis = true;
    } else if (!inTrack) {
      continue;  // CD_DA, CATALOG "...", the disc's CD_TEXT and the like
    } else if (key == "SILENCE" || key == "PREGAP" || key == "ZERO") {
      std::string len;
      if (key == "ZERO") {  // ZERO [data mode] [subchannel mode] length
        for (int i = 0; i < 2 && !IsTocLength(lex.Peek()); ++i) lex.Next(len);
      }
      uint64_t bytes;
      if (!lex.Next(len) || !TocLength(len, bytes)) return false;
      b.Silence(bytes);
      if (key == "PREGAP") disc.Tracks.back().Start = int32_t((b.Pos + kImageSectorBytes - 1) / kImageSectorBytes);
    } else if (key == "FILE" || key == "AUDIOFILE" || key == "DATAFILE") {
      std::string name;
      if (!lex.Next(name) || !lex.Quoted) return false;
      bool swap = true;  // raw audio files are big-endian
      if (Upper(lex.Peek()) == "SWAP") {
        lex.Next(w);
        swap = false;
      }
      uint64_t offset = 0;
      std::string s = lex.Peek();
      if (!s.empty() && s[0] == '#') {
        int64_t n;
        lex.Next(s);
        if (!ParseCount(s.substr(1), n)) return false;
        offset = uint64_t(n);
      }
      const std::string upper = Upper(name);
      auto endsWith = [&](const char* ext) {
        const size_t n = std::strlen(ext);
        return upper.size() > n && upper.compare(upper.size() - n, n, ext) == 0;
      };
      const bool wav = endsWith(".WAV");
      const TSheetFileKind kind = wav ? TSheetFileKind::Wav
                                  : endsWith(".MP3") || endsWith(".OGG") || endsWith(".FLAC") ? TSheetFileKind::Decoded
                                                                                              : TSheetFileKind::Raw;
      TImageFile file;
      if (!lookup(name, kind, file)) return false;
      if (wav || file.Decoded) swap = false;
      uint64_t from = offset, length = 0;
      bool hasLength = false;
      if (key == "DATAFILE") {
        if (IsTocLength(lex.Peek())) {
          lex.Next(s);
          int64_t n;
          if (ParseMsf(s, n)) length = uint64_t(n) * sectorSize;
          else if (ParseCount(s, n)) length = uint64_t(n);
          hasLength = true;
        }
      } else {
        uint64_t start;
        if (!lex.Next(s) || !TocLength(s, start)) return false;
        from += start;
        if (IsTocLength(lex.Peek())) {
          lex.Next(s);
          TocLength(s, length);
          hasLength = true;
        }
      }
      if (!hasLength) length = from < file.DataBytes ? file.DataBytes - from : 0;
      if (length > uint64_t(kImageMaxSectors) * kImageSectorBytes) return false;
      disc.Files.push_back(file);
      if (audio) {
        b.FromFile(int(disc.Files.size() - 1), file.DataOffset + from, length, swap);
      } else {
        b.Silence((length + sectorSize - 1) / sectorSize * kImageSectorBytes);
      }
    } else if (key == "START") {
      uint64_t at = b.Pos - trackStart;
      if (IsTocLength(lex.Peek())) {
        lex.Next(w);
        if (!TocLength(w, at)) return false;
      }
      disc.Tracks.back().Start = int32_t((trackStart + at) / kImageSectorBytes);
    } else if (key == "INDEX" || key == "ISRC") {
      lex.Next(w);
      if (key == "ISRC") disc.Tracks.back().Isrc = SheetIsrc(w);
    } else if (key == "NO") {
      lex.Next(w);  // NO COPY, NO PRE_EMPHASIS
      if (Upper(w) == "PRE_EMPHASIS") disc.Tracks.back().PreEmphasis = false;
    }
    // COPY, TWO_CHANNEL_AUDIO, FOUR_CHANNEL_AUDIO: nothing on the disc.
  }
  endTrack();
  return Finish(disc, b);
}

// ---- Text ----------------------------------------------------------------------------

namespace {

std::string SheetName(const std::string& raw) {
  std::string text = ValidUtf8Prefix(raw) == raw.size() ? raw : Windows1252ToUtf8(raw);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return CutText(text, kTagFieldMax);
}

}  // namespace

std::string SheetText(const std::string& bytes) {
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
  const bool le = bytes.compare(0, 2, "\xFF\xFE") == 0, be = bytes.compare(0, 2, "\xFE\xFF") == 0;
  if (!le && !be) return bytes;
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](size_t i) {
    const uint32_t a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return le ? a | b << 8 : a << 8 | b;
  };
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    uint32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // a lone surrogate
    }
    AppendUtf8(out, c);
  }
  return out;
}

// ---- Files ---------------------------------------------------------------------------

namespace {

bool ReadWhole(const std::string& path, size_t max, std::string& text) {
  TFileSource file;
  if (!file.Open(path) || uint64_t(file.Size()) > max) return false;
  text.resize(size_t(file.Size()));
  return text.empty() || file.ReadAt(0, &text[0], text.size()) == text.size();
}

}  // namespace

// RIFF WAVE: "RIFF" size "WAVE", then chunks of id, 32-bit size, data (padded to
// an even size). "fmt " must come before "data".
bool FindWavData(const uint8_t* head, size_t headSize, uint64_t fileSize, uint64_t& offset,
                 uint64_t& bytes) {
  TMemorySource source(head, headSize);
  TRiffChunks chunks(source, "WAVE", int64_t(headSize));
  bool format = false;
  for (TRiffChunk chunk; chunks.Next(chunk);) {
    const uint8_t* body = head + chunk.Body;
    if (chunk.Is("fmt ")) {
      if (chunk.Size < 16 || chunk.Size > headSize - uint64_t(chunk.Body)) return false;
      const uint16_t tag = GetU16LE(body);
      format = (tag == 1 || tag == 0xFFFE) && GetU16LE(body + 2) == 2 && GetU32LE(body + 4) == 44100 &&
               GetU16LE(body + 14) == 16;
      if (!format) return false;
    } else if (chunk.Is("data")) {
      if (!format) return false;
      offset = uint64_t(chunk.Body);
      bytes = offset <= fileSize ? std::min(uint64_t(chunk.Size), fileSize - offset) : 0;
      return true;
    }
  }
  return false;
}

namespace {

// ---- Decoders of compressed image files ------------------------------------------------
// A compressed file is read by decoding it forward: only a FLAC decoder lands
// on the exact sample when sought (its frames number their samples); others
// (MP3 above all) seek by estimate and begin with silence and garbled frames.
// Decoders are parked between the streams of one image, so ripping its tracks
// in turn decodes the file once.

struct TFileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  int64_t Modified = 0;
  bool operator==(const TFileIdentity& o) const {
    return Device == o.Device && Inode == o.Inode && Size == o.Size && Modified == o.Modified;
  }
};

bool IdentityOf(const std::string& path, TFileIdentity& id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  id = {st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  return true;
}

struct TParkedDecoder {
  std::string Path;
  TFileIdentity Identity;
  std::unique_ptr<TDecodeStream> Decoder;
};

constexpr size_t kMaxParkedDecoders = 4;
std::mutex& ParkLock() {
  static std::mutex lock;
  return lock;
}
std::vector<TParkedDecoder>& Parked() {
  static std::vector<TParkedDecoder> parked;
  return parked;
}

void ParkDecoder(const std::string& path, std::unique_ptr<TDecodeStream> decoder) {
  TFileIdentity id;
  if (!decoder || !IdentityOf(path, id)) return;
  std::lock_guard<std::mutex> guard(ParkLock());
  std::vector<TParkedDecoder>& parked = Parked();
  if (parked.size() >= kMaxParkedDecoders) parked.erase(parked.begin());  // the oldest
  parked.push_back({path, id, std::move(decoder)});
}

// A decoder of the file at or before byte `at`: a parked one when there is,
// the furthest such, else a new one at the start.
std::unique_ptr<TDecodeStream> DecoderBefore(const std::string& path, uint64_t at) {
  TFileIdentity id;
  if (IdentityOf(path, id)) {
    std::lock_guard<std::mutex> guard(ParkLock());
    std::vector<TParkedDecoder>& parked = Parked();
    auto best = parked.end();
    for (auto it = parked.begin(); it != parked.end(); ++it)
      if (it->Path == path && it->Identity == id && it->Decoder->Position() <= at &&
          (best == parked.end() || it->Decoder->Position() > best->Decoder->Position()))
        best = it;
    if (best != parked.end()) {
      std::unique_ptr<TDecodeStream> decoder = std::move(best->Decoder);
      parked.erase(best);
      return decoder;
    }
  }
  return OpenDecodedFile(path);
}

bool IsFlacFile(const std::string& path) {
  TFileSource file;
  char magic[4];
  return file.Open(path) && file.ReadAt(0, magic, 4) == 4 && std::memcmp(magic, "fLaC", 4) == 0;
}

// A compressed file of a sheet: CD audio once decoded, 44100 Hz stereo, of an exact length.
bool Decodable(const std::string& path, TImageFile& file) {
  std::unique_ptr<TDecodeStream> decoder = OpenDecodedFile(path);
  if (!decoder || decoder->SampleRate() != 44100 || decoder->Channels() != 2 || decoder->EightBit() ||
      decoder->Length() == 0)
    return false;
  file.DataOffset = 0;
  file.DataBytes = decoder->Length();
  file.Decoded = true;
  file.ExactSeek = IsFlacFile(path);
  ParkDecoder(path, std::move(decoder));  // the first track's read starts with it
  return true;
}

// ---- Names of files ----------------------------------------------------------------------

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The entry of `folder` that `name` means: the name itself, else the one entry
// whose name differs only in the letter case of ASCII letters.
bool FindEntry(const std::string& folder, const std::string& name, std::string& found) {
  struct stat st;
  if (::lstat((folder + name).c_str(), &st) == 0) {
    found = name;
    return true;
  }
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  constexpr int kMaxEntries = 100000;  // a folder that large is no image's
  bool ok = false;
  int seen = 0;
  while (dirent* e = ::readdir(dir)) {
    if (++seen > kMaxEntries) break;
    if (SameIgnoringCase(e->d_name, name)) {
      found = e->d_name;
      ok = true;
      break;
    }
  }
  ::closedir(dir);
  return ok;
}

// The path a name of a sheet stands for, one folder at a time; false when some
// part of it is not there.
bool ResolveSheetName(const std::string& folder, const std::string& name, std::string& path) {
  std::string at = !name.empty() && name[0] == '/' ? "/" : folder;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    const std::string part = name.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    std::string entry;
    if (!FindEntry(at, part, entry)) return false;
    at += entry;
    if (slash < name.size()) at += '/';
  }
  path = at;
  return true;
}

}  // namespace

bool LoadDiscImage(const std::string& path, TDiscLayout& disc, std::string* missing) {
  std::string text;
  if (!ReadWhole(path, kImageMaxSheetBytes, text)) return false;
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string stem = path.substr(folder.size());
  stem = stem.substr(0, stem.find_last_of('.'));
  bool toc = path.size() > 4 && Upper(path.substr(path.size() - 4)) == ".TOC";
  if (missing) missing->clear();

  auto lookup = [&](const std::string& name, TSheetFileKind kind, TImageFile& file) {
    std::string local = name;
    std::replace(local.begin(), local.end(), '\\', '/');  // sheets written on Windows
    // The name as written; read as Windows-1252 when the sheet was written there;
    // a renamed image: the BIN beside the CUE under the CUE's own name.
    std::vector<std::string> candidates;
    std::string resolved;
    const bool named =
        ResolveSheetName(folder, local, resolved) || ResolveSheetName(folder, Windows1252ToUtf8(local), resolved);
    if (named) candidates.push_back(resolved);
    if (!toc && kind == TSheetFileKind::Raw) candidates.push_back(folder + stem + ".bin");
    for (const std::string& candidate : candidates) {
      TFileSource source;
      if (!source.Open(candidate)) continue;
      const uint64_t size = uint64_t(source.Size());
      file = TImageFile();
      file.Path = candidate;
      file.DataBytes = size;
      bool ok = kind == TSheetFileKind::Raw;
      if (kind == TSheetFileKind::Wav) {
        uint8_t head[4096];
        size_t n = source.ReadAt(0, head, sizeof head);
        ok = n > 0 && FindWavData(head, n, size, file.DataOffset, file.DataBytes);
      }
      if (!ok && kind != TSheetFileKind::Raw) ok = Decodable(candidate, file);
      if (ok) return true;
    }
    if (missing && missing->empty() && !named) *missing = name;
    return false;
  };
  return toc ? ParseTocSheet(text, lookup, disc) : ParseCueSheet(text, lookup, disc);
}

// ---- Reading -------------------------------------------------------------------------

TImageReader::TImageReader(TDiscLayout disc)
    : Layout(std::move(disc)), Sources(Layout.Files.size()), Decoders(Layout.Files.size()) {}

TImageReader::~TImageReader() {
  for (size_t i = 0; i < Decoders.size(); ++i)
    if (Decoders[i]) ParkDecoder(Layout.Files[i].Path, std::move(Decoders[i]));
}

bool TImageReader::ReadSector(int32_t sector, uint8_t* out) {
  if (sector < 0 || sector >= Layout.Leadout) return false;
  std::memset(out, 0, kImageSectorBytes);
  uint64_t from = uint64_t(sector) * kImageSectorBytes, to = from + kImageSectorBytes;
  // The first extent that ends after the sector's start.
  auto it = std::upper_bound(Layout.Extents.begin(), Layout.Extents.end(), from,
                             [](uint64_t pos, const TImageExtent& e) { return pos < e.DiscOffset + e.Bytes; });
  for (; it != Layout.Extents.end() && it->DiscOffset < to; ++it) {
    const TImageExtent& e = *it;
    uint64_t a = std::max(from, e.DiscOffset), z = std::min(to, e.DiscOffset + e.Bytes);
    // Within the extent, whole pieces of one sector each: a CD+G file's
    // sectors are further apart than the disc's.
    for (uint64_t pos = a; pos < z;) {
      const uint64_t inExtent = pos - e.DiscOffset;
      const uint64_t sectorEnd = (inExtent / kImageSectorBytes + 1) * kImageSectorBytes + e.DiscOffset;
      const size_t n = size_t(std::min(z, sectorEnd) - pos);
      const uint64_t at = e.FileOffset + inExtent / kImageSectorBytes * e.FileSectorBytes + inExtent % kImageSectorBytes;
      if (!ReadFile(e, at, out + (pos - from), n)) return false;
      pos += n;
    }
  }
  return true;
}

bool TImageReader::ReadFile(const TImageExtent& e, uint64_t at, uint8_t* dst, size_t n) {
  // Bytes past the file's data (a cut file, or a WAV's trailing chunks) are missing.
  const TImageFile& file = Layout.Files[size_t(e.File)];
  const uint64_t limit = file.DataOffset + file.DataBytes;
  if (at > limit || n > limit - at) return false;
  if (file.Decoded) return ReadDecoded(size_t(e.File), at, dst, n);
  std::unique_ptr<TFileSource>& source = Sources[size_t(e.File)];
  if (!source) {
    source = std::make_unique<TFileSource>();
    source->Open(file.Path);
  }
  if (!source->IsOpen() || source->ReadAt(int64_t(at), dst, n) != n) return false;
  if (e.Swap)
    for (size_t i = (at - e.FileOffset) & 1; i + 1 < n; i += 2) std::swap(dst[i], dst[i + 1]);
  return true;
}

bool TImageReader::ReadDecoded(size_t file, uint64_t at, uint8_t* out, size_t n) {
  std::unique_ptr<TDecodeStream>& decoder = Decoders[file];
  const TImageFile& image = Layout.Files[file];
  if (!decoder || (!image.ExactSeek && decoder->Position() > at)) {
    if (decoder) ParkDecoder(image.Path, std::move(decoder));
    decoder = DecoderBefore(image.Path, at);
  }
  if (!decoder) return false;
  if (image.ExactSeek && decoder->Position() != at && !decoder->Seek(at)) return false;
  // Forward to the sector, decoding what lies between.
  uint8_t skip[16384];
  while (decoder->Position() < at) {
    const int64_t got = decoder->Read(skip, uint32_t(std::min<uint64_t>(sizeof skip, at - decoder->Position())));
    if (got <= 0) return false;
  }
  while (n > 0) {
    const int64_t got = decoder->Read(out, uint32_t(n));
    if (got <= 0) return false;
    out += got;
    n -= size_t(got);
  }
  return true;
}
