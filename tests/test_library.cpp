// SPDX-License-Identifier: GPL-3.0-or-later
// A library added by its folder: the walk, and the batch that keeps the tree,
// skips what is up to date, converts what changed and copies the covers.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "app/ExtraSettings.h"
#include "app/FolderWalk.h"
#include "app/common.h"
#include "convert/Convert.h"
#include "tests/TestSupport.h"

namespace {

bool KeepsUserAttributes(const std::string& folder) {
  const std::string probe = folder + "/.attribute-probe";
  WriteFileText(probe, "");
  const bool kept = ::setxattr(probe.c_str(), "user.wavemill.probe", "1", 1, 0) == 0;
  std::remove(probe.c_str());
  return kept;
}

class LibraryTest : public ::testing::Test {
protected:
  void SetUp() override {
    LoadSettings();
    Settings().OutputMode = 0;
    Settings().MakePlaylist = 1;
    SetShortText(Settings().OutputFolder, out);
    files = MakeLibraryTree(lib);
  }
  // Converts the job list "WAV" + the library's folder.
  TBatchResult ConvertLibrary() {
    WriteFileText(JobListFileName(), "DestFormat=WAV\n" + lib + "\n");
    platform.Recorder.Messages.clear();
    TConverter converter;
    converter.Parallel = 2;
    return converter.ConvertJobFile();
  }
  // Every file under `folder`, relative to it, sorted.
  std::string Tree(const std::string& folder) {
    return Capture("cd " + Quote(folder) + " && find . -type f | sort");
  }
  std::string Completion() const {
    for (const std::string& m : platform.Recorder.Messages)
      if (m.rfind("Conversion Completed.", 0) == 0) return m;
    return std::string();
  }
  TTempHome home;
  TPlatformScope platform;
  std::string lib = home / "Library", out = home / "out";
  std::vector<std::string> files;
};

// Sets a file's modification time `seconds` from now.
void Touch(const std::string& path, int seconds) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct timeval times[2] = {{now.tv_sec + seconds, 0}, {now.tv_sec + seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

}  // namespace

TEST(Library, NaturalNameOrder) {
  const std::pair<const char*, const char*> ordered[] = {
      {"2 Two", "10 Ten"}, {"track9", "track10"}, {"a", "B"}, {"01 Intro", "1 Intro2"}, {"Disc 1/x", "Disc 2/a"},
      {"007", "7a"}, {"", "a"},
  };
  for (const auto& [a, b] : ordered) {
    EXPECT_TRUE(NaturalLess(a, b)) << a << " < " << b;
    EXPECT_FALSE(NaturalLess(b, a)) << b << " < " << a;
  }
  EXPECT_FALSE(NaturalLess("same", "same"));
}

TEST_F(LibraryTest, WalkFindsTheKindsReadInNaturalOrderAndNamesWhatItSkips) {
  TFolderWalk walk;
  const std::string single = home / "single.wav";
  const TWalkResult found = walk.Walk({lib + "/", single});
  std::vector<std::string> paths, roots;
  for (const TFoundFile& f : found.Files) {
    paths.push_back(f.Path);
    roots.push_back(f.AddedFrom);
  }
  std::vector<std::string> wanted = files;
  wanted.push_back(single);  // a name that is no folder stays, whatever it is
  EXPECT_EQ(paths, wanted);
  std::vector<std::string> wantedRoots(files.size(), lib + "/");
  wantedRoots.push_back(std::string());  // named by itself: no folder
  EXPECT_EQ(roots, wantedRoots);
  EXPECT_FALSE(found.Bounded);
  EXPECT_FALSE(found.Stopped);
  const std::string note = found.Note();
  EXPECT_NE(note.find(lib + "/Artist B/Back up/ (a symbolic link back"), std::string::npos) << note;
  if (::geteuid() != 0) {
    EXPECT_NE(note.find(LockedFolder(lib) + " (Permission denied)"), std::string::npos) << note;
  }
}

TEST_F(LibraryTest, OutputsKeepTheTreeOrGoFlatAndASecondRunSkipsWhatIsUpToDate) {
  // Flat, as before: same names get the "1" rule, also when up-to-date outputs
  // are skipped (an output made by this batch is no old one to replace).
  WriteExtraSetting(kSkipUpToDateKey, "true");
  EXPECT_EQ(ConvertLibrary(), ::geteuid() == 0 ? TBatchResult::Completed : TBatchResult::Incomplete) << Completion();
  std::string flat = Tree(out);
  EXPECT_NE(flat.find("./01 Intro.wav\n./01 Intro1.wav\n./01 Intro11.wav\n"), std::string::npos) << flat;
  EXPECT_EQ(flat.find("Artist"), std::string::npos) << flat;
  const std::string completion = Completion();
  if (::geteuid() != 0) {
    EXPECT_NE(completion.find(LockedFolder(lib)), std::string::npos) << completion;
  }
  // Outputs are known by a user attribute; a file system that keeps none (tmpfs
  // of older kernels) gives same-named sources new names each run, as before.
  if (KeepsUserAttributes(out)) {
    // A second run makes no new name: each output is known by the source it
    // was made from, and each item names its own in the playlist.
    const std::string flatPlaylist = Capture("cat " + Quote(PlaylistFileName()));
    ConvertLibrary();
    EXPECT_EQ(Tree(out), flat);
    EXPECT_NE(Completion().find("\n" + std::to_string(files.size()) + " up to date"), std::string::npos) << Completion();
    EXPECT_EQ(Capture("cat " + Quote(PlaylistFileName())), flatPlaylist);
    // A changed source replaces its own output, not the one of the plain name.
    const std::string other = lib + "/Artist B/01 Intro.wav";
    MakeTone(other, 0.6, "-c:a pcm_s16le");
    Touch(other, 5);
    const std::vector<uint8_t> first = ReadFileBytes(out + "/01 Intro.wav");
    ConvertLibrary();
    EXPECT_EQ(Tree(out), flat);
    EXPECT_EQ(FfmpegDecode(out + "/01 Intro11.wav", "s16le"), FfmpegDecode(other, "s16le"));
    EXPECT_EQ(ReadFileBytes(out + "/01 Intro.wav"), first);
    EXPECT_NE(Completion().find("\n" + std::to_string(files.size() - 1) + " up to date"), std::string::npos)
        << Completion();
    Touch(other, -100);  // older again than the outputs made below
  } else {
    std::cerr << "The output folder keeps no user attributes: the flat re-runs are not checked.\n";
  }
  ::Run("rm -rf " + Quote(out));

  // The tree kept, covers copied; the playlist in list order.
  WriteExtraSetting(kKeepFoldersKey, "true");
  WriteExtraSetting(kSkipUpToDateKey, "true");
  WriteExtraSetting(kCopyCoversKey, "true");
  ConvertLibrary();
  std::string tree;
  for (const std::string& f : files) tree += "." + ChangeFileExt(f.substr(lib.size()), ".wav") + "\n";
  tree += "./Artist A/Album 1/cover.jpg\n./Artist A/Album 2/folder.jpg\n";
  std::vector<std::string> lines = SplitLines(tree);
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& l : lines) sorted += l + "\n";
  EXPECT_EQ(Tree(out), sorted);
  std::string playlist = "#EXTM3U\r\n";
  for (const std::string& f : files) playlist += out + ChangeFileExt(f.substr(lib.size()), ".wav") + "\r\n";
  EXPECT_EQ(Capture("cat " + Quote(PlaylistFileName())), playlist);
  EXPECT_EQ(Probe(out + "/Artist A/Album 2/03 Aac.wav", "codec_name"), "pcm_s16le");

  // A second run converts nothing and says so; every output stays as it was.
  const std::string intro = out + "/Artist A/Album 1/01 Intro.wav";
  const std::vector<uint8_t> before = ReadFileBytes(intro);
  struct stat was {};
  stat(intro.c_str(), &was);
  EXPECT_EQ(ConvertLibrary(), ::geteuid() == 0 ? TBatchResult::Completed : TBatchResult::Incomplete);
  EXPECT_NE(Completion().find("\n" + std::to_string(files.size()) + " up to date"), std::string::npos) << Completion();
  EXPECT_EQ(Tree(out), sorted);
  struct stat now {};
  stat(intro.c_str(), &now);
  EXPECT_EQ(now.st_ino, was.st_ino);
  EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
  EXPECT_EQ(Capture("cat " + Quote(PlaylistFileName())), playlist);

  // A changed source is converted again into the same name; a cover that
  // differs from the one in the output folder is kept there and named.
  const std::string changed = lib + "/Artist A/Album 1/01 Intro.wav";
  MakeTone(changed, 0.6, "-c:a pcm_s16le");
  Touch(changed, 5);
  WriteFileText(lib + "/Artist A/Album 1/cover.jpg", "another cover");
  ConvertLibrary();
  EXPECT_EQ(Tree(out), sorted) << "no second name, no temporary file left";
  EXPECT_NE(ReadFileBytes(intro), before);
  EXPECT_EQ(FfmpegDecode(intro, "s16le"), FfmpegDecode(changed, "s16le"));
  EXPECT_NE(Completion().find(std::to_string(files.size() - 1) + " up to date"), std::string::npos) << Completion();
  EXPECT_NE(Completion().find(out + "/Artist A/Album 1/cover.jpg (another file"), std::string::npos) << Completion();
  EXPECT_EQ(Capture("cat " + Quote(out + "/Artist A/Album 1/cover.jpg")), "album one cover");
}

TEST_F(LibraryTest, AFailedReconversionKeepsTheOldOutput) {
  WriteExtraSetting(kKeepFoldersKey, "true");
  WriteExtraSetting(kSkipUpToDateKey, "true");
  ConvertLibrary();
  const std::string output = out + "/top.wav";
  const std::vector<uint8_t> old = ReadFileBytes(output);
  ASSERT_FALSE(old.empty());
  // The source is newer now, and no longer decodes.
  WriteFileText(lib + "/top.wav", "RIFF but nothing more");
  Touch(lib + "/top.wav", 5);
  ConvertLibrary();
  EXPECT_EQ(ReadFileBytes(output), old);
  EXPECT_EQ(Capture("ls -A " + Quote(out) + " | grep -c part || true"), "0\n");
}

TEST(Library, KeptPathsAreBuiltFromCleanStepsOnly) {
  TTempHome home;
  LoadSettings();
  const std::string lib = home / "Library", out = home / "out";
  TConverter c;
  c.Library.KeepFolders = true;
  c.TargetFolder = out + "/";
  Settings().OutputMode = 0;
  TAInfo info;
  const std::pair<std::string, std::string> cases[] = {
      {lib + "/a/b/x.flac", out + "/a/b/x.opus"},
      {lib + "/a/../../x.flac", out + "/a/x.opus"},   // ".." never climbs out
      {lib + "//a/./b//x.flac", out + "/a/b/x.opus"},
      {home / "elsewhere/x.flac", out + "/x.opus"},  // not below the folder: flat
  };
  c.AddedFrom = lib + "/";
  for (const auto& [source, wanted] : cases) {
    info.FileName = source;
    EXPECT_EQ(c.PlannedOutputPath(info, ".opus"), wanted) << source;
  }
  c.AddedFrom.clear();  // added by itself: flat
  info.FileName = lib + "/a/b/x.flac";
  EXPECT_EQ(c.PlannedOutputPath(info, ".opus"), out + "/x.opus");
}
