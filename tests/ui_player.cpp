// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QApplication>
#include <QSlider>
#include <QTest>
#include <cstdlib>
#include <set>

#include "tests/TestSupport.h"
#include "ui/PanelPlayer.h"

namespace {

// Plays short tones through the player panel against a list held in memory, with SDL's disk driver
// writing the sound to a file so that no sound card is needed. FakeList answers the panel's
// questions about items and selection, -1 meaning none selected, and counts the sounds it is asked
// for. The fixture keeps that list and the panel holds a pointer to it, so tests change items or
// selection between clicks. Wait lets time and Qt events pass, while direct Timer1Timer calls put
// a tick at a known point.
struct FakeList : TPlayerHost {
  std::vector<TListItem> Items;
  std::vector<int> Selected;
  int Clicks = 0, Hovers = 0;
  int ItemCount() const override { return int(Items.size()); }
  TListItem Item(int index) const override { return Items.at(size_t(index)); }
  int FirstSelectedIndex() const override { return Selected.empty() ? -1 : Selected.front(); }
  void PlayClickSound() override { ++Clicks; }
  void PlayHoverSound() override { ++Hovers; }
};

// Processes events until `done` holds, with a limit a loaded machine keeps.
template <class F> bool WaitFor(F done) { return QTest::qWaitFor(done, 30000); }

class PlayerTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (home / "played.raw").c_str(), 1);
    for (int i = 0; i < 4; ++i) {
      std::string path = home / ("t" + std::to_string(i) + ".wav");
      // Item 3 lasts 0.2 s, so a test can reach the end of a stream quickly; the others last 2 s.
      MakeTone(path, i == 3 ? 0.2 : 2, "-c:a pcm_s16le");
      list.Items.push_back(TestItem("Tone " + std::to_string(i), path, 0));
    }
    player = new TPanelPlayer(&list, &window);
    window.resize(360, 535);
    window.show();
  }
  void TearDown() override {
    // The panel goes while the list and window it was given still exist, and before BASS is freed.
    delete player;
    BASS_Free();
  }
  TTempHome home;
  FakeList list;
  QWidget window;
  TPanelPlayer* player = nullptr;
};

}  // namespace

TEST_F(PlayerTest, PlayStartsWithTheFirstSelectedItemOrTheFirst) {
  player->ImagePlayClick();
  EXPECT_TRUE(player->isVisible());
  EXPECT_EQ(player->PlayIndex, 0);
  EXPECT_EQ(player->LabelPlayer->ScrollText(), "Tone 0");
  EXPECT_EQ(BASS_ChannelIsActive(player->StreamHandle), BASS_ACTIVE_PLAYING);
  EXPECT_EQ(uint64_t(player->Slider->maximum()), StreamLengthFrames(player->StreamHandle));
  // While the strip shows, play does nothing but click.
  list.Selected = {2};
  player->ImagePlayClick();
  EXPECT_EQ(player->PlayIndex, 0);
  EXPECT_EQ(list.Clicks, 2);

  player->ImgPStopClick();
  EXPECT_FALSE(player->isVisible());
  EXPECT_EQ(player->LabelPlayer->ScrollText(), "");
  EXPECT_EQ(player->Slider->value(), 0);
  list.Selected = {2, 3};
  player->ImagePlayClick();
  EXPECT_EQ(player->PlayIndex, 2);
}

TEST_F(PlayerTest, NextPreviousAndTheEndWrapAround) {
  player->ImagePlayClick();
  player->ImgPPrevClick();
  EXPECT_EQ(player->PlayIndex, 3);  // before the first comes the last
  int clicks = list.Clicks;
  player->ImgPNextClick();
  EXPECT_EQ(player->PlayIndex, 0);  // after the last the first
  EXPECT_EQ(list.Clicks, clicks);   // next makes no sound
  player->PlayItem(3);              // the short one
  // Its end, or the timer moving on from it by itself.
  ASSERT_TRUE(WaitFor([&] {
    return player->PlayIndex != 3 || BASS_ChannelIsActive(player->StreamHandle) != BASS_ACTIVE_PLAYING;
  }));
  player->Timer1Timer();
  EXPECT_EQ(player->PlayIndex, 0);
  EXPECT_EQ(BASS_ChannelIsActive(player->StreamHandle), BASS_ACTIVE_PLAYING);
}

TEST_F(PlayerTest, PauseAndPlayResumeAtTheSamePlace) {
  player->ImagePlayClick();
  ASSERT_TRUE(WaitFor([&] { return BASS_ChannelGetPosition(player->StreamHandle) > 0; }));
  player->ImgPPauseClick();
  EXPECT_EQ(player->PausedMark, 1);
  EXPECT_FALSE(player->Timer1.isActive());
  // The sound output pauses once a running callback has returned: the place holds from here on.
  uint64_t pos = BASS_ChannelGetPosition(player->StreamHandle);
  QTest::qWait(300);
  EXPECT_EQ(BASS_ChannelGetPosition(player->StreamHandle), pos);
  HSTREAM before = player->StreamHandle;
  player->ImgPPLAYClick();
  EXPECT_EQ(player->PausedMark, 0);
  EXPECT_EQ(player->StreamHandle, before);  // resumed, not restarted
  EXPECT_TRUE(WaitFor([&] { return BASS_ChannelGetPosition(player->StreamHandle) > pos; }));
  // PLAY on the item already playing does nothing.
  list.Selected = {0};
  player->ImgPPLAYClick();
  EXPECT_EQ(player->StreamHandle, before);
  list.Selected = {1};
  player->ImgPPLAYClick();
  EXPECT_EQ(player->PlayIndex, 1);
}

TEST_F(PlayerTest, DraggingSeeksAndTheTimerLeavesTheThumbAlone) {
  player->ImagePlayClick();
  // The slider counts sample frames.
  EXPECT_EQ(uint64_t(player->Slider->maximum()), StreamLengthFrames(player->StreamHandle));
  EXPECT_EQ(player->Slider->maximum(), 2 * 44100);
  int half = player->Slider->maximum() / 2;
  player->Dragging = true;
  player->Slider->setValue(half);
  uint64_t pos = StreamPositionFrames(player->StreamHandle);
  EXPECT_GE(pos, uint64_t(half));
  EXPECT_LT(pos, uint64_t(half) + 44100 / 2);
  ASSERT_TRUE(WaitFor([&] { return StreamPositionFrames(player->StreamHandle) > pos; }));  // it plays on
  player->Timer1Timer();
  EXPECT_EQ(player->Slider->value(), half);
  player->Dragging = false;
  player->Timer1Timer();
  EXPECT_GE(player->Slider->value(), half);
}

TEST_F(PlayerTest, UnplayableItemsAreSkippedAndAnEmptiedListStops) {
  list.Items[1].FileName = home / "missing.wav";
  list.Selected = {1};
  player->ImagePlayClick();
  EXPECT_EQ(player->StreamHandle, 0u);
  player->Timer1Timer();
  EXPECT_EQ(player->PlayIndex, 2);
  list.Items.clear();
  player->ImgPNextClick();
  EXPECT_FALSE(player->isVisible());
  EXPECT_FALSE(player->Timer1.isActive());
}

TEST_F(PlayerTest, WithoutASoundOutputPlaySaysSoOnceAndStops) {
  TPlatformScope platform;
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);  // as a machine without a sound device
  player->ImagePlayClick();
  EXPECT_EQ(platform.Recorder.Messages, std::vector<std::string>{kNoSoundOutput});
  EXPECT_FALSE(player->isVisible());
  EXPECT_FALSE(player->Timer1.isActive());
  // Still the first item: a missing output ends playing, unlike a missing file, which is skipped.
  EXPECT_EQ(player->PlayIndex, 0);

  // An output that goes away while playing ends the same way at the next item.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  player->ImagePlayClick();
  ASSERT_TRUE(player->isVisible());
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  // Freeing BASS closes the working output, so the tick has to open one again and meets the driver
  // name set just before. One more message, not one for each item, makes two.
  BASS_Free();
  player->Timer1Timer();
  EXPECT_EQ(platform.Recorder.Messages.size(), 2u);
  EXPECT_FALSE(player->isVisible());
  EXPECT_FALSE(player->Timer1.isActive());
}

// The title scrolls one whole character at a time: an emoji with its skin
// tone, a letter with its accent never break apart; and a right-to-left title
// keeps its direction, so that its words keep their order, whatever the
// rotation starts with.
TEST(ScrollingTitle, StepsByWholeCharactersAndKeepsTheDirection) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");  // thumbs up, skin tone
  const QString arabic = QString::fromUtf8("\xD8\xA3\xD8\xBA\xD9\x86\xD9\x8A\xD8\xA9 \xD8\xAB\xD8\xA7\xD9\x86\xD9\x8A\xD8\xA9 2");
  const struct {
    QString title;
    QChar mark;
    int steps;  // whole characters in the title and its gap of five blanks
  } cases[] = {{"a" + emoji + QString::fromUtf8("e\xCC\x81") + "b", QChar(0x200E), 4 + 5},
               {arabic, QChar(0x200F), int(arabic.size()) + 5}};
  for (const auto& c : cases) {
    TScrollingLabel label;
    label.SetScrollText(c.title);
    const QString ring = c.title + "     ";
    std::set<QString> shown;
    for (int i = 0; i < 2 * ring.size(); ++i) {
      label.Step();
      const QString text = label.text();
      ASSERT_GT(text.size(), 1);
      EXPECT_EQ(text.front(), c.mark) << i;
      const QString rotated = text.mid(1);
      EXPECT_NE((ring + ring).indexOf(rotated), -1) << i;  // a rotation of the whole
      EXPECT_FALSE(rotated.front().isLowSurrogate()) << i;
      EXPECT_NE(rotated.front().category(), QChar::Mark_NonSpacing) << i;
      EXPECT_FALSE(rotated.startsWith(emoji.mid(2))) << "the skin tone parted from its emoji";
      shown.insert(rotated);
    }
    EXPECT_EQ(int(shown.size()), c.steps);
  }
}
