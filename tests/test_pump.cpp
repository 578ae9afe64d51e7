// SPDX-License-Identifier: GPL-3.0-or-later
// The pump on its own: what an output takes is what it gets (8-bit samples
// widened, the rate converted), its taps see the source as read, an output
// that is full cuts the item short, and a refused write ends the pump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <unistd.h>

#include "audio/Resample.h"
#include "convert/Convert.h"
#include "convert/Pump.h"
#include "tests/TestSupport.h"

namespace {

// Keeps what it is given; takes `rate` Hz 16-bit, at most `room` bytes, and
// refuses its write number `failAt` (0: none).
class TMemoryOutput : public TOutput {
public:
  TMemoryOutput(uint32_t rate, uint64_t room = UINT64_MAX, int failAt = 0) : Rate(rate), Limit(room), FailAt(failAt) {}
  TPcmFormat Accepts(const TPcmFormat& source) const override {
    return TPcmFormat{Rate, source.Channels, 0, TSampleFormat::S16};
  }
  bool Open(const TPcmFormat& format, const TAInfo&, int fd, const std::string&) override {
    if (fd >= 0) ::close(fd);
    Format = format;
    return true;
  }
  uint32_t BlockBytes() const override { return 4096; }
  bool Write(const uint8_t* pcm, uint32_t bytes) override {
    if (++Writes == FailAt) return Fail("refused");
    EXPECT_LE(bytes, BlockBytes());
    EXPECT_EQ(bytes % uint32_t(Format.FrameBytes()), 0u);
    Data.insert(Data.end(), pcm, pcm + bytes);
    return true;
  }
  uint64_t Room() const override { return Limit - Data.size(); }
  bool Close() override {
    ++Closes;
    return Error().empty();
  }
  uint32_t Rate;
  uint64_t Limit;
  int FailAt, Writes = 0, Closes = 0;
  TPcmFormat Format;
  std::vector<uint8_t> Data;
};

struct TCountingTap : TTap {
  void Take(const TPcmFormat& format, const uint8_t*, uint32_t bytes) override {
    Seen = format;
    Bytes += bytes;
  }
  TPcmFormat Seen;
  uint64_t Bytes = 0;
};

}  // namespace

TEST(Pump, ConvertsToWhatTheOutputTakesAndFeedsItsTaps) {
  TTempHome home;
  const std::string src = home / "eight.wav";
  MakeTone(src, 1, "-ar 22050 -ac 1 -c:a pcm_u8");
  struct TCase {
    uint32_t Rate;
    uint64_t Frames;  // the output gets about this many
  } cases[] = {{22050, 22050}, {44100, 44100}, {8000, 8000}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Rate);
    TPumpSource source(OpenSource(src, -1, 0));
    ASSERT_NE(source.Handle, 0u);
    EXPECT_EQ(source.Format, (TPcmFormat{22050, 1, 0, TSampleFormat::U8}));
    EXPECT_EQ(source.Frames, 22050u);
    TMemoryOutput output(c.Rate);
    TCountingTap tap;
    source.AddTap(&tap);
    ASSERT_TRUE(source.HasAudio());  // what is read ahead reaches the tap once
    TPump pump(source, output);
    int last = -1;
    pump.Progress = [&](int percent) { last = percent; };
    ASSERT_TRUE(pump.Prepare());
    ASSERT_TRUE(output.Open(pump.OutputFormat(), TAInfo(), -1, ""));
    const TPumpResult result = pump.Run();
    EXPECT_FALSE(result.Failed);
    EXPECT_FALSE(result.CutShort);
    EXPECT_TRUE(result.AtEnd);
    EXPECT_EQ(last, 100);
    EXPECT_EQ(output.Closes, 1);
    EXPECT_EQ(tap.Seen, source.Format);
    EXPECT_EQ(tap.Bytes, 22050u);
    EXPECT_NEAR(double(output.Data.size()) / 2, double(c.Frames), c.Frames * 0.002);
    if (c.Rate == 22050) {
      // Widened exactly: (u - 128) * 256.
      const std::vector<uint8_t> u8 = FfmpegDecode(src, "u8");
      ASSERT_EQ(output.Data.size(), 2 * u8.size());
      for (size_t i = 0; i < u8.size(); i += 997)
        EXPECT_EQ(int16_t(output.Data[2 * i] | output.Data[2 * i + 1] << 8), (int(u8[i]) - 128) * 256);
    }
  }
}

TEST(Pump, AFullOutputCutsShortAndARefusedWriteEndsThePump) {
  TTempHome home;
  const std::string src = home / "tone.wav";
  MakeTone(src, 1, "-ar 44100 -ac 2 -c:a pcm_s16le");
  {
    TPumpSource source(OpenSource(src, -1, 0));
    TMemoryOutput output(44100, 10000 * 4);
    TPump pump(source, output);
    ASSERT_TRUE(pump.Prepare());
    output.Open(pump.OutputFormat(), TAInfo(), -1, "");
    const TPumpResult result = pump.Run();
    EXPECT_TRUE(result.CutShort);
    EXPECT_FALSE(result.Failed);
    EXPECT_EQ(output.Data.size(), 40000u);
  }
  {
    // Exactly the room the output has: whole.
    TPumpSource source(OpenSource(src, -1, 0));
    TMemoryOutput output(44100, 44100 * 4);
    TPump pump(source, output);
    ASSERT_TRUE(pump.Prepare());
    output.Open(pump.OutputFormat(), TAInfo(), -1, "");
    EXPECT_FALSE(pump.Run().CutShort);
  }
  {
    TPumpSource source(OpenSource(src, -1, 0));
    TMemoryOutput output(44100, UINT64_MAX, 3);
    TPump pump(source, output);
    ASSERT_TRUE(pump.Prepare());
    output.Open(pump.OutputFormat(), TAInfo(), -1, "");
    int stops = 0;
    pump.Stopped = [&] { return ++stops > 100; };
    const TPumpResult result = pump.Run();
    EXPECT_TRUE(result.Failed);
    EXPECT_FALSE(result.AtEnd);
    EXPECT_EQ(output.Error(), "refused");
    EXPECT_EQ(output.Data.size(), 2u * 4096);
    EXPECT_EQ(output.Closes, 1);
  }
  {
    // The abort stops it after the block in hand; the output is closed.
    TPumpSource source(OpenSource(src, -1, 0));
    TMemoryOutput output(44100);
    TPump pump(source, output);
    ASSERT_TRUE(pump.Prepare());
    output.Open(pump.OutputFormat(), TAInfo(), -1, "");
    pump.Stopped = [] { return true; };
    const TPumpResult result = pump.Run();
    EXPECT_FALSE(result.AtEnd || result.CutShort || result.Failed);
    EXPECT_EQ(output.Data.size(), 4096u);
    EXPECT_EQ(output.Closes, 1);
  }
}

// A 24-bit source to an output that takes 16 bits: triangular dither, whose
// error has no bias (truncation's is -0.5 of the last bit) and stays within
// one and a half of it.
TEST(Pump, DeeperSourcesAreDitheredToWhatTheOutputTakes) {
  TTempHome home;
  const std::string src = home / "deep.flac";
  ASSERT_TRUE(::Run("ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*441*t):s=44100:d=1' -c:a flac "
                  "-sample_fmt s32 " + Quote(src)));
  TPumpSource source(OpenSource(src, -1, 0));
  ASSERT_NE(source.Handle, 0u);
  EXPECT_EQ(source.Format, (TPcmFormat{44100, 1, 0, TSampleFormat::S32, 24}));
  TMemoryOutput output(44100);
  TPump pump(source, output);
  ASSERT_TRUE(pump.Prepare());
  ASSERT_TRUE(output.Open(pump.OutputFormat(), TAInfo(), -1, ""));
  ASSERT_FALSE(pump.Run().Failed);
  const std::vector<uint8_t> deep = FfmpegDecode(src, "s32le");
  ASSERT_EQ(deep.size(), 2 * output.Data.size());
  double sum = 0, squares = 0;
  double worst = 0;
  const size_t n = output.Data.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    const int32_t want = int32_t(uint32_t(deep[4 * i]) | uint32_t(deep[4 * i + 1]) << 8 |
                                 uint32_t(deep[4 * i + 2]) << 16 | uint32_t(deep[4 * i + 3]) << 24);
    const int got = int16_t(output.Data[2 * i] | output.Data[2 * i + 1] << 8);
    const double error = got - want / 65536.0;
    sum += error;
    squares += error * error;
    worst = std::max(worst, std::abs(error));
  }
  EXPECT_NEAR(sum / double(n), 0, 0.02);
  EXPECT_LE(worst, 1.5);
  // Dither, not rounding alone: the error's power is that of the noise added.
  EXPECT_GT(squares / double(n), 0.2);
}

// Each conversion of the sample format on its own: integers keep their value,
// float becomes integer by rounding, deeper integers lose bits with dither.
TEST(Pump, SampleFormatsConvertExactlyWhereTheyCan) {
  struct TCase {
    TPcmFormat From, To;
    std::vector<uint8_t> In, Out;
  } cases[] = {
      // 24 bits in 32 to three bytes.
      {{44100, 1, 0, TSampleFormat::S32, 24}, {44100, 1, 0, TSampleFormat::S24}, {0x00, 0x56, 0x34, 0x92}, {0x56, 0x34, 0x92}},
      // 20 bits in 32 to 20 in three bytes.
      {{44100, 1, 0, TSampleFormat::S32, 20}, {44100, 1, 0, TSampleFormat::S24, 20}, {0x00, 0x50, 0x34, 0x12}, {0x50, 0x34, 0x12}},
      // Float 0.5 and -1 to 24 bits in 32.
      {{44100, 2, 0, TSampleFormat::F32}, {44100, 2, 0, TSampleFormat::S32, 24},
       {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBF}, {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x80}},
      // 8-bit widened.
      {{44100, 1, 0, TSampleFormat::U8}, {44100, 1, 0, TSampleFormat::S16}, {0xFF, 0x00}, {0x00, 0x7F, 0x00, 0x80}},
  };
  for (const TCase& c : cases) {
    TPcmResampler converter;
    ASSERT_TRUE(converter.Open(c.From, c.To));
    std::vector<uint8_t> out(c.Out.size());
    uint8_t* planes[1] = {out.data()};
    const int frames = int(c.In.size()) / c.From.FrameBytes();
    EXPECT_EQ(converter.Convert(c.In.data(), frames, planes, frames), frames);
    EXPECT_EQ(out, c.Out);
  }
}
