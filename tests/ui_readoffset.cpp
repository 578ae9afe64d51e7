// SPDX-License-Identifier: GPL-3.0-or-later
// The CD read offset's button and dialog in the settings panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "app/ExtraSettings.h"
#include "app/common.h"
#include "audio/Bass.h"
#include "audio/BASSCD.h"
#include "cd/RipLog.h"
#include "cd/UnitReadOffset.h"
#include "tests/TestSupport.h"
#include "ui/UnitMain.h"

namespace {
class ReadOffset : public ::testing::Test {
protected:
  void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
  void TearDown() override {
    BASS_Free();
    CDSetReadOffset(0);
  }
  TTempHome Home;
  TPlatformScope Platform;
};
}  // namespace

// The button sits at the free end of the "File Output" title row, under
// "E-mail...": it covers neither the title nor the folder field, and its text shows.
TEST_F(ReadOffset, ButtonFitsUnderTheEmailButton) {
  TFormMain form;
  form.ExpandSettings();
  auto* button = form.RGFile->findChild<QToolButton*>();
  ASSERT_NE(button, nullptr);
  QStyleOptionGroupBox option;
  option.initFrom(form.RGFile);
  option.text = form.RGFile->title();
  option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
  const QRect title =
      form.RGFile->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, form.RGFile);
  EXPECT_FALSE(button->geometry().intersects(title));
  EXPECT_TRUE(QRect(QPoint(0, 0), form.RGFile->size()).contains(button->geometry()));
  const QRect inPanel = button->geometry().translated(form.RGFile->pos());
  EXPECT_FALSE(inPanel.intersects(form.EditDir->geometry()));
  EXPECT_FALSE(inPanel.intersects(form.GBOther->geometry()));
  EXPECT_LE(button->sizeHint().width(), button->width() + 6);
  EXPECT_TRUE(button->isVisible());
}

// The offset goes to wavemill.conf (wvm.cfg stays as it was) and to the drives
// at once; Cancel keeps the stored one; what the file holds is taken only when
// it is a whole number in range.
TEST_F(ReadOffset, DialogStoresTheOffsetBesideTheRecord) {
  TFormMain form;
  const std::vector<uint8_t> record = ReadFileBytes(SettingsFileName());
  auto* button = form.RGFile->findChild<QToolButton*>();
  ASSERT_NE(button, nullptr);
  for (auto [typed, ok] : {std::pair{667, true}, {-30, false}, {-2940, true}}) {
    QTimer::singleShot(0, [&, typed = typed, ok = ok] {
      auto* dialog = qobject_cast<TFormReadOffset*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      dialog->EditOffset->setValue(typed);
      (ok ? dialog->BtnOK : dialog->BtnCancel)->click();
    });
    button->click();
  }
  EXPECT_EQ(ReadExtraSetting(kReadOffsetKey), "-2940");
  EXPECT_EQ(ReadOffsetSetting(), -2940);
  EXPECT_EQ(CDReadOffset(), -2940);
  EXPECT_TRUE(Platform.Recorder.Messages.empty());

  // Typed from the keyboard, where the box starts, and taken with Return; a
  // value out of range is refused with a message, not cut, and stays to be corrected.
  for (auto [typed, refused] : {std::pair{"-5000", true}, {"2941", true}, {"+12", false}}) {
    Platform.Recorder.Messages.clear();
    QString left;
    QTimer::singleShot(0, [&, typed = typed] {
      auto* dialog = qobject_cast<TFormReadOffset*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->focusWidget(), dialog->EditOffset);
      QWidget* edit = dialog->EditOffset;
      dialog->EditOffset->selectAll();
      QTest::keyClicks(edit, typed);
      QTest::keyClick(edit, Qt::Key_Return);
      if (dialog->isVisible()) {
        left = dialog->EditOffset->cleanText();
        dialog->BtnCancel->click();
      }
    });
    button->click();
    EXPECT_EQ(Platform.Recorder.Messages.size(), refused ? 1u : 0u) << typed;
    EXPECT_EQ(left, refused ? QString(typed) : QString()) << typed;
  }
  EXPECT_EQ(ReadOffsetSetting(), 12);
  EXPECT_TRUE(ReadFileBytes(SettingsFileName()) == record);
  for (auto [stored, taken] : {std::pair{"+6", 6}, {" 12 ", 12}, {"2941", 0}, {"-2941", 0}, {"6 samples", 0},
                               {"", 0}, {"0x10", 0}, {"++6", 0}}) {
    WriteExtraSetting(kReadOffsetKey, stored);
    EXPECT_EQ(ReadOffsetSetting(), taken) << stored;
  }
  EXPECT_TRUE(Platform.Recorder.Errors.empty());
}
