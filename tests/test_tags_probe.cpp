// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "app/common.h"
#include "convert/ListItem.h"
#include "tags/ByteSource.h"
#include "tags/OggVorbis.h"
#include "tags/FurtherTags.h"
#include "tags/TagExtras.h"
#include "tests/test_tags_fixtures.h"

namespace {
// 100 frames of MPEG-1 Layer III, 128 kbit/s, 44100 Hz: 2.6 s.
std::vector<uint8_t> CbrFrames() {
  TBytes b;
  // A frame is 144 * 128000 / 44100 = 417 whole bytes without padding: 4 of header and 413 of
  // zeros. The 100 frames make 41700 bytes, the number the duration checks start from.
  for (int i = 0; i < 100; ++i) b.U32BE(0xFFFB9000).Zeros(413);
  return b.b;
}

// Builds an ID3v1 tag, the fixed 128-byte block at the end of a file. The title must fit its 30
// bytes: a longer one would run into the artist written at offset 33. Album and comment stay zero
// and read as empty.
std::vector<uint8_t> V1(const std::string& title, uint8_t genre) {
  std::vector<uint8_t> tag(128, 0);
  std::memcpy(tag.data(), "TAG", 3);
  std::memcpy(tag.data() + 3, title.data(), title.size());
  std::memcpy(tag.data() + 33, "V1 Artist", 9);
  std::memcpy(tag.data() + 93, "1990", 4);
  tag[127] = genre;
  return tag;
}

std::vector<uint8_t> V2(const std::string& title, const std::string& genre) {
  TBytes frames;
  // The frame size counts the text and its encoding byte. Of the three zero bytes after it, two
  // are frame flags and the third is that encoding, so "Two" gets size 4. In version 2.3 this size
  // is a plain big-endian number, unlike the tag's own.
  for (auto [id, text] : {std::pair<std::string, std::string>{"TIT2", title}, {"TPE1", "V2 Artist"},
                          {"TCON", genre}, {"TYER", "2005"}})
    frames.Raw(id).U32BE(uint32_t(text.size() + 1)).U8(0).U8(0).U8(0).Raw(text);
  // Zero padding where the next frame name would stand. It belongs to the tag, so n includes it.
  frames.Zeros(10);
  size_t n = frames.size();
  TBytes t;
  // The tag size leaves out this 10-byte header and is split into groups of 7 bits, which keeps
  // the top bit of each byte clear.
  t.Raw("ID3").U8(3).U8(0).U8(0).U8(n >> 21 & 0x7F).U8(n >> 14 & 0x7F).U8(n >> 7 & 0x7F).U8(n & 0x7F);
  return t.Raw(frames.b).b;
}

// Writes the bytes to a real file and probes it from a fresh TAInfo. The name matters as well:
// without a usable tag the title is taken from it.
TAInfo ProbeBytes(const TTempHome& home, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = home / name;
  WriteFileBytes(path, bytes);
  TAInfo info;
  ProbeAudioFile(path, info);
  return info;
}
}  // namespace

class ProbeTags : public ::testing::Test {
protected:
  TTempHome home;
};

TEST_F(ProbeTags, Mp3TagChoice) {
  TAInfo info = ProbeBytes(home, "song.mp3", CbrFrames());
  EXPECT_EQ(info.Title, "song");
  // 12 is the genre index of a file without a tag, not of an unknown genre, which gives -1 further
  // down.
  EXPECT_EQ(info.GenreIndex, 12);
  EXPECT_EQ(info.Artist + info.Album + info.Comment + info.Year, "");
  EXPECT_EQ(info.CDDrive, -1);
  EXPECT_EQ(info.BitRate, 128);
  EXPECT_EQ(info.SampleRate, 44100);
  // TAInfo counts in minutes: 41700 bytes at 16000 bytes per second are 2.606 s, or about 0.0434
  // min.
  EXPECT_FLOAT_EQ(info.Duration, float(41700.0 / 16000 / 60));

  TBytes both;
  both.Raw(V2("Two", "(17)Rock")).Raw(CbrFrames()).Raw(V1("One", 255));
  info = ProbeBytes(home, "both.mp3", both.b);
  // With both tags present the ID3v1 values win. That holds for the genre too: -1 is expected
  // below although the ID3v2 tag names 17.
  EXPECT_EQ(info.Title, "One");
  EXPECT_EQ(info.Artist, "V1 Artist");
  EXPECT_EQ(info.Year, "1990");
  EXPECT_EQ(info.GenreIndex, -1);  // genre byte 255 names no genre

  TBytes v2only;
  // Without an ID3v1 tag the ID3v2 texts are used, with their blanks trimmed, and the number in
  // "(17)Rock" becomes the index.
  v2only.Raw(V2("  Two  ", "(17)Rock")).Raw(CbrFrames());
  info = ProbeBytes(home, "v2.mp3", v2only.b);
  EXPECT_EQ(info.Title, "Two");
  EXPECT_EQ(info.Artist, "V2 Artist");
  EXPECT_EQ(info.Year, "2005");
  EXPECT_EQ(info.GenreIndex, 17);

  // Not a valid MPEG file: nothing from its tag.
  TBytes junk;
  junk.Raw(std::string(5000, 'x')).Raw(V1("Ignored", 17));
  info = ProbeBytes(home, "junk.mp3", junk.b);
  EXPECT_EQ(info.Title, "junk");
  EXPECT_EQ(info.Artist, "");
  EXPECT_EQ(info.GenreIndex, 12);
  EXPECT_EQ(info.BitRate, 0);

  info = TAInfo();
  // This file is never written, yet the probe still fills in a title from its name.
  ProbeAudioFile(home / "gone.mp3", info);
  EXPECT_EQ(info.Title, "gone");
}

// An ID3v2.3 tag of the frames given (id, content after the encoding byte ISO-8859-1).
std::vector<uint8_t> V23(const std::vector<std::pair<std::string, std::string>>& frames) {
  TBytes f;
  for (const auto& [id, text] : frames) f.Raw(id).U32BE(uint32_t(text.size() + 1)).U8(0).U8(0).U8(0).Raw(text);
  const size_t n = f.size();
  TBytes t;
  t.Raw("ID3").U8(3).U8(0).U8(0).U8(n >> 21 & 0x7F).U8(n >> 14 & 0x7F).U8(n >> 7 & 0x7F).U8(n & 0x7F);
  return t.Raw(f.b).b;
}

std::vector<uint8_t> V1Of(const std::string& title, const std::string& artist, const std::string& year,
                          const std::string& comment) {
  std::vector<uint8_t> tag(128, 0);
  std::memcpy(tag.data(), "TAG", 3);
  std::memcpy(tag.data() + 3, title.data(), std::min<size_t>(title.size(), 30));
  std::memcpy(tag.data() + 33, artist.data(), std::min<size_t>(artist.size(), 30));
  std::memcpy(tag.data() + 93, year.data(), std::min<size_t>(year.size(), 4));
  std::memcpy(tag.data() + 97, comment.data(), std::min<size_t>(comment.size(), 30));
  tag[127] = 17;
  return tag;
}

// The comment is the COMM without a description, wherever it stands; the whole
// date is TYER with TDAT and TIME; an ID3v1 tag that only cuts the ID3v2 texts
// (the first 30 characters, the first artist, the year) gives them whole, one of
// its own wins.
TEST_F(ProbeTags, CommentsDatesAndCopiesOfID3v2InID3v1) {
  const std::string title(40, 'T');
  const std::vector<std::pair<std::string, std::string>> frames = {
      {"TIT2", title},
      {"TPE1", "Anna/Bert"},
      {"COMM", std::string("eng") + '\0' + "A COMMENT"},
      {"TYER", "2003"},
      {"TDAT", "1205"},
      {"TIME", "1030"},
      {"COMM", std::string("eng") + "iTunNORM" + '\0' + " 00000000 00000000"},
      // A people list: a performer without a part, one with, a producer.
      {"IPLS", std::string() + '\0' + "Solo" + '\0' + "guitar" + '\0' + "Player" + '\0' + "producer" + '\0' + "Prod"}};
  const struct {
    std::vector<uint8_t> V1;
    std::string Title, Artist, Year, Comment;
  } cases[] = {
      {{}, title, "Anna/Bert", "2003-05-12T10:30", "A COMMENT"},
      {V1Of(title, "Anna", "2003", "A COMMENT"), title, "Anna/Bert", "2003-05-12T10:30", "A COMMENT"},
      {V1Of("Own title", "Anna", "1999", "Own note"), "Own title", "Anna/Bert", "1999", "Own note"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    TBytes file;
    file.Raw(V23(frames)).Raw(CbrFrames()).Raw(c.V1);
    const TAInfo info = ProbeBytes(home, "c" + std::to_string(n++) + ".mp3", file.b);
    EXPECT_EQ(info.Title, c.Title);
    EXPECT_EQ(info.Artist, c.Artist);
    EXPECT_EQ(info.Year, c.Year);
    EXPECT_EQ(info.Comment, c.Comment);
    EXPECT_EQ(ListItemFromInfo(info, "x").Column(6), c.Year.substr(0, 4));
    // The player's note travels under its own name, never as the comment.
    EXPECT_EQ(ExtraValue(info.Extras, "COMMENT:ITUNNORM"), "00000000 00000000");
    EXPECT_EQ(TagValues(info.Extras, "PERFORMER"), (std::vector<std::string>{"Solo", "Player (guitar)"}));
    EXPECT_EQ(ExtraValue(info.Extras, "PRODUCER"), "Prod");
  }
}

TEST_F(ProbeTags, RealFilesOfEachKind) {
  std::string wav = home / "src.wav";
  MakeWavTone(wav, 4);
  std::string mp3 = home / "l.mp3", ogg = home / "o.ogg", wma = home / "w.wma";
  ASSERT_TRUE(::Run("lame --quiet -b 160 --tt 'Mp3 title' --ta Artist --tl Album --ty 2001 --tc Note "
                  "--tg Jazz --tn 7 " + Quote(wav) + " " + Quote(mp3)));
  ASSERT_TRUE(::Run("oggenc -Q -t 'Ogg title' -a Artist -l Album -G 'jazz' -d 2002 -N 7 -c comment=Note " +
                  Quote(wav) + " -o " + Quote(ogg)));
  MakeTone(wma, 4, "-c:a wmav2 -b:a 96k -metadata title='Wma title' -metadata artist=Artist "
                   "-metadata album=Album -metadata genre=Jazz -metadata WM/Year=2003");
  // A bitRate of 0 means that the loop just checks for a positive rate, as the Ogg file is encoded
  // without a fixed one. A track of 0 skips the track check.
  struct {
    std::string path, title, year, genre;
    int bitRate, track;
  } cases[] = {{mp3, "Mp3 title", "2001", "Jazz", 160, 7},
               {ogg, "Ogg title", "2002", "jazz", 0, 7},
               {wma, "Wma title", "2003", "Jazz", 96, 0}};  // ffmpeg's WM/TrackNumber is no text
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TAInfo info;
    ProbeAudioFile(c.path, info);
    EXPECT_EQ(info.Title, c.title);
    EXPECT_EQ(info.Artist, "Artist");
    EXPECT_EQ(info.Album, "Album");
    EXPECT_EQ(info.Year, c.year);
    // The Ogg file spells its genre "jazz", so the lookup of the index must ignore case.
    EXPECT_EQ(info.GenreIndex, 8);  // Jazz
    // The list keeps the genre as the file spells it, and the track number.
    const TListItem item = ListItemFromInfo(info, c.path);
    EXPECT_EQ(item.Genre, c.genre);
    if (c.track) EXPECT_EQ(item.TrackNumber, c.track);
    EXPECT_EQ(item.Column(5), "8");
    EXPECT_EQ(info.SampleRate, 44100);
    // The tone lasts 4 seconds and Duration is in minutes, hence the factor of 60.
    EXPECT_GT(info.Duration * 60, 3.9);
    EXPECT_LT(info.Duration * 60, 5.0);  // the WMA estimate counts its overhead
    if (c.bitRate) {
      EXPECT_EQ(info.BitRate, c.bitRate);
    } else {
      EXPECT_GT(info.BitRate, 0);
    }
  }
  TAInfo info;
  ProbeAudioFile(mp3, info);
  EXPECT_EQ(info.Comment, "Note");

  // An Ogg file that cannot be opened is probed like any other kind: reset values.
  TAInfo missing;
  // The probe answers false here, while TOggVorbis::LoadFromFile throws for a missing file, so the
  // exception must not get through to the caller.
  EXPECT_FALSE(ProbeAudioFile(home / "missing.ogg", missing));
  EXPECT_EQ(missing.Title, "missing");
  EXPECT_EQ(missing.GenreIndex, 12);
}

TEST_F(ProbeTags, InfoToolPrintsOneLinePerValue) {
  // The name is appended directly, so ProgramFolder has to end in a separator. The tool must be
  // built before this test runs.
  std::string tool = ProgramFolder() + "wavemill-info";
  ASSERT_TRUE(EntryExists(tool)) << tool;
  std::string mp3 = home / "tool.mp3";
  TBytes b;
  b.Raw(CbrFrames()).Raw(V1("Tool title", 17));
  WriteFileBytes(mp3, b.b);
  std::string out = Capture(Quote(tool) + " " + Quote(mp3));
  // Each text includes its newline, so a value with something extra behind it does not match. The
  // duration is 41700 / 16000 = 2.60625 s, printed with three decimals.
  for (const char* line : {"kind: MP3\n", "valid: yes\n", "bit rate: 128 kbit/s\n",
                           "sample rate: 44100 Hz\n", "channels: 2\n", "title: Tool title\n",
                           "artist: V1 Artist\n", "genre: Rock\n", "tags: ID3v1.0\n", "duration: 2.606 s\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;

  // No line ends in a blank.
  EXPECT_EQ(out.find(" \n"), std::string::npos) << out;
  // Uncompressed audio has the bit rate of its samples: 1411 kbit/s for CD audio.
  MakeTone(home / "cd.wav", 0.1, "-ar 44100 -ac 2 -c:a pcm_s16le");
  // 44100 samples * 2 channels * 16 bits are 1411200 bit/s.
  out = Capture(Quote(tool) + " " + Quote(home / "cd.wav"));
  EXPECT_NE(out.find("bit rate: 1411 kbit/s\n"), std::string::npos) << out;

  // Errors go to standard error, naming the file.
  out = Capture(Quote(tool) + " " + Quote(home / "none.ogg") + " 2>&1 >/dev/null; echo status=$?");
  EXPECT_NE(out.find("wavemill-info: " + home / "none.ogg" + ": "), std::string::npos) << out;
  EXPECT_NE(out.find("status=1"), std::string::npos) << out;
  // A call without a file ends with status 2, which sets it apart from the 1 for a file that
  // cannot be read.
  out = Capture(Quote(tool) + " 2>&1; echo status=$?");
  EXPECT_NE(out.find("status=2"), std::string::npos) << out;
}

// Readers see a file's own bytes whatever the order of their reads and hints:
// reads across the cached blocks' ends, longer than a block, at and past the
// file's end, and hints that do and do not fetch.
TEST_F(ProbeTags, FileReadsGiveTheFilesBytes) {
  std::vector<uint8_t> bytes(20000);
  // i * 7 alone repeats after 256 bytes, so a block fetched 4096 bytes off would look right. The i
  // / 251 term shifts the pattern and makes such a mistake visible.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 251);
  const std::string path = home / "bytes.bin";
  WriteFileBytes(path, bytes);
  struct TStep {
    // Offset passed to Expect before the read. Hints may name a place the read does not touch,
    // even one behind the file's end, and must not change the bytes returned.
    int64_t Expect;  // -1: no hint
    size_t ExpectBytes;
    int64_t Pos;
    size_t Bytes;
  } steps[] = {
      {-1, 0, 0, 10},         {-1, 0, 1020, 10},     {-1, 0, 900, 2000},      {0, 4096, 4000, 90},
      {-1, 0, 3000, 1000},    {15000, 3458, 18000, 100}, {-1, 0, 15000, 3458}, {-1, 0, 19990, 10},
      {-1, 0, 19995, 10},     {19999, 4096, 19999, 4}, {-1, 0, 20000, 4},     {-1, 0, 100, 9000},
      {5, 4096, 5, 4096},     {-1, 0, 4097, 8},        {30000, 4096, 0, 4},
  };
  // One source serves all steps, so each read meets whatever the earlier reads and hints left
  // cached. Reordering the steps changes what is tested.
  TFileSource file;
  ASSERT_TRUE(file.Open(path));
  for (const TStep& s : steps) {
    SCOPED_TRACE(testing::Message() << s.Pos << "+" << s.Bytes);
    if (s.Expect >= 0) file.Expect(s.Expect, s.ExpectBytes);
    // The filler helps to show a read that reports more bytes than it wrote.
    std::vector<uint8_t> got(s.Bytes, 0xEE);
    const size_t n = file.ReadAt(s.Pos, got.data(), got.size());
    // A read over the end is cut short: 10 bytes at 19995 give 5. The end is tested first because
    // the unsigned subtraction would wrap for a position behind it.
    const size_t want = s.Pos >= int64_t(bytes.size()) ? 0 : std::min(s.Bytes, bytes.size() - size_t(s.Pos));
    // Must stop the test on a mismatch, as the comparison below runs over n bytes and a larger n
    // would leave both buffers.
    ASSERT_EQ(n, want);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + long(n), bytes.begin() + s.Pos));
  }
}
