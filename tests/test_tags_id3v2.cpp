#include <gtest/gtest.h>

#include "tags/ByteSource.h"
#include "tags/ID3v2.h"
#include "tests/test_tags_fixtures.h"

namespace {
// One frame: id, size, flags (versions 3 and 4) or id, 3-byte size (version 2).
std::vector<uint8_t> Frame(int version, const std::string& id, const std::string& content,
                           uint8_t flags2 = 0) {
  TBytes f;
  f.Raw(id);
  uint32_t n = uint32_t(content.size());
  if (version == 2) {
    f.U8(n >> 16).U8(n >> 8).U8(n);
  } else if (version == 4) {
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
  uint32_t n = uint32_t(body.size());
  TBytes t;
  t.Raw("ID3").U8(version).U8(0).U8(flags);
  t.U8(n >> 21 & 0x7F).U8(n >> 14 & 0x7F).U8(n >> 7 & 0x7F).U8(n & 0x7F);
  t.Raw(body.b).Zeros(flags & 0x10 ? 10 : 0).Raw(std::string(200, '\xAA'));
  return t.b;
}

std::string Latin1(const std::string& text) { return std::string(1, '\0') + text; }
// UTF-16 text with a byte-order mark, little- or big-endian, ASCII input.
std::string Utf16(const std::string& text, bool bigEndian = false, bool terminator = false) {
  std::string s = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : text) s += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  if (terminator) s += std::string(2, '\0');
  return s;
}

TID3v2 Load(const std::vector<uint8_t>& bytes) {
  TMemorySource source(bytes);
  TID3v2 tag;
  EXPECT_TRUE(tag.Load(source));
  return tag;
}
}  // namespace

TEST(ID3v2, TextFramesOfEachVersion) {
  for (int v : {2, 3, 4}) {
    SCOPED_TRACE(v);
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
    EXPECT_EQ(tag.TagSize(), int32_t(bytes.size() - 200));
    EXPECT_EQ(tag.Title(), "Song");
    EXPECT_EQ(tag.Artist(), "Caf\xc3\xa9");
    EXPECT_EQ(tag.Album(), "Album");
    EXPECT_EQ(tag.TrackNumber(), 3);
    EXPECT_EQ(tag.TrackText(), "3/12");
    EXPECT_EQ(tag.Year(), "1999");
    EXPECT_EQ(tag.Genre(), "Rock");
    EXPECT_EQ(tag.Composer(), "Composer");
    EXPECT_EQ(tag.EncodedBy(), "Encoder");
    EXPECT_EQ(tag.Copyright(), "(C)");
    EXPECT_EQ(tag.Language(), "eng");
  }
}

TEST(ID3v2, DerivedValueRules) {
  using Get = std::string (*)(const TID3v2&);
  const Get title = [](const TID3v2& t) { return t.Title(); };
  const Get artist = [](const TID3v2& t) { return t.Artist(); };
  const Get genre = [](const TID3v2& t) { return t.Genre(); };
  const Get comment = [](const TID3v2& t) { return t.Comment(); };
  struct {
    const char* name;
    int version;
    std::vector<std::vector<uint8_t>> frames;
    Get get;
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
      {"UTF-8 frame ignored", 3, {Frame(3, "TIT2", "\x03Song")}, title, ""},
      {"UTF-16BE without mark ignored", 3, {Frame(3, "TIT2", std::string("\x02\0S", 3))}, title, ""},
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
       {Frame(3, "COMM", std::string("\0eng", 4) + std::string(600, 'c'))}, comment, std::string(496, 'c')},
      {"user link after its description", 3,
       {Frame(3, "WXXX", std::string("\0desc\0http://x", 14))},
       [](const TID3v2& t) { return t.UserLink(); }, "http://x"},
  };
  for (const auto& c : cases) {
    TID3v2 tag = Load(Tag(c.version, c.frames));
    EXPECT_EQ(c.get(tag), c.want) << c.name;
  }
}

TEST(ID3v2, WalkTakesFirst500BytesAndStopsAtPadding) {
  // A 3000-byte frame: 500 bytes are used and the next frame is found after it.
  auto bytes = Tag(3, {Frame(3, "TIT2", Latin1(std::string(2999, 't'))), Frame(3, "TPE1", Latin1("After"))});
  TID3v2 tag = Load(bytes);
  EXPECT_EQ(tag.Title(), std::string(499, 't'));
  EXPECT_EQ(tag.Artist(), "After");

  // Version 4 frame sizes are 7-bit bytes: a 300-byte frame is followed by the next.
  tag = Load(Tag(4, {Frame(4, "COMM", std::string("\0eng\0", 5) + std::string(295, 'c')),
                     Frame(4, "TIT2", Latin1("Four"))}));
  EXPECT_EQ(tag.Title(), "Four");

  // An extended header ends the walk at once.
  TBytes ext;
  ext.U32BE(6).U8(1).U8(0).Raw(Frame(4, "TIT2", Latin1("Hidden")));
  tag = Load(Tag(4, {ext.b}));
  EXPECT_TRUE(tag.HasTag());
  EXPECT_EQ(tag.Title(), "");

  // Frames after padding are not read.
  auto more = Frame(3, "TPE1", Latin1("Behind"));
  TBytes withGap;
  withGap.Raw(Frame(3, "TIT2", Latin1("Before"))).Zeros(4).Raw(more);
  tag = Load(Tag(3, {withGap.b}));
  EXPECT_EQ(tag.Title(), "Before");
  EXPECT_EQ(tag.Artist(), "");
}

TEST(ID3v2, HeaderRules) {
  auto footer = Tag(3, {Frame(3, "TIT2", Latin1("F"))}, 20, 0x10);
  EXPECT_EQ(Load(footer).TagSize(), int32_t(footer.size() - 200));

  auto tooBig = Tag(3, {Frame(3, "TIT2", Latin1("Big"))});
  tooBig[6] = 0x7F;  // larger than the file
  TID3v2 tag = Load(tooBig);
  EXPECT_TRUE(tag.HasTag());
  EXPECT_EQ(tag.TagSize(), 0);
  EXPECT_EQ(tag.Title(), "");

  for (uint8_t version : {0, 1, 5}) {
    auto other = Tag(3, {Frame(3, "TIT2", Latin1("Odd"))});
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
  std::vector<uint8_t> tiny = {'I', 'D', '3'};
  TMemorySource source(tiny);
  EXPECT_FALSE(tag.Load(source));
}
