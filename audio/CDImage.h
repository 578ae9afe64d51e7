// SPDX-License-Identifier: GPL-3.0-or-later
// Disc images: a CUE sheet or a cdrdao TOC file and the files it names, read as
// the disc they describe. The sheet's parsers take its text and a look-up of the
// named files, so they never touch the disk themselves; LoadDiscImage gives them
// the real files, named relative to the sheet's own folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A file named by a sheet: raw sectors or samples, a WAV file whose header is
// skipped (its samples are little-endian whatever the sheet says), or a
// compressed one (FLAC, AIFF, MP3) whose decoded samples are the data. Image
// makers write WAVE for a FLAC file too, so a WAVE file that is no RIFF WAV is
// decoded as well.
enum class TSheetFileKind { Raw, Wav, Decoded };

struct TImageFile {
  std::string Path;
  uint64_t DataOffset = 0;  // where the sheet's byte 0 lies in the file
  uint64_t DataBytes = 0;   // bytes from there to the end of the data
  bool Decoded = false;     // offsets count decoded bytes, not bytes of the file
  bool ExactSeek = false;   // a decoded file whose decoder seeks to the exact sample
};

// Resolves a name written in a sheet; false when there is no such usable file.
using TSheetFileLookup =
    std::function<bool(const std::string& name, TSheetFileKind kind, TImageFile& file)>;

// A stretch of the disc, in bytes counted from the start of sector 0 (LSN 0, two
// seconds after the start of the lead-in), taken from a file or silent.
struct TImageExtent {
  uint64_t DiscOffset = 0;
  uint64_t Bytes = 0;
  int File = -1;             // index into TDiscLayout::Files; -1 is silence
  uint64_t FileOffset = 0;   // byte of the file at DiscOffset
  bool Swap = false;         // the file holds big-endian samples
  // Bytes of a sector in the file: 2448 for CD+G, whose 96 bytes of graphics
  // follow the 2352 of audio in every sector. Such extents begin on a sector.
  uint32_t FileSectorBytes = 2352;
};

// Names of a disc or a track from CD-Text (a CUE sheet's TITLE, PERFORMER and
// SONGWRITER, a TOC file's CD_TEXT blocks, a drive's CD-Text), as UTF-8.
struct TDiscNames {
  std::string Title, Performer, Songwriter;
  bool Empty() const { return Title.empty() && Performer.empty() && Songwriter.empty(); }
};

struct TImageTrack {
  bool Audio = true;
  int32_t Start = 0;  // sector of index 1, the track's start in the table of contents
  int32_t GapStart = 0;  // where the track's gap (PREGAP, INDEX 00) begins: the end of the one before
  bool PreEmphasis = false;  // mastered with the 50/15 us emphasis (FLAGS PRE, PRE_EMPHASIS)
  TDiscNames Names;
  std::string Isrc;  // the recording's code (ISRC), 12 letters and digits; empty when none
};

struct TDiscLayout {
  std::vector<TImageFile> Files;
  std::vector<TImageTrack> Tracks;    // tracks 1, 2, ... in order
  std::vector<TImageExtent> Extents;  // audio only, in disc order
  int32_t Leadout = 0;                // first sector after the last track
  // End of the audio session. An enhanced CD's data tracks follow its audio in a
  // session of their own, 11400 sectors (the session's lead-out, the next one's
  // lead-in and its first gap) after this; on other discs it is the lead-out.
  int32_t AudioEnd = 0;
  TDiscNames Names;  // of the disc
  std::string Catalog;  // the disc's catalogue number (13 digits); empty when none
};

// A sheet's CATALOG value when it is 13 digits, its ISRC value when it is 12
// letters and digits; else empty, and empty for all zeros.
std::string SheetCatalog(const std::string& value);
std::string SheetIsrc(const std::string& value);

constexpr int32_t kImageSessionGap = 11400;
// Of that, what lies between the sessions: the first one's lead-out (6750
// sectors) and the second one's lead-in (4500); the rest is the data track's pregap.
constexpr int32_t kImageSessionChange = 11250;

constexpr uint32_t kImageSectorBytes = 2352;
// The largest disc an image may describe: the minutes of a position must fit
// the byte a CD device answers them in.
constexpr int32_t kImageMaxSectors = 255 * 60 * 75;
constexpr size_t kImageMaxSheetBytes = 1 << 20;

// Both give false, with `disc` undefined, for a sheet that describes no usable disc.
bool ParseCueSheet(const std::string& text, const TSheetFileLookup& lookup, TDiscLayout& disc);
bool ParseTocSheet(const std::string& text, const TSheetFileLookup& lookup, TDiscLayout& disc);

// Reads the sheet at `path` (a .toc is a cdrdao TOC file, anything else a CUE
// sheet) and looks its files up beside it: regular files only. A name is found
// also when only the letter case differs, or when the sheet's bytes are
// Windows-1252 and the file's name is UTF-8. When a named file is not there,
// `missing` (if given) gets the name as the sheet writes it.
bool LoadDiscImage(const std::string& path, TDiscLayout& disc, std::string* missing = nullptr);

// A sheet's text as UTF-8: a UTF-8 byte-order mark dropped, UTF-16 with its
// byte-order mark converted; other bytes are kept as they are.
std::string SheetText(const std::string& bytes);

// Where the samples of a WAV file are: false unless it is 16-bit stereo PCM at
// 44100 Hz with a data chunk. `head` is the start of the file, `fileSize` its size.
bool FindWavData(const uint8_t* head, size_t headSize, uint64_t fileSize, uint64_t& offset,
                 uint64_t& bytes);

class TFileSource;
class TDecodeStream;

// Sectors of an image's audio as little-endian samples.
class TImageReader {
public:
  explicit TImageReader(TDiscLayout disc);
  ~TImageReader();
  TImageReader(const TImageReader&) = delete;
  TImageReader& operator=(const TImageReader&) = delete;

  const TDiscLayout& Disc() const { return Layout; }
  // False when a file cannot be opened or ends before the sector does.
  bool ReadSector(int32_t sector, uint8_t* out);

private:
  bool ReadDecoded(size_t file, uint64_t at, uint8_t* out, size_t n);
  bool ReadFile(const TImageExtent& e, uint64_t at, uint8_t* out, size_t n);

  TDiscLayout Layout;
  std::vector<std::unique_ptr<TFileSource>> Sources;     // opened on first use
  std::vector<std::unique_ptr<TDecodeStream>> Decoders;  // of decoded files, likewise
};
