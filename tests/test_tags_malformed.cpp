// SPDX-License-Identifier: GPL-3.0-or-later
// Damaged inputs for every reader: the only promise is a defined answer, no
// crash, no hang and no read outside the bytes (checked under the sanitizers).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "tags/ByteSource.h"
#include "tags/ID3v1.h"
#include "tags/ID3v2.h"
#include "tags/MPEGaudio.h"
#include "tags/OggVorbis.h"
#include "tags/WAVfile.h"
#include "tags/WMAfile.h"
#include "tests/test_tags_fixtures.h"

namespace {
using TReader = std::function<void(const std::vector<uint8_t>&)>;

// Each reader loads the bytes and every value is read, so a wrong length or
// position shows up where it is used.
void ReadMpeg(const std::vector<uint8_t>& bytes) {
  TMemorySource source(bytes);
  TMPEGaudio m;
  m.Load(source);
  double d = m.Duration();
  uint16_t rate = m.BitRate();
  // Duration and BitRate were read before this test, so refused files run them too; the bounds
  // hold only for a file the reader accepts.
  if (m.IsValid()) {
    EXPECT_TRUE(std::isfinite(d));
    EXPECT_GE(d, 0.1);
    EXPECT_GE(rate, 8);
  }
  // Adding up the sizes touches every string read here, and a length taken over from damaged bytes
  // would break the loose ceiling.
  size_t text = m.ID3v1Tag().Title().size() + m.ID3v1Tag().GenreText().size() +
                m.ID3v2Tag().Title().size() + m.ID3v2Tag().Comment().size() +
                m.ID3v2Tag().UserLink().size() + m.EncoderMark().size() + m.Vbr().EncoderMark.size();
  EXPECT_LT(text, 100000u);
  EXPECT_LE(m.ID3v2Tag().TagSize(), int64_t(bytes.size()));
}

void ReadWma(const std::vector<uint8_t>& bytes) {
  TMemorySource source(bytes);
  TWMAfile w;
  w.Load(source);
  if (w.IsValid()) {
    EXPECT_TRUE(std::isfinite(w.Duration()));
    EXPECT_TRUE(w.Channels() == 1 || w.Channels() == 2);
  } else {
    // The joined text is empty only if all six fields are, so a refused file may not leave
    // half-read tags behind.
    EXPECT_EQ(w.Title() + w.Artist() + w.Album() + w.Year() + w.Genre() + w.Comment(), "");
  }
  // 500 units of UTF-16 give at most 1500 bytes of UTF-8.
  for (const std::string* t : {&w.Title(), &w.Artist(), &w.Album(), &w.Year(), &w.Genre(), &w.Comment()})
    EXPECT_LE(t->size(), 1500u);
}

void ReadOgg(const std::vector<uint8_t>& bytes) {
  TMemorySource source(bytes);
  TOggVorbis o;
  o.Load(source);
  double d = o.Duration();
  uint16_t rate = o.BitRate();
  if (o.IsValid()) {
    EXPECT_TRUE(std::isfinite(d));
    EXPECT_GT(rate, 0);
  }
  for (const std::string* t : {&o.Title(), &o.Artist(), &o.Album(), &o.Date(), &o.Genre(), &o.Comment(), &o.Vendor()})
    EXPECT_LE(t->size(), 2048u);
}

void ReadWav(const std::vector<uint8_t>& bytes) {
  TMemorySource source(bytes);
  TWAVfile w;
  w.Load(source);
  if (w.IsValid()) {
    EXPECT_TRUE(std::isfinite(w.Duration()));
    EXPECT_LE(w.FileSize(), int64_t(bytes.size()));
  }
}

struct TFixture {
  std::string name;
  std::vector<uint8_t> bytes;
  TReader read;
};

size_t Find(const std::vector<uint8_t>& b, const std::string& what, size_t from = 0) {
  std::vector<uint8_t> w(what.begin(), what.end());
  auto it = std::search(b.begin() + std::min(from, b.size()), b.end(), w.begin(), w.end());
  return it == b.end() ? std::string::npos : size_t(it - b.begin());
}

// Overwrites four bytes in place and does nothing if they would not fit. 0x7FFFFFFF becomes 7F FF
// FF FF big-endian and FF FF FF 7F little-endian.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v, bool bigEndian) {
  if (at == std::string::npos || at + 4 > b.size()) return;
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(bigEndian ? v >> (24 - 8 * i) : v >> (8 * i));
}
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  if (at == std::string::npos || at + 2 > b.size()) return;
  b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}

// The encoders run once for the suite and the tests share the results, so a test must damage a
// copy and leave Fixtures as it is.
class Malformed : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Home = new TTempHome;
    std::string wav = *Home / "src.wav", mp3 = *Home / "t.mp3", ogg = *Home / "t.ogg", wma = *Home / "t.wma";
    MakeWavTone(wav, 1);
    ASSERT_TRUE(::Run("lame --quiet -V 4 --add-id3v2 --tt Title --ta Artist --tc Comment --tg Rock " +
                      Quote(wav) + " " + Quote(mp3)));
    ASSERT_TRUE(::Run("oggenc -Q -t Title -a Artist -c comment=Note " + Quote(wav) + " -o " + Quote(ogg)));
    MakeTone(wma, 1, "-c:a wmav2 -b:a 64k -metadata title=Title -metadata artist=Artist -metadata album=Album");
    // ID3v2.4 with UTF-8 frames, as ffmpeg writes it.
    const std::string mp3v4 = *Home / "t4.mp3";
    MakeTone(mp3v4, 1, "-c:a libmp3lame -id3v2_version 4 -metadata title=\xd0\xa2 -metadata artist=Artist");
    // NamedFaultsPerReader picks mp3, ogg and wma by index 0, 1 and 2, so new entries belong at
    // the end.
    Fixtures = new std::vector<TFixture>{{"mp3", ReadFileBytes(mp3), ReadMpeg},
                                         {"ogg", ReadFileBytes(ogg), ReadOgg},
                                         {"wma", ReadFileBytes(wma), ReadWma},
                                         {"mp3 id3v2.4", ReadFileBytes(mp3v4), ReadMpeg},
                                         {"wav", ReadFileBytes(wav), ReadWav}};
  }
  static void TearDownTestSuite() {
    delete Fixtures;
    delete Home;
  }
  static TTempHome* Home;
  static std::vector<TFixture>* Fixtures;
};
TTempHome* Malformed::Home = nullptr;
std::vector<TFixture>* Malformed::Fixtures = nullptr;
}  // namespace

TEST_F(Malformed, TruncatedFilesGiveADefinedAnswer) {
  for (const auto& f : *Fixtures) {
    SCOPED_TRACE(f.name);
    std::vector<size_t> sizes = {0, 1, 3, 9, 10, 11, 16, 23, 24, 29, 30, 127, 128, 129, 300, 1000, 1729, 3458};
    // Adds at most 97 evenly spaced cuts: a file of 20000 bytes is cut every 207. The + 1 keeps
    // the step above 0 for a file under 97 bytes, which would otherwise loop forever.
    for (size_t s = 0; s < f.bytes.size(); s += f.bytes.size() / 97 + 1) sizes.push_back(s);
    for (size_t s : sizes) {
      if (s > f.bytes.size()) continue;
      // A new vector holds just the s bytes, so a read past the cut leaves the allocation and the
      // address sanitizer sees it; clearing the tail of a full copy would hide it.
      f.read(std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + s));
    }
  }
}

TEST_F(Malformed, MangledSizeFieldsAndFlippedBitsGiveADefinedAnswer) {
  for (const auto& f : *Fixtures) {
    SCOPED_TRACE(f.name);
    // Every 32-bit word of the first 2 KB set to each extreme, in both byte orders.
    const size_t span = std::min<size_t>(f.bytes.size(), 2048);
    // As signed numbers the middle three are -1, the largest and the smallest; 23 is one below the
    // smallest ASF object. The position moves by single bytes, so unaligned fields are hit too: a
    // span of 2048 gives 2045 positions and 20450 loads per fixture.
    for (uint32_t value : {0u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 23u})
      for (size_t at = 0; at + 4 <= span; ++at)
        for (bool be : {false, true}) {
          auto b = f.bytes;
          Put32(b, at, value, be);
          f.read(b);
        }
    // Deterministic single-bit flips over the headers.
    uint32_t seed = 12345;
    for (int i = 0; i < 3000; ++i) {
      // Unsigned arithmetic wraps, so the sequence is the same on every run. The low bits of such
      // a generator repeat quickly, hence the shifts. With a span of 2048 the first round gives
      // 3554416254, which flips bit 7 of byte 1046.
      seed = seed * 1103515245 + 12345;
      auto b = f.bytes;
      size_t at = (seed >> 8) % span;
      b[at] ^= uint8_t(1 << (seed >> 4 & 7));
      f.read(b);
    }
  }
}

TEST_F(Malformed, NamedFaultsPerReader) {
  const auto& mp3 = (*Fixtures)[0].bytes;
  const auto& ogg = (*Fixtures)[1].bytes;
  const auto& wma = (*Fixtures)[2].bytes;
  // Each row owns a copy of its fixture. The damage is applied further down by row number, so
  // inserting a row in the middle would shift the faults onto the wrong names.
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
    TReader read;
  } cases[] = {
      {"id3v2 frame size 0xFFFFFFFF", mp3, ReadMpeg},
      {"id3v2 frame size 0", mp3, ReadMpeg},
      {"id3v2 tag size beyond the file", mp3, ReadMpeg},
      {"xing frame count -1", mp3, ReadMpeg},
      {"xing frame count 1, byte count huge", mp3, ReadMpeg},
      {"ogg vendor length 0xFFFFFFFF", ogg, ReadOgg},
      {"ogg comment count 0xFFFFFFFF", ogg, ReadOgg},
      {"ogg first comment overruns the packet", ogg, ReadOgg},
      {"ogg leading ID3 header with huge size", ogg, ReadOgg},
      {"asf object count 0x7FFFFFFF", wma, ReadWma},
      {"asf first object size 0", wma, ReadWma},
      {"asf first object size 23", wma, ReadWma},
      {"asf first object size 0xFFFFFFFF", wma, ReadWma},
      {"asf description lengths 0xFFFF", wma, ReadWma},
      {"asf descriptor count 0xFFFF", wma, ReadWma},
      {"id3v2.2 tag (frames without a 2.2 id)", mp3, ReadMpeg},
  };
  // The first frame follows the ten-byte tag header, and its size follows the four-character frame
  // id, at byte 14.
  const size_t id3Frame = 10;
  const size_t xing = Find(mp3, "Xing");
  const size_t comment = Find(ogg, "\x03vorbis");
  // The packet mark takes 7 bytes and the vendor length 4, so the text starts at + 11 and the
  // comment count follows it. With the mark at 100 and a 20-byte vendor, the count is at 131 and
  // the first comment's length at 135.
  const size_t vendorEnd = comment + 11 + (comment + 11 <= ogg.size() ? GetU32LE(&ogg[comment + 7]) : 0);
  // The explicit length is needed because the bytes include zeros, where a plain C string would
  // end.
  const std::string cdGuid("\x33\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
  const std::string ecdGuid("\x40\xA4\xD0\xD2\x07\xE3\xD2\x11\x97\xF0\x00\xA0\xC9\x5E\xA8\x50", 16);
  const size_t cd = Find(wma, cdGuid), ecd = Find(wma, ecdGuid);
  // These checks must come before the offsets are used: npos + 8 wraps to 7, which Put32 would
  // accept as a real position.
  ASSERT_NE(xing, std::string::npos);
  ASSERT_NE(comment, std::string::npos);
  ASSERT_NE(cd, std::string::npos);
  ASSERT_NE(ecd, std::string::npos);
  Put32(cases[0].bytes, id3Frame + 4, 0xFFFFFFFF, true);
  Put32(cases[1].bytes, id3Frame + 4, 0, true);
  // Byte 6 is the highest of four size bytes with 7 bits each, so 0x7F alone adds 127 * 2097152 =
  // 266338304 bytes.
  cases[2].bytes[6] = 0x7F;
  // The mark and the flags take 4 bytes each, so the frame count is at + 8 and the byte count at +
  // 12.
  Put32(cases[3].bytes, xing + 8, 0xFFFFFFFF, true);
  Put32(cases[4].bytes, xing + 8, 1, true);
  Put32(cases[4].bytes, xing + 12, 0x7FFFFFFF, true);
  Put32(cases[5].bytes, comment + 7, 0xFFFFFFFF, false);
  Put32(cases[6].bytes, vendorEnd, 0xFFFFFFFF, false);
  Put32(cases[7].bytes, vendorEnd + 4, 0x00FFFFFF, false);
  cases[8].bytes.insert(cases[8].bytes.begin(), {'I', 'D', '3', 4, 0, 0x10, 0xFF, 0xFF, 0xFF, 0xFF});
  Put32(cases[9].bytes, 24, 0x7FFFFFFF, false);
  // The first object begins at byte 30 with a 16-byte id, then its 64-bit size; only the low half
  // is changed here.
  Put32(cases[10].bytes, 30 + 16, 0, false);
  Put32(cases[11].bytes, 30 + 16, 23, false);
  Put32(cases[12].bytes, 30 + 16, 0xFFFFFFFF, false);
  // The five 16-bit text lengths stand directly after the object's 24-byte header of id and size.
  for (int i = 0; i < 5; ++i) Put16(cases[13].bytes, cd + 24 + 2 * i, 0xFFFF);
  Put16(cases[14].bytes, ecd + 24, 0xFFFF);
  // A 10-byte header announcing 11 bytes, then one frame with a three-letter id, a three-byte size
  // of 5, an encoding byte and four letters. The intact mp3 with its own tag follows.
  cases[15].bytes.insert(cases[15].bytes.begin(),
                         {'I', 'D', '3', 2, 0, 0, 0, 0, 0, 11, 'T', 'T', '2', 0, 0, 5, 0, 'a', 'b', 'c', 'd'});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.read(c.bytes);
  }

  // An object size below 24 stops the walk instead of reading the same bytes again.
  TMemorySource source(cases[11].bytes);
  TWMAfile w;
  // Load still answers true here, so its result does not tell whether the file was accepted;
  // IsValid does.
  EXPECT_TRUE(w.Load(source));
  EXPECT_FALSE(w.IsValid());
}
