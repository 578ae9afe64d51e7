// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "audio/Bass.h"
#include "tests/TestSupport.h"

namespace {

// A stereo 44100 Hz 16-bit WAV whose every frame is unique, so a stretch of
// output tells which frames were played.
std::vector<uint8_t> RampPcm(int frames) {
  std::vector<uint8_t> pcm(size_t(frames) * 4);
  for (int i = 0; i < frames; ++i) {
    // The left sample runs from 1 to 30000, so it fits 16 bits and is never 0: frame 0 is (1, -1),
    // frame 22049 is (22050, -22050). The readers below drop all-zero frames as silence, which
    // would lose real audio if the ramp held one. Frames repeat from 30000 on, so keep longer
    // ramps out.
    int16_t l = int16_t(i % 30000 + 1), r = int16_t(-l);
    std::memcpy(&pcm[size_t(i) * 4], &l, 2);
    std::memcpy(&pcm[size_t(i) * 4 + 2], &r, 2);
  }
  return pcm;
}

void WriteWav(const std::string& path, const std::vector<uint8_t>& pcm) {
  std::vector<uint8_t> file(44);
  // Stores the low n bytes of v, lowest first, as WAV wants: 44100 (0xAC44) in four bytes becomes
  // 44 AC 00 00.
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) file[at + i] = uint8_t(v >> (8 * i));
  };
  std::memcpy(&file[0], "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes, so it is the 44-byte header less 8, plus the
  // samples: 88200 bytes of them give 88236.
  put(4, uint32_t(36 + pcm.size()), 4);
  std::memcpy(&file[8], "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, 2, 2);
  put(24, 44100, 4);
  put(28, 44100 * 4, 4);
  put(32, 4, 2);
  put(34, 16, 2);
  std::memcpy(&file[36], "data", 4);
  put(40, uint32_t(pcm.size()), 4);
  file.insert(file.end(), pcm.begin(), pcm.end());
  WriteFileBytes(path, file);
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A paused channel counts as inactive too, so a caller that needs the real end checks for
// BASS_ACTIVE_STOPPED afterwards.
bool WaitUntilInactive(HSTREAM h) {
  return WaitUntil([h] { return BASS_ChannelIsActive(h) != BASS_ACTIVE_PLAYING; });
}

// What the disk driver wrote, from the first frame that is not silence on.
std::vector<uint8_t> PlayedAudio(const std::string& path) {
  std::vector<uint8_t> raw = ReadFileBytes(path);
  size_t first = 0;
  // Steps by whole 4-byte frames to keep left and right aligned. A file of nothing but silence
  // gives an empty result.
  while (first + 4 <= raw.size() && raw[first] == 0 && raw[first + 1] == 0 && raw[first + 2] == 0 &&
         raw[first + 3] == 0)
    first += 4;
  return std::vector<uint8_t>(raw.begin() + long(first), raw.end());
}

class OutputTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Both variables must be set before a test opens the device, since SDL reads them then.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (home / "played.raw").c_str(), 1);
    pcm = RampPcm(22050);  // half a second
    WriteWav(home / "ramp.wav", pcm);
  }
  // Runs even when an ASSERT ends a test early, and before home is destroyed, so the device does
  // not outlive its output file's folder.
  void TearDown() override { BASS_Free(); }
  TTempHome home;
  std::vector<uint8_t> pcm;
};

}  // namespace

TEST_F(OutputTest, PlayingWritesTheSamplesAndEnds) {
  ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
  HSTREAM h = BASS_StreamCreateFile(false, (home / "ramp.wav").c_str(), 0, 0, 0);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(BASS_StreamGetLength(h), pcm.size());
  ASSERT_TRUE(BASS_StreamPlay(h, false, 0));
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
  ASSERT_TRUE(WaitUntilInactive(h));
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
  EXPECT_EQ(BASS_ChannelGetPosition(h), pcm.size());
  BASS_StreamFree(h);
  BASS_Free();
  std::vector<uint8_t> played = PlayedAudio(home / "played.raw");
  // Silence may follow the ramp, so only the start is compared; this check also keeps std::equal
  // from reading past the end of played.
  ASSERT_GE(played.size(), pcm.size());
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), played.begin()));
}

TEST_F(OutputTest, PauseKeepsThePlaceAndSeekingMovesIt) {
  ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
  HSTREAM h = BASS_StreamCreateFile(false, (home / "ramp.wav").c_str(), 0, 0, 0);
  // Byte 44100 of 88200 is frame 11025, a whole-frame boundary. Playing with false as the second
  // argument must then keep this place.
  ASSERT_TRUE(BASS_ChannelSetPosition(h, pcm.size() / 2));
  ASSERT_TRUE(BASS_StreamPlay(h, false, 0));
  ASSERT_TRUE(WaitUntil([&] { return BASS_ChannelGetPosition(h) > pcm.size() / 2; }));
  // SDL pauses once a running callback has returned: from here on the place holds.
  ASSERT_TRUE(BASS_Pause());
  uint64_t pos = BASS_ChannelGetPosition(h);
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PAUSED);
  // Only 0.25 s of sound is left after the seek, so a pause that did not hold would run to the end
  // within this wait.
  Sleep(300);
  EXPECT_EQ(BASS_ChannelGetPosition(h), pos);
  ASSERT_TRUE(BASS_Start());
  ASSERT_TRUE(WaitUntilInactive(h));
  BASS_Free();
  // From the seek on, every frame was played once, in order, pauses aside.
  std::vector<uint8_t> played = PlayedAudio(home / "played.raw");
  std::vector<uint8_t> wanted(pcm.begin() + long(pcm.size() / 2), pcm.end());
  std::vector<uint8_t> sound;
  // Drops silent frames wherever they stand, as a pause may leave some in the middle.
  for (size_t i = 0; i + 4 <= played.size(); i += 4)
    if (played[i] || played[i + 1] || played[i + 2] || played[i + 3])
      sound.insert(sound.end(), played.begin() + long(i), played.begin() + long(i) + 4);
  EXPECT_TRUE(sound == wanted) << sound.size() << " vs " << wanted.size();
}

TEST_F(OutputTest, WithoutASoundDeviceNothingPlaysAndNothingHangs) {
  // Replaces the driver chosen in SetUp with a name SDL does not know, so opening the device
  // fails.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  EXPECT_FALSE(BASS_Init(-1, 44100, 0, nullptr));
  HSTREAM h = BASS_StreamCreateFile(false, (home / "ramp.wav").c_str(), 0, 0, 0);
  EXPECT_FALSE(BASS_StreamPlay(h, false, 0));
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
  EXPECT_EQ(BASS_ChannelIsActive(0), BASS_ACTIVE_STOPPED);
  std::vector<uint8_t> wav = ReadFileBytes(home / "ramp.wav");
  EXPECT_FALSE(PlayInterfaceSound(wav.data(), uint32_t(wav.size())));
  BASS_StreamFree(h);
}

TEST_F(OutputTest, InterfaceSoundIsMixedIn) {
  // No BASS_Init comes first: the interface sound has to get the device open by itself.
  std::vector<uint8_t> wav = ReadFileBytes(home / "ramp.wav");
  ASSERT_TRUE(PlayInterfaceSound(wav.data(), uint32_t(wav.size())));
  // The disk driver writes what it plays: wait until the whole sound is there.
  ASSERT_TRUE(WaitUntil([&] { return PlayedAudio(home / "played.raw").size() >= pcm.size(); }));
  BASS_Free();
  std::vector<uint8_t> played = PlayedAudio(home / "played.raw");
  ASSERT_GE(played.size(), pcm.size());
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), played.begin()));
  const char junk[] = "not a wav";
  EXPECT_FALSE(PlayInterfaceSound(junk, sizeof junk));
}
