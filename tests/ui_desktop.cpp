// SPDX-License-Identifier: GPL-3.0-or-later
// The main window as a desktop user meets it: texts from files shown as they
// are, a window that closes when its settings cannot be saved, keys that reach
// the right control, and the add-files dialog's first folder.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QButtonGroup>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/common.h"
#include "audio/Bass.h"
#include "tests/TestSupport.h"
#include "tests/UiTestSupport.h"
#include "ui/GuiPlatform.h"
#include "ui/HotLabel.h"
#include "ui/ImageHot.h"
#include "ui/UnitAbout.h"
#include "convert/UnitConvert.h"
#include "ui/UnitMain.h"

namespace {

const char* const kMarkup = "<h1><font color=red>BIG</font></h1>";

class DesktopTest : public ::testing::Test {
protected:
  void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
  void TearDown() override { BASS_Free(); }

  // A shown window that owns the keyboard, as on a desktop.
  std::unique_ptr<TFormMain> Open() {
    auto form = std::make_unique<TFormMain>();
    form->activateWindow();
    QApplication::setActiveWindow(form.get());
    return form;
  }
  TListItem Item(const std::string& caption) { return TestItem(caption, home / "a.wav"); }

  TTempHome home;
  TPlatformScope platform;
};

QLabel* ShownToolTip() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QTipLabel") && w->isVisible()) return static_cast<QLabel*>(w);
  return nullptr;
}

}  // namespace

TEST_F(DesktopTest, TextsFromFilesShowAsPlainText) {
  auto form = Open();
  TListItem item = Item(kMarkup);
  item.Album = "Album <b>one</b>";
  form->AppendItem(item, siWAV);

  // The info tip: every character as it stands, one value a line.
  QTreeWidgetItem* it = form->LVFiles->topLevelItem(0);
  QPoint at = form->LVFiles->visualItemRect(it).center();
  QHelpEvent help(QEvent::ToolTip, at, form->LVFiles->viewport()->mapToGlobal(at));
  QApplication::sendEvent(form->LVFiles->viewport(), &help);
  QLabel* tip = ShownToolTip();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(ShownText(tip->text(), tip->textFormat()).toStdString(),
            std::string(kMarkup) + "\nAlbum: Album <b>one</b>\nArtist: Empty\nGenre: Other\nYear: Empty\n"
                                   "BitRate: 0\nSampleRate: 0\nComment: Empty");
  QToolTip::hideText();

  // The player's scrolling title.
  form->PanelPlayer->LabelPlayer->SetScrollText(kMarkup);
  EXPECT_EQ(ShownText(form->PanelPlayer->LabelPlayer->text(), form->PanelPlayer->LabelPlayer->textFormat()),
            kMarkup);

  // Message boxes, which report errors that quote file names and server answers.
  QString boxText;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    boxText = ShownText(box->text(), box->textFormat());
    box->accept();
  });
  GuiPlatform().ShowError(kMarkup);
  EXPECT_EQ(boxText, kMarkup);
}

TEST_F(DesktopTest, UnsavableSettingsAreReportedOnceAndTheWindowStillCloses) {
  auto form = Open();
  // A wvm.cfg that cannot be replaced: a folder with something in it.
  const std::string cfg = SettingsFileName();
  ASSERT_TRUE(::Run("rm -f " + Quote(cfg) + " && mkdir -p " + Quote(cfg + "/x")));

  form->PanelOptionExit();
  form->PanelOptionExit();
  EXPECT_EQ(platform.Recorder.Errors.size(), 1u);
  form->Exit1Click();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(platform.Recorder.Errors.size(), 1u);

  // The close button of a window that has not reported a save yet: one report, closed.
  auto other = Open();
  const size_t before = platform.Recorder.Errors.size();  // its creation reported the defaults' write
  EXPECT_TRUE(other->close());
  EXPECT_FALSE(other->isVisible());
  EXPECT_EQ(platform.Recorder.Errors.size(), before + 1);
}

// A settings file that is there but cannot be read is named as such and kept,
// and each failure is shown once, not again when the focus leaves the panel.
TEST_F(DesktopTest, SettingsFailuresSayWhatFailedOnceEach) {
  const std::string cfg = SettingsFileName();
  {
    ASSERT_TRUE(::Run("rm -f " + Quote(cfg) + " && mkdir -p " + Quote(cfg + "/x")));
    auto form = Open();
    ASSERT_EQ(platform.Recorder.Errors.size(), 1u);
    EXPECT_EQ(platform.Recorder.Errors[0], "Cannot read the settings file " + cfg +
                                               ": Is a directory. The default settings are used.");
    EXPECT_EQ(Settings().QualityLevel, 10);
    EXPECT_TRUE(EntryExists(cfg + "/x"));
    form->PanelOptionExit();
    form->PanelOptionExit();
    ASSERT_EQ(platform.Recorder.Errors.size(), 2u);
    EXPECT_EQ(platform.Recorder.Errors[1].rfind("Cannot write the settings file " + cfg, 0), 0u);
    ASSERT_TRUE(::Run("rm -r " + Quote(cfg)));
  }
  platform.Recorder.Errors.clear();
  {
    // No file, and none can be written (a full disk): one report at start.
    TFileSizeLimit full(100);
    auto form = Open();
    ASSERT_EQ(platform.Recorder.Errors.size(), 1u);
    EXPECT_EQ(platform.Recorder.Errors[0].rfind("Cannot write the settings file " + cfg, 0), 0u);
    form->PanelOptionExit();
    EXPECT_EQ(platform.Recorder.Errors.size(), 1u);
  }
}

TEST(WindowPlace, InsideTheAvailableAreaTitleAndMenuBarFirst) {
  struct {
    QRect Area;
    QSize Frame;
    QPoint Wanted, Placed;
  } cases[] = {
      {{0, 0, 1280, 1024}, {360, 556}, {460, 234}, {460, 234}},  // fits where it is wanted
      {{0, 0, 640, 512}, {360, 556}, {140, -22}, {140, 0}},      // scale 2 on 1280 x 1024: centred would hide the menu
      {{0, 24, 800, 576}, {360, 556}, {5000, 5000}, {440, 44}},  // off the screen, below a top panel
      {{100, 0, 300, 200}, {360, 556}, {-50, -50}, {100, 0}},    // larger both ways: the top-left corner inside
  };
  for (const auto& c : cases) EXPECT_EQ(PlaceInside(c.Area, c.Frame, c.Wanted), c.Placed) << c.Wanted.x();
}

TEST_F(DesktopTest, TheWindowOpensWhereItClosedInsideTheScreen) {
  {
    auto form = Open();
    form->move(37, 41);
    form->close();
  }
  {
    auto form = Open();
    EXPECT_EQ(form->pos(), QPoint(37, 41));
    form->move(9000, 9000);
    form->close();
  }
  auto form = Open();
  const QRect area = form->screen()->availableGeometry();
  EXPECT_TRUE(area.contains(form->frameGeometry()))
      << form->x() << "," << form->y() << " " << form->frameGeometry().width() << "x"
      << form->frameGeometry().height() << " in " << area.width() << "x" << area.height();
}

TEST_F(DesktopTest, CtrlDelEditsTheTextBoxAndRemovesFromTheList) {
  auto form = Open();
  form->AppendItem(Item("Old Title"), siWAV);
  form->AppendItem(Item("Other"), siWAV);
  form->SetSelected(0, true);
  form->ExpandTags();
  form->EditSongname->setFocus();
  form->EditSongname->setCursorPosition(0);
  QTest::keyClick(form->EditSongname, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(form->EditSongname->text(), "Title");
  EXPECT_TRUE(platform.Recorder.Questions.empty());
  EXPECT_EQ(form->ItemCount(), 2);

  form->LVFiles->setFocus();
  QTest::keyClick(form->LVFiles, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(platform.Recorder.Questions,
            std::vector<std::string>{"Remove selected item(s) from the list. Are you sure?"});
  ASSERT_EQ(form->ItemCount(), 1);
  EXPECT_EQ(form->ListItem(0).Title, "Other");
}

TEST_F(DesktopTest, ClickingConvertLeavesTheFocusAndTheSettingsFileAlone) {
  auto form = Open();
  form->ExpandSettings();
  form->EditDir->setFocus();
  form->EditDir->setText(QString::fromStdString(home / "typed"));
  const std::vector<uint8_t> before = ReadFileBytes(SettingsFileName());
  Click(form->BtnConvert);  // an empty list: nothing to convert
  EXPECT_EQ(QApplication::focusWidget(), form->EditDir);
  EXPECT_EQ(ReadFileBytes(SettingsFileName()), before);
}

TEST_F(DesktopTest, AddFilesDialogStartsInTheMusicFolderThenTheLastChoice) {
  ASSERT_TRUE(::Run("mkdir -p " + Quote(home / "Music") + " " + Quote(home / "chosen")));
  auto form = Open();
  EXPECT_EQ(form->OpenDlg->directory().absolutePath().toStdString() + "/", DocumentsFolder());
  EXPECT_EQ(DocumentsFolder(), home / "Music/");

  SetShortText(Settings().OpenFolder, home / "chosen/");
  form->ShowSettings();
  EXPECT_EQ(form->OpenDlg->directory().absolutePath().toStdString(), home / "chosen");
  // A stored folder that is gone: the music folder again.
  SetShortText(Settings().OpenFolder, home / "gone/");
  form->ShowSettings();
  EXPECT_EQ(form->OpenDlg->directory().absolutePath().toStdString(), home / "Music");
}

// Message boxes open over the main window, also when no window is active.
TEST_F(DesktopTest, MessageBoxesOpenOverTheMainWindow) {
  auto form = Open();
  form->move(0, 0);
  QApplication::setActiveWindow(nullptr);
  QPoint centre;
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    ASSERT_NE(box, nullptr);
    centre = box->geometry().center();
    box->close();
  });
  GuiPlatform().ShowMessage("Over the window");
  EXPECT_LE((centre - form->geometry().center()).manhattanLength(), 4)
      << centre.x() << "," << centre.y() << " window " << form->geometry().center().x() << ","
      << form->geometry().center().y();
}

// Every choice and link is reached from the keyboard: the Edit menu has its
// mnemonic, Tab enters a group of choices at the checked one (Space there
// cannot change the choice), and the about box walks its links with Tab and
// closes on Return.
TEST_F(DesktopTest, KeysReachTheMenusTheCheckedChoicesAndTheLinks) {
  auto form = Open();
  QStringList menus;
  for (QAction* a : form->menuBar()->actions()) menus << a->text();
  EXPECT_EQ(menus, (QStringList{"&File", "&Edit", "&Help"}));

  form->ExpandSettings();
  for (int checked : {0, 1}) {
    form->RGQualityItems->button(checked)->setChecked(true);
    form->RGFileItems->button(checked)->setChecked(true);
    form->LabelOption->setFocus();
    QTest::keyClick(form->LabelOption, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->RGQualityItems->button(checked));
    form->SliderRate->setFocus();
    QTest::keyClick(form->SliderRate, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->RGFileItems->button(checked));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(form->RGFileItems->checkedId(), checked);
  }

  std::vector<QUrl> opened;
  SetDocumentOpener([&](const QUrl& url) { opened.push_back(url); });
  const QUrl home("http://home.example/"), support("http://home.example/support.html");
  {
    TFormAbout about(form.get(), home, support);
    about.show();
    QApplication::setActiveWindow(&about);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), about.LabelHome);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), about.LabelSupport);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(opened, std::vector<QUrl>{support});
    EXPECT_TRUE(about.isVisible());
  }
  {
    TFormAbout about(form.get(), home, support);
    about.show();
    QApplication::setActiveWindow(&about);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(about.isVisible());
  }
  SetDocumentOpener(nullptr);
}

TEST_F(DesktopTest, TabWalksTheWindowAndKeysRunTheCommands) {
  MakeTone(home / "a.wav", 0.2, "-c:a pcm_s16le");
  auto form = Open();
  form->AddFiles({home / "a.wav"}, true);
  Settings().TargetFormat = 1;
  form->ShowSettings();
  form->LVFiles->setFocus();
  auto tabs = [&](int n) {
    std::vector<QWidget*> seen;
    for (int i = 0; i < n; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      seen.push_back(QApplication::focusWidget());
    }
    return seen;
  };
  // Folded panels: their headers only, none of their hidden controls.
  // The format row is one stop, at the checked format.
  EXPECT_EQ(tabs(4), (std::vector<QWidget*>{form->RadioMP3, form->BtnConvert, form->LabelTag, form->LabelOption}));
  // A format chosen with the keyboard hands the focus on; Tab then reaches convert.
  form->RadioWMA->setFocus();
  QTest::keyClick(form->RadioWMA, Qt::Key_Space);
  EXPECT_TRUE(form->RadioWMA->isChecked());
  EXPECT_EQ(tabs(1), std::vector<QWidget*>{form->BtnConvert});
  form->RadioMP3->setChecked(true);

  // A header opens its panel from the keyboard; Tab then enters it.
  form->LabelTag->setFocus();
  QTest::keyClick(form->LabelTag, Qt::Key_Return);
  EXPECT_TRUE(form->TagsExpanded());
  EXPECT_EQ(tabs(2), (std::vector<QWidget*>{form->EditSongname, form->EditAlbum}));
  QTest::keyClick(form->LabelOption, Qt::Key_Space);
  EXPECT_TRUE(form->SettingsExpanded());
  EXPECT_EQ(tabs(1), std::vector<QWidget*>{static_cast<QWidget*>(form->RGQualityItems->checkedButton())});

  // Return on the convert picture starts the batch.
  form->BtnConvert->setFocus();
  QTest::keyClick(form->BtnConvert, Qt::Key_Return);
  EXPECT_EQ(Probe(home / "a.mp3", "codec_name"), "mp3");
  EXPECT_EQ(platform.Recorder.Messages, std::vector<std::string>{"Conversion Completed."});

  TFormAbout about(form.get(), QUrl("http://home.example/"), QUrl("http://home.example/support.html"));
  about.show();
  QTest::keyClick(&about, Qt::Key_Escape);
  EXPECT_FALSE(about.isVisible());
}

// Under a dark desktop scheme the window is the same as under a light one:
// the list's text stayed dark grey on a black list, the panels' labels turned
// light on the light panels the program paints itself. The conversion window
// and a dialog take the same palette.
TEST_F(DesktopTest, ADarkDesktopSchemeGivesTheSameWindow) {
  const QPalette before = QApplication::palette();
  QPalette dark(QColor(53, 53, 53), QColor(30, 30, 30));
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    dark.setColor(group, QPalette::WindowText, QColor(238, 238, 238));
    dark.setColor(group, QPalette::Text, QColor(238, 238, 238));
    dark.setColor(group, QPalette::ButtonText, QColor(238, 238, 238));
    dark.setColor(group, QPalette::Base, QColor(20, 20, 20));
    dark.setColor(group, QPalette::Highlight, QColor(21, 83, 158));
  }
  auto shots = [&](const QPalette& desktop) {
    QApplication::setPalette(desktop);
    TFormMain form;
    TListItem item = TestItem("A title", home / "a.wav");
    form.AppendItem(item, siWAV);
    form.ExpandTags();
    form.SetSelected(0, true);
    std::vector<QImage> images{form.grab().toImage()};
    form.ExpandSettings();
    form.EditDir->setText("/music/out");  // the first window made the default folder, which the second shows
    images.push_back(form.grab().toImage());
    TFormConvert convert;
    images.push_back(convert.grab().toImage());
    convert.hide();
    return images;
  };
  const std::vector<QImage> light = shots(before), darkened = shots(dark);
  QApplication::setPalette(before);
  ASSERT_EQ(light.size(), darkened.size());
  for (size_t i = 0; i < light.size(); ++i) EXPECT_TRUE(light[i] == darkened[i]) << "picture " << i;
}

// The window fits the screen's free area: at its own size where the area
// holds it; on a smaller one (1024x768 at scale 1.5 leaves 683x512) as large
// as the area allows, its client scrolling to every control.
TEST_F(DesktopTest, TheWindowFitsASmallScreenAndScrollsToEveryControl) {
  TFormMain form;
  form.FitInto(QRect(0, 0, 1280, 1024));
  EXPECT_EQ(form.centralWidget()->size(), QSize(360, 535));
  EXPECT_EQ(qobject_cast<QScrollArea*>(form.centralWidget()), nullptr);

  const QRect small(0, 0, 683, 512);
  form.FitInto(small);
  QApplication::processEvents();
  auto* scroll = qobject_cast<QScrollArea*>(form.centralWidget());
  ASSERT_NE(scroll, nullptr);
  const QSize frame = form.frameGeometry().size() - form.geometry().size();
  EXPECT_LE(form.height() + frame.height(), small.height());
  EXPECT_LE(form.width() + frame.width(), small.width());
  const QList<QAbstractButton*> output = form.RGFileItems->buttons();
  for (bool tags : {true, false}) {
    tags ? form.ExpandTags() : form.ExpandSettings();
    QApplication::processEvents();  // the new sizes laid out
    const std::vector<QWidget*> controls =
        tags ? std::vector<QWidget*>{form.BtnClear, form.BtnApply, form.LVFiles}
             : std::vector<QWidget*>{form.CBM3U, output.back(), form.EditDir};
    for (QWidget* w : controls) {
      scroll->ensureWidgetVisible(w, 0, 0);
      const QRect place(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
      EXPECT_TRUE(scroll->viewport()->rect().intersects(place)) << w->objectName().toStdString() << tags;
      EXPECT_TRUE(scroll->viewport()->rect().contains(place) || w == form.LVFiles) << tags;
    }
  }
}

// The keyboard's place shows on the flat buttons, which drew no focus of
// their own, and on the convert picture, whose style frame was barely seen.
TEST_F(DesktopTest, TheFocusIsMarkedOnFlatAndPictureButtons) {
  TFormMain form;
  form.ExpandTags();
  form.activateWindow();
  QApplication::setActiveWindow(&form);
  for (QWidget* w : std::initializer_list<QWidget*>{form.BtnClear, form.BtnApply, form.BtnConvert}) {
    form.LVFiles->setFocus();
    const QImage plain = w->grab().toImage();
    w->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(w->hasFocus());
    const QImage marked = w->grab().toImage();
    ASSERT_EQ(plain.size(), marked.size());
    int changed = 0;
    for (int y = 0; y < plain.height(); ++y)
      for (int x = 0; x < plain.width(); ++x) changed += plain.pixel(x, y) != marked.pixel(x, y);
    // At least a frame round the whole button.
    EXPECT_GE(changed, 2 * (w->width() + w->height())) << w->objectName().toStdString();
  }
}
