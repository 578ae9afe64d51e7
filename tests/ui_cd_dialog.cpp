// SPDX-License-Identifier: GPL-3.0-or-later
// The pick-a-CD dialog over disc images, the pick-one box of several CDDB
// matches and the CDDB e-mail address, driven offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QListView>
#include <QPushButton>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <functional>

#include "app/common.h"
#include "app/ExtraSettings.h"
#include "audio/BASSCD.h"
#include "audio/Bass.h"
#include "cd/CDTracks.h"
#include "cd/UnitCDDBEmail.h"
#include "cd/UnitCDDialog.h"
#include "ui/GuiPlatform.h"
#include "ui/UnitMain.h"
#include "tests/TestSupport.h"
#include "tests/test_cd_images.h"

namespace {

// Runs `answer` on the dialog once it is shown modally.
void WhenDialogShows(std::function<void(TFormCDDlg&)> answer) {
  QTimer::singleShot(0, [answer] {
    auto* dialog = qobject_cast<TFormCDDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    answer(*dialog);
  });
}

class CDDialog : public ::testing::Test {
protected:
  void SetUp() override {
    unsetenv("WAVEMILL_CD_IMAGES");
    if (CDDriveCount() != 0)
      GTEST_SKIP() << "this machine has CD drives of its own";
    One = MakeDiscImage(Home.Path(), "one", {{true, 150}, {true, 75}});
    Two = MakeDiscImage(Home.Path(), "two", {{false, 100}, {true, 75}});
    Settings().CDDBAccess = 0;
  }
  void TearDown() override { unsetenv("WAVEMILL_CD_IMAGES"); }
  void UseImages(const std::string& images) { setenv("WAVEMILL_CD_IMAGES", images.c_str(), 1); }

  TTempHome Home;
  TPlatformScope Platform;
  TDiscImage One, Two;
  std::vector<TListItem> Items;
};

}  // namespace

TEST_F(CDDialog, OnlyDriveIsPreselectedAndChosen) {
  UseImages(One.Cue);
  Settings().CDDriveIndex = 5;
  QStringList entries;
  WhenDialogShows([&](TFormCDDlg& d) {
    EXPECT_EQ(d.windowTitle(), "Pick a CD");
    EXPECT_EQ(d.size(), QSize(284, 107));
    for (int i = 0; i < d.CBDrives->count(); ++i) entries << d.CBDrives->itemText(i);
    EXPECT_EQ(d.CBDrives->currentIndex(), 0);
    QImage shot = d.grab().toImage();  // the closed box draws its entry too
    EXPECT_FALSE(shot.isNull());
    d.BtnPickCD->click();
  });
  TVectorItemList list(Items);
  ChooseCDDrive(list);
  EXPECT_EQ(entries, QStringList{"D: Disc image one.cue"});
  EXPECT_EQ(Settings().CDDriveIndex, 0);
  ASSERT_EQ(Items.size(), 2u);
  EXPECT_EQ(Items[1].Title, "Track 02");
  EXPECT_TRUE(Platform.Recorder.Messages.empty());
}

TEST_F(CDDialog, StoredIndexBeyondTheDrivesPreselectsTheFirst) {
  UseImages(One.Cue + ":" + Two.Cue);
  Settings().CDDriveIndex = 2;
  int preselected = -1;
  WhenDialogShows([&](TFormCDDlg& d) {
    preselected = d.CBDrives->currentIndex();
    d.BtnPickCD->click();
  });
  TVectorItemList list(Items);
  ChooseCDDrive(list);
  EXPECT_EQ(preselected, 0);
  EXPECT_EQ(Settings().CDDriveIndex, 0);

  // The second drive, preselected from the stored index, then chosen.
  Settings().CDDriveIndex = 1;
  WhenDialogShows([&](TFormCDDlg& d) {
    preselected = d.CBDrives->currentIndex();
    d.BtnPickCD->click();
  });
  ChooseCDDrive(list);
  EXPECT_EQ(preselected, 1);
  ASSERT_EQ(Items.size(), 3u);
  EXPECT_EQ(Items[2].Title, "Track 02");
  EXPECT_EQ(Items[2].Column(9), "1");
}

TEST_F(CDDialog, CancelAndEscapeChangeNothing) {
  UseImages(One.Cue + ":" + Two.Cue);
  Settings().CDDriveIndex = 1;
  for (bool escape : {false, true}) {
    // The dialog opens centred over the window it belongs to, wherever that stands.
    QWidget window;
    window.setGeometry(20, 30, 360, 535);
    window.show();
    WhenDialogShows([&](TFormCDDlg& d) {
      EXPECT_LE((d.geometry().center() - window.geometry().center()).manhattanLength(), 4);
      d.CBDrives->setCurrentIndex(0);
      if (escape)
        QTest::keyClick(&d, Qt::Key_Escape);
      else
        d.BtnCancel->click();
      EXPECT_FALSE(d.isVisible());
      if (d.isVisible()) d.BtnCancel->click();  // a failure, not a hang
    });
    TVectorItemList list(Items);
    ChooseCDDrive(list, nullptr, &window);
    EXPECT_EQ(Settings().CDDriveIndex, 1);
    EXPECT_TRUE(Items.empty());
  }
}

// The buttons are flat picture buttons; Return and Enter still choose the
// drive shown, except on Cancel, which they press.
TEST_F(CDDialog, ReturnChoosesTheDrive) {
  UseImages(One.Cue + ":" + Two.Cue);
  struct {
    int key;
    bool onCancel;
    int chosen;
  } cases[] = {{Qt::Key_Return, false, 1}, {Qt::Key_Enter, false, 1}, {Qt::Key_Return, true, -1}};
  // Of the second image's two tracks only the audio one is listed.
  for (const auto& c : cases) {
    Settings().CDDriveIndex = 0;
    Items.clear();
    WhenDialogShows([&](TFormCDDlg& d) {
      d.CBDrives->setCurrentIndex(1);
      QWidget* target = c.onCancel ? static_cast<QWidget*>(d.BtnCancel) : d.CBDrives;
      target->setFocus();
      QTest::keyClick(target, Qt::Key(c.key), c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
      EXPECT_FALSE(d.isVisible());
      if (d.isVisible()) d.BtnCancel->click();  // a failure, not a hang
    });
    TVectorItemList list(Items);
    ChooseCDDrive(list);
    EXPECT_EQ(Settings().CDDriveIndex, c.chosen == -1 ? 0 : c.chosen) << c.key;
    EXPECT_EQ(Items.size(), c.chosen == -1 ? 0u : 1u) << c.key;
  }
}

TEST_F(CDDialog, NoDrivesNoDialog) {
  UseImages("");
  TVectorItemList list(Items);
  ChooseCDDrive(list);  // would block if the dialog were shown
  EXPECT_EQ(Platform.Recorder.Messages, std::vector<std::string>{"No CD Drive Devices!"});
}

// ---- Several matches, the e-mail address -------------------------------------------

namespace {
// The list of the pick-one box, once it shows.
void WhenChoiceShows(std::function<void(QInputDialog&, QListView&)> answer) {
  QTimer::singleShot(0, [answer] {
    auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    auto* list = box->findChild<QListView*>();
    ASSERT_NE(list, nullptr);
    answer(*box, *list);
  });
}
}  // namespace

TEST(CDDBChoice, SmallListWithTheFirstPreselected) {
  const std::vector<std::string> items = {"A / B (rock)", "A / B (misc)", "C / D (jazz)"};
  struct {
    int select;  // row to select before the key, -1: none
    int key;
    int expected;
  } cases[] = {{-1, Qt::Key_Return, 0}, {2, Qt::Key_Return, 2}, {1, Qt::Key_Escape, -1}};
  for (const auto& c : cases) {
    int preselected = -1;
    QString caption;
    WhenChoiceShows([&](QInputDialog& box, QListView& list) {
      caption = box.windowTitle();
      preselected = list.currentIndex().row();
      if (c.select >= 0) list.setCurrentIndex(list.model()->index(c.select, 0));
      QTest::keyClick(&list, Qt::Key(c.key));
    });
    EXPECT_EQ(GuiPlatform().ChooseOne("Pick one:", items), c.expected) << c.select;
    EXPECT_EQ(preselected, 0);
    EXPECT_EQ(caption, "Wavemill 2003");
  }
}

// The list is wide enough for the longest choice: its end (year, country,
// format) is what tells releases apart.
TEST(CDDBChoice, TheListShowsEachChoiceWhole) {
  const std::string longest =
      "An Artist With A Long Name / An Album Whose Title Goes On For Quite A While (1997, GB, 2xCD)";
  int needed = 0, width = 0;
  WhenChoiceShows([&](QInputDialog& box, QListView& list) {
    needed = list.fontMetrics().horizontalAdvance(QString::fromStdString(longest));
    width = list.viewport()->width();
    box.reject();
  });
  EXPECT_EQ(GuiPlatform().ChooseOne("Pick one:", {"A / B (2001, US, CD)", longest}), -1);
  EXPECT_GE(width, needed);
}

namespace {
// A main window opens the player's output: a silent one, closed afterwards so
// that later tests open their own.
class CDDBEmail : public ::testing::Test {
protected:
  void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
  void TearDown() override { BASS_Free(); }
  TTempHome Home;
  TPlatformScope Platform;
};
}  // namespace

// The button takes the free end of the "Other" title row: the specified controls
// keep their places and nothing covers the title or the check boxes.
TEST_F(CDDBEmail, ButtonFitsWithoutMovingTheSettings) {
  TFormMain form;
  form.ExpandSettings();
  EXPECT_EQ(form.GBOther->geometry(), QRect(236, 22, 103, 69));
  EXPECT_EQ(form.CBCDDB->geometry(), QRect(8, 20, 91, 17));
  EXPECT_EQ(form.CBMouseSound->geometry(), QRect(8, 44, 91, 17));
  QRect button = form.BtnCDDBEmail->geometry();
  EXPECT_TRUE(QRect(QPoint(0, 0), form.GBOther->size()).contains(button));
  QStyleOptionGroupBox option;
  option.initFrom(form.GBOther);
  option.text = form.GBOther->title();
  option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
  QRect title = form.GBOther->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                      QStyle::SC_GroupBoxLabel, form.GBOther);
  EXPECT_FALSE(button.intersects(title)) << title.x() << "," << title.width();
  EXPECT_FALSE(button.intersects(form.CBCDDB->geometry()));
  EXPECT_LE(form.BtnCDDBEmail->sizeHint().width(), button.width() + 6);  // its text shows
  EXPECT_TRUE(form.BtnCDDBEmail->isVisible());
  EXPECT_NE(form.BtnCDDBEmail->toolTip().indexOf("refuse"), -1);
}

// The keyboard starts in the address; what is typed and Return stores it.
// Only an address the server accepts, or none, is stored: anything else is
// refused with a message and the dialog stays open. It goes to wavemill.conf
// and leaves wvm.cfg as it was.
TEST_F(CDDBEmail, DialogStoresAValidAddressBesideTheRecord) {
  TFormMain form;
  std::vector<uint8_t> record = ReadFileBytes(SettingsFileName());
  struct {
    const char* typed;
    bool refused;
    const char* stored;
  } cases[] = {
      {"not an address", true, ""},
      {" joe@example.org ", false, "joe@example.org"},
      {"joe@", true, "joe@example.org"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    Platform.Recorder.Messages.clear();
    bool open = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<TFormCDDBEmail*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      EXPECT_NE(dialog->LabelWhy->text().indexOf("refuse"), -1);
      EXPECT_EQ(dialog->focusWidget(), dialog->EditEmail);
      dialog->EditEmail->selectAll();
      QTest::keyClick(dialog->EditEmail, Qt::Key_Delete);
      QTest::keyClicks(dialog->EditEmail, c.typed);
      QTest::keyClick(dialog->EditEmail, Qt::Key_Return);
      open = dialog->isVisible();
      if (open) dialog->BtnCancel->click();
    });
    form.BtnCDDBEmail->click();
    EXPECT_EQ(open, c.refused) << c.typed;
    EXPECT_EQ(CDDBEmailAddress(), c.stored) << c.typed;
    ASSERT_EQ(Platform.Recorder.Messages.size(), c.refused ? 1u : 0u) << c.typed;
    if (c.refused)
      EXPECT_NE(Platform.Recorder.Messages[0].find(TrimText(c.typed) + "\" is not an e-mail address"),
                std::string::npos);
  }
  EXPECT_TRUE(ReadFileBytes(SettingsFileName()) == record);
  EXPECT_TRUE(Platform.Recorder.Errors.empty());
}

// The dialog also picks the service that names CD tracks: it opens on the
// stored one (MusicBrainz, then CDDB, when none is stored) and OK stores the choice.
TEST_F(CDDBEmail, DialogPicksTheLookupService) {
  TFormMain form;
  EXPECT_NE(form.BtnCDDBEmail->toolTip().indexOf("MusicBrainz"), -1);
  struct {
    std::function<QRadioButton*(TFormCDDBEmail&)> pick;
    const char* stored;
    TCDLookup service;
  } cases[] = {
      {[](TFormCDDBEmail& d) { return d.RadioCDDB; }, "cddb", TCDLookup::CDDB},
      {[](TFormCDDBEmail& d) { return d.RadioMusicBrainz; }, "musicbrainz", TCDLookup::MusicBrainz},
      {[](TFormCDDBEmail& d) { return d.RadioBoth; }, "both", TCDLookup::Both},
  };
  TCDLookup before = TCDLookup::Both;
  EXPECT_EQ(ReadExtraSetting(kCDLookupKey), "");
  for (const auto& c : cases) {
    bool shownChecked = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<TFormCDDBEmail*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      QRadioButton* current = before == TCDLookup::CDDB          ? dialog->RadioCDDB
                              : before == TCDLookup::MusicBrainz ? dialog->RadioMusicBrainz
                                                                 : dialog->RadioBoth;
      shownChecked = current->isChecked();
      c.pick(*dialog)->click();
      dialog->BtnOK->click();
    });
    form.BtnCDDBEmail->click();
    EXPECT_TRUE(shownChecked) << c.stored;
    EXPECT_EQ(ReadExtraSetting(kCDLookupKey), c.stored);
    EXPECT_EQ(CDLookupService(), c.service);
    before = c.service;
  }
  WriteExtraSetting(kCDLookupKey, "MusicBrainz ");  // written by hand: any case, blanks around
  EXPECT_EQ(CDLookupService(), TCDLookup::MusicBrainz);
  WriteExtraSetting(kCDLookupKey, "freedb");
  EXPECT_EQ(CDLookupService(), TCDLookup::Both);
}
