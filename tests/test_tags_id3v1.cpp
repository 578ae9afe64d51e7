// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "tags/ID3v1.h"
#include "tests/test_tags_fixtures.h"

namespace {
// A tag whose comment field ends in the two given bytes.
std::vector<uint8_t> TagWithEnding(uint8_t b125, uint8_t b126) {
  // Zero fill leaves the fields not written below empty, so only title, comment and genre carry
  // values.
  std::vector<uint8_t> tag(128, 0);
  std::memcpy(tag.data(), "TAG", 3);
  std::memcpy(tag.data() + 3, "ABC", 3);
  // These 28 bytes fill offsets 97 to 124, so the two ending bytes at 125 and 126 follow with no
  // gap. A shorter text would leave zeros between them and change the expected comments.
  std::memcpy(tag.data() + 97, "comment of twenty-eight byte", 28);
  tag[125] = b125;
  tag[126] = b126;
  // The last byte is the genre code. The tests expect 17 to read back as "Rock".
  tag[127] = 17;
  return tag;
}
}  // namespace

// A zero or blank at offset 125 followed by something else at 126 marks version 2, and the byte at
// 126 is then the track number. The digit '5' therefore reads as track 53, its character code.
// Otherwise both bytes belong to the comment, where trailing zeros and blanks are trimmed.
TEST(ID3v1, VersionDetectionFromCommentEnding) {
  struct {
    uint8_t b125, b126;
    int version, track;
    const char* comment;
  } cases[] = {
      {0, 7, 2, 7, "comment of twenty-eight byte"},
      {0, 0, 1, 0, "comment of twenty-eight byte"},     // trailing zeros vanish
      {' ', '5', 2, 53, "comment of twenty-eight byte"},  // blank then non-blank
      {' ', ' ', 1, 0, "comment of twenty-eight byte"},
      {'x', 'y', 1, 0, "comment of twenty-eight bytexy"},
  };
  for (const auto& c : cases) {
    TID3v1 tag;
    // The vector is a temporary that dies at the end of this statement, so the getters below can
    // rely only on what Parse has kept.
    tag.Parse(TagWithEnding(c.b125, c.b126).data());
    // Names the failing row by its two bytes in one number: blank and '5' give 32 * 256 + 53 =
    // 8245.
    SCOPED_TRACE(int(c.b125) * 256 + c.b126);
    EXPECT_TRUE(tag.HasTag());
    EXPECT_EQ(tag.TagVersion(), c.version);
    EXPECT_EQ(tag.TrackNumber(), c.track);
    EXPECT_EQ(tag.Comment(), c.comment);
    EXPECT_EQ(tag.GenreText(), "Rock");
  }
}

TEST(ID3v1, FieldsAreRightTrimmedAndConvertedFromLatin1) {
  std::vector<uint8_t> tag = TagWithEnding(0, 0);
  std::memcpy(tag.data() + 3, "AB ", 3);                    // blank then zeros
  std::memcpy(tag.data() + 33, "A\0B", 3);                  // a zero inside stays
  std::memcpy(tag.data() + 63, "Caf\xe9 \t", 6);            // Latin-1 e acute
  // The four digits fill the year field completely, so no terminator follows them and the reader
  // must stop by width.
  std::memcpy(tag.data() + 93, "1999", 4);
  TID3v1 id3;
  id3.Parse(tag.data());
  EXPECT_EQ(id3.Title(), "AB");
  // The explicit length is needed, because a plain literal would end at the inner zero and compare
  // as "A".
  EXPECT_EQ(id3.Artist(), std::string("A\0B", 3));
  EXPECT_EQ(id3.Album(), "Caf\xc3\xa9");
  EXPECT_EQ(id3.Year(), "1999");

  tag[0] = 'T', tag[1] = 'A', tag[2] = 'g';  // compared byte for byte
  // The object still holds the values of the good tag. A rejected one must clear them, or the old
  // title and genre would survive.
  id3.Parse(tag.data());
  EXPECT_FALSE(id3.HasTag());
  EXPECT_EQ(id3.Title(), "");
  EXPECT_EQ(id3.GenreCode(), 255);
}

TEST(ID3v1, GenreTextOnlyForKnownCodes) {
  TID3v1 tag;
  EXPECT_EQ(tag.GenreText(), "");  // 255 after Clear
  // 147 and 148 straddle the end of the known genres: the first still has a text, the next yields
  // an empty one.
  tag.SetGenreCode(147);
  EXPECT_EQ(tag.GenreText(), "Synthpop");
  tag.SetGenreCode(148);
  EXPECT_EQ(tag.GenreText(), "");
}

TEST(ID3v1, SettersTrimThenCutToFieldWidth) {
  TID3v1 tag;
  tag.SetTitle(std::string(40, 'x'));
  EXPECT_EQ(tag.Title(), std::string(30, 'x'));
  tag.SetYear("2003  ");
  EXPECT_EQ(tag.Year(), "2003");
  // The order shows here: cutting first would leave 29 letters and a blank, and the trim would
  // then take the blank away.
  tag.SetArtist(std::string(29, 'a') + " b\n");  // trimmed to 31, then cut: ends in a blank
  EXPECT_EQ(tag.Artist(), std::string(29, 'a') + " ");
  // Widths count characters: thirty e-acutes fit, as thirty Latin-1 bytes on disk.
  std::string accents;
  // 35 characters of two bytes each make 70 bytes of UTF-8. The cut to 30 characters keeps 60
  // bytes, which is what substr counts below.
  for (int i = 0; i < 35; ++i) accents += "\xc3\xa9";
  tag.SetAlbum(accents);
  EXPECT_EQ(tag.Album(), accents.substr(0, 60));
  tag.SetComment("\xe2\x82\xac uro");  // the euro sign has no Latin-1 code
  // The array starts uninitialised, so the zeros checked at the end must be written by Build.
  uint8_t bytes[128];
  tag.Build(bytes);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 63), 30), std::string(30, '\xe9'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 97), 6), std::string("? uro\0", 6));
  EXPECT_EQ(bytes[125], 0);
  EXPECT_EQ(bytes[126], 0);  // no track number: an ID3v1.0 tag
}

TEST(ID3v1, FullCommentWithoutTrackReadsBackAsVersion10) {
  TID3v1 tag;
  // Thirty characters fill the whole comment field, putting 'y' at offset 125 and 'z' at 126. As
  // 'y' is neither zero nor blank, 'z' is not taken for a track number.
  tag.SetComment(std::string(28, 'c') + "yz");
  uint8_t bytes[128];
  tag.Build(bytes);
  TID3v1 back;
  back.Parse(bytes);
  EXPECT_EQ(back.TagVersion(), 1);
  EXPECT_EQ(back.Comment(), std::string(28, 'c') + "yz");
}

class ID3v1File : public ::testing::Test {
protected:
  // The test framework builds a new fixture object for each test, so no test sees files through
  // another's home.
  TTempHome home;
};

TEST_F(ID3v1File, WriteToLameMp3RoundTripsThroughOurReaderAndFfprobe) {
  std::string mp3 = home / "song.mp3";
  MakeLameMp3(mp3, 2, "-b 128");
  // This copy, taken before any tagging, is the reference for the later checks that the audio
  // stays as it was.
  std::vector<uint8_t> audio = ReadFileBytes(mp3);
  ASSERT_GT(audio.size(), 10000u);

  TID3v1 tag;
  tag.SetTitle("Title \xc3\xa9t\xc3\xa9");
  tag.SetArtist("Artist");
  tag.SetAlbum("Album");
  tag.SetYear("2003");
  tag.SetComment("A comment");
  tag.SetGenreCode(17);
  ASSERT_TRUE(tag.WriteToFile(mp3));
  std::vector<uint8_t> tagged = ReadFileBytes(mp3);
  // This has to stop the test on a mismatch: the comparison below and the look at the tag bytes
  // would otherwise read past the end of a shorter file.
  ASSERT_EQ(tagged.size(), audio.size() + 128);
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), tagged.begin()));

  // A separate object makes sure the values come from the disk and not from the setters above.
  TID3v1 back;
  ASSERT_TRUE(back.LoadFromFile(mp3));
  EXPECT_TRUE(back.HasTag());
  EXPECT_EQ(back.Title(), "Title \xc3\xa9t\xc3\xa9");
  EXPECT_EQ(back.Artist(), "Artist");
  EXPECT_EQ(back.Album(), "Album");
  EXPECT_EQ(back.Year(), "2003");
  EXPECT_EQ(back.Comment(), "A comment");
  EXPECT_EQ(back.GenreText(), "Rock");

  // ffprobe takes ID3v1 bytes for UTF-8, so the accents are checked on disk.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&tagged[audio.size() + 3]), 10),
            std::string("Title \xe9t\xe9\0", 10));
  // Only the ASCII start is compared, since the bytes after it are not valid UTF-8.
  EXPECT_EQ(ProbeTag(mp3, "title").substr(0, 6), "Title ");
  EXPECT_EQ(ProbeTag(mp3, "artist"), "Artist");
  EXPECT_EQ(ProbeTag(mp3, "album"), "Album");
  EXPECT_EQ(ProbeTag(mp3, "date"), "2003");
  EXPECT_EQ(ProbeTag(mp3, "comment"), "A comment");
  EXPECT_EQ(ProbeTag(mp3, "genre"), "Rock");

  // A second write replaces the tag: same size, new values, audio untouched.
  tag.SetTitle("Other");
  ASSERT_TRUE(tag.WriteToFile(mp3));
  tagged = ReadFileBytes(mp3);
  ASSERT_EQ(tagged.size(), audio.size() + 128);
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), tagged.begin()));
  EXPECT_EQ(ProbeTag(mp3, "title"), "Other");

  ASSERT_TRUE(TID3v1::DeleteFromFile(mp3));
  // Deleting takes off exactly the 128 bytes that were added, and a repeat on the untagged file
  // succeeds without cutting into the audio.
  EXPECT_EQ(ReadFileBytes(mp3), audio);
  EXPECT_TRUE(TID3v1::DeleteFromFile(mp3));  // nothing left to remove
  EXPECT_EQ(FileSize(mp3), int64_t(audio.size()));
}

TEST_F(ID3v1File, ReadOnlyFileIsWrittenAllTheSame) {
  std::string path = home / "ro.mp3";
  WriteFileBytes(path, std::vector<uint8_t>(500, 0x55));
  // Mode 0444 takes write permission from the owner too, yet the write has to succeed and grow the
  // file from 500 to 628 bytes.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  TID3v1 tag;
  tag.SetTitle("ro");
  EXPECT_TRUE(tag.WriteToFile(path));
  EXPECT_EQ(FileSize(path), 628);
  TID3v1 back;
  EXPECT_TRUE(back.LoadFromFile(path));
  EXPECT_EQ(back.Title(), "ro");
}

TEST_F(ID3v1File, ShortOrMissingFilesAnswerFalseAndStayUntouched) {
  std::string small = home / "small.mp3";
  // 100 bytes cannot hold a 128-byte tag. Writing is refused as well, rather than appending to so
  // short a file.
  WriteFileBytes(small, std::vector<uint8_t>(100, 'T'));
  TID3v1 tag;
  EXPECT_FALSE(tag.LoadFromFile(small));
  EXPECT_FALSE(tag.HasTag());
  tag.SetTitle("x");
  EXPECT_FALSE(tag.WriteToFile(small));
  EXPECT_EQ(FileSize(small), 100);
  EXPECT_FALSE(tag.LoadFromFile(home / "missing.mp3"));
  EXPECT_FALSE(tag.WriteToFile(home / "missing.mp3"));
  EXPECT_FALSE(TID3v1::DeleteFromFile(home.Path()));  // a folder has no last bytes
  std::string fifo = home / "pipe.mp3";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(tag.LoadFromFile(fifo));  // refused at once, no wait for a writer

  std::string plain = home / "plain.mp3";
  // Exactly 128 bytes is the smallest size that can be loaded. True means that the last bytes
  // could be read, while HasTag tells whether they are a tag.
  WriteFileBytes(plain, std::vector<uint8_t>(128, 'x'));
  EXPECT_TRUE(tag.LoadFromFile(plain));
  EXPECT_FALSE(tag.HasTag());
}
