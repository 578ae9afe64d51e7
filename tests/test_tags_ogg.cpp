// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>

#include "tags/ByteSource.h"
#include "tags/OggVorbis.h"
#include "tests/test_tags_fixtures.h"

namespace {
// One page: header with the segment table of one packet, then the packet.
std::vector<uint8_t> Page(const std::vector<uint8_t>& packet, uint64_t granule, uint8_t type = 0) {
  TBytes p;
  // The type byte holds Ogg's flags: 1 marks a continued packet, 2 the first page, 4 the last.
  // Serial 1234 ties the pages to one stream. Sequence number and checksum stay 0, so these pages
  // suit a reader that verifies neither.
  p.Raw("OggS").U8(0).U8(type).U64LE(granule).U32LE(1234).U32LE(0).U32LE(0);
  size_t n = packet.size();
  // A packet ends at the first lacing value below 255, so a length divisible by 255 needs a
  // closing 0, and an empty packet gets a single 0. 60000 bytes give 235 values of 255 and one of
  // 75. The count is written as one byte, which limits a packet to 65024 bytes.
  std::vector<uint8_t> lacing(n / 255, 255);
  lacing.push_back(uint8_t(n % 255));
  p.U8(uint32_t(lacing.size())).Raw(lacing).Raw(packet);
  return p.b;
}

// Describes the file OggFile builds. The defaults give a stereo file of 10 seconds, so a test sets
// just the fields it is about.
struct TOggSpec {
  uint8_t channels = 2;
  uint32_t rate = 44100;
  int32_t nominal = 128000;
  std::vector<std::string> comments;
  // Samples up to the end of the stream: 441000 at 44100 Hz is 10 seconds. A test that changes the
  // rate has to change this too if it wants a round duration.
  uint64_t lastGranule = 10 * 44100;
  size_t audioBytes = 60000;
  size_t afterLastPage = 100;  // bytes behind the last page header
  // Whole size of an ID3v2 tag put before the first page, its 10-byte header included. 0 writes no
  // tag; other values must be at least 10, since OggFile subtracts the header.
  size_t leadingTag = 0;
  std::string vendor = "test vendor";
};

std::vector<uint8_t> OggFile(const TOggSpec& s) {
  TBytes id;
  // This packet is 30 bytes long, which makes the first page 58 bytes.
  // CommentPacketOverSeveralPages counts on that size to find the second page.
  id.U8(1).Raw("vorbis").U32LE(0).U8(s.channels).U32LE(s.rate).U32LE(0).U32LE(uint32_t(s.nominal))
      .U32LE(0).U8(0xB8).U8(1);
  TBytes comment;
  comment.U8(3).Raw("vorbis").U32LE(uint32_t(s.vendor.size())).Raw(s.vendor);
  comment.U32LE(uint32_t(s.comments.size()));
  for (const auto& c : s.comments) comment.U32LE(uint32_t(c.size())).Raw(c);
  comment.U8(1);
  TBytes f;
  if (s.leadingTag) {
    // The tag stores its size without the header, in four bytes of 7 bits. For a leadingTag of
    // 4096, n is 4086 and the bytes are 0, 0, 0x1F, 0x76.
    size_t n = s.leadingTag - 10;
    f.Raw("ID3").U8(4).U8(0).U8(0).U8(n >> 21 & 0x7F).U8(n >> 14 & 0x7F).U8(n >> 7 & 0x7F).U8(n & 0x7F).Zeros(n);
  }
  f.Raw(Page(id.b, 0, 2)).Raw(Page(comment.b, 0));
  // The filler page has granule 44100, unlike the last page, so a reader that stops at the wrong
  // page reports another sample count.
  f.Raw(Page(std::vector<uint8_t>(s.audioBytes, 0x5A), 44100));
  f.Raw(Page({}, s.lastGranule, 4));
  f.Zeros(s.afterLastPage);
  return f.b;
}

// Loads from memory and hands back the reader. The source ends with this call, so callers should
// ask only for what Load has stored. The result of Load goes to `answer` when one is given.
TOggVorbis Load(const std::vector<uint8_t>& bytes, bool* answer = nullptr) {
  TMemorySource source(bytes);
  TOggVorbis ogg;
  bool ok = ogg.Load(source);
  if (answer) *answer = ok;
  return ogg;
}
}  // namespace

TEST(OggVorbis, DurationFromLastGranuleAndAverageBitRate) {
  TOggSpec spec;
  auto bytes = OggFile(spec);
  bool ok = false;
  TOggVorbis ogg = Load(bytes, &ok);
  EXPECT_TRUE(ok);
  ASSERT_TRUE(ogg.IsValid());
  EXPECT_EQ(ogg.Channels(), 2);
  EXPECT_EQ(ogg.SampleRate(), 44100u);
  EXPECT_EQ(ogg.NominalBitRate(), 128);
  EXPECT_EQ(ogg.SampleCount(), 441000);
  EXPECT_DOUBLE_EQ(ogg.Duration(), 10.0);
  // Bytes * 8 / 10 s / 1000 is bytes / 1250. The default file has 60504 bytes, so 48 kbit/s is
  // expected, far from the nominal 128: the average must come from size and duration.
  EXPECT_EQ(ogg.BitRate(), std::nearbyint(bytes.size() / 1250.0));
  EXPECT_EQ(ogg.Vendor(), "test vendor");

  spec.leadingTag = 4096;
  auto tagged = OggFile(spec);
  ogg = Load(tagged);
  EXPECT_EQ(ogg.LeadingTagSize(), 4096);
  EXPECT_DOUBLE_EQ(ogg.Duration(), 10.0);
  // The tag must not count as audio. Left in, it would raise the result from 48 to 52 kbit/s.
  EXPECT_EQ(ogg.BitRate(), std::nearbyint((tagged.size() - 4096) / 1250.0));

  // Sample rates above 65535 Hz are kept whole.
  spec = TOggSpec();
  spec.rate = 96000;
  // 288000 samples at 96000 Hz make 3 seconds. A rate cut to 16 bits would be 30464 Hz and spoil
  // both checks.
  spec.lastGranule = 96000 * 3;
  ogg = Load(OggFile(spec));
  EXPECT_EQ(ogg.SampleRate(), 96000u);
  EXPECT_DOUBLE_EQ(ogg.Duration(), 3.0);
}

TEST(OggVorbis, WithoutALastPageInTheTailTheNominalRateEstimates) {
  for (uint8_t channels : {2, 1}) {
    TOggSpec spec;
    spec.channels = channels;
    spec.afterLastPage = 13000;  // the last page header lies before the searched tail
    spec.audioBytes = 2000;
    auto bytes = OggFile(spec);
    // The audio page header is further back still; nothing "OggS" in the tail.
    TOggVorbis ogg = Load(bytes);
    EXPECT_EQ(ogg.SampleCount(), 0);
    // The nominal 128000 bit/s is 16000 bytes per second; a mono file is reckoned at half of that.
    // The file has 15176 bytes, so the estimates are 0.9485 s for stereo and 1.897 s for mono.
    EXPECT_DOUBLE_EQ(ogg.Duration(), bytes.size() / (channels == 2 ? 16000.0 : 8000.0));
    EXPECT_TRUE(ogg.IsValid());
  }
  // A file shorter than the tail span is searched from its first byte.
  TOggSpec small;
  // This makes a file of 269 bytes whose last 28 are the final page, so nothing follows the header
  // being searched for.
  small.audioBytes = 100;
  small.afterLastPage = 0;
  EXPECT_EQ(Load(OggFile(small)).SampleCount(), 441000);
}

TEST(OggVorbis, CommentFields) {
  // The limit counts characters, not bytes: 249 letters and the é make 250 characters in 251
  // bytes. The lone lead byte behind them must not reach the result.
  std::string cut = "TITLE=" + std::string(249, 'x') + "\xc3\xa9\xc3";  // cut inside the character after é
  struct {
    const char* name;
    std::vector<std::string> comments;
    // None of the lambdas captures anything, so a plain function pointer can hold them.
    std::string (*get)(const TOggVorbis&);
    std::string want;
  } cases[] = {
      {"lower-case name", {"title=Song"}, [](const TOggVorbis& o) { return o.Title(); }, "Song"},
      {"performer stands in", {"PERFORMER=Perf"}, [](const TOggVorbis& o) { return o.Artist(); }, "Perf"},
      {"artist before performer", {"PERFORMER=Perf", "ARTIST=Art"},
       [](const TOggVorbis& o) { return o.Artist(); }, "Art"},
      {"description stands in", {"DESCRIPTION=Desc"}, [](const TOggVorbis& o) { return o.Comment(); }, "Desc"},
      {"the first of a repeated field counts", {"ALBUM=One", "Album=Two"},
       [](const TOggVorbis& o) { return o.Album(); }, "One"},
      {"track with total", {"TRACKNUMBER=3/12"},
       [](const TOggVorbis& o) { return std::to_string(o.TrackNumber()); }, "3"},
      {"track kept whole", {"TRACKNUMBER=300"},
       [](const TOggVorbis& o) { return std::to_string(o.TrackNumber()); }, "300"},
      {"UTF-8 kept", {"GENRE=Caf\xc3\xa9"}, [](const TOggVorbis& o) { return o.Genre(); }, "Caf\xc3\xa9"},
      {"four-byte character kept", {"DATE=\xf0\x9f\x8e\xb5 2003"},
       [](const TOggVorbis& o) { return o.Date(); }, "\xf0\x9f\x8e\xb5 2003"},
      {"cut at 250 characters", {cut}, [](const TOggVorbis& o) { return o.Title(); },
       std::string(249, 'x') + "\xc3\xa9"},
      {"long comment, next still found", {"COMMENT=" + std::string(3000, 'c'), "ARTIST=Next"},
       [](const TOggVorbis& o) { return o.Artist() + o.Comment().substr(0, 3); }, "Nextccc"},
      {"value trimmed", {"ALBUM=  spaced  "}, [](const TOggVorbis& o) { return o.Album(); }, "spaced"},
  };
  for (const auto& c : cases) {
    TOggSpec spec;
    spec.comments = c.comments;
    EXPECT_EQ(c.get(Load(OggFile(spec))), c.want) << c.name;
  }
}

// A comment packet over many small pages, so that page boundaries fall inside
// lengths and texts: every field is found, and a page of another stream, or one
// that does not continue the packet, ends it.
TEST(OggVorbis, CommentPacketOverSeveralPages) {
  TOggSpec spec;
  spec.comments = {"LYRICS=" + std::string(5000, 'l'), "TITLE=After", "ARTIST=" + std::string(700, 'a')};
  const auto single = OggFile(spec);
  TMemorySource source(single);
  TOggVorbis whole;
  ASSERT_TRUE(whole.Load(source));
  // Re-page the comment packet: 3 segments of 255 bytes a page, flagged as continued.
  const size_t idPage = 28 + 30, commentStart = idPage + 27 + single[idPage + 26];
  size_t commentSize = 0, segs = single[idPage + 26];
  // The lacing values add up to the packet size: 22 * 255 + 154 = 5764 bytes here, which become 7
  // full pages of 765 bytes and one of 409.
  for (size_t i = 0; i < segs; ++i) commentSize += single[idPage + 27 + i];
  // Rebuilds the file with the split packet. From page `otherSerialFrom` on, counted from 0, pages
  // carry another serial; from page `flagFrom` on they lack the continued flag. Values beyond the
  // 8 pages, such as 1000 and 255, switch the change off.
  auto paged = [&](uint32_t otherSerialFrom, uint8_t flagFrom) {
    TBytes f;
    f.Raw(std::vector<uint8_t>(single.begin(), single.begin() + idPage));
    for (size_t off = 0, page = 0; off < commentSize; ++page) {
      size_t n = std::min<size_t>(commentSize - off, 3 * 255);
      std::vector<uint8_t> lacing(n / 255, 255);
      // Earlier pages hold nothing but 255s in their tables, which tells the reader that the
      // packet goes on in the next page.
      if (off + n == commentSize) lacing.push_back(uint8_t(n % 255));  // the packet ends here
      f.Raw("OggS").U8(0).U8(page && page < flagFrom ? 1 : 0).U64LE(0);
      f.U32LE(page >= otherSerialFrom ? 99 : 1234).U32LE(0).U32LE(0);
      f.U8(uint32_t(lacing.size())).Raw(lacing);
      f.Raw(std::vector<uint8_t>(single.begin() + commentStart + off, single.begin() + commentStart + off + n));
      off += n;
    }
    // The audio and last pages follow unchanged, so the duration still comes from the same
    // granule.
    f.Raw(std::vector<uint8_t>(single.begin() + commentStart + commentSize, single.end()));
    return f.b;
  };
  TOggVorbis ogg = Load(paged(1000, 255));
  EXPECT_TRUE(ogg.IsValid());
  EXPECT_EQ(ogg.Title(), "After");
  EXPECT_EQ(ogg.Artist(), std::string(250, 'a'));
  EXPECT_EQ(ogg.Duration(), whole.Duration());
  // Page 4 starts behind the lyrics' first 2295 bytes: what follows is not read.
  EXPECT_EQ(Load(paged(4, 255)).Title(), "");
  // Page 4 starts at packet byte 3060 and the title's entry at byte 5037, so stopping at the break
  // loses the title. Here the serial stays the same and just the continued flag is missing.
  EXPECT_EQ(Load(paged(1000, 4)).Title(), "");
}

TEST(OggVorbis, NotVorbisAndUnopenableFiles) {
  TOggSpec spec;
  auto bytes = OggFile(spec);
  auto flac = bytes;
  std::copy_n("fLaC", 4, flac.begin());
  // Starts as true so that the false below has to come from Load.
  bool ok = true;
  TOggVorbis ogg = Load(flac, &ok);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(ogg.IsValid());
  EXPECT_EQ(ogg.FileSize(), 0);

  auto notVorbis = bytes;
  // The first page's header takes 28 bytes and the packet type one more, so this hits the first
  // letter of "vorbis". The comparison must respect case.
  notVorbis[28 + 1] = 'V';  // "\x01Vorbis"
  EXPECT_FALSE(Load(notVorbis, &ok).IsValid());
  EXPECT_FALSE(ok);

  TTempHome home;
  TOggVorbis file;
  // A file that cannot be opened raises an exception, whereas one with the wrong content makes
  // Load return false.
  EXPECT_THROW(file.LoadFromFile(home / "missing.ogg"), EFOpenError);
}

class OggVorbisFiles : public ::testing::Test {
protected:
  TTempHome home;
};

TEST_F(OggVorbisFiles, OggencFilesAgreeWithFfprobe) {
  for (int channels : {2, 1}) {
    SCOPED_TRACE(channels);
    std::string wav = home / "src.wav", ogg = home / "tone.ogg";
    MakeWavTone(wav, 5, channels);
    // The `::` is needed because testing::Test has a member named Run, which would hide the global
    // function inside a test body.
    ASSERT_TRUE(::Run("oggenc -Q -b 128 -t 'T\xc3\xaftle' -a Artist -l Album -G Rock -d 2003 "
                    "-c comment=Hello -N 7 " + Quote(wav) + " -o " + Quote(ogg)));
    TOggVorbis reader;
    ASSERT_TRUE(reader.LoadFromFile(ogg));
    ASSERT_TRUE(reader.IsValid());
    double duration = std::stod(ProbeFormat(ogg, "duration"));
    EXPECT_NEAR(reader.Duration(), duration, duration * 0.01);
    EXPECT_EQ(reader.SampleRate(), uint32_t(std::stoi(Probe(ogg, "sample_rate"))));
    EXPECT_EQ(reader.Channels(), std::stoi(Probe(ogg, "channels")));
    // ffprobe reports bit/s and the reader whole kbit/s, hence the division and the tolerance of
    // 1.
    EXPECT_NEAR(reader.BitRate(), std::stod(ProbeFormat(ogg, "bit_rate")) / 1000, 1.0);
    EXPECT_EQ(reader.NominalBitRate(), 128);
    EXPECT_EQ(reader.Title(), ProbeTag(ogg, "title"));
    EXPECT_EQ(reader.Artist(), ProbeTag(ogg, "artist"));
    EXPECT_EQ(reader.Album(), ProbeTag(ogg, "album"));
    EXPECT_EQ(reader.Genre(), ProbeTag(ogg, "genre"));
    EXPECT_EQ(reader.Date(), ProbeTag(ogg, "date"));
    EXPECT_EQ(reader.Comment(), ProbeTag(ogg, "comment"));
    EXPECT_EQ(reader.TrackNumber(), 7);
  }
}
