// SPDX-License-Identifier: GPL-3.0-or-later
// The main window with the newer kinds and targets, offscreen: six target
// buttons in the row beside the convert picture, stored as target formats 4 and
// 5; FLAC, Opus, MP4 and AIFF files listed with their values and pictures.
#include <QApplication>
#include <QRadioButton>
#include <cstdlib>
#include <gtest/gtest.h>

#include "app/common.h"
#include "audio/Bass.h"
#include "tests/TestSupport.h"
#include "ui/ImageHot.h"
#include "ui/UnitMain.h"

namespace {
// Each test builds a real TFormMain on the fixture's own home and compares what the window shows
// with values fixed in a table. Settings travel through the file: a format is written, a window is
// built over it, saved, and the file is loaded again. The listing test has MakeTone create tagged
// sources, adds them in one call and reads the items back in the same order.
class NewFormatsWindow : public ::testing::Test {
protected:
  void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
  // The shared audio output outlives the window that opened it, so it is released between tests.
  void TearDown() override { BASS_Free(); }
  TTempHome home;
  TPlatformScope platform;
};
}  // namespace

TEST_F(NewFormatsWindow, SixTargetsFitBesideTheConvertPicture) {
  TFormMain form;
  form.show();
  // Pending layout events must run first, or the geometry read below may not be final.
  QApplication::processEvents();
  EXPECT_EQ(form.centralWidget()->size(), QSize(360, 535));
  const std::vector<QRadioButton*> radios = form.FormatRadios();
  ASSERT_EQ(radios.size(), 6u);
  const QRect strip = radios[0]->parentWidget()->rect();
  for (size_t i = 0; i < radios.size(); ++i) {
    const QRect r = radios[i]->geometry();
    SCOPED_TRACE(radios[i]->text().toStdString());
    EXPECT_TRUE(radios[i]->isVisible());
    EXPECT_TRUE(strip.contains(r));
    EXPECT_LT(r.right(), form.BtnConvert->x());
    EXPECT_GE(r.width(), radios[i]->sizeHint().width());  // the text is not cut
    // Comparing only with earlier buttons covers each pair once.
    for (size_t j = 0; j < i; ++j) EXPECT_FALSE(r.intersects(radios[j]->geometry()));
  }
}

TEST_F(NewFormatsWindow, TargetFormatsFourAndFiveRoundTrip) {
  // Values outside 0 to 5 fall back to WAV: a stored 6 checks WAV, gives code 0 and is saved as 0.
  struct {
    int stored;
    const char* checked;
    int saved;
  } cases[] = {{4, "FLAC", 4}, {5, "OPUS", 5}, {3, "OGG", 3}, {6, "WAV", 0}, {-1, "WAV", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    LoadSettings();
    Settings().TargetFormat = c.stored;
    // The value has to be stored before the window is built, because construction picks the
    // checked button.
    WriteSettingsFile();
    TFormMain form;
    for (QRadioButton* radio : form.FormatRadios())
      EXPECT_EQ(radio->isChecked(), radio->text() == c.checked) << radio->text().toStdString();
    EXPECT_EQ(form.TargetFormatCode(), c.saved);
    form.SaveSettings();
    // Reloading makes the next check see the file's value, not the one left in memory.
    LoadSettings();
    EXPECT_EQ(Settings().TargetFormat, c.saved);
  }
  TFormMain form;
  // The last case left 0 in the file, so a 5 afterwards can only come from this click.
  form.FormatRadios()[5]->click();
  form.SaveSettings();
  LoadSettings();
  EXPECT_EQ(Settings().TargetFormat, 5);
}

TEST_F(NewFormatsWindow, NewerKindsAreListedWithTheirValuesAndPictures) {
  const std::string tags = " -metadata title=Título -metadata artist=Künstler -metadata album=Album"
                           " -metadata date=2024 -metadata genre=Jazz ";
  struct {
    const char* name;
    const char* args;
    int image;
  } files[] = {
      {"a.flac", "-c:a flac", siFLAC},
      {"b.opus", "-c:a libopus -b:a 64k", siOpus},
      {"c.m4a", "-c:a aac -b:a 96k", siMP4},
      {"d.aiff", "-c:a pcm_s16be -write_id3v2 1", siAIFF},
  };
  std::vector<std::string> names;
  for (const auto& f : files) {
    names.push_back(home / f.name);
    MakeTone(names.back(), 2, f.args + tags);
  }
  WriteFileText(home / "notes.xyz", "not audio");
  names.push_back(home / "notes.xyz");
  TFormMain form;
  // Five names go in and four items come out: even with duplicates allowed, the .xyz name is
  // dropped.
  form.AddFiles(names, false);
  ASSERT_EQ(form.ItemCount(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(files[i].name);
    const TListItem item = form.ListItem(i);
    EXPECT_EQ(form.ImageIndex(i), files[i].image);
    EXPECT_FALSE(SmallImage(files[i].image).isNull());
    EXPECT_EQ(item.Title, "Título");
    EXPECT_EQ(item.Column(0), "00:02");
    EXPECT_EQ(item.Column(3), "Künstler");
    EXPECT_EQ(item.Column(5), "8");  // Jazz
    EXPECT_EQ(item.Column(6), "2024");
    // The exact bit rate depends on the encoder, so any nonzero value passes.
    EXPECT_NE(item.Column(7), "0");
    // Opus decodes at 48 kHz whatever the source rate was.
    EXPECT_EQ(item.Column(8), files[i].image == siOpus ? "48000" : "44100");
  }
}
