// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tags/ByteSource.h"
#include "tags/MPEGaudio.h"
#include "tests/test_tags_fixtures.h"

namespace {
// Frame headers used below (no CRC, no padding unless said).
constexpr uint32_t kMpeg1L3_128_Stereo = 0xFFFB9000;  // frame length 417
constexpr uint32_t kMpeg1L3_128_Padded = 0xFFFB9200;  // 418
constexpr uint32_t kMpeg1L3_128_Mono = 0xFFFB90C0;
constexpr uint32_t kMpeg2L3_64_Mono = 0xFFF380C0;     // 22050 Hz, length 208
constexpr uint32_t kMpeg2L3_64_Stereo = 0xFFF38000;
constexpr uint32_t kMpeg2L3_8 = 0xFFF31000;           // 8 kbit/s, length 26
constexpr uint32_t kMpeg2L1_128_Padded = 0xFFF78200;  // Layer I: 48 * 128000 / 22050 + 4 = 282
constexpr uint32_t kMpeg1L3_Free = 0xFFFB0000;        // free format

TBytes& Header(TBytes& b, uint32_t h) { return b.U32BE(h); }

// `count` frames of `length` bytes; `fill` puts something into the first frame.
void AddFrames(TBytes& b, uint32_t header, size_t length, int count) {
  for (int i = 0; i < count; ++i) {
    Header(b, header);
    b.Zeros(length - 4);
  }
}

// A first frame carrying a Xing or VBRI header at `offset`, then plain frames.
std::vector<uint8_t> VbrStream(uint32_t header, size_t length, int offset, const std::string& kind,
                               uint32_t frames, uint32_t bytes) {
  TBytes b;
  Header(b, header).Zeros(offset - 4);
  TBytes vbr;
  if (kind == "Xing" || kind == "Info") {
    vbr.Raw(kind).U32BE(15).U32BE(frames).U32BE(bytes).Zeros(100).Zeros(3).U8(57).Raw("LAME3.99");
  } else {
    vbr.Raw("VBRI").U8(0).U8(1).U8(0).U8(0).U8(0).U8(75).U32BE(bytes).U32BE(frames);
  }
  b.Raw(vbr.b).Zeros(length - offset - vbr.size());
  AddFrames(b, header, length, 40);
  return b.b;
}

TMPEGaudio Load(const std::vector<uint8_t>& bytes, bool* answer = nullptr) {
  TMemorySource source(bytes);
  TMPEGaudio mpeg;
  bool ok = mpeg.Load(source);
  if (answer) *answer = ok;
  return mpeg;
}

std::vector<uint8_t> Id3v2Block(size_t total) {
  TBytes t;
  size_t n = total - 10;
  t.Raw("ID3").U8(3).U8(0).U8(0).U8(n >> 21 & 0x7F).U8(n >> 14 & 0x7F).U8(n >> 7 & 0x7F).U8(n & 0x7F);
  t.Raw("TIT2").U32BE(5).U8(0).U8(0).U8(0).Raw("V2ti").Zeros(n - 15);
  return t.b;
}

std::vector<uint8_t> Id3v1Block(const std::string& title) {
  std::vector<uint8_t> tag(128, 0);
  std::memcpy(tag.data(), "TAG", 3);
  std::memcpy(tag.data() + 3, title.data(), title.size());
  tag[127] = 255;
  return tag;
}
}  // namespace

TEST(MPEGaudio, ConstantBitRateFromFirstFrameAndFileSize) {
  TBytes b;
  AddFrames(b, kMpeg1L3_128_Stereo, 417, 100);
  bool ok = false;
  TMPEGaudio mpeg = Load(b.b, &ok);
  EXPECT_TRUE(ok);
  ASSERT_TRUE(mpeg.FirstFrame().Found);
  EXPECT_EQ(mpeg.FirstFrame().Offset, 0);
  EXPECT_EQ(mpeg.FirstFrame().FrameLength, 417);
  EXPECT_TRUE(mpeg.FirstFrame().ZeroesAfterHeader);
  EXPECT_EQ(mpeg.FirstFrame().VersionCode, 3);
  EXPECT_EQ(mpeg.FirstFrame().LayerCode, 1);
  EXPECT_FALSE(mpeg.FirstFrame().Protected);
  EXPECT_EQ(mpeg.BitRate(), 128);
  EXPECT_EQ(mpeg.SampleRate(), 44100);
  EXPECT_EQ(mpeg.Channels(), 2);
  EXPECT_DOUBLE_EQ(mpeg.Duration(), 41700.0 / 16000);
  EXPECT_TRUE(mpeg.IsValid());

  TBytes padded;
  AddFrames(padded, kMpeg1L3_128_Padded, 418, 100);
  EXPECT_EQ(Load(padded.b).FirstFrame().FrameLength, 418);

  // Layer I at MPEG-2 rates: 48 slots and 4 padding bytes.
  TBytes layer1;
  AddFrames(layer1, kMpeg2L1_128_Padded, 282, 100);
  mpeg = Load(layer1.b);
  EXPECT_EQ(mpeg.FirstFrame().FrameLength, 282);
  EXPECT_EQ(mpeg.SampleRate(), 22050);
}

TEST(MPEGaudio, TagsAreLeftOutOfTheAudio) {
  TBytes b;
  b.Raw(Id3v2Block(2048));
  AddFrames(b, kMpeg1L3_128_Stereo, 417, 100);
  TMPEGaudio mpeg = Load(b.b);
  EXPECT_EQ(mpeg.ID3v2Tag().TagSize(), 2048);
  EXPECT_EQ(mpeg.ID3v2Tag().Title(), "V2ti");
  EXPECT_EQ(mpeg.FirstFrame().Offset, 0);  // in the buffer read at the tag's end
  EXPECT_DOUBLE_EQ(mpeg.Duration(), 41700.0 / 16000);

  b.Raw(Id3v1Block("V1ti"));
  mpeg = Load(b.b);
  EXPECT_TRUE(mpeg.ID3v1Tag().HasTag());
  EXPECT_EQ(mpeg.ID3v1Tag().Title(), "V1ti");
  EXPECT_DOUBLE_EQ(mpeg.Duration(), 41700.0 / 16000);
}

TEST(MPEGaudio, VbrHeadersAtTheirOffsets) {
  struct {
    const char* name;
    uint32_t header;
    size_t length;
    int offset;
    const char* kind;
    uint32_t frames, bytes;
    double duration;
    int bitRate;
  } cases[] = {
      {"MPEG-1 stereo Xing at 36", kMpeg1L3_128_Stereo, 417, 36, "Xing", 1000, 417000,
       144.0 * 1000 * 8 / 44100, 128},
      {"MPEG-1 mono Xing at 21", kMpeg1L3_128_Mono, 417, 21, "Xing", 1000, 417000,
       144.0 * 1000 * 8 / 44100, 128},
      {"MPEG-2 mono Xing at 13", kMpeg2L3_64_Mono, 208, 13, "Xing", 1000, 208000,
       72.0 * 1000 * 8 / 22050, 64},
      {"MPEG-2 stereo Xing at 21", kMpeg2L3_64_Stereo, 208, 21, "Xing", 500, 104000,
       72.0 * 500 * 8 / 22050, 64},
      {"MPEG-1 stereo Info at 36", kMpeg1L3_128_Stereo, 417, 36, "Info", 1000, 417000,
       144.0 * 1000 * 8 / 44100, 128},
      {"MPEG-1 stereo VBRI at 36", kMpeg1L3_128_Stereo, 417, 36, "VBRI", 2000, 834000,
       144.0 * 2000 * 8 / 44100, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = VbrStream(c.header, c.length, c.offset, c.kind, c.frames, c.bytes);
    TMPEGaudio mpeg = Load(bytes);
    ASSERT_TRUE(mpeg.Vbr().Found);
    EXPECT_EQ(std::string(mpeg.Vbr().Kind, 4), c.kind);
    EXPECT_EQ(mpeg.Vbr().FrameCount, int32_t(c.frames));
    EXPECT_EQ(mpeg.Vbr().ByteCount, int32_t(c.bytes));
    EXPECT_NEAR(mpeg.Duration(), c.duration, 1e-9);
    EXPECT_EQ(mpeg.BitRate(), c.bitRate);
    bool xing = std::string(c.kind) != "VBRI";
    EXPECT_EQ(mpeg.Vbr().Quality, xing ? 57 : 75);
    EXPECT_EQ(mpeg.Vbr().EncoderMark, xing ? "LAME3.99" : "");
    EXPECT_EQ(mpeg.EncoderMark(), "");  // no tail search with a VBR header
    // The same header one byte off is not seen.
    auto shifted = VbrStream(c.header, c.length, c.offset + 1, c.kind, c.frames, c.bytes);
    EXPECT_FALSE(Load(shifted).Vbr().Found);
  }
  // A frame count of 0 falls back to the constant-rate formulas.
  auto zero = VbrStream(kMpeg1L3_128_Stereo, 417, 36, "Xing", 0, 5000);
  TMPEGaudio mpeg = Load(zero);
  EXPECT_TRUE(mpeg.Vbr().Found);
  EXPECT_EQ(mpeg.BitRate(), 128);
  EXPECT_DOUBLE_EQ(mpeg.Duration(), double(zero.size()) / 16000);
}

TEST(MPEGaudio, FrameSearchNeedsAConfirmingSuccessor) {
  TBytes b;
  b.Raw("junk");
  Header(b, kMpeg1L3_128_Stereo).Zeros(100);  // a lone header: its successor is missing
  size_t start = b.size();
  // Another version and rate still confirm: the second test is the pattern alone.
  Header(b, kMpeg1L3_128_Stereo).Zeros(413);
  AddFrames(b, kMpeg2L3_64_Stereo, 208, 100);
  TMPEGaudio mpeg = Load(b.b);
  ASSERT_TRUE(mpeg.FirstFrame().Found);
  EXPECT_EQ(mpeg.FirstFrame().Offset, int32_t(start));

  // A candidate whose successor lies past the first bytes looked at comes
  // first all the same, before a confirmed pair behind it.
  TBytes late;
  late.Zeros(1000);
  Header(late, 0xFFFBB000).Zeros(96);  // 192 kbit/s: its successor at 1626
  Header(late, kMpeg1L3_128_Stereo).Zeros(413);
  Header(late, kMpeg1L3_128_Stereo).Zeros(105);
  ASSERT_EQ(late.size(), 1626u);
  AddFrames(late, kMpeg1L3_128_Stereo, 417, 20);
  mpeg = Load(late.b);
  ASSERT_TRUE(mpeg.FirstFrame().Found);
  EXPECT_EQ(mpeg.FirstFrame().Offset, 1000);

  TBytes free;
  AddFrames(free, kMpeg1L3_Free, 417, 100);
  mpeg = Load(free.b);
  EXPECT_FALSE(mpeg.FirstFrame().Found);
  EXPECT_FALSE(mpeg.IsValid());
}

TEST(MPEGaudio, MiddleOfFileIsSearchedWhenTheStartHoldsNoFrame) {
  TBytes b;
  b.Raw(std::string(5000, 'x'));
  AddFrames(b, kMpeg1L3_128_Stereo, 417, 60);
  TMPEGaudio mpeg = Load(b.b);
  ASSERT_TRUE(mpeg.FirstFrame().Found);
  // The middle buffer starts at half the file; Offset counts from there.
  int64_t middle = int64_t(b.size()) / 2;
  EXPECT_EQ(mpeg.FirstFrame().Offset, int32_t((417 - (middle - 5000) % 417) % 417));
  EXPECT_TRUE(mpeg.IsValid());

  // Without a frame anywhere the object ends cleared, tags included.
  TBytes none;
  none.Raw(Id3v2Block(100)).Raw(std::string(9000, 'x')).Raw(Id3v1Block("gone"));
  bool ok = false;
  mpeg = Load(none.b, &ok);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(mpeg.ID3v1Tag().HasTag());
  EXPECT_FALSE(mpeg.ID3v2Tag().HasTag());
  EXPECT_EQ(mpeg.FileSize(), 0);
}

TEST(MPEGaudio, EncoderMarkFromTheTail) {
  for (const std::string mark : {"LAME3.99", "GOGO"}) {
    TBytes b;
    AddFrames(b, kMpeg1L3_128_Stereo, 417, 30);
    b.Raw(mark == "GOGO" ? "GOGOxyz" : "LAME3.99r").Zeros(300);
    EXPECT_EQ(Load(b.b).EncoderMark(), mark);
    // Inside the ID3v1 tag the mark lies outside the searched window.
    TBytes tagged;
    AddFrames(tagged, kMpeg1L3_128_Stereo, 417, 30);
    tagged.Raw(Id3v1Block("LAME3.99"));
    EXPECT_EQ(Load(tagged.b).EncoderMark(), "");
  }
}

TEST(MPEGaudio, ShortFilesAndLowRates) {
  // 8 kbit/s frames in a short file with an ID3v1 tag: under 0.1 s, not valid.
  TBytes b;
  AddFrames(b, kMpeg2L3_8, 26, 3);
  b.Raw(Id3v1Block("short"));
  bool ok = true;
  TMPEGaudio mpeg = Load(b.b, &ok);
  EXPECT_FALSE(ok);  // the tail window would begin before the file
  EXPECT_TRUE(mpeg.FirstFrame().Found);
  EXPECT_EQ(mpeg.BitRate(), 8);
  EXPECT_LT(mpeg.Duration(), 0.1);
  EXPECT_FALSE(mpeg.IsValid());

  std::vector<uint8_t> nine(9, 0xFF);
  mpeg = Load(nine, &ok);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(mpeg.FirstFrame().Found);
}

class MPEGaudioFiles : public ::testing::Test {
protected:
  TTempHome home;
};

// Real files from lame agree with ffprobe; a CBR duration is the size estimate,
// which counts lame's Info frame and padding, so 5-second files keep it within 1 %.
TEST_F(MPEGaudioFiles, LameFilesAgreeWithFfprobe) {
  struct {
    const char* name;
    const char* args;
    int channels;
    int bitRate;  // 0: compare with ffprobe's stream rate within 3 %
  } cases[] = {
      {"cbr128.mp3", "-b 128", 2, 128},
      {"cbr64mono22.mp3", "-b 64 -m m --resample 22.05", 1, 64},
      {"vbr.mp3", "-V 2", 2, 0},
      {"vbrmono22.mp3", "-V 5 -m m --resample 22.05", 1, 0},
      {"abr.mp3", "--abr 96 --tt Title --ta Artist --ty 2002", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = home / c.name;
    MakeLameMp3(path, 5, c.args, c.channels);
    TMPEGaudio mpeg;
    EXPECT_TRUE(mpeg.LoadFromFile(path));
    ASSERT_TRUE(mpeg.IsValid());
    double duration = std::stod(ProbeFormat(path, "duration"));
    EXPECT_NEAR(mpeg.Duration(), duration, duration * 0.01);
    EXPECT_EQ(mpeg.SampleRate(), std::stoi(Probe(path, "sample_rate")));
    EXPECT_EQ(mpeg.Channels(), std::stoi(Probe(path, "channels")));
    if (c.bitRate) {
      EXPECT_EQ(mpeg.BitRate(), c.bitRate);
    } else {
      double probed = std::stod(Probe(path, "bit_rate")) / 1000;
      EXPECT_NEAR(mpeg.BitRate(), probed, probed * 0.03);
      EXPECT_TRUE(mpeg.Vbr().Found);
      EXPECT_EQ(mpeg.Vbr().EncoderMark.substr(0, 4), "LAME");
    }
  }
  // ffmpeg codes the Info frame of a constant-rate file at the lowest rate that
  // holds it: the rate and length come from the Info header, not that frame.
  std::string cbr = home / "ffmpeg64mono.mp3";
  MakeTone(cbr, 30, "-ac 1 -c:a libmp3lame -b:a 64k");
  TMPEGaudio fromFfmpeg;
  fromFfmpeg.LoadFromFile(cbr);
  EXPECT_EQ(std::string(fromFfmpeg.Vbr().Kind, 4), "Info");
  EXPECT_EQ(fromFfmpeg.BitRate(), 64);
  double probed = std::stod(ProbeFormat(cbr, "duration"));
  EXPECT_NEAR(fromFfmpeg.Duration(), probed, probed * 0.01);

  std::string tagged = home / "abr.mp3";
  TMPEGaudio mpeg;
  mpeg.LoadFromFile(tagged);
  EXPECT_EQ(mpeg.ID3v2Tag().Title(), ProbeTag(tagged, "title"));
  EXPECT_EQ(mpeg.ID3v1Tag().Artist(), ProbeTag(tagged, "artist"));
}
