// SPDX-License-Identifier: GPL-3.0-or-later
// Names the program makes and the folders it keeps for itself, where the
// environment is unusual: titles that would hide or disguise a file, paths
// that would split a playlist entry, no HOME, no runtime folder, job lists
// that name a folder and one inside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "app/FolderWalk.h"
#include "app/Launch.h"
#include "app/common.h"
#include "convert/Convert.h"
#include "tests/TestSupport.h"

TEST(Names, NoNameIsHiddenOrTurnsItsDirection) {
  const std::pair<std::string, std::string> cases[] = {
      {".hidden", "_.hidden"},
      {"..", "_.."},
      {"", ""},  // the caller names what has no name
      {"a\xE2\x80\xAE" "b", "a_b"},             // U+202E right-to-left override
      {"\xE2\x80\xAA\xE2\x81\xA9x", "__x"},     // U+202A, U+2069
      {"\xE2\x80\xA9x", "\xE2\x80\xA9x"},       // U+2029 is no direction control
      {"Song.1", "Song.1"},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(SanitizeFileName(title), name) << title;
}

TEST(Names, APlaylistLineNeverHoldsALineBreak) {
  const std::pair<std::string, std::string> cases[] = {
      {"/m/a b.mp3", "/m/a b.mp3"},
      {"/m/a\nb.mp3", "file:///m/a%0Ab.mp3"},
      {"/m/x\r%y é.mp3", "file:///m/x%0D%25y%20%C3%A9.mp3"},
  };
  for (const auto& [path, line] : cases) EXPECT_EQ(PlaylistLine(path), line) << path;
}

TEST(OwnFolders, WithoutHomeOrRuntimeFolderNothingLeavesTheConfigurationFolder) {
  TTempHome home;
  const std::string config = home / "config/wavemill/";
  struct TUnset {
    explicit TUnset(const char* name) : Name(name) {
      const char* v = std::getenv(name);
      Had = v != nullptr;
      if (Had) Value = v;
      ::unsetenv(name);
    }
    ~TUnset() {
      if (Had) ::setenv(Name, Value.c_str(), 1);
    }
    const char* Name;
    bool Had;
    std::string Value;
  };
  {
    TUnset noRuntime("XDG_RUNTIME_DIR");
    const std::string runtime = RuntimeFolder();
    ASSERT_EQ(runtime, config + "runtime/");
    struct stat st {};
    ASSERT_EQ(::stat(runtime.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  {
    TUnset noHome("HOME");
    EXPECT_EQ(OutputDefaultFolder(), config + "Music/WVM2003");
  }
}

TEST(OwnFolders, AFolderInsideAnotherNamedFolderIsWalkedOnce) {
  TTempHome home;
  const std::string lib = home / "lib";
  ::Run("mkdir -p " + Quote(lib + "/A"));
  MakeTone(lib + "/A/one.wav", 0.1, "-c:a pcm_s16le");
  MakeTone(lib + "/two.wav", 0.1, "-c:a pcm_s16le");
  TFolderWalk walk;
  const TWalkResult found = walk.Walk({lib, lib + "/A"});
  std::vector<std::string> paths;
  for (const TFoundFile& f : found.Files) paths.push_back(f.Path);
  EXPECT_EQ(paths, (std::vector<std::string>{lib + "/A/one.wav", lib + "/two.wav"}));
  EXPECT_TRUE(found.Note().empty()) << found.Note();
}
