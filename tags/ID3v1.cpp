// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/ID3v1.h"

// Reads, builds, replaces and removes the 128-byte ID3v1 tag at the end of a file. Both loads end
// in Parse, which turns the fixed-width Latin-1 fields into UTF-8 members; Build does the reverse.
// Writing first lays out the new tag in memory, then strips an old one through DeleteFromFile and
// appends the new bytes, so a repeated write replaces the tag instead of stacking a second one.
const char* const GenreTable[kGenreCount] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop",
    "Jazz", "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap",
    "Reggae", "Rock", "Techno", "Industrial", "Alternative", "Ska", "Death Metal", "Pranks",
    "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance",
    "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise",
    "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic",
    "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40",
    "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
    "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz",
    "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",
    // 80..147: the extension
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival",
    "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progessive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour",
    "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella",
    "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror",
    "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap",
    "Heavy Metal", "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock",
    "Merengue", "Salsa", "Trash Metal", "Anime", "JPop", "Synthpop",
};

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tags/ByteSource.h"
#include "tags/TagText.h"

namespace {
std::string FieldText(const uint8_t* p, size_t width) {
  // Right-trimmed as a whole: the zero padding goes, a zero inside the text stays.
  return Latin1ToUtf8(TrimRightText(std::string(reinterpret_cast<const char*>(p), width)));
}

// Reads the last 128 bytes of a file; false on any failure, a short file included.
bool ReadLastBytes(const std::string& path, uint8_t* tag) {
  TFileSource file;
  if (!file.Open(path)) return false;
  return file.Size() >= TID3v1::kTagSize &&
         file.ReadExact(file.Size() - TID3v1::kTagSize, tag, TID3v1::kTagSize);
}

// Windows cleared the read-only attribute before writing a tag; the owner's
// write bit is what stands for it here.
void MakeWritable(const std::string& path) {
  struct stat st;
  // The mask keeps the permission bits and drops the file type that st_mode also carries: 0444
  // becomes 0644. A failure here is not reported; it shows when the caller opens the file for
  // writing.
  if (::stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR))
    ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}
}  // namespace

void TID3v1::Clear() {
  FHasTag = false;
  FTagVersion = 1;
  FTitle.clear();
  FArtist.clear();
  FAlbum.clear();
  FYear.clear();
  FComment.clear();
  FTrackNumber = 0;
  FGenreCode = 255;
}

std::string TID3v1::Fit(const std::string& text, size_t width) {
  // The cut comes after the trimming, so a cut text may end in a blank.
  return FirstCharacters(TrimRightText(text), width);
}

// A code outside the table, such as the 255 that Clear sets, gives an empty text.
std::string TID3v1::GenreText() const {
  return FGenreCode < kGenreCount ? GenreTable[FGenreCode] : std::string();
}

bool TID3v1::LoadFromFile(const std::string& path) {
  Clear();
  TFileSource file;
  return file.Open(path) && Load(file);
}

// True means that the last 128 bytes could be read, not that they hold a tag: without one the
// fields stay cleared and FHasTag is false.
bool TID3v1::Load(TByteSource& source) {
  Clear();
  uint8_t tag[kTagSize];
  if (source.Size() < kTagSize || !source.ReadExact(source.Size() - kTagSize, tag, kTagSize))
    return false;
  Parse(tag);
  return true;
}

// Needs all kTagSize bytes at tag, as the fields are read at fixed offsets.
void TID3v1::Parse(const uint8_t* tag) {
  Clear();
  if (std::memcmp(tag, "TAG", 3) != 0) return;
  FHasTag = true;
  // ID3v1.1 marks the track byte with a zero before it; some writers pad the
  // comment with blanks, so a blank followed by a non-blank marks it too.
  FTagVersion = ((tag[125] == 0 && tag[126] != 0) || (tag[125] == 32 && tag[126] != 32)) ? 2 : 1;
  FTitle = FieldText(tag + 3, 30);
  FArtist = FieldText(tag + 33, 30);
  FAlbum = FieldText(tag + 63, 30);
  FYear = FieldText(tag + 93, 4);
  if (FTagVersion == 1) {
    FComment = FieldText(tag + 97, 30);
  } else {
    // The marker and the track number take the comment's last two bytes, 125 and 126, so 28 remain
    // from offset 97.
    FComment = FieldText(tag + 97, 28);
    FTrackNumber = tag[126];
  }
  FGenreCode = tag[127];
}

void TID3v1::Build(uint8_t* tag) const {
  // The zeros pad every field shorter than its width.
  std::memset(tag, 0, kTagSize);
  std::memcpy(tag, "TAG", 3);
  const auto put = [&](size_t offset, const std::string& text, size_t width) {
    std::string bytes = Utf8ToLatin1(text);
    // The width is counted after the conversion, in Latin-1 bytes; a text that fills its field has
    // no zero after it.
    std::memcpy(tag + offset, bytes.data(), std::min(bytes.size(), width));
  };
  put(3, FTitle, 30);
  put(33, FArtist, 30);
  put(63, FAlbum, 30);
  put(93, FYear, 4);
  put(97, FComment, 30);
  // Must follow the comment, whose last two bytes it overwrites: with track 5, a 30-character
  // comment keeps its first 28, then come 0 and 5. Track 0 means none and leaves the comment
  // whole.
  if (FTrackNumber > 0) {
    tag[125] = 0;
    tag[126] = FTrackNumber;
  }
  tag[127] = FGenreCode;
}

bool TID3v1::DeleteFromFile(const std::string& path) {
  uint8_t tag[kTagSize];
  if (!ReadLastBytes(path, tag)) return false;
  // Nothing to remove counts as success, which WriteToFile relies on for untagged files.
  if (std::memcmp(tag, "TAG", 3) != 0) return true;
  MakeWritable(path);
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The size is taken again from the open descriptor, and the cut is made from that: 1000 bytes
  // become 872.
  bool ok = ::fstat(fd, &st) == 0 && st.st_size >= kTagSize &&
            ::ftruncate(fd, st.st_size - kTagSize) == 0;
  // Closing comes first in the condition so that it also happens when the cut failed.
  return ::close(fd) == 0 && ok;
}

bool TID3v1::WriteToFile(const std::string& path) const {
  uint8_t tag[kTagSize];
  Build(tag);
  if (!DeleteFromFile(path)) return false;
  // DeleteFromFile returns before its own call when the file had no tag, so the write bit is still
  // to be seen to here.
  MakeWritable(path);
  // Appending puts the tag at the end of the file as it is after the removal, with no seek.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < sizeof tag) {
    // A write may take only part of the bytes; the next one goes on from done.
    ssize_t w = ::write(fd, tag + done, sizeof tag - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += size_t(w);
  }
  return ::close(fd) == 0 && done == sizeof tag;
}
