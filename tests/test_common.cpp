// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <pwd.h>
#include <sched.h>
#include <algorithm>
#include <thread>
#include <vector>
#include <unistd.h>

#include "app/common.h"
#include "tests/TestSupport.h"

TEST(Helpers, AudioKindByExtension) {
  struct { const char* name; TAudioKind kind; } cases[] = {
      {"/a/song.wav", akWAV}, {"track.MP3", akMP3}, {"x.wma", akWMA}, {"/b.c/d.Ogg", akOGG},
      {"notes.midi", akOther}, {"noext", akOther}, {"/dir.mp3/noext", akOther},
      // Newer kinds take numbers after "other"; an Ogg by its other extension stays OGG.
      {"notes.flac", akFLAC}, {"a.OPUS", akOpus}, {"b.m4a", akMP4}, {"c.mp4", akMP4},
      {"d.aif", akAIFF}, {"e.aiff", akAIFF}, {"f.aifc", akAIFF}, {"g.oga", akOGG}, {"h.m4b", akMP4},
  };
  for (const auto& c : cases) EXPECT_EQ(AudioKindOf(c.name), c.kind) << c.name;
}

TEST(Helpers, GenreLookups) {
  EXPECT_EQ(GenreIndex("ROCK"), 17);
  EXPECT_EQ(GenreIndex("Rock "), -1);
  EXPECT_EQ(GenreIndex(""), -1);
  EXPECT_EQ(GenreIndex("synthpop"), 147);
  EXPECT_EQ(GenreName(-1), "");
  EXPECT_EQ(GenreName(148), "");
  EXPECT_EQ(GenreName(12), "Other");
  EXPECT_EQ(GenreName(92), "Progessive Rock");
  // Every name finds its own index back.
  for (int i = 0; i < 148; ++i) EXPECT_EQ(GenreIndex(GenreName(i)), i) << GenreName(i);
}

TEST(Helpers, MinutesAndNames) {
  EXPECT_EQ(MinutesToText(3.5f), "03:30");
  EXPECT_EQ(MinutesToText(0.25f), "00:15");
  EXPECT_EQ(MinutesToText(125.5f), "125:30");
  EXPECT_EQ(MinutesToText(0), "00:00");
  EXPECT_EQ(SanitizeFileName("AC/DC: Live?"), "AC_DC_ Live_");
  EXPECT_EQ(SanitizeFileName("a\"*<>\\|b"), "a______b");
}

TEST(Helpers, TextCutsAtCharacterBoundary) {
  EXPECT_EQ(CutText("abc", 2), "ab");
  EXPECT_EQ(CutText("a\xc3\xa9", 2), "a");  // "aé": never half of é
  EXPECT_EQ(TrimText(" \t x y \n"), "x y");
  int v = 0;
  EXPECT_TRUE(TextToInt("-1", v));
  EXPECT_EQ(v, -1);
  EXPECT_FALSE(TextToInt("12a", v));
  EXPECT_FALSE(TextToInt("", v));
  EXPECT_FALSE(TextToInt("99999999999", v));
}

class SettingsTest : public ::testing::Test {
protected:
  TTempHome home;
};

TEST_F(SettingsTest, MissingFileGivesDefaultsAndWritesThem) {
  LoadSettings();
  EXPECT_EQ(FileSize(SettingsFileName()), 536);
  const TSettings& s = Settings();
  EXPECT_EQ(s.QualityMode, 0);
  EXPECT_EQ(s.QualityLevel, 10);
  EXPECT_EQ(s.OutputMode, 1);
  EXPECT_EQ(s.TargetFormat, 0);
  EXPECT_TRUE(Flag(s.CDDBAccess));
  EXPECT_TRUE(Flag(s.MouseSound));
  EXPECT_FALSE(Flag(s.MakePlaylist));
  // First run: the output folder stays empty until the next load.
  EXPECT_EQ(GetShortText(s.OutputFolder), "");
  LoadSettings();
  EXPECT_EQ(GetShortText(Settings().OutputFolder), home / "Music/WVM2003");
  EXPECT_TRUE(EntryExists(home / "Music/WVM2003"));
  // The file still holds the empty folder until the next save.
  EXPECT_EQ(ReadFileBytes(SettingsFileName())[12], 0);
}

TEST_F(SettingsTest, DamagedShortFileIsReplacedByDefaults) {
  std::vector<uint8_t> bytes(535, 0);
  bytes[0] = 1;   // QualityMode 1
  WriteFileBytes(SettingsFileName(), bytes);
  LoadSettings();
  EXPECT_EQ(Settings().QualityMode, 0);
  EXPECT_EQ(Settings().QualityLevel, 10);
  EXPECT_EQ(FileSize(SettingsFileName()), 536);
}

TEST_F(SettingsTest, LongerFileIsReadAndCutOnSave) {
  std::vector<uint8_t> bytes(600, 0);
  bytes[4] = 15;                  // QualityLevel
  bytes[12] = 3;                  // OutputFolder "/tm"
  bytes[13] = '/'; bytes[14] = 't'; bytes[15] = 'm';
  bytes[532] = 2;                 // MakePlaylist: any non-zero byte is true
  WriteFileBytes(SettingsFileName(), bytes);
  LoadSettings();
  EXPECT_EQ(Settings().QualityLevel, 15);
  EXPECT_TRUE(Flag(Settings().MakePlaylist));
  EXPECT_EQ(FileSize(SettingsFileName()), 600);
  WriteSettingsFile();
  EXPECT_EQ(FileSize(SettingsFileName()), 536);
}

TEST_F(SettingsTest, LongFolderIsCutTo255) {
  LoadSettings();
  SetShortText(Settings().OutputFolder, std::string(300, 'x'));
  WriteSettingsFile();
  std::vector<uint8_t> bytes = ReadFileBytes(SettingsFileName());
  EXPECT_EQ(bytes[12], 255);
  EXPECT_EQ(GetShortText(Settings().OutputFolder), std::string(255, 'x'));
}

TEST(QualityBitRate, LevelsOutsideTheSliderAreClamped) {
  EXPECT_EQ(QualityBitRate(10), 112);
  EXPECT_EQ(QualityBitRate(1), 8);
  EXPECT_EQ(QualityBitRate(15), 320);
  EXPECT_EQ(QualityBitRate(0), 8);
  EXPECT_EQ(QualityBitRate(99), 320);
}

// Job lists as tools write them: byte-order marks, UTF-16, blanks and letter case
// in the DestFormat line wherever it stands, file:// URIs and "~/" paths.
TEST(JobList, ParsesTheFormsToolsWrite) {
  TTempHome home;
  const auto utf16 = [](const std::string& ascii, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) out += little ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
  };
  const struct {
    std::string text;
    std::string target;
    std::vector<std::string> paths;
  } cases[] = {
      // Byte for byte apart from the line end: a trailing blank stays.
      {"DestFormat=MP3\r\n/m/x.wav \r\n\r\n", "MP3", {"/m/x.wav "}},
      {"\xEF\xBB\xBF" "DestFormat=WAV\n/m/\xC3\xA9.wav\n", "WAV", {"/m/\xC3\xA9.wav"}},
      {utf16("DestFormat=OGG\r\n/m/a.wav\r\n", true), "OGG", {"/m/a.wav"}},
      {utf16("DestFormat=OGG\n/m/b.wav", false), "OGG", {"/m/b.wav"}},
      {"  destformat = mp3 \n/m/a.wav\n", "mp3", {"/m/a.wav"}},
      // A DestFormat line that is not first: every other line is a path.
      {"/m/a.wav\nDestFormat=WAV\n/m/b.wav\nDestFormat=MP3\n", "WAV", {"/m/a.wav", "/m/b.wav", "DestFormat=MP3"}},
      // Without one, the first line stands in its place.
      {"/m/a.wav\n/m/b.wav\n", "", {"/m/b.wav"}},
      {"DestFormat=WAV\nfile:///m/a%20b%C3%A9.wav\nFILE://localhost/m/c%2.wav\n", "WAV",
       {"/m/a b\xC3\xA9.wav", "/m/c%2.wav"}},
      // Another host, or a NUL once decoded: as written, naming no file.
      {"DestFormat=WAV\nfile://far/m/a.wav\nfile:///m/a%00b.wav\n", "WAV",
       {"file://far/m/a.wav", "file:///m/a%00b.wav"}},
      {"DestFormat=WAV\n~/a.wav\n~x/a.wav\n", "WAV", {home.Path() + "/a.wav", "~x/a.wav"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TJobList list = ParseJobList(c.text);
    EXPECT_EQ(list.TargetName, c.target);
    EXPECT_EQ(list.Paths, c.paths);
  }
  const struct {
    const char* name;
    int format;
  } formats[] = {{"WAV", 0}, {"mp3", 1}, {"Wma", 2}, {"ogg", 3}, {"flac", 4}, {"OPUS", 5},
                 {"NA", kNoTarget}, {"na", kNoTarget}, {"", kNoTarget}, {"XYZ", kUnknownTarget}, {"MP3 x", kUnknownTarget}};
  for (const auto& f : formats) EXPECT_EQ(JobTargetFormat(f.name), f.format) << f.name;
}

// Without HOME (or with a relative one) the account's home comes from the
// password database: state files never go to a shared folder.
TEST(JobList, HomeWithoutHomeVariableIsTheAccountsOwn) {
  TTempHome home;
  const std::string account = getpwuid(getuid())->pw_dir;
  for (const char* value : {static_cast<const char*>(nullptr), "", "tmp"}) {
    if (value) setenv("HOME", value, 1);
    else unsetenv("HOME");
    EXPECT_EQ(HomeFolder(), account) << (value ? value : "unset");
  }
  setenv("HOME", home.Path().c_str(), 1);
  EXPECT_EQ(HomeFolder(), home.Path());
}

// Names that are no UTF-8 are read one way, as Windows-1252, for every target.
TEST(Helpers, NamesThatAreNoUtf8ReadAsWindows1252) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"Bj\xf6rk", "Bj\xc3\xb6rk"},
      {"Bj\xc3\xb6rk", "Bj\xc3\xb6rk"},                    // UTF-8 stays
      {"\x80\x99\x81", "\xe2\x82\xac\xe2\x84\xa2\xc2\x81"},  // euro, trade mark, unassigned
      {"a\xe2\x82", "a\xc3\xa2\xe2\x80\x9a"},              // a cut sequence: its bytes one by one
      {"\xc3\xb6\xf6\xc3\xb6", "\xc3\xb6\xc3\xb6\xc3\xb6"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameText(c.bytes), c.text) << c.bytes;
  TTempHome home;
  MakeTone(home / "Bj\xf6rk.wav", 0.1, "-c:a pcm_s16le");
  TAInfo info;
  ProbeAudioFile(home / "Bj\xf6rk.wav", info);
  EXPECT_EQ(info.Title, "Bj\xc3\xb6rk");
  EXPECT_EQ(info.FileName, home / "Bj\xf6rk.wav");
}

// The parallel count follows the processors the process may use (as under
// taskset), not the machine's count.
TEST(UsableProcessors, FollowTheAffinity) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const int usable = UsableProcessors();  // a cgroup quota may allow fewer
  EXPECT_GE(usable, 1);
  EXPECT_LE(usable, CPU_COUNT(&all));
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && int(cpus.size()) < 2; ++c)
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  for (size_t take = 1; take <= cpus.size(); ++take) {
    int seen = 0;
    // In a thread of its own: the affinity set is the calling thread's.
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (size_t i = 0; i < take; ++i) CPU_SET(cpus[i], &some);
      if (sched_setaffinity(0, sizeof some, &some) == 0) seen = UsableProcessors();
    }).join();
    EXPECT_EQ(seen, std::min(int(take), usable));
  }
}
