// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>

#include "app/common.h"
#include "tags/RiffChunks.h"
#include "tags/WAVfile.h"
#include "tests/TestSupport.h"

namespace {

// A canonical header; the data chunk's size fills the RIFF size unless given.
std::vector<uint8_t> Header(uint32_t riffSize, uint16_t channels, uint32_t rate, uint16_t bits,
                            uint32_t dataSize = 0xFFFFFFFF - 1) {
  // Bytes that no put call fills stay 0, among them the byte rate at 28 and the block align at 32,
  // so the durations expected below can't come from those two fields.
  std::vector<uint8_t> h(44, 0);
  // Writes the low n bytes of v, lowest first, as RIFF stores numbers: 44100 (0xAC44) in four
  // bytes becomes 44 AC 00 00.
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) h[at + i] = uint8_t(v >> (8 * i));
  };
  std::memcpy(&h[0], "RIFF", 4);
  put(4, riffSize, 4);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, channels, 2);
  put(24, rate, 4);
  put(34, bits, 2);
  std::memcpy(&h[36], "data", 4);
  // The RIFF size counts what follows its own field, which includes 36 header bytes before the
  // samples, so 1000 gives 964 data bytes. The default marker is 0xFFFFFFFE because the streamed
  // case passes 0xFFFFFFFF as a real size.
  put(40, dataSize == 0xFFFFFFFF - 1 ? riffSize - 36 : dataSize, 4);
  return h;
}

}  // namespace

TEST(WAVfile, HeaderCases) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool valid;
    double duration;
    int64_t fileSize = int64_t(1) << 40;  // on disk; most headers come from larger files
  };
  // Where the sizes in the header exceed the file, the duration follows from the bytes on disk:
  // 44100 * 3 bytes of 16-bit mono last 1.5 s although the header claims 20 s. The 128 bytes
  // behind the data add nothing. A rate of 0 stays valid with duration 0, while 0 or 9 channels
  // make the header invalid.
  std::vector<Case> cases = {
      {"one second of CD audio", Header(36 + 44100 * 4, 2, 44100, 16), true, 1.0},
      // 600 MB: the size times 8 would wrap in 32 bits.
      {"large", Header(600000036, 2, 44100, 16), true, 600000000.0 * 8 / 44100 / 16 / 2},
      {"96 kHz", Header(36 + 96000 * 4, 2, 96000, 16), true, 1.0},
      {"streamed, sizes 0xFFFFFFFF", Header(0xFFFFFFFF, 2, 44100, 16, 0xFFFFFFFF), true, 2.0, 44 + 44100 * 8},
      {"RIFF size beyond the file", Header(36 + 44100 * 40, 1, 44100, 16), true, 1.5, 44 + 44100 * 3},
      {"RIFF size below the file (a tag behind the data)", Header(36 + 44100 * 4, 2, 44100, 16), true, 1.0,
       44 + 44100 * 4 + 128},
      {"rate 0", Header(1000, 1, 0, 16), true, 0},
      {"channels 0", Header(1000, 0, 44100, 16), false, 0},
      {"channels 3", Header(36 + 44100 * 6, 3, 44100, 16), true, 1.0},
      {"channels 8", Header(36 + 44100 * 16, 8, 44100, 16), true, 1.0},
      {"channels 9", Header(1000, 9, 44100, 16), false, 0},
      {"rate beyond any audio (-16 as a signed number)", Header(1000, 2, 0xFFFFFFF0, 16), false, 0},
  };
  Case lower{"riff in lower case", Header(1000, 2, 44100, 16), false, 0};
  std::memcpy(&lower.bytes[0], "riff", 4);
  cases.push_back(lower);
  Case rifx{"big-endian variant", Header(1000, 2, 44100, 16), false, 0};
  std::memcpy(&rifx.bytes[0], "RIFX", 4);
  cases.push_back(rifx);
  // 8000 data bytes at 8000 frames a second, two 8-bit channels each, last 0.5 s. Changing the
  // format tag leaves the header valid.
  Case compressed{"format tag 85", Header(36 + 8000, 2, 8000, 8), true, 0.5};
  compressed.bytes[20] = 85;
  cases.push_back(compressed);
  for (const Case& c : cases) {
    TWAVfile wav;
    // Parse gets no buffer length, so each case must supply the full 44 bytes.
    wav.Parse(c.bytes.data(), c.fileSize);
    EXPECT_EQ(wav.IsValid(), c.valid) << c.what;
    EXPECT_DOUBLE_EQ(wav.Duration(), c.duration) << c.what;
    if (!c.valid) {
      // A rejected header must not leave half-read values behind.
      EXPECT_EQ(wav.SampleRate() + wav.Channels() + wav.FileSize(), 0) << c.what;
    }
  }
}

TEST(WAVfile, ShortOrMissingFilesAreNotRead) {
  TTempHome home;
  std::vector<uint8_t> h = Header(1000, 2, 44100, 16);
  // One byte less than the 44-byte header.
  h.resize(43);
  WriteFileBytes(home / "short.wav", h);
  TWAVfile wav;
  EXPECT_FALSE(wav.LoadFromFile(home / "short.wav"));
  EXPECT_FALSE(wav.IsValid());
  EXPECT_FALSE(wav.LoadFromFile(home / "none.wav"));
  h = Header(1000, 2, 44100, 16);
  // Replaces "WAVE" behind an intact "RIFF". LoadFromFile still returns true, as it reports that
  // the header was read; only IsValid tells whether it is usable.
  std::memcpy(&h[8], "AVI ", 4);
  WriteFileBytes(home / "other.wav", h);
  EXPECT_TRUE(wav.LoadFromFile(home / "other.wav"));
  EXPECT_FALSE(wav.IsValid());
}

TEST(Probe, WavAndUnknownFiles) {
  TTempHome home;
  MakeTone(home / "tone.wav", 1.5, "-ar 22050 -c:a pcm_s16le");
  MakeTone(home / "hi.wav", 1.5, "-ar 96000 -c:a pcm_s16le");
  MakeTone(home / "hi24.wav", 1.5, "-ar 88200 -ac 1 -c:a pcm_s24le");
  // Written to a pipe, ffmpeg cannot go back to fill in the sizes.
  MakeTone(home / "piped.wav", 1.5, "-ar 48000 -c:a pcm_s16le -f wav - >");
  // At 61 characters this is longer than a header, so it is turned down for its content and not
  // for its length.
  WriteFileText(home / "broken.wav", "not a wav file at all, but long enough to be read whole......");
  WriteFileText(home / "notes.midi", "x");
  WriteFileText(home / "notes.flac", "x");
  // Durations here are in minutes: 1.5 s is 0.025. The title of notes.midi keeps its dot because
  // just the last four characters are dropped.
  struct Case {
    std::string path;
    std::string title;
    float minutes;
    int rate;
  } cases[] = {
      {home / "tone.wav", "tone", 1.5f / 60, 22050},
      {home / "hi.wav", "hi", 1.5f / 60, 96000},
      {home / "hi24.wav", "hi24", 1.5f / 60, 88200},
      {home / "piped.wav", "piped", 1.5f / 60, 48000},
      {home / "broken.wav", "broken", 0, 0},
      {home / "notes.midi", "notes.", 0, 0},
      // A newer kind loses its whole extension, whatever its length.
      {home / "notes.flac", "notes", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TAInfo info;
    ProbeAudioFile(c.path, info);
    EXPECT_EQ(info.Title, c.title);
    // 1e-4 minutes allows a difference of 6 ms.
    EXPECT_NEAR(info.Duration, c.minutes, 1e-4);
    EXPECT_EQ(info.SampleRate, c.rate);
    // From here on the expected values are the same for readable, broken and unknown files.
    EXPECT_EQ(info.BitRate, 0);
    EXPECT_EQ(info.GenreIndex, 12);
    EXPECT_EQ(info.CDDrive, -1);
    EXPECT_EQ(info.FileName, c.path);
  }
}

// The chunk walk under every WAV reader: chunks in file order, odd sizes padded,
// the walk ending where a header no longer fits, cannot be read, or after
// kMaxChunks chunks.
TEST(RiffChunks, WalkStaysWithinItsBounds) {
  auto le32 = [](uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[size_t(i)] = char(uint8_t(v >> (8 * i)));
    return s;
  };
  auto chunk = [&](const char* id, const std::string& body) {
    return std::string(id, 4) + le32(uint32_t(body.size())) + body + (body.size() & 1 ? "\x7f" : "");
  };
  const std::string chunks = chunk("fmt ", std::string(16, '\1')) + chunk("odd ", "abc") + chunk("data", "xy");
  const std::string file = "RIFF" + le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks;
  const int64_t dataAt = 12 + 24 + 12;  // the data chunk's header, after the odd chunk's pad byte
  std::string tiny = "RIFF" + le32(0) + "WAVE";
  for (int i = 0; i < TRiffChunks::kMaxChunks + 10; ++i) tiny += chunk("tiny", "");
  struct {
    std::string bytes;
    const char* form;
    int64_t from, end;  // from < 0: the whole file's walk
    std::vector<std::string> ids;
    size_t count;
  } cases[] = {
      {file, "WAVE", -1, int64_t(file.size()), {"fmt ", "odd ", "data"}, 3},
      {file, "AVI ", -1, int64_t(file.size()), {}, 0},               // another form
      {file.substr(0, 11), "WAVE", -1, 1000, {}, 0},                 // no whole header
      {file, "WAVE", -1, dataAt + 7, {"fmt ", "odd "}, 2},           // a header past the end
      {file.substr(0, size_t(dataAt + 5)), "WAVE", -1, 1000, {"fmt ", "odd "}, 2},  // a header cut short
      {file, "", 36, int64_t(file.size()), {"odd ", "data"}, 2},    // from within (a LIST's body)
      {tiny, "WAVE", -1, int64_t(tiny.size()), {"tiny"}, size_t(TRiffChunks::kMaxChunks)},
  };
  for (const auto& c : cases) {
    TMemorySource source(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    TRiffChunks walk = c.from < 0 ? TRiffChunks(source, c.form, c.end) : TRiffChunks(source, c.from, c.end);
    std::vector<std::string> ids;
    size_t count = 0;
    for (TRiffChunk ch; walk.Next(ch); ++count) {
      if (ids.empty() || ids.back() != std::string(ch.Id, 4)) ids.emplace_back(ch.Id, 4);
      if (ch.Is("odd ")) {
        EXPECT_EQ(ch.Size, 3u);
      }
      if (ch.Is("data")) {
        EXPECT_EQ(c.bytes.substr(size_t(ch.Body), ch.Size), "xy");
      }
    }
    EXPECT_EQ(ids, c.ids) << c.form << " " << c.end;
    EXPECT_EQ(count, c.count) << c.form << " " << c.end;
  }
}
