// SPDX-License-Identifier: GPL-3.0-or-later
// A library added to the window by its folder, each way a user or a launch
// adds one: the File menu's folder chooser, a drop from a file manager, mode
// a's job list and a later start's hand-over (wavemill-shell a).
#include <algorithm>
#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>
#include <QTreeWidget>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/ExtraSettings.h"
#include "app/common.h"
#include "audio/Bass.h"
#include "tests/TestSupport.h"
#include "ui/UnitMain.h"

namespace {

class LibraryWindowTest : public ::testing::Test {
protected:
  void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
  void TearDown() override { BASS_Free(); }
  TTempHome home;
  TPlatformScope platform;
};

void Drop(TFormMain& form, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  const QPointF at(100, 150);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &drop);
}

}  // namespace

TEST_F(LibraryWindowTest, EachWayAddsTheFolderTreeInOrder) {
  const std::string lib = home / "Library";
  const std::vector<std::string> files = MakeLibraryTree(lib);
  const std::vector<std::pair<const char*, std::function<void(TFormMain&)>>> ways = {
      {"menu",
       [&](TFormMain& f) {
         QTimer::singleShot(0, [&] {
           auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
           ASSERT_NE(dlg, nullptr);
           dlg->setDirectory(QString::fromStdString(lib));
           QMetaObject::invokeMethod(dlg, "accept");
         });
         f.AddFolderClick();
       }},
      {"drop", [&](TFormMain& f) { Drop(f, {QUrl::fromLocalFile(QString::fromStdString(lib))}); }},
      {"mode a",
       [&](TFormMain& f) {
         WriteFileText(JobListFileName(), "DestFormat=NA\n" + lib + "\n");
         EXPECT_TRUE(f.LoadJobList());
       }},
      {"hand-over", [&](TFormMain& f) { EXPECT_EQ(f.TakeLaunch('a', {lib}), 0); }},
  };
  for (const auto& [way, add] : ways) {
    platform.Recorder.Messages.clear();
    TFormMain form;
    add(form);
    std::vector<std::string> sources, roots;
    for (int i = 0; i < form.ItemCount(); ++i) {
      sources.push_back(form.ListItem(i).FileName);
      roots.push_back(form.ListItem(i).AddedFrom);
    }
    EXPECT_EQ(sources, files) << way;
    EXPECT_EQ(roots, std::vector<std::string>(files.size(), lib + "/")) << way;
    ASSERT_FALSE(platform.Recorder.Messages.empty()) << way;
    EXPECT_NE(platform.Recorder.Messages.back().find("Back up/ (a symbolic link back"), std::string::npos)
        << platform.Recorder.Messages.back();
  }
}

TEST_F(LibraryWindowTest, EscapeStopsAWalkAndAddsNoneOfItsFiles) {
  const std::string lib = home / "Library";
  const std::vector<std::string> files = MakeLibraryTree(lib);
  const std::string listed = home / "listed.wav";
  MakeTone(listed, 0.2, "-c:a pcm_s16le");
  TFormMain form;
  form.AddFiles({listed}, true);
  // Escape is pressed once the walk found its third file; the walk goes on
  // only when the window's thread has taken the key.
  constexpr size_t kStopAt = 3;
  std::vector<size_t> found;  // the walk's thread's until it ends
  // The window's thread presses the key at its next turn; the walk's thread
  // asks through an atomic, a hand-over that thread checkers can see.
  std::atomic<bool> escapeWanted{false};
  QTimer presser;
  QObject::connect(&presser, &QTimer::timeout, &form, [&] {
    if (!escapeWanted.exchange(false)) return;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&form, &escape);
  });
  presser.start(1);
  form.OnWalkFound = [&](TFolderWalk& walk) {
    found.push_back(walk.Found);
    if (walk.Found != kStopAt) return;
    escapeWanted = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!walk.Stop && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  Drop(form, {QUrl::fromLocalFile(QString::fromStdString(lib))});
  EXPECT_EQ(found, (std::vector<size_t>{1, 2, 3})) << "the walk ends at the Escape";
  ASSERT_EQ(form.ItemCount(), 1) << "none of the files found before the Escape is added";
  EXPECT_EQ(form.ListItem(0).FileName, listed);
  EXPECT_TRUE(platform.Recorder.Messages.empty()) << "a stop the user asked for is not reported";
  EXPECT_TRUE(platform.Recorder.Errors.empty());
  EXPECT_TRUE(form.PanelAdding->isHidden());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // Nothing of the stopped walk stays: the same folder adds in full afterwards.
  form.OnWalkFound = nullptr;
  Drop(form, {QUrl::fromLocalFile(QString::fromStdString(lib))});
  std::vector<std::string> sources;
  for (int i = 0; i < form.ItemCount(); ++i) sources.push_back(form.ListItem(i).FileName);
  std::vector<std::string> wanted{listed};
  wanted.insert(wanted.end(), files.begin(), files.end());
  EXPECT_EQ(sources, wanted);
}

TEST_F(LibraryWindowTest, DropsOfFilesAndPlaylistsAndNoneDuringABatch) {
  const std::string a = home / "a.wav", b = home / "b.wav";
  MakeTone(a, 0.2, "-c:a pcm_s16le");
  MakeTone(b, 0.2, "-c:a pcm_s16le");
  WriteFileText(home / "list.m3u", "#EXTM3U\nb.wav\nmissing.wav\n");
  TFormMain form;
  Drop(form, {QUrl::fromLocalFile(QString::fromStdString(a)), QUrl::fromLocalFile(QString::fromStdString(home / "list.m3u")),
              QUrl("http://example.invalid/c.wav")});
  ASSERT_EQ(form.ItemCount(), 2);
  EXPECT_EQ(form.ListItem(0).FileName, a);
  EXPECT_EQ(form.ListItem(1).FileName, b);
  EXPECT_EQ(form.ListItem(0).AddedFrom, "");  // a file by itself keeps the flat name

  // A drop while a batch runs is refused: the batch has its items already.
  struct TDuringBatch : TRecordingPlatform {
    std::function<void()> Once;
    void ProcessMessages() override {
      if (auto call = std::move(Once)) call();
    }
  } during;
  SetPlatform(&during);
  during.Once = [&] { form.DropUrls({QUrl::fromLocalFile(QString::fromStdString(home.Path()))}); };
  form.BtnConvertClick();
  SetPlatform(&platform.Recorder);
  EXPECT_EQ(form.ItemCount(), 2);
  // The refusal may come before or after the completion message: short items can
  // end before the batch first lets events run.
  const auto refused = std::find_if(during.Messages.begin(), during.Messages.end(), [](const std::string& m) {
    return m.rfind("Nothing can be added while a conversion runs.", 0) == 0;
  });
  EXPECT_NE(refused, during.Messages.end()) << ::testing::PrintToString(during.Messages);
}

// Dropped files are added, never moved: a source that deletes after a Move
// would lose them. A drop on a text box adds too, and types nothing into it.
TEST_F(LibraryWindowTest, DropsAreCopiesAndAddEvenOnATextBox) {
  const std::string a = home / "a.wav";
  MakeTone(a, 0.2, "-c:a pcm_s16le");
  TFormMain form;
  form.ExpandTags();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(a))});
  const struct {
    Qt::DropActions offered;
    bool accepted;
    Qt::DropAction answer;
  } cases[] = {{Qt::MoveAction | Qt::CopyAction, true, Qt::CopyAction},
               {Qt::MoveAction | Qt::CopyAction | Qt::LinkAction, true, Qt::CopyAction},
               {Qt::MoveAction | Qt::LinkAction, true, Qt::LinkAction},
               {Qt::MoveAction, false, Qt::IgnoreAction}};
  for (QWidget* target : {static_cast<QWidget*>(&form), static_cast<QWidget*>(form.EditSongname)}) {
    for (const auto& c : cases) {
      const int before = form.ItemCount();
      form.EditSongname->setText("Kept");
      const QPointF at(5, 5);
      QDragEnterEvent enter(at.toPoint(), c.offered, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &enter);
      EXPECT_EQ(enter.isAccepted(), c.accepted) << int(c.offered);
      if (c.accepted) EXPECT_EQ(enter.dropAction(), c.answer) << int(c.offered);
      QDropEvent drop(at, c.offered, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &drop);
      if (c.accepted) EXPECT_EQ(drop.dropAction(), c.answer) << int(c.offered);
      EXPECT_EQ(form.EditSongname->text(), "Kept");
      // Once added, the file is listed once: the same drop again adds nothing.
      EXPECT_EQ(form.ItemCount(), c.accepted && before == 0 ? 1 : before) << int(c.offered);
      ASSERT_TRUE(EntryExists(a));
    }
    form.LVFiles->clear();
  }
  EXPECT_TRUE(platform.Recorder.Errors.empty());
}

TEST_F(LibraryWindowTest, TheLibrarySettingsAreStoredAndShown) {
  {
    TFormMain form;
    // In the "File Output" title row, clear of the controls around it.
    const QRect place = form.BtnLibrary->geometry();
    EXPECT_EQ(place.top(), form.RGFile->y());
    EXPECT_TRUE(form.RGFile->geometry().contains(place));
    EXPECT_FALSE(place.intersects(form.EditDir->geometry()));
    for (QToolButton* other : form.RGFile->findChildren<QToolButton*>())
      EXPECT_FALSE(place.intersects(other->geometry().translated(form.RGFile->pos())));
    EXPECT_FALSE(form.CBKeepFolders->isChecked());
    form.CBKeepFolders->setChecked(true);
    form.CBCopyCovers->setChecked(true);
  }
  EXPECT_EQ(ReadExtraSetting(kKeepFoldersKey), "true");
  EXPECT_EQ(ReadExtraSetting(kSkipUpToDateKey, "unset"), "unset");
  EXPECT_EQ(ReadExtraSetting(kCopyCoversKey), "true");
  TFormMain again;
  EXPECT_TRUE(again.CBKeepFolders->isChecked());
  EXPECT_FALSE(again.CBSkipUpToDate->isChecked());
  EXPECT_TRUE(again.CBCopyCovers->isChecked());
}
