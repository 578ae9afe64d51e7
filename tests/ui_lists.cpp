// SPDX-License-Identifier: GPL-3.0-or-later
// Filling the file list from names the program did not choose: the job list of
// add mode, playlists and the add-files dialog's choice, with entries that are
// no files, no audio, or too large to read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUrl>
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "app/common.h"
#include "audio/Bass.h"
#include "tests/TestSupport.h"
#include "convert/UnitConvert.h"
#include "ui/UnitMain.h"

namespace {

class ListSourcesTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // A pipe waited on would stop the run for good: end it with a failure instead.
    ::alarm(120);
    Fifo = home / "fifo.wav";
    Zero = home / "zero.mp3";
    Folder = home / "folder.ogg";
    Missing = home / "missing.ogg";
    Damaged = home / "damaged.ogg";
    Good = home / "good.wav";
    ForceFolders(Folder);
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", Zero.c_str()), 0);
    WriteFileText(Damaged, "OggS but nothing after it");
    MakeTone(Good, 0.2, "-c:a pcm_s16le");
  }
  void TearDown() override {
    ::alarm(0);
    BASS_Free();
  }
  std::vector<std::string> Names() const { return {Fifo, Zero, Folder, Missing, Damaged, Good}; }
  static std::vector<std::string> Sources(const TFormMain& f) {
    std::vector<std::string> out;
    for (int i = 0; i < f.ItemCount(); ++i) out.push_back(f.ListItem(i).Column(1));
    return out;
  }

  TTempHome home;
  TPlatformScope platform;
  std::string Fifo, Zero, Folder, Missing, Damaged, Good;
};

}  // namespace

// A pipe, a device or a folder bearing an audio name is never added; a missing
// or damaged .ogg is added with the reset values like any other kind (a playlist
// leaves missing entries out and names them), and the names after it still come in.
TEST_F(ListSourcesTest, EntriesThatAreNoFilesAreNotAdded) {
  std::string lines;
  for (const std::string& n : Names()) lines += n + "\n";
  WriteFileText(home / "list.m3u", "#EXTM3U\n" + lines);
  const struct {
    const char* how;
    std::function<void(TFormMain&)> add;
    std::vector<std::string> expected;
  } cases[] = {
      {"add mode",
       [&](TFormMain& f) {
         WriteFileText(JobListFileName(), "DestFormat=NA\n" + lines);
         EXPECT_TRUE(f.LoadJobList());
       },
       {Missing, Damaged, Good}},
      {"playlist", [&](TFormMain& f) { f.AddChosenFiles({home / "list.m3u"}, 2); }, {Damaged, Good}},
      {"dialog", [&](TFormMain& f) { f.AddChosenFiles(Names(), 1); }, {Missing, Damaged, Good}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TFormMain form;
    c.add(form);
    EXPECT_EQ(Sources(form), c.expected);
    for (int i = 0; i < form.ItemCount(); ++i) {
      const TListItem item = form.ListItem(i);
      if (item.Column(1) == Good) continue;
      EXPECT_EQ(item.Column(0), "00:00");
      EXPECT_EQ(item.Column(5), "12");
    }
    EXPECT_TRUE(platform.Recorder.Errors.empty());
    const std::vector<std::string> told = std::string(c.how) == "playlist"
                                              ? std::vector<std::string>{MissingEntriesNote({Missing})}
                                              : std::vector<std::string>{};
    EXPECT_EQ(platform.Recorder.Messages, told);
    platform.Recorder.Messages.clear();
  }
}

// A playlist's entries that are not found are left out and named in one
// message, whichever way the playlist comes: a drop, the dialog, add mode's
// job list or mode c's.
TEST_F(ListSourcesTest, MissingPlaylistEntriesAreNamedOnceFromEveryPath) {
  const std::string gone = home / "gone.wav";
  WriteFileText(home / "list.m3u", "#EXTM3U\ngood.wav\nmissing.ogg\n" + gone + "\n");
  const std::string note = MissingEntriesNote({Missing, gone});
  EXPECT_NE(note.find("not found"), std::string::npos);
  // A long list names the first ten and counts the rest.
  std::vector<std::string> many;
  for (int i = 0; i < 12; ++i) many.push_back("/m/" + std::to_string(i) + ".wav");
  const std::string long_ = MissingEntriesNote(many);
  EXPECT_NE(long_.find("\n/m/9.wav\nand 2 more."), std::string::npos) << long_;
  EXPECT_EQ(long_.find("/m/10.wav"), std::string::npos);
  EXPECT_EQ(MissingEntriesNote({}), "");
  const struct {
    const char* how;
    std::function<void(TFormMain&)> add;
  } cases[] = {
      {"drop", [&](TFormMain& f) { f.DropUrls({QUrl::fromLocalFile(QString::fromStdString(home / "list.m3u"))}); }},
      {"dialog", [&](TFormMain& f) { f.AddChosenFiles({home / "list.m3u"}, 2); }},
      {"add mode",
       [&](TFormMain& f) {
         WriteFileText(JobListFileName(), "DestFormat=NA\n" + home / "list.m3u" + "\n");
         EXPECT_TRUE(f.LoadJobList());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    platform.Recorder.Messages.clear();
    TFormMain form;
    c.add(form);
    EXPECT_EQ(Sources(form), std::vector<std::string>{Good});
    EXPECT_EQ(platform.Recorder.Messages, std::vector<std::string>{note});
  }

  platform.Recorder.Messages.clear();
  WriteFileText(JobListFileName(), "DestFormat=WAV\n" + home / "list.m3u" + "\n");
  TFormConvert convert;
  EXPECT_EQ(convert.ConvertJobFile(), TBatchResult::Completed);
  EXPECT_EQ(std::count(platform.Recorder.Messages.begin(), platform.Recorder.Messages.end(), note), 1);
  for (const std::string& m : platform.Recorder.Messages)
    if (m != note) EXPECT_EQ(m.find("missing.ogg"), std::string::npos) << m;
  EXPECT_TRUE(platform.Recorder.Errors.empty());
}

// A playlist or job list that is a pipe, a device or larger than 16 MB is
// refused with a message, at once.
TEST_F(ListSourcesTest, ListFilesThatCannotBeReadWholeAreRefused) {
  const std::string big = home / "big.m3u";
  WriteFileText(big, Good + "\n");
  ASSERT_EQ(::truncate(big.c_str(), kMaxListFileSize + 1), 0);
  const std::string fifoList = home / "fifo.m3u", zeroList = home / "zero.m3u";
  ASSERT_EQ(::mkfifo(fifoList.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", zeroList.c_str()), 0);
  TFormMain form;
  for (const std::string& list : {fifoList, zeroList, big}) {
    SCOPED_TRACE(list);
    platform.Recorder.Errors.clear();
    form.AddChosenFiles({list}, 2);
    ASSERT_EQ(platform.Recorder.Errors.size(), 1u);
    EXPECT_EQ(platform.Recorder.Errors[0].rfind(list + ": ", 0), 0u) << platform.Recorder.Errors[0];
    EXPECT_EQ(form.ItemCount(), 0);
  }
  EXPECT_NE(platform.Recorder.Errors[0].find("16 MB"), std::string::npos);

  for (const std::string& list : {fifoList, zeroList, big}) {
    SCOPED_TRACE(list);
    std::remove(JobListFileName().c_str());
    ASSERT_EQ(::symlink(list.c_str(), JobListFileName().c_str()), 0);
    EXPECT_FALSE(form.LoadJobList());
    const std::string message = list == big ? kJobListTooLarge : "File list is lost. Can not continue.";
    EXPECT_EQ(platform.Recorder.Messages.back().rfind(message + "\n" + JobListFileName() + ": ", 0), 0u);
  }
}
