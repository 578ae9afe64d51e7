// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>

#include "tags/ByteSource.h"
#include "tags/ID3v2.h"
#include "tags/ID3v2Writer.h"
#include "tests/test_tags_fixtures.h"

namespace {
// One frame: id, size, flags (versions 3 and 4) or id, 3-byte size (version 2).
std::vector<uint8_t> Frame(int version, const std::string& id, const std::string& content,
                           uint8_t flags2 = 0) {
  TBytes f;
  f.Raw(id);
  // The size counts the content alone, without the frame header: 6 bytes in version 2, 10 in the
  // others.
  uint32_t n = uint32_t(content.size());
  if (version == 2) {
    f.U8(n >> 16).U8(n >> 8).U8(n);
  } else if (version == 4) {
    // Version 4 stores seven bits in each size byte, so 300 becomes 0, 0, 2, 44. Version 3 below
    // uses plain big-endian bytes, where 300 is 0, 0, 1, 44.
    f.U8(n >> 21 & 0x7F).U8(n >> 14 & 0x7F).U8(n >> 7 & 0x7F).U8(n & 0x7F).U8(0).U8(flags2);
  } else {
    f.U32BE(n).U8(0).U8(flags2);
  }
  return f.Raw(content).b;
}

// A tag of the given frames followed by padding and some audio-like bytes.
std::vector<uint8_t> Tag(int version, const std::vector<std::vector<uint8_t>>& frames,
                         size_t padding = 20, uint8_t flags = 0) {
  TBytes body;
  for (const auto& f : frames) body.Raw(f);
  body.Zeros(padding);
  // The header's size covers frames and padding, but neither the ten header bytes nor the footer.
  uint32_t n = uint32_t(body.size());
  TBytes t;
  t.Raw("ID3").U8(version).U8(0).U8(flags);
  t.U8(n >> 21 & 0x7F).U8(n >> 14 & 0x7F).U8(n >> 7 & 0x7F).U8(n & 0x7F);
  // Flag 0x10 announces a footer, for which ten zero bytes stand in. The 200 bytes behind it are
  // not part of the tag, which is why the tests subtract 200 to get the expected tag size.
  t.Raw(body.b).Zeros(flags & 0x10 ? 10 : 0).Raw(std::string(200, '\xAA'));
  return t.b;
}

// Puts the encoding byte 0 in front and converts nothing, so callers pass text that is already
// Latin-1, such as "\xe9" for e acute.
std::string Latin1(const std::string& text) { return std::string(1, '\0') + text; }
// UTF-16 text with a byte-order mark, little- or big-endian, ASCII input.
std::string Utf16(const std::string& text, bool bigEndian = false, bool terminator = false) {
  std::string s = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  // An ASCII character needs only a zero as its high byte: 'S' becomes 53 00 in little-endian
  // order and 00 53 in big-endian. The encoding byte 1 is left to the caller, because in a comment
  // the language stands between the two.
  for (char c : text) s += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  if (terminator) s += std::string(2, '\0');
  return s;
}

TID3v2 Load(const std::vector<uint8_t>& bytes) {
  TMemorySource source(bytes);
  TID3v2 tag;
  // True says only that the source could be read, not that a tag was found. The check does not end
  // the helper on failure, as a fatal assertion cannot be used in a function that returns a value.
  EXPECT_TRUE(tag.Load(source));
  return tag;
}
}  // namespace

TEST(ID3v2, TextFramesOfEachVersion) {
  for (int v : {2, 3, 4}) {
    SCOPED_TRACE(v);
    // Version 2 frames have three-letter ids, so each row below picks its id by this flag.
    bool v2 = v == 2;
    auto bytes = Tag(v, {Frame(v, v2 ? "TT2" : "TIT2", Latin1("Song") + '\0'),
                         Frame(v, v2 ? "TP1" : "TPE1", Latin1("Caf\xe9")),
                         Frame(v, v2 ? "TAL" : "TALB", "\x01" + Utf16("Album")),
                         Frame(v, v2 ? "TRK" : "TRCK", Latin1("3/12")),
                         Frame(v, v2 ? "TYE" : "TYER", Latin1("1999")),
                         Frame(v, v2 ? "TCO" : "TCON", Latin1("(17)Rock")),
                         Frame(v, v2 ? "TCM" : "TCOM", Latin1("Composer")),
                         Frame(v, v2 ? "TEN" : "TENC", Latin1("Encoder")),
                         Frame(v, v2 ? "TCR" : "TCOP", Latin1("(C)")),
                         Frame(v, v2 ? "TLA" : "TLAN", Latin1("eng"))});
    TID3v2 tag = Load(bytes);
    EXPECT_TRUE(tag.HasTag());
    EXPECT_EQ(tag.TagVersion(), v);
    // The tag size includes the ten header bytes and the padding, and so gives the offset of the
    // first byte behind the tag.
    EXPECT_EQ(tag.TagSize(), int32_t(bytes.size() - 200));
    // The zero terminator stored after "Song" must not become part of the text.
    EXPECT_EQ(tag.Title(), "Song");
    EXPECT_EQ(tag.Artist(), "Caf\xc3\xa9");
    EXPECT_EQ(tag.Album(), "Album");
    // The number stops at the slash, while TrackText keeps "3/12" whole.
    EXPECT_EQ(tag.TrackNumber(), 3);
    EXPECT_EQ(tag.TrackText(), "3/12");
    // The year frame TYER is read in the version 4 tag too, although that version has TDRC for
    // dates.
    EXPECT_EQ(tag.Year(), "1999");
    // The leading "(17)" reference is dropped and the name after it kept.
    EXPECT_EQ(tag.Genre(), "Rock");
    EXPECT_EQ(tag.Composer(), "Composer");
    EXPECT_EQ(tag.EncodedBy(), "Encoder");
    EXPECT_EQ(tag.Copyright(), "(C)");
    EXPECT_EQ(tag.Language(), "eng");
  }
}

TEST(ID3v2, DerivedValueRules) {
  using Get = std::string (*)(const TID3v2&);
  // Lambdas without captures convert to plain function pointers, so each row of the table can
  // carry its own getter.
  const Get title = [](const TID3v2& t) { return t.Title(); };
  const Get artist = [](const TID3v2& t) { return t.Artist(); };
  const Get genre = [](const TID3v2& t) { return t.Genre(); };
  const Get comment = [](const TID3v2& t) { return t.Comment(); };
  // Each row is one small tag, the getter to ask and the UTF-8 text it must give. Fallback frames
  // count when the main one is missing or empty: an empty TIT2 gives way to TIT1. A comment
  // lacking the zero that ends its description is taken as text in full, so that none of it is
  // lost.
  struct {
    const char* name;
    int version;
    // Contents with inner zeros are built with an explicit length, which must match the bytes
    // written. Some literals are split because a hex escape takes in all hex digits that follow:
    // "\xff" and "B" joined would be read as one number.
    std::vector<std::vector<uint8_t>> frames;
    Get get;
    // Characters beyond 16 bits arrive as two UTF-16 units and must be joined: d83c dfb5 is
    // U+1F3B5, four bytes in UTF-8.
    std::string want;
  } cases[] = {
      {"genre by reference only", 3, {Frame(3, "TCON", Latin1("(17)"))}, genre, ""},
      {"genre name alone", 3, {Frame(3, "TCON", Latin1("Rock"))}, genre, "Rock"},
      {"track not a number", 3, {Frame(3, "TRCK", Latin1("x3"))},
       [](const TID3v2& t) { return std::to_string(t.TrackNumber()); }, "0"},
      {"year from recording date", 4, {Frame(4, "TDRC", Latin1("2004-05-06"))},
       [](const TID3v2& t) { return t.Year(); }, "2004"},
      {"empty title falls back to group", 3,
       {Frame(3, "TIT2", Latin1("")), Frame(3, "TIT1", Latin1("Group"))}, title, "Group"},
      {"original artist fallback", 3, {Frame(3, "TOPE", Latin1("Orig"))}, artist, "Orig"},
      {"original album fallback", 2, {Frame(2, "TOT", Latin1("OAlb"))},
       [](const TID3v2& t) { return t.Album(); }, "OAlb"},
      {"second frame wins", 3, {Frame(3, "TPE1", Latin1("One")), Frame(3, "TPE1", Latin1("Two"))},
       artist, "Two"},
      {"version 3 id in a version 2 tag", 2, {Frame(2, "TIT", Latin1("No"))}, title, ""},
      {"UTF-8", 4, {Frame(4, "TIT2", "\x03\xd0\x96 \xe6\x97\xa5 \xf0\x9f\x8e\xb5")}, title,
       "\xd0\x96 \xe6\x97\xa5 \xf0\x9f\x8e\xb5"},
      {"UTF-8 up to its terminator, invalid bytes as ?", 4,
       {Frame(4, "TIT2", std::string("\x03" "A\xff" "B\0Second", 11))}, title, "A?B"},
      {"UTF-16BE without mark", 4,
       {Frame(4, "TIT2", std::string("\x02\x04\x16\0 \xd8\x3c\xdf\xb5\0\0", 11))}, title,
       "\xd0\x96 \xf0\x9f\x8e\xb5"},
      {"comment, UTF-16BE description and text", 4,
       {Frame(4, "COMM", std::string("\x02" "eng\0d\0\0\0H\0i", 12))}, comment, "Hi"},
      {"comment, UTF-8", 4, {Frame(4, "COMM", std::string("\x03" "eng" "d\0\xc3\xa9t\xc3\xa9", 11))},
       comment, "\xc3\xa9t\xc3\xa9"},
      {"compressed frame skipped", 3, {Frame(3, "TIT2", Latin1("Zip"), 0x80)}, title, ""},
      {"big-endian mark honoured", 3, {Frame(3, "TIT2", "\x01" + Utf16("Song", true))}, title, "Song"},
      {"UTF-16 without mark read little-endian", 3,
       {Frame(3, "TIT2", std::string("\x01S\0o\0", 5))}, title, "So"},
      {"y with diaeresis kept", 3, {Frame(3, "TIT2", "\x01" + Utf16("") + std::string("\xFF\0", 2))},
       title, "\xc3\xbf"},
      {"comment, Latin-1, language and description", 3,
       {Frame(3, "COMM", std::string("\0engd\0Hello", 11))}, comment, "Hello"},
      {"comment, UTF-16 description and text", 3,
       {Frame(3, "COMM", "\x01" "eng" + Utf16("d", false, true) + Utf16("Hi there"))}, comment,
       "Hi there"},
      {"comment without description terminator", 3,
       {Frame(3, "COMM", std::string("\0eng", 4) + std::string(600, 'c'))}, comment, std::string(600, 'c')},
      {"user link after its description", 3,
       {Frame(3, "WXXX", std::string("\0desc\0http://x", 14))},
       [](const TID3v2& t) { return t.UserLink(); }, "http://x"},
  };
  for (const auto& c : cases) {
    TID3v2 tag = Load(Tag(c.version, c.frames));
    // The name is attached to the check, since all rows share this one line and a failure could
    // not be told apart otherwise.
    EXPECT_EQ(c.get(tag), c.want) << c.name;
  }
}

TEST(ID3v2, WalkTakesFirst2048BytesAndStopsAtPadding) {
  // A 3000-byte frame: 2048 bytes are used and the next frame is found after it.
  auto bytes = Tag(3, {Frame(3, "TIT2", Latin1(std::string(2999, 't'))), Frame(3, "TPE1", Latin1("After"))});
  TID3v2 tag = Load(bytes);
  // The 2048 bytes include the encoding byte, which leaves 2047 letters. To find the artist, the
  // walk must still advance by the full 3000 bytes.
  EXPECT_EQ(tag.Title(), std::string(2047, 't'));
  EXPECT_EQ(tag.Artist(), "After");

  // Version 4 frame sizes are 7-bit bytes: a 300-byte frame is followed by the next.
  tag = Load(Tag(4, {Frame(4, "COMM", std::string("\0eng\0", 5) + std::string(295, 'c')),
                     Frame(4, "TIT2", Latin1("Four"))}));
  // The size 300 is stored as 0, 0, 2, 44. Read as a plain 32-bit number it would be 556, and the
  // walk would run past the title.
  EXPECT_EQ(tag.Title(), "Four");

  // Frames after padding are not read.
  auto more = Frame(3, "TPE1", Latin1("Behind"));
  TBytes withGap;
  // Four zeros stand where the next frame id would begin, and that is enough to end the walk. Tag
  // takes the whole run as if it were a single frame.
  withGap.Raw(Frame(3, "TIT2", Latin1("Before"))).Zeros(4).Raw(more);
  tag = Load(Tag(3, {withGap.b}));
  EXPECT_EQ(tag.Title(), "Before");
  EXPECT_EQ(tag.Artist(), "");
}

TEST(ID3v2, HeaderRules) {
  auto footer = Tag(3, {Frame(3, "TIT2", Latin1("F"))}, 20, 0x10);
  // Header 10, frame 12, padding 20 and footer 10 make 52 bytes. Without the footer, the audio
  // would seem to start ten bytes too early.
  EXPECT_EQ(Load(footer).TagSize(), int32_t(footer.size() - 200));

  auto tooBig = Tag(3, {Frame(3, "TIT2", Latin1("Big"))});
  // Byte 6 is the highest size byte, so 0x7F claims over 266 million bytes. The tag still counts
  // as present, but its size becomes 0 and no frame is read.
  tooBig[6] = 0x7F;  // larger than the file
  TID3v2 tag = Load(tooBig);
  EXPECT_TRUE(tag.HasTag());
  EXPECT_EQ(tag.TagSize(), 0);
  EXPECT_EQ(tag.Title(), "");

  for (uint8_t version : {0, 1, 5}) {
    auto other = Tag(3, {Frame(3, "TIT2", Latin1("Odd"))});
    // Byte 3 is the version. For one that is not 2, 3 or 4 the frames are left unread, yet the
    // size is still reported so that the tag can be skipped.
    other[3] = version;
    tag = Load(other);
    EXPECT_TRUE(tag.HasTag());
    EXPECT_EQ(tag.TagVersion(), version);
    EXPECT_GT(tag.TagSize(), 0);
    EXPECT_EQ(tag.Title(), "");
  }

  std::vector<uint8_t> plain(50, 'x');
  tag = Load(plain);
  EXPECT_FALSE(tag.HasTag());

  // What the readers of other kinds skip before their own data is the tag's size.
  auto leading = [](const std::vector<uint8_t>& bytes) {
    TMemorySource source(bytes);
    return LeadingID3v2Size(source);
  };
  // LeadingID3v2Size and Load must agree on the size, or readers that skip the tag would look for
  // their data at another offset than the tag reader gives.
  EXPECT_EQ(leading(footer), Load(footer).TagSize());
  EXPECT_EQ(leading(tooBig), 0);
  EXPECT_EQ(leading(plain), 0);
  // With 300 bytes of padding the body is 312 bytes, stored as 0, 0, 2, 56. Setting the top bit
  // turns 56 into 184, and counted whole this gives 2 * 128 + 184 + 10 = 450, which still fits in
  // the file of 522 bytes.
  auto topBit = Tag(3, {Frame(3, "TIT2", Latin1("T"))}, 300);
  topBit[9] = uint8_t(topBit[9] | 0x80);  // a damaged size byte counts whole
  EXPECT_EQ(leading(topBit), ID3v2TagBytes(topBit.data()));
  EXPECT_EQ(leading(topBit), Load(topBit).TagSize());
  // The signature alone is shorter than the ten-byte header, so Load fails instead of reporting a
  // file without a tag.
  std::vector<uint8_t> tiny = {'I', 'D', '3'};
  TMemorySource source(tiny);
  EXPECT_FALSE(tag.Load(source));
}

namespace {
// Unsynchronisation as a writer applies it: a zero byte after every 0xFF.
std::string Unsync(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    out += c;
    // A UTF-16 mark FF FE becomes FF 00 FE, so a reader that does not remove the zero loses the
    // mark and shifts the text behind it.
    if (uint8_t(c) == 0xFF) out += '\0';
  }
  return out;
}

std::vector<uint8_t> RawFrame(const std::string& id, const std::string& body, uint32_t size, uint8_t flags2) {
  TBytes f;
  // The size is written as given and not compared with the body. For these frames it must count
  // the stored bytes, inserted zeros and data length included.
  f.Raw(id).U8(size >> 21 & 0x7F).U8(size >> 14 & 0x7F).U8(size >> 7 & 0x7F).U8(size & 0x7F);
  return f.U8(0).U8(flags2).Raw(body).b;
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
}  // namespace

// The features taggers write beyond plain frames, each hiding the title from a
// reader that ignores it, with an artist frame behind it to show the walk goes on.
TEST(ID3v2, FeaturesOfCurrentTaggers) {
  const std::string title = "\x01" + Utf16("Song");  // its mark holds 0xFF
  const auto artist3 = Frame(3, "TPE1", Latin1("Artist")), artist4 = Frame(4, "TPE1", Latin1("Artist"));
  TBytes dataLength;  // version 4: data length indicator, then the unsynchronised content
  // The indicator holds the length before the zeros were added: 11 for this title, whose stored
  // form has 12 bytes. With the four indicator bytes the frame content is 16 long.
  dataLength.U8(0).U8(0).U8(0).U8(uint8_t(title.size())).Raw(Unsync(title));
  TBytes ext3, ext4;
  // The version 3 extended header gives a size without its own four bytes, so 6 means that ten
  // bytes must be skipped.
  ext3.U32BE(6).Zeros(6).Raw(Frame(3, "TIT2", title)).Raw(artist3);
  // The version 4 size includes itself, so here 6 covers the whole extended header. Skipping ten
  // bytes as in version 3 would land inside the first frame.
  ext4.U8(0).U8(0).U8(0).U8(6).U8(1).U8(0).Raw(Frame(4, "TIT2", title)).Raw(artist4);
  // Where a flag adds a group byte, the letter 'G' stands before the content and must be stepped
  // over, or it would be taken for the encoding. Encrypted and compressed titles read as empty,
  // but their declared size still leads on to the artist.
  struct {
    const char* name;
    std::vector<uint8_t> tag;
    std::string title;
  } cases[] = {
      {"version 3, whole tag unsynchronised",
       [&] {
         auto t = Tag(3, {Frame(3, "TIT2", title), artist3});
         // Header and trailing bytes are cut off, and the zeros go into the body as a whole. The
         // frame sizes inside keep their old values, so a reader has to undo the whole body before
         // it walks the frames.
         std::string body = Unsync(std::string(t.begin() + 10, t.end() - 200));
         TBytes u;
         // The header counts the stored body: 58 bytes of frames and padding plus one inserted
         // zero give 59.
         uint32_t n = uint32_t(body.size());
         u.Raw("ID3").U8(3).U8(0).U8(0x80).U8(n >> 21 & 0x7F).U8(n >> 14 & 0x7F).U8(n >> 7 & 0x7F).U8(n & 0x7F);
         return u.Raw(body).Raw(std::string(200, '\xAA')).b;
       }(),
       "Song"},
      {"version 4, frame unsynchronised with data length",
       Tag(4, {RawFrame("TIT2", Bytes(dataLength.b), uint32_t(dataLength.size()), 0x03), artist4}), "Song"},
      {"version 4, frame unsynchronised by the header flag",
       Tag(4, {RawFrame("TIT2", Unsync(title), uint32_t(Unsync(title).size()), 0), artist4}, 20, 0x80), "Song"},
      {"version 3 extended header", Tag(3, {ext3.b}, 20, 0x40), "Song"},
      {"version 4 extended header", Tag(4, {ext4.b}, 20, 0x40), "Song"},
      {"version 3 group byte", Tag(3, {Frame(3, "TIT2", "G" + title, 0x20), artist3}), "Song"},
      {"version 4 group byte", Tag(4, {Frame(4, "TIT2", "G" + title, 0x40), artist4}), "Song"},
      {"version 4 encrypted frame skipped", Tag(4, {Frame(4, "TIT2", "M" + title, 0x04), artist4}), ""},
      {"version 4 compressed frame skipped", Tag(4, {Frame(4, "TIT2", title, 0x08), artist4}), ""},
  };
  for (const auto& c : cases) {
    TID3v2 tag = Load(c.tag);
    EXPECT_EQ(tag.Title(), c.title) << c.name;
    EXPECT_EQ(tag.Artist(), "Artist") << c.name;
    // The size is measured in the file, not after the inserted zeros are removed, because it has
    // to point to the audio.
    EXPECT_EQ(tag.TagSize(), int32_t(c.tag.size() - 200)) << c.name;
  }
}

TEST(ID3v2, SecondTagBehindTheFirst) {
  auto first = Tag(4, {Frame(4, "TIT2", "\x03New")});
  // Cuts off the 200 audio-like bytes so that the second header follows the first tag directly.
  first.resize(first.size() - 200);
  auto second = Tag(3, {Frame(3, "TIT2", Latin1("Old")), Frame(3, "TPE1", Latin1("Kept"))});
  TBytes both;
  both.Raw(first).Raw(second);
  TID3v2 tag = Load(both.b);
  EXPECT_EQ(tag.TagVersion(), 4);
  EXPECT_EQ(tag.Title(), "New");     // the first tag wins
  EXPECT_EQ(tag.Artist(), "Kept");   // what it lacks comes from the second
  // The two tags take 44 and 59 bytes, so the audio starts at 103.
  EXPECT_EQ(tag.TagSize(), int32_t(both.size() - 200));  // the audio starts behind both

  // A second tag larger than the file is not counted.
  both.b[first.size() + 6] = 0x7F;
  tag = Load(both.b);
  EXPECT_EQ(tag.TagSize(), int32_t(first.size()));
  EXPECT_EQ(tag.Artist(), "");
}

TEST(ID3v2Writer, TagReadBackWhole) {
  // ISO-8859-1 can hold this text. With over 300 characters its frame size needs more than one
  // byte, which tests that writer and reader agree on the size format.
  const std::string longLatin = "Caf\xc3\xa9 " + std::string(300, 'x');
  // None of these scripts fits ISO-8859-1, and the musical note also needs a pair of UTF-16 units.
  const std::string unicode = "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5 \xd0\x96";
  const auto bytes = BuildID3v2Tag({unicode, longLatin, "", "2024", unicode, "Rock"});
  TBytes file;
  file.Raw(bytes).Raw(std::string(200, '\xAA'));
  TID3v2 tag = Load(file.b);
  EXPECT_EQ(tag.TagVersion(), 3);
  // The size read back must equal the number of bytes built, otherwise the audio appended after
  // them would be looked for in the wrong place.
  EXPECT_EQ(tag.TagSize(), int32_t(bytes.size()));
  EXPECT_EQ(tag.Title(), unicode);
  EXPECT_EQ(tag.Artist(), longLatin);
  EXPECT_EQ(tag.Album(), "");
  EXPECT_EQ(tag.Year(), "2024");
  EXPECT_EQ(tag.Comment(), unicode);
  EXPECT_EQ(tag.Genre(), "Rock");
  // A text that ISO-8859-1 holds is stored in it, one byte a character.
  const std::string artist = "TPE1";
  auto at = std::search(bytes.begin(), bytes.end(), artist.begin(), artist.end());
  // Has to stop the test when the id is not found, because the lines below read through this
  // iterator.
  ASSERT_NE(at, bytes.end());
  EXPECT_EQ(at[10], 0);
  // Ten header bytes and the encoding byte come first, then "Caf" at 11 to 13, so the accented
  // letter is at 14. In UTF-8 it would begin with 0xC3.
  EXPECT_EQ(at[14], 0xE9);
  // With no text at all the writer returns no bytes, not a header with nothing behind it.
  EXPECT_TRUE(BuildID3v2Tag({}).empty());
}
