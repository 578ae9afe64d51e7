// SPDX-License-Identifier: GPL-3.0-or-later
// A library added by its folder: the walk, and the batch that keeps the tree,
// skips what is up to date, converts what changed and copies the covers.
#include <QLocale>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "app/ExtraSettings.h"
#include "app/FolderWalk.h"
#include "app/common.h"
#include "convert/Convert.h"
#include "app/OutputRecord.h"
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
  // Numbers by value in every locale; letters by the locale's collation, so
  // that under German the umlauts stand beside their vowels, not after "z".
  // Bytes that are no UTF-8 read alike to the collator and still have one order.
  const struct {
    const char* Locale;
    const char* Before;
    const char* After;
  } ordered[] = {
      {"C", "2 Two", "10 Ten"},  {"C", "track9", "track10"}, {"C", "a", "B"},   {"C", "01 Intro", "1 Intro2"},
      {"C", "Disc 1/x", "Disc 2/a"}, {"C", "007", "7a"},     {"C", "", "a"},    {"C", "zebra2", "\xc3\x84pfel"},
      {"de_DE", "2 Two", "10 Ten"}, {"de_DE", "track9", "track10"}, {"de_DE", "a", "B"},
      {"de_DE", "\xc3\x84pfel", "Banana"}, {"de_DE", "\xc3\x96l", "zebra2"}, {"de_DE", "Apfel", "\xc3\x84pfel"},
      {"de_DE", "disc 9", "Disc 10"}, {"de_DE", "\xfe", "\xff"}, {"fr_FR", "\xc3\xa9t\xc3\xa9 2", "\xc3\xa9t\xc3\xa9 10"},
      {"fr_FR", "\xc3\xa9t\xc3\xa9", "fin"},
  };
  for (const auto& c : ordered) {
    const QLocale locale(c.Locale);
    EXPECT_TRUE(NaturalLess(c.Before, c.After, locale)) << c.Locale << ": " << c.Before << " < " << c.After;
    EXPECT_FALSE(NaturalLess(c.After, c.Before, locale)) << c.Locale << ": " << c.After << " < " << c.Before;
  }
  for (const char* locale : {"C", "de_DE"}) EXPECT_FALSE(NaturalLess("same", "same", QLocale(locale)));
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

namespace {

// Converts the job list "WAV" + `sources`, one item at a time, under `platform`.
TBatchResult ConvertOneByOne(TPlatform& platform, const std::vector<std::string>& sources) {
  std::string list = "DestFormat=WAV\n";
  for (const std::string& s : sources) list += s + "\n";
  WriteFileText(JobListFileName(), list);
  SetPlatform(&platform);
  TConverter converter;
  converter.Parallel = 1;
  const TBatchResult result = converter.ConvertJobFile();
  SetPlatform(nullptr);
  return result;
}

// Does `act` once, as soon as the temporary file of the output `name` in
// `folder` holds some audio.
struct TMidWrite : TRecordingPlatform {
  std::string Folder, Name;
  std::function<void()> Act;
  bool Done = false;
  void ProcessMessages() override {
    ++Processed;
    if (Done || FileSize(Folder + "/." + Name + ".part") < 200000) return;
    Done = true;
    Act();
  }
};

}  // namespace

// An output cut by the abort is left as far as it got, but never taken for a
// finished one: the next run converts it again into its own name.
TEST_F(LibraryTest, AnAbortedOutputIsConvertedAgainNextRun) {
  WriteExtraSetting(kSkipUpToDateKey, "true");
  const std::string source = home / "long.wav", output = out + "/long.wav";
  MakeTone(source, 20, "-c:a pcm_s16le");
  TConverter* running = nullptr;
  TMidWrite user;
  user.Folder = out;
  user.Name = "long.wav";
  user.Act = [&] { running->Abort(); };
  {
    std::string list = "DestFormat=WAV\n" + source + "\n";
    WriteFileText(JobListFileName(), list);
    SetPlatform(&user);
    TConverter converter;
    converter.Parallel = 1;
    running = &converter;
    EXPECT_EQ(converter.ConvertJobFile(), TBatchResult::Aborted);
    SetPlatform(&platform.Recorder);
  }
  ASSERT_TRUE(user.Done);
  const double cut = std::stod(Probe(output, "duration"));
  EXPECT_LT(cut, 19.0);
  TRecordingPlatform second;
  EXPECT_EQ(ConvertOneByOne(second, {source}), TBatchResult::Completed);
  ASSERT_FALSE(second.Messages.empty());
  EXPECT_EQ(second.Messages.back().find("up to date"), std::string::npos) << second.Messages.back();
  EXPECT_EQ(FfmpegDecode(output, "s16le"), FfmpegDecode(source, "s16le"));
  EXPECT_EQ(Capture("ls -A " + Quote(out)), "long.wav\n");
  TRecordingPlatform third;
  ConvertOneByOne(third, {source});
  ASSERT_FALSE(third.Messages.empty());
  EXPECT_NE(third.Messages.back().find("\n1 up to date"), std::string::npos) << third.Messages.back();
}

// An output whose file, or whose folder, was removed while it was written was
// not made: its item is named as failed; the folder gone ends the batch.
TEST_F(LibraryTest, AnOutputRemovedWhileWrittenIsAFailedOutput) {
  const std::string source = home / "long.wav", second = home / "second.wav";
  MakeTone(source, 20, "-c:a pcm_s16le");
  MakeTone(second, 0.5, "-c:a pcm_s16le");
  struct TCase {
    const char* Removed;
    std::string Command;
    TBatchResult Result;
    const char* Cause;
  } cases[] = {
      {"the file", "rm -f " + Quote(out + "/.long.wav.part") + " " + Quote(out + "/long.wav"),
       TBatchResult::Incomplete, "it was removed while it was written"},
      {"the folder", "rm -rf " + Quote(out), TBatchResult::Failed, "its folder was removed while it was written"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Removed);
    ::Run("rm -rf " + Quote(out));
    TMidWrite user;
    user.Folder = out;
    user.Name = "long.wav";
    user.Act = [&] { ::Run(c.Command); };
    EXPECT_EQ(ConvertOneByOne(user, {source, second}), c.Result);
    ASSERT_TRUE(user.Done);
    std::string told;
    for (const auto& m : user.Messages) told += m + "\n";
    for (const auto& e : user.Errors) told += e + "\n";
    EXPECT_NE(told.find(out + "/long.wav: " + c.Cause), std::string::npos) << told;
    EXPECT_EQ(told.find("Playlist has been generated here:\n" + PlaylistFileName()) != std::string::npos &&
                  Capture("cat " + Quote(PlaylistFileName())).find("long.wav") != std::string::npos,
              false)
        << told;
    // The file gone: the batch goes on to the next item.
    EXPECT_EQ(FileSize(out + "/second.wav") > 0, c.Result == TBatchResult::Incomplete);
  }
}

// Without extended attributes (FAT, some network shares: a test switch stands
// in for such a file system here) the records go into one file of the output
// folder, and same-named sources of several folders keep their own outputs:
// no run makes new names.
TEST_F(LibraryTest, WithoutAttributesAFolderRecordKeepsEachSourcesOutput) {
  struct TNoAttributes {
    TNoAttributes() { OutputAttributesOff = true; }
    ~TNoAttributes() { OutputAttributesOff = false; }
  } off;
  WriteExtraSetting(kSkipUpToDateKey, "true");
  ConvertLibrary();
  const std::string first = Tree(out);
  EXPECT_NE(first.find("./01 Intro.wav\n./01 Intro1.wav\n./01 Intro11.wav\n"), std::string::npos) << first;
  EXPECT_NE(first.find(std::string("./") + kRecordFileName + "\n"), std::string::npos) << first;
  for (int run = 2; run <= 4; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ConvertLibrary();
    EXPECT_EQ(Tree(out), first);
    EXPECT_NE(Completion().find("\n" + std::to_string(files.size()) + " up to date"), std::string::npos)
        << Completion();
  }
}

// What a killed run leaves is removed by the next one in that folder, when it
// is ours by its name and its record and its writer is gone; nothing else.
TEST(Library, LeftoversOfKilledRunsAreRemovedOnlyWhenOurs) {
  for (bool attributes : {true, false}) {
    SCOPED_TRACE(attributes ? "attributes" : "record file");
    OutputAttributesOff = !attributes;
    TTempHome home;
    const std::string dir = home / "out";
    ::Run("mkdir -p " + Quote(dir));
    const long gone = std::stol(Capture("sh -c 'echo $$'"));
    auto pending = [&](const std::string& name, long pid, bool replaces, const std::string& target) {
      WriteFileText(dir + "/" + name, name == target ? "" : "some audio");
      TOutputRecord r;
      r.State = TOutputState::Pending;
      r.Pid = pid;
      r.Replaces = replaces;
      r.Target = target;
      ASSERT_TRUE(WriteOutputRecord(dir + "/" + name, r)) << name;
    };
    pending("a.mp3", gone, false, "a.mp3");            // the name a killed run reserved
    pending(".a.mp3.part", gone, false, "a.mp3");      // and its temporary file
    pending(".b.mp3.part", gone, true, "b.mp3");       // a killed replacement ...
    WriteFileText(dir + "/b.mp3", "the old output");   // ... whose old output stays
    pending(".c.mp3.part", long(::getpid()), false, "c.mp3");  // a writer still running
    WriteFileText(dir + "/.d.mp3.part", "not ours");   // no record
    pending("e.mp3", gone, false, "e.mp3");            // not named as a temporary file
    RemoveLeftovers(dir);
    std::string left = Capture("ls -A " + Quote(dir) + " | grep -v wavemill-outputs");
    EXPECT_EQ(left, ".c.mp3.part\n.d.mp3.part\nb.mp3\ne.mp3\n");
    OutputAttributesOff = false;
  }
}

// Outputs inside the library are no sources of the next run: neither the
// output folder below the added folder nor outputs stored beside their sources.
TEST_F(LibraryTest, OutputsInsideTheLibraryAreNoSourcesOfTheNextRun) {
  WriteExtraSetting(kSkipUpToDateKey, "true");
  WriteExtraSetting(kKeepFoldersKey, "true");
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode == 0 ? "the output folder inside the library" : "outputs beside their sources");
    ::Run("rm -rf " + Quote(lib));
    files = MakeLibraryTree(lib);
    Settings().OutputMode = mode;
    SetShortText(Settings().OutputFolder, lib + "/converted");
    ConvertLibrary();
    const std::string tree = Tree(lib);
    ASSERT_NE(tree.find(mode == 0 ? "./converted/top.wav\n" : "./top1.wav\n"), std::string::npos) << tree;
    for (int run = 2; run <= 3; ++run) {
      ConvertLibrary();
      EXPECT_EQ(Tree(lib), tree);
      EXPECT_NE(Completion().find("\n" + std::to_string(files.size()) + " up to date"), std::string::npos)
          << Completion();
    }
  }
}

// Mode c ends with 2 when not everything was done: the folders hold more files
// than a walk takes, or a cover picture could not be copied.
TEST_F(LibraryTest, FilesBeyondTheWalkAndAFailedCoverCopyAreNotDone) {
  WriteExtraSetting(kKeepFoldersKey, "true");
  WriteExtraSetting(kCopyCoversKey, "true");
  struct TCase {
    const char* Name;
    size_t Limit;
    bool BigCover;
    TBatchResult Result;
  } cases[] = {
      {"all of it", 100, false, TBatchResult::Completed},
      {"the walk's bound", 3, false, TBatchResult::Incomplete},
      {"a cover too large to copy", 100, true, TBatchResult::Incomplete},
  };
  ::Run("rm -rf " + Quote(lib + "/Locked"));  // unreadable but for root: not what is checked here
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ::Run("rm -rf " + Quote(out));
    const std::string cover = lib + "/Artist A/Album 1/cover.jpg";
    if (c.BigCover)
      ::Run("truncate -s 17M " + Quote(cover));
    else
      WriteFileText(cover, "album one cover");
    WriteFileText(JobListFileName(), "DestFormat=WAV\n" + lib + "\n");
    platform.Recorder.Messages.clear();
    TConverter converter;
    converter.Parallel = 2;
    converter.MaxWalkFiles = c.Limit;
    EXPECT_EQ(converter.ConvertJobFile(), c.Result) << Completion();
  }
}
