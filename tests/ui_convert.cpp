// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTest>
#include <functional>

#include "convert/UnitConvert.h"
#include "tests/TestSupport.h"
#include "tests/UiTestSupport.h"
#include "ui/ImageHot.h"

namespace {

// Plays the user during the batch: on the given block it tries the window's
// close button, then presses the abort picture.
struct UserDuringBatch : TRecordingPlatform {
  TFormConvert* Form = nullptr;
  int AbortAtBlock = -1;
  bool StillVisibleAfterClose = false;
  void ProcessMessages() override {
    if (++Processed != AbortAtBlock) return;
    Form->close();
    StillVisibleAfterClose = Form->isVisible();
    Click(Form->findChild<TImageHot*>("ImgAbort"));
  }
};

TListItem FileItem(const std::string& path) { return TestItem("x", path); }

// A conversion window that checks, whenever the gauges move, that "File n of N."
// and the output name above the gauge name the same item (w<n-1>.wav).
struct CheckedForm : TFormConvert {
  std::vector<std::string> Mismatches;
  int Checks = 0;
  void ShowProgress(int filePercent, int totalPercent) override {
    TFormConvert::ShowProgress(filePercent, totalPercent);
    const QString label = findChild<QLabel*>("LabelTP")->text();
    const QString name = findChild<QLabel*>("LabelFP")->text();
    if (label.isEmpty() || name.isEmpty()) return;
    ++Checks;
    const int n = label.section(' ', 1, 1).toInt();
    if (name != QString("w%1.wav").arg(n - 1)) Mismatches.push_back((label + " / " + name).toStdString());
  }
};

}  // namespace

TEST(ConvertWindow, LayoutAndAFinishedBatch) {
  TTempHome home;
  TPlatformScope platform;
  LossySource("s44.mp3", home / "a.mp3");
  QWidget mainWindow;
  TFormConvert form(&mainWindow);
  EXPECT_EQ(form.windowTitle(), "Wavemill 2003");
  EXPECT_EQ(form.size(), QSize(331, 223));
  EXPECT_EQ(form.findChild<QProgressBar*>("FP")->geometry(), QRect(28, 126, 275, 17));
  EXPECT_EQ(form.findChild<QProgressBar*>("TP")->geometry(), QRect(28, 182, 275, 17));
  EXPECT_EQ(form.findChild<TImageHot*>("ImgAbort")->geometry(), QRect(250, 63, 59, 16));
  EXPECT_EQ(form.findChild<TImageHot*>("ImgGoBG")->geometry(), QRect(140, 64, 90, 17));
  EXPECT_FALSE(form.findChild<QLabel*>("BG")->pixmap().isNull());

  EXPECT_EQ(form.ConvertList({FileItem(home / "a.mp3")}, 0), TBatchResult::Completed);
  EXPECT_EQ(form.findChild<QLabel*>("LabelTP")->text(), "File 1 of 1.");
  EXPECT_EQ(form.findChild<QLabel*>("LabelFP")->text(), "a.wav");
  EXPECT_EQ(ShownText(form.findChild<QLabel*>("LabelFP")->toolTip()).toStdString(), home / "a.wav");
  EXPECT_FALSE(form.findChild<QLabel*>("ImgFormat")->pixmap().isNull());
  EXPECT_GE(form.findChild<QProgressBar*>("FP")->value(), 99);
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(mainWindow.isVisible());
  EXPECT_EQ(mainWindow.windowTitle(), "Wavemill 2003");
  EXPECT_EQ(platform.Recorder.Messages, std::vector<std::string>{"Conversion Completed."});
}

TEST(ConvertWindow, CloseButtonWaitsAndAbortStopsTheBatch) {
  TTempHome home;
  UserDuringBatch user;
  SetPlatform(&user);
  MakeTone(home / "a.wav", 4, "-c:a pcm_s16le");
  MakeTone(home / "b.wav", 2, "-c:a pcm_s16le");
  {
    TFormConvert form;
    // One item at a time: the user acts between two blocks of the first item.
    form.Converter.Parallel = 1;
    user.Form = &form;
    // Past a second of audio, so that the abort keeps the output.
    user.AbortAtBlock = 12;
    EXPECT_EQ(form.ConvertList({FileItem(home / "a.wav"), FileItem(home / "b.wav")}, 0),
              TBatchResult::Aborted);
    EXPECT_TRUE(user.StillVisibleAfterClose);
    // Twelve blocks of data (the item's tags follow them).
    const std::vector<uint8_t> wav = ReadFileBytes(home / "a1.wav");
    ASSERT_GE(wav.size(), 44u + 12 * 10240);
    EXPECT_EQ(uint32_t(wav[40] | wav[41] << 8 | wav[42] << 16 | uint32_t(wav[43]) << 24), 12u * 10240);
    EXPECT_FALSE(EntryExists(home / "b1.wav"));
    // The output the abort stopped is left valid, as far as it got, and named.
    EXPECT_EQ(user.Messages, std::vector<std::string>{"Conversion Aborted.\nThese outputs were left incomplete "
                                                      "by the abort:\n" + home / "a1.wav" +
                                                      "\n1 cut short\n1 not started"});
  }
  SetPlatform(nullptr);
}

TEST(ConvertWindow, TheItemNumberAndTheOutputNameAboveTheGaugeNameTheSameItem) {
  TTempHome home;
  TPlatformScope platform;
  std::vector<TListItem> items;
  for (int i = 0; i < 8; ++i) {
    // Sources of unequal lengths, so that items overlap and end out of order, and
    // long enough that the window redraws several times while they run side by side.
    if (i % 2) LossySource("s44.mp3", home / ("s" + std::to_string(i) + ".mp3"));
    else LongMp3Source(home / ("s" + std::to_string(i) + ".mp3"), 10);
    items.push_back(FileItem(home / ("s" + std::to_string(i) + ".mp3")));
  }
  for (int parallel : {1, 3}) {
    SCOPED_TRACE(parallel);
    for (int i = 0; i < 8; ++i) std::rename((home / ("s" + std::to_string(i) + ".mp3")).c_str(),
                                            (home / ("w" + std::to_string(i) + ".mp3")).c_str());
    for (int i = 0; i < 8; ++i) items[size_t(i)].FileName = home / ("w" + std::to_string(i) + ".mp3");
    CheckedForm form;
    form.Converter.Parallel = parallel;
    EXPECT_EQ(form.ConvertList(items, 0), TBatchResult::Completed);
    EXPECT_GT(form.Checks, 2);
    EXPECT_EQ(form.Mismatches, std::vector<std::string>());
    for (int i = 0; i < 8; ++i) {
      std::remove((home / ("w" + std::to_string(i) + ".wav")).c_str());
      std::rename((home / ("w" + std::to_string(i) + ".mp3")).c_str(),
                  (home / ("s" + std::to_string(i) + ".mp3")).c_str());
    }
  }
}

// A keyboard-only user can stop a batch: the focus starts on the background
// button, Tab reaches Abort and Return or Space presses it; Escape aborts too.
TEST(ConvertWindow, TheKeyboardReachesAndPressesTheButtons) {
  TTempHome home;
  MakeTone(home / "a.wav", 2, "-c:a pcm_s16le");
  MakeTone(home / "b.wav", 2, "-c:a pcm_s16le");
  struct TKeys : TRecordingPlatform {
    std::function<void()> Once;
    void ProcessMessages() override {
      if (++Processed == 3)
        if (auto call = std::move(Once)) call();
    }
  } user;
  SetPlatform(&user);
  for (int key : {int(Qt::Key_Return), int(Qt::Key_Space), int(Qt::Key_Escape)}) {
    user.Processed = 0;
    TFormConvert form;
    form.Converter.Parallel = 1;
    QString first, second;
    user.Once = [&] {
      first = form.focusWidget() ? form.focusWidget()->objectName() : QString();
      if (key == Qt::Key_Escape) return QTest::keyClick(&form, Qt::Key_Escape);
      QTest::keyClick(form.focusWidget(), Qt::Key_Tab);
      second = form.focusWidget() ? form.focusWidget()->objectName() : QString();
      QTest::keyClick(form.focusWidget(), Qt::Key(key));
    };
    EXPECT_EQ(form.ConvertList({FileItem(home / "a.wav"), FileItem(home / "b.wav")}, 0), TBatchResult::Aborted) << key;
    EXPECT_EQ(first, "ImgGoBG") << key;
    if (key != Qt::Key_Escape) EXPECT_EQ(second, "ImgAbort") << key;
    EXPECT_FALSE(EntryExists(home / "b1.wav")) << key;
    for (const char* out : {"a1.wav", "b1.wav"}) std::remove((home / out).c_str());
  }
  SetPlatform(nullptr);
}

// A name too long for the label above the gauge loses its middle, not its
// last letters: the end (the number, the extension) stays, and the tip holds
// the whole path.
TEST(ConvertWindow, ALongOutputNameLosesItsMiddle) {
  TTempHome home;
  TPlatformScope platform;
  const std::string source = home / (std::string(120, 'x') + "END.wav");
  MakeTone(source, 0.2, "-c:a pcm_s16le");
  TFormConvert form;
  EXPECT_EQ(form.ConvertList({FileItem(source)}, 0), TBatchResult::Completed);
  auto* label = form.findChild<QLabel*>("LabelFP");
  const QString shown = label->text();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("END1.wav")) << shown.toStdString();
  EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->width());
  EXPECT_EQ(ShownText(label->toolTip()).toStdString(), home / (std::string(120, 'x') + "END1.wav"));
}
