// The pick-a-CD dialog, driven offscreen over disc images.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QToolButton>
#include <functional>

#include "app/common.h"
#include "audio/BASSCD.h"
#include "cd/UnitCDDialog.h"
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
  EXPECT_EQ(Items[1].Caption, "Track 02");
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
  EXPECT_EQ(Items[2].Caption, "Track 02");
  EXPECT_EQ(Items[2].Columns[9], "1");
}

TEST_F(CDDialog, CancelAndEscapeChangeNothing) {
  UseImages(One.Cue + ":" + Two.Cue);
  Settings().CDDriveIndex = 1;
  WhenDialogShows([&](TFormCDDlg& d) {
    d.CBDrives->setCurrentIndex(0);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&d, &escape);
    EXPECT_TRUE(d.isVisible());  // only the buttons close it
    d.BtnCancel->click();
  });
  TVectorItemList list(Items);
  ChooseCDDrive(list);
  EXPECT_EQ(Settings().CDDriveIndex, 1);
  EXPECT_TRUE(Items.empty());
}

TEST_F(CDDialog, NoDrivesNoDialog) {
  UseImages("");
  TVectorItemList list(Items);
  ChooseCDDrive(list);  // would block if the dialog were shown
  EXPECT_EQ(Platform.Recorder.Messages, std::vector<std::string>{"No CD Drive Devices!"});
}
