// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>

#include "tags/ByteSource.h"
#include "tags/WMAfile.h"
#include "tests/test_tags_fixtures.h"

namespace {
// Builds small ASF files in memory, object by object, and checks what TWMAfile reads back from
// them. The helpers nest: each body goes through Object, which puts the GUID and size in front,
// and Asf joins the finished objects under one header. Load then runs the reader over those bytes
// and hands back both its answer and the filled object. The cases cover duration and bit rate,
// validity limits, tag texts, repeated names and pictures. One test encodes a real file and
// compares the values with ffprobe's instead.
const std::vector<uint8_t> kHeaderGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const std::vector<uint8_t> kFileProps = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const std::vector<uint8_t> kStreamProps = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                           0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// Differs from kHeaderGuid in the first byte alone (0x33 against 0x30), so a comparison that skips
// that byte would confuse the two.
const std::vector<uint8_t> kContentDesc = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const std::vector<uint8_t> kExtContent = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                          0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};

// The size field counts the whole object: 16 bytes of GUID, 8 of the size itself and the body. An
// 80-byte File Properties body therefore gets a size of 104.
std::vector<uint8_t> Object(const std::vector<uint8_t>& guid, const std::vector<uint8_t>& body) {
  TBytes b;
  b.Raw(guid).U64LE(24 + body.size()).Raw(body);
  return b.b;
}

std::vector<uint8_t> FileProperties(uint32_t maxBitRate) {
  TBytes body;
  // The maximum bit rate is the last field of the body, behind 76 bytes that stay zero here. The
  // play duration among them is zero too, so a duration the tests expect can't come from that
  // field.
  body.Zeros(76).U32LE(maxBitRate);
  return Object(kFileProps, body.b);
}

std::vector<uint8_t> StreamProperties(uint16_t channels, uint32_t rate, uint32_t bytesPerSecond) {
  TBytes body;
  // The audio format follows 54 bytes of fixed fields: format tag, channels, sample rate and
  // average bytes per second, all little-endian. The tag is fixed at 0x161; a test that needs
  // another one patches the finished object.
  body.Zeros(54).U16LE(0x161).U16LE(channels).U32LE(rate).U32LE(bytesPerSecond).Zeros(8);
  return Object(kStreamProps, body.b);
}

// Returns raw bytes held in a string, with the two-byte terminator included. The copy goes through
// iterators because the zero bytes inside would end a C string early.
std::string Utf16z(const std::string& s) {
  TBytes b;
  b.Wide(s).U16LE(0);
  return std::string(b.b.begin(), b.b.end());
}

// The texts must arrive already encoded, usually from Utf16z; a plain "" gives a length of 0 with
// no terminator at all.
std::vector<uint8_t> ContentDescription(const std::string& title, const std::string& author,
                                        const std::string& description) {
  std::string texts[5] = {title, author, Utf16z("(c)"), description, Utf16z("")};
  TBytes body;
  // All five lengths come before the first text, and both loops must keep the same order. Lengths
  // are in bytes, not characters.
  for (const auto& t : texts) body.U16LE(uint32_t(t.size()));
  for (const auto& t : texts) body.Raw(t);
  return Object(kContentDesc, body.b);
}

struct TDescriptor {
  std::string name;
  uint16_t type;
  std::string value;  // raw bytes
};
// Descriptors are written in the order given, which matters to the tests where a name repeats or
// replaces an earlier text. Type 0 is a UTF-16 string, 1 is raw bytes, 3 a 32-bit number and 4 a
// 64-bit one.
std::vector<uint8_t> ExtendedContent(const std::vector<TDescriptor>& ds) {
  TBytes body;
  body.U16LE(uint32_t(ds.size()));
  for (const auto& d : ds) {
    std::string name = Utf16z(d.name);
    body.U16LE(uint32_t(name.size())).Raw(name).U16LE(d.type).U16LE(uint32_t(d.value.size())).Raw(d.value);
  }
  return Object(kExtContent, body.b);
}

std::vector<uint8_t> Asf(const std::vector<std::vector<uint8_t>>& objects, size_t fileSize = 0) {
  TBytes body;
  for (const auto& o : objects) body.Raw(o);
  TBytes b;
  // The 30 is the header's own fixed part: GUID 16, size 8, object count 4 and two single bytes.
  b.Raw(kHeaderGuid).U64LE(30 + body.size()).U32LE(uint32_t(objects.size())).U8(1).U8(2).Raw(body.b);
  // Zeros behind the header stand for the audio data and are not counted in the header size. A
  // fileSize below the header's length cuts nothing off.
  if (b.size() < fileSize) b.Zeros(fileSize - b.size());
  return b.b;
}

// Holds only the File Properties object, so a file also needs StreamProperties before it counts as
// valid.
std::vector<uint8_t> GoodAudio() { return FileProperties(128000); }

// A Header Extension object holding one Metadata Library object of the records.
std::vector<uint8_t> MetadataLibrary(const std::vector<std::pair<std::string, std::string>>& records) {
  static const std::vector<uint8_t> kExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                                  0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  static const std::vector<uint8_t> kLibrary = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                                0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};
  TBytes lib;
  lib.U16LE(uint32_t(records.size()));
  for (const auto& [name, value] : records) {
    TBytes n;
    n.Wide(name).U16LE(0);
    // Each record has two zero words, the name length, type 1 for raw bytes and a 32-bit value
    // length. Unlike the extended content, name and value both follow after all the fixed fields.
    lib.U16LE(0).U16LE(0).U16LE(uint32_t(n.size())).U16LE(1).U32LE(uint32_t(value.size())).Raw(n.b).Raw(value);
  }
  std::vector<uint8_t> inner = Object(kLibrary, lib.b);
  TBytes ext;
  ext.Zeros(16).U16LE(6).U32LE(uint32_t(inner.size())).Raw(inner);
  return Object(kExtension, ext.b);
}

// The reader's answer and IsValid are separate results: a file that can be read but is no usable
// WMA still answers true.
TWMAfile Load(const std::vector<uint8_t>& bytes, bool* answer = nullptr) {
  TMemorySource source(bytes);
  TWMAfile wma;
  bool ok = wma.Load(source);
  if (answer) *answer = ok;
  return wma;
}

// A source of `size` bytes whose first ones are a header and the rest zeros.
class TSparseSource : public TByteSource {
public:
  TSparseSource(std::vector<uint8_t> head, int64_t size) : Head(std::move(head)), Total(size) {}
  int64_t Size() const override { return Total; }
  // Serves a file of several gigabytes without storing it. With a 200-byte Head, a read of 20
  // bytes at 190 returns 10 bytes of Head and 10 zeros.
  size_t ReadAt(int64_t pos, void* buf, size_t n) override {
    if (pos < 0 || pos >= Total) return 0;
    size_t take = size_t(std::min<int64_t>(int64_t(n), Total - pos));
    std::memset(buf, 0, take);
    // The test keeps Head.size() - pos from wrapping around when the read begins behind the
    // header.
    if (pos < int64_t(Head.size()))
      std::memcpy(buf, Head.data() + pos, std::min(take, Head.size() - size_t(pos)));
    return take;
  }

private:
  std::vector<uint8_t> Head;
  int64_t Total;
};
}  // namespace

TEST(WMAfile, DurationAndBitRateFromTheHeader) {
  bool ok = false;
  // 1,600,000 bytes * 8 / 128000 bit/s gives the 100 seconds expected below.
  TWMAfile wma = Load(Asf({GoodAudio(), StreamProperties(2, 44100, 16000)}, 100 * 16000), &ok);
  EXPECT_TRUE(ok);
  ASSERT_TRUE(wma.IsValid());
  EXPECT_DOUBLE_EQ(wma.Duration(), 100.0);
  EXPECT_EQ(wma.BitRate(), 128);
  EXPECT_EQ(wma.SampleRate(), 44100);
  EXPECT_EQ(wma.Channels(), 2);

  // Beyond 256 MB (and 4 GB) the product must not wrap.
  const int64_t big = int64_t(5) << 30;
  // The 5 GiB are 5,368,709,120 bytes, whose bit count does not fit in 32 bits; the expected time
  // is about 335,544 seconds.
  TSparseSource huge(Asf({GoodAudio(), StreamProperties(2, 44100, 16000)}), big);
  TWMAfile large;
  EXPECT_TRUE(large.Load(huge));
  EXPECT_DOUBLE_EQ(large.Duration(), double(big) * 8 / 128000);
}

TEST(WMAfile, ValidityLimits) {
  // The rows sit on both sides of each limit: a maximum bit rate of 319999 passes and 320000
  // fails, 39999 bytes per second pass and 40000 fail, and 8000 Hz passes where 7999 fails. A
  // maximum bit rate of 0 fails as well, which also rules it out as a divisor for the duration.
  struct {
    uint32_t maxBitRate;
    uint16_t channels;
    uint32_t rate, bytesPerSecond;
    bool valid;
  } cases[] = {
      {128000, 2, 44100, 16000, true}, {320000, 2, 44100, 16000, false},
      {319999, 1, 96000, 39999, true}, {128000, 2, 7999, 16000, false},
      {128000, 2, 8000, 16000, true},  {128000, 6, 44100, 16000, false},
      {0, 2, 44100, 16000, false},     {128000, 2, 44100, 40000, false},
  };
  for (const auto& c : cases) {
    TWMAfile wma = Load(Asf({FileProperties(c.maxBitRate),
                             StreamProperties(c.channels, c.rate, c.bytesPerSecond)}));
    EXPECT_EQ(wma.IsValid(), c.valid) << c.maxBitRate << " " << c.channels << " " << c.rate;
    if (!wma.IsValid()) {
      // A rejected file must not leave half its values behind, even when its sample rate was in
      // range.
      EXPECT_EQ(wma.SampleRate(), 0);
    }
  }
  // Without a stream, or without the Header GUID: a readable file, not valid.
  bool ok = false;
  EXPECT_FALSE(Load(Asf({GoodAudio()}), &ok).IsValid());
  EXPECT_TRUE(ok);
  std::vector<uint8_t> riff = Asf({GoodAudio(), StreamProperties(2, 44100, 16000)});
  riff[0] = 'R';
  EXPECT_FALSE(Load(riff, &ok).IsValid());
  EXPECT_TRUE(ok);
}

TEST(WMAfile, TagTexts) {
  std::string longTitle;
  // The letters repeat every 26 characters, so a text read from a shifted position would not
  // match.
  for (int i = 0; i < 600; ++i) longTitle += char('a' + i % 26);
  auto bytes = Asf({
      GoodAudio(), StreamProperties(2, 44100, 16000),
      ContentDescription(Utf16z(longTitle), Utf16z("Author  "), Utf16z("Desc")),
      ExtendedContent({
          {"WM/TrackNumber", 3, std::string("\x07\0\0\0", 4)},  // a number: skipped, not WM/TRACK
          {"WM/AlbumTitle", 0, Utf16z("Album")},
          {"wm/genre", 0, Utf16z("Rock")},
          {"WM/Year", 0, Utf16z("1999")},
          {"WM/Track", 0, Utf16z("5")},
          {"WM/Author", 0, Utf16z("Later")},
      }),
  });
  TWMAfile wma = Load(bytes);
  ASSERT_TRUE(wma.IsValid());
  EXPECT_EQ(wma.Title(), longTitle.substr(0, 500));  // 500 code units, then the next text
  EXPECT_EQ(wma.Artist(), "Later");  // the later object wins
  // Shows that the reader moves on by the stored length of the title, not by the 500 units it
  // kept; otherwise this text would come from the wrong place.
  EXPECT_EQ(wma.Comment(), "Desc");
  EXPECT_EQ(wma.Album(), "Album");
  // The descriptor is spelled "wm/genre", so names match whatever their case.
  EXPECT_EQ(wma.Genre(), "Rock");
  EXPECT_EQ(wma.Year(), "1999");
  EXPECT_EQ(wma.TrackNumber(), 5);

  // A track of another type sets nothing; an empty string still replaces.
  bytes = Asf({GoodAudio(), StreamProperties(2, 44100, 16000),
               ContentDescription(Utf16z("T"), Utf16z("A"), ""),
               ExtendedContent({{"WM/Track", 3, std::string("\x05\0\0\0", 4)},
                                {"WM/Author", 0, Utf16z("")},
                                {"WM/Description", 0, Utf16z("\xe9t\xe9")}})});
  wma = Load(bytes);
  EXPECT_EQ(wma.TrackNumber(), 0);
  EXPECT_EQ(wma.Title(), "T");
  EXPECT_EQ(wma.Artist(), "");
  EXPECT_EQ(wma.Comment(), "\xc3\xa9t\xc3\xa9");  // UTF-16 to UTF-8

  // A name repeated: its first value is the text, later ones are further
  // tags; a plain copy of the Content Description's text (as FFmpeg's muxer
  // writes one) is no later value.
  bytes = Asf({GoodAudio(), StreamProperties(2, 44100, 16000),
               ContentDescription(Utf16z("T"), Utf16z("A"), ""),
               ExtendedContent({{"title", 0, Utf16z("T")},
                                {"Author", 0, Utf16z("A")},
                                {"WM/AlbumTitle", 0, Utf16z("X")},
                                {"Author", 0, Utf16z("B")},
                                {"WM/AlbumTitle", 0, Utf16z("Y")},
                                {"WM/Year", 0, Utf16z("1999")},
                                {"WM/Year", 0, Utf16z("2001")}})});
  wma = Load(bytes);
  EXPECT_EQ(wma.Title(), "T");
  EXPECT_EQ(wma.Artist(), "A");
  EXPECT_EQ(wma.Album(), "X");
  EXPECT_EQ(wma.Year(), "1999");
  // The Content Description's copyright is a further tag.
  const TTagExtras later = {{"COPYRIGHT", "(c)"}, {"ARTIST", "B"}, {"ALBUM", "Y"}, {"DATE", "2001"}};
  // The first "Author" repeats the A already read and adds nothing, while B becomes a further
  // ARTIST. The "title" copy likewise leaves no entry.
  EXPECT_EQ(wma.Tags().Extras, later);
}

TEST(WMAfile, FfmpegFileAgreesWithFfprobe) {
  TTempHome home;
  std::string path = home / "tone.wma";
  MakeTone(path, 5, "-ac 2 -c:a wmav2 -b:a 128k -metadata title=Title -metadata artist=Artist "
                    "-metadata album=Album -metadata genre=Rock -metadata WM/Year=2001");
  TWMAfile wma;
  EXPECT_TRUE(wma.LoadFromFile(path));
  ASSERT_TRUE(wma.IsValid());
  EXPECT_EQ(wma.SampleRate(), std::stoi(Probe(path, "sample_rate")));
  EXPECT_EQ(wma.Channels(), std::stoi(Probe(path, "channels")));
  // ffprobe reports bit/s, hence the integer division down to kbit/s.
  EXPECT_EQ(wma.BitRate(), std::stoi(Probe(path, "bit_rate")) / 1000);
  // The playing time is the file size over the maximum bit rate, so the header
  // and packet overhead count as audio: longer than ffprobe's, never shorter.
  EXPECT_DOUBLE_EQ(wma.Duration(), double(FileSize(path)) * 8 / 128000);
  double probed = std::stod(ProbeFormat(path, "duration"));
  EXPECT_GE(wma.Duration(), probed);
  EXPECT_LT(wma.Duration(), probed * 1.2);
  EXPECT_EQ(wma.Title(), ProbeTag(path, "title"));
  EXPECT_EQ(wma.Artist(), ProbeTag(path, "artist"));
  EXPECT_EQ(wma.Album(), ProbeTag(path, "album"));
  EXPECT_EQ(wma.Genre(), ProbeTag(path, "genre"));
  EXPECT_EQ(wma.Year(), "2001");
}

// Further attributes in their own forms (WM/TrackNumber as a number, WM/PartOfSet
// "n/m", MusicBrainz and ReplayGain names), the cover in WM/Picture, a larger
// one in the Metadata Library; WMA Pro and Lossless files, once not valid.
TEST(WMAfile, FurtherTagsPicturesAndLaterVersions) {
  TBytes small;
  // The length 7 is three signature bytes plus "back". The literal is split because b and a are
  // hex digits and would otherwise be taken into the \xFF escape.
  small.U8(4).U32LE(7).Wide("image/jpeg").U16LE(0).Wide("back").U16LE(0).Raw("\xFF\xD8\xFF" "back");
  TBytes front;
  // At 70008 bytes the picture is too large for the 16-bit value length of an extended content
  // descriptor, so it goes into the Metadata Library with its 32-bit length.
  std::string png = "\x89PNG\r\n\x1A\n" + std::string(70000, 'p');
  front.U8(3).U32LE(uint32_t(png.size())).Wide("image/png").U16LE(0).Wide("Front").U16LE(0).Raw(png);
  auto bytes = Asf({
      GoodAudio(), StreamProperties(2, 44100, 16000),
      ExtendedContent({
          {"WM/TrackNumber", 3, std::string("\x07\0\0\0", 4)},
          {"WM/PartOfSet", 0, Utf16z("1/2")},
          {"WM/AlbumArtist", 0, Utf16z("Various")},
          {"WM/Composer", 0, Utf16z("Writer")},
          {"WM/ISRC", 0, Utf16z("GBAYE0000001")},
          {"MusicBrainz/Album Id", 0, Utf16z("abc-123")},
          {"replaygain_track_gain", 0, Utf16z("-6.5 dB")},
          {"WM/EncodingTime", 4, std::string(8, '\0')},
          {"WM/Picture", 1, std::string(small.b.begin(), small.b.end())},
      }),
      MetadataLibrary({{"WM/Picture", std::string(front.b.begin(), front.b.end())}}),
  });
  TWMAfile wma = Load(bytes);
  ASSERT_TRUE(wma.IsValid());
  const TTagFields& t = wma.Tags();
  EXPECT_EQ(t.TrackNumber, 7);
  // "1/2" is split into number and total. WM/EncodingTime, the track number and the pictures must
  // not show up among the extras.
  const TTagExtras want = {{"DISCNUMBER", "1"},      {"DISCTOTAL", "2"},
                           {"ALBUMARTIST", "Various"}, {"COMPOSER", "Writer"},
                           {"ISRC", "GBAYE0000001"},   {"MUSICBRAINZ_ALBUMID", "abc-123"},
                           {"REPLAYGAIN_TRACK_GAIN", "-6.5 dB"}};
  EXPECT_EQ(t.Extras, want);
  EXPECT_EQ(t.Picture.Type, 3);  // the front cover wins over the back
  EXPECT_EQ(t.Picture.MimeType, "image/png");
  EXPECT_EQ(t.Picture.Description, "Front");
  EXPECT_EQ(t.Picture.Data, png);
  // Noted only, as the probe reads: the same picture without its bytes.
  TMemorySource noted(bytes);
  TWMAfile again;
  ASSERT_TRUE(again.Load(noted, TPictureBytes::Note));
  EXPECT_EQ(again.Tags().Picture.Description, "Front");
  EXPECT_TRUE(again.Tags().Picture.Data.empty());
  // The size is still reported although Data stays empty.
  EXPECT_EQ(again.Tags().Picture.FileBytes, int64_t(png.size()));

  // Format tags 0x0162 (Pro) and 0x0163 (Lossless): six channels, 1411 kbit/s.
  for (uint16_t tag : {0x0162, 0x0163}) {
    auto stream = StreamProperties(6, 48000, 176400);
    // Overwrites the 0x161 from StreamProperties: 24 bytes of object header plus 54 of fixed
    // fields, low byte first.
    stream[24 + 54] = uint8_t(tag), stream[24 + 55] = uint8_t(tag >> 8);
    // 1411200 / 8 * 3 is 529,200 bytes, three seconds at that rate. The same rate and six channels
    // exceed what ValidityLimits allows for tag 0x161.
    TWMAfile later = Load(Asf({FileProperties(1411200), stream}, 1411200 / 8 * 3));
    EXPECT_TRUE(later.IsValid()) << tag;
    EXPECT_EQ(later.Channels(), 6);
    EXPECT_DOUBLE_EQ(later.Duration(), 3.0);
  }
}
