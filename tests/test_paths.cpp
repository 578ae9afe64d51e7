// SPDX-License-Identifier: GPL-3.0-or-later
// Output names against other writers and odd entries: exclusive creation, the
// bounded search for a free name, and texts that carry NUL or control bytes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <stdexcept>

#include "app/common.h"
#include "convert/Convert.h"
#include "tests/TestSupport.h"

namespace {

// Takes the name the converter shows first, as a second conversion into the
// same folder would between the choice of a name and its creation.
class TNameTakingView : public TConvertView {
public:
  void ShowFormatImage(const std::string&) override {}
  void ShowOutputName(const std::string&, const std::string& fullPath) override {
    Shown.push_back(fullPath);
    if (Shown.size() == 1) WriteFileText(fullPath, "other writer");
  }
  void ShowItemLabel(const std::string&) override {}
  void ShowProgress(int, int) override {}
  std::vector<std::string> Shown;
};

class PathsTest : public ::testing::Test {
protected:
  void SetUp() override {
    LoadSettings();
    ForceFolders(home / "out");
  }
  TTempHome home;
  TPlatformScope platform;
};

}  // namespace

// A symlink at the output's name is never written through, and a name taken
// after it was chosen is never shared: every output path moves to the next name.
TEST_F(PathsTest, OutputsAreCreatedExclusivelyInEveryFormat) {
  const std::string src = home / "tone.wav";
  MakeTone(src, 0.3, "-ac 2 -c:a pcm_s16le");
  Settings().OutputMode = 0;
  Settings().MakePlaylist = 1;
  SetShortText(Settings().OutputFolder, home / "out");
  const char* exts[] = {".wav", ".mp3", ".wma", ".ogg"};
  for (int format = 0; format < 4; ++format) {
    SCOPED_TRACE(exts[format]);
    const std::string outside = home / (std::string("outside") + exts[format]);
    const std::string out = home / "out/tone";
    ASSERT_EQ(::symlink(outside.c_str(), (out + exts[format]).c_str()), 0);
    TNameTakingView view;
    TConverter converter(&view);
    converter.Parallel = 1;  // the view hears of the name before the item creates it
    TListItem item = TestItem("tone", src);
    ASSERT_EQ(converter.ConvertList({item}, format), TBatchResult::Completed);
    EXPECT_FALSE(EntryExists(outside));
    // tone1 was shown, then taken by the other writer, whose bytes stay as they were.
    ASSERT_EQ(view.Shown.size(), 2u);
    EXPECT_EQ(view.Shown[0], out + "1" + exts[format]);
    const std::vector<uint8_t> other = ReadFileBytes(out + "1" + exts[format]);
    EXPECT_EQ(std::string(other.begin(), other.end()), "other writer");
    EXPECT_EQ(converter.OutputPath, out + "11" + exts[format]);
    EXPECT_EQ(view.Shown[1], converter.OutputPath);
    EXPECT_GT(std::stod(Capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                Quote(converter.OutputPath))),
              0.2);
    const std::vector<uint8_t> playlist = ReadFileBytes(PlaylistFileName());
    EXPECT_EQ(std::string(playlist.begin(), playlist.end()), "#EXTM3U\r\n" + converter.OutputPath + "\r\n");
  }
}

TEST_F(PathsTest, SearchForAFreeNameIsBounded) {
  // A name that would grow past the system's limit is cut at the end of its
  // stem, keeping the extension and the "1" that makes it new.
  const std::string longName = home / "out/" + std::string(251, 'a') + ".wav";
  WriteFileText(longName, "x");
  std::string path = longName;
  ::close(CreateOutputFile(path));
  EXPECT_EQ(path, home / "out/" + std::string(250, 'a') + "1.wav");
  EXPECT_EQ(UniqueOutputName(longName), home / "out/" + std::string(249, 'a') + "11.wav");
  // Cut between characters, never inside one.
  const std::string wide = home / "out/" + std::string(249, 'a') + "\xc3\xa9.flac";
  EXPECT_EQ(UniqueOutputName(wide), home / "out/" + std::string(249, 'a') + ".flac");
  // An extension that leaves no room ends in the system's reason.
  path = home / "out/a." + std::string(260, 'e');
  try {
    ::close(CreateOutputFile(path));
    ADD_FAILURE() << "created " << path;
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("File name too long"), std::string::npos) << e.what();
  }
  // A name the system would cut at a NUL is refused, never searched for ever.
  const std::string withNul = home / "out" + std::string("\0\0/a.wav", 8);
  EXPECT_THROW(UniqueOutputName(withNul), std::runtime_error);
  path = withNul;
  EXPECT_THROW(CreateOutputFile(path), std::runtime_error);
}

namespace {

// Entries that bear audio names but are no files, or no audio: made in `dir`.
struct TOddEntries {
  explicit TOddEntries(const std::string& dir) {
    Fifo = dir + "/fifo.wav";
    Zero = dir + "/zero.mp3";
    Folder = dir + "/folder.ogg";
    Missing = dir + "/missing.ogg";
    Damaged = dir + "/damaged.ogg";
    ForceFolders(Folder);
    if (::mkfifo(Fifo.c_str(), 0600) != 0 || ::symlink("/dev/zero", Zero.c_str()) != 0)
      throw std::runtime_error("cannot make the odd entries");
    WriteFileText(Damaged, "OggS but nothing after it");
  }
  std::vector<std::string> All() const { return {Fifo, Zero, Folder, Missing, Damaged}; }
  std::string Fifo, Zero, Folder, Missing, Damaged;
};

// A pipe waited on would stop the test for good: end it with a failure instead.
struct TTimeLimit {
  explicit TTimeLimit(unsigned seconds) { ::alarm(seconds); }
  ~TTimeLimit() { ::alarm(0); }
};

// Runs in `dir` as the current folder.
struct TCurrentFolder {
  explicit TCurrentFolder(const std::string& dir) {
    char buf[4096];
    Old = ::getcwd(buf, sizeof buf) ? buf : "/";
    if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir " + dir);
  }
  ~TCurrentFolder() { (void)::chdir(Old.c_str()); }
  std::string Old;
};

class TLabelView : public TConvertView {
public:
  void ShowFormatImage(const std::string&) override {}
  void ShowOutputName(const std::string&, const std::string&) override {}
  void ShowItemLabel(const std::string& text) override { Labels.push_back(text); }
  void ShowProgress(int, int) override {}
  std::vector<std::string> Labels;
};

void WriteSettingsBytes(const TSettings& s) {
  WriteFileBytes(SettingsFileName(), std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&s),
                                                          reinterpret_cast<const uint8_t*>(&s) + sizeof s));
}

}  // namespace

// Mode c over a job list of every kind of bad line: nothing blocks or ends the
// batch, each bad source is named, blank lines are no items, a NUL ends its
// line, and relative lines give absolute outputs and playlist lines.
TEST_F(PathsTest, JobListLinesThatAreNoAudioFilesAreSkippedAndNamed) {
  TTimeLimit limit(120);
  ForceFolders(home / "src");
  TOddEntries odd(home / "src");
  MakeTone(home / "src/rel.wav", 0.2, "-c:a pcm_s16le");
  MakeTone(home / "src/nul.wav", 0.2, "-c:a pcm_s16le");
  Settings().OutputMode = 0;
  Settings().MakePlaylist = 1;
  SetShortText(Settings().OutputFolder, home / "out");
  std::string text = "DestFormat=WAV\r\n";
  for (const std::string& bad : odd.All()) text += bad + "\r\n   \r\n\r\n";
  text += "rel.wav\r\n" + home / "src/nul.wav" + std::string("\0junk\r\n", 7);
  WriteFileText(JobListFileName(), text);

  TCurrentFolder cwd(home / "src");
  TLabelView view;
  TConverter converter(&view);
  EXPECT_EQ(converter.ConvertJobFile(), TBatchResult::Incomplete);
  EXPECT_EQ(view.Labels.back(), "File 7 of 7.");
  EXPECT_EQ(converter.UnreadableSources, odd.All());
  ASSERT_EQ(platform.Recorder.Messages.size(), 1u);
  EXPECT_EQ(platform.Recorder.Messages[0].rfind("Conversion Completed.", 0), 0u);
  for (const std::string& bad : odd.All())
    EXPECT_NE(platform.Recorder.Messages[0].find("\n" + bad), std::string::npos) << bad;
  const std::vector<uint8_t> playlist = ReadFileBytes(PlaylistFileName());
  EXPECT_EQ(std::string(playlist.begin(), playlist.end()),
            "#EXTM3U\r\n" + home / "out/rel.wav\r\n" + home / "out/nul.wav\r\n");
  EXPECT_GT(FileSize(home / "out/nul.wav"), 44 + 10000);

  // Stored beside the sources, relative lines still give absolute names.
  Settings().OutputMode = 1;
  WriteFileText(JobListFileName(), "DestFormat=WAV\nrel.wav\n./nul.wav\n");
  TConverter beside;
  EXPECT_EQ(beside.ConvertJobFile(), TBatchResult::Completed);
  const std::vector<uint8_t> second = ReadFileBytes(PlaylistFileName());
  EXPECT_EQ(std::string(second.begin(), second.end()),
            "#EXTM3U\r\n" + home / "src/rel1.wav\r\n" + home / "src/nul1.wav\r\n");
}

TEST_F(PathsTest, JobListsThatCannotBeReadWholeAreRefused) {
  TTimeLimit limit(60);
  ForceFolders(home / "src");
  TOddEntries odd(home / "src");
  const std::string big = home / "big";
  WriteFileText(big, "DestFormat=WAV\n");
  ASSERT_EQ(::truncate(big.c_str(), kMaxListFileSize + 1), 0);
  const struct {
    std::string target;
    const char* message;
  } cases[] = {
      {odd.Fifo, "File list is lost. Can not continue."},
      {odd.Zero, "File list is lost. Can not continue."},
      {odd.Folder, "File list is lost. Can not continue."},
      {big, kJobListTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::remove(JobListFileName().c_str());
    ASSERT_EQ(::symlink(c.target.c_str(), JobListFileName().c_str()), 0);
    platform.Recorder.Messages.clear();
    TConverter converter;
    EXPECT_EQ(converter.ConvertJobFile(), TBatchResult::Failed);
    ASSERT_EQ(platform.Recorder.Messages.size(), 1u);
    EXPECT_EQ(platform.Recorder.Messages[0].rfind(std::string(c.message) + "\n" + JobListFileName() + ": ", 0), 0u)
        << platform.Recorder.Messages[0];
  }
}

// Settings and titles that become paths: a folder whose length byte covers NUL
// bytes, blanks, a file, a stray OutputMode, a title with NUL and control bytes.
TEST_F(PathsTest, SettingsAndTitlesThatBecomePaths) {
  TTimeLimit limit(60);
  const std::string out = home / "out";
  TSettings s = Settings();
  s.OutputMode = 0;
  std::memset(s.OutputFolder, 0, sizeof s.OutputFolder);
  std::memcpy(s.OutputFolder + 1, out.data(), out.size());
  s.OutputFolder[0] = uint8_t(out.size() + 6);
  WriteSettingsBytes(s);
  LoadSettings();
  EXPECT_EQ(GetShortText(Settings().OutputFolder), out);
  MakeTone(home / "a.wav", 0.2, "-c:a pcm_s16le");
  WriteFileText(JobListFileName(), "DestFormat=WAV\n" + home / "a.wav\n");
  TConverter converter;
  EXPECT_EQ(converter.ConvertJobFile(), TBatchResult::Completed);
  EXPECT_GT(FileSize(out + "/a.wav"), 44);

  converter.TargetFolder = out + "/";
  TAInfo cd;
  cd.CDDrive = 0;
  cd.FileName = "0";
  cd.Title = std::string("Nul\0A", 5);
  converter.MakeOutputPath(cd, ".wav");
  EXPECT_EQ(converter.OutputPath, out + "/Nul.wav");
  EXPECT_EQ(SanitizeFileName("a\tb\x01:c\x7f" "d\r\n"), "a_b__c_d__");

  s.OutputFolder[0] = 3;
  std::memcpy(s.OutputFolder + 1, " \t ", 3);
  s.OutputMode = 7;
  WriteSettingsBytes(s);
  LoadSettings();
  EXPECT_EQ(GetShortText(Settings().OutputFolder), OutputDefaultFolder());
  EXPECT_EQ(Settings().OutputMode, 1);

  platform.Recorder.Messages.clear();
  EXPECT_EQ(converter.CheckTargetFolder(home / "a.wav"), "");
  EXPECT_EQ(converter.CheckTargetFolder("  "), "");
  EXPECT_EQ(platform.Recorder.Messages,
            std::vector<std::string>(2, "Target folder is not valid. Please specify another."));
  TCurrentFolder cwd(home.Path());
  EXPECT_EQ(converter.CheckTargetFolder("rel/out"), home / "rel/out/");
}

namespace {

std::string FileText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// A write that fails part-way keeps the old wvm.cfg and playlist and says so.
TEST_F(PathsTest, FullDiskKeepsStateFiles) {
  Settings().QualityLevel = 3;
  WriteSettingsFile();
  const std::string before = FileText(SettingsFileName());
  Settings().QualityLevel = 12;
  {
    TFileSizeLimit full(100);
    EXPECT_THROW(WriteSettingsFile(), std::runtime_error);
  }
  EXPECT_EQ(FileText(SettingsFileName()), before);

  ForceFolders(OutputDefaultFolder());
  WriteFileText(PlaylistFileName(), "#EXTM3U\r\n/old/entry.wav\r\n");
  Settings().MakePlaylist = 1;
  WriteFileText(JobListFileName(), "DestFormat=WAV\n" + home / "missing.wav\n");
  TConverter converter;
  {
    TFileSizeLimit full(4);
    EXPECT_EQ(converter.ConvertJobFile(), TBatchResult::Incomplete);
  }
  EXPECT_EQ(FileText(PlaylistFileName()), "#EXTM3U\r\n/old/entry.wav\r\n");
  ASSERT_EQ(platform.Recorder.Messages.size(), 1u);
  EXPECT_NE(platform.Recorder.Messages[0].find("Playlist could not be written"), std::string::npos)
      << platform.Recorder.Messages[0];
  EXPECT_EQ(platform.Recorder.Messages[0].find("Playlist has been generated"), std::string::npos);

  // Every item converted but the playlist not written: the batch is not complete,
  // so mode c does not tell a script that all went well.
  std::remove(PlaylistFileName().c_str());
  ASSERT_TRUE(ForceFolders(PlaylistFileName()));
  MakeTone(home / "whole.wav", 0.2, "-c:a pcm_s16le");
  Settings().OutputMode = 1;
  WriteFileText(JobListFileName(), "DestFormat=WAV\n" + home / "whole.wav\n");
  EXPECT_EQ(converter.ConvertJobFile(), TBatchResult::Incomplete);
  EXPECT_TRUE(EntryExists(home / "whole1.wav"));
}

// Where no temporary file can be made beside wvm.cfg but wvm.cfg itself is
// writable, it is written in place. Root may write anywhere, so the check runs
// in a child that is another user.
TEST_F(PathsTest, SettingsFileIsWrittenInPlaceInAFolderThatTakesNoNewFile) {
  WriteSettingsFile();
  const std::string folder = ConfigFolder();
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(home.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(SettingsFileName().c_str(), 0666), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  Settings().QualityLevel = 14;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    try {
      WriteSettingsFile();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::vector<uint8_t> bytes = ReadFileBytes(SettingsFileName());
  ASSERT_EQ(bytes.size(), sizeof(TSettings));
  EXPECT_EQ(bytes[4], 14);
}

// Two `wavemill c` started together on sources of the same name into one folder:
// each output holds exactly one source, whatever the timing.
TEST_F(PathsTest, TwoProgramsConvertingIntoOneFolderNeverShareAnOutput) {
  const std::string program = ProgramFolder() + "wavemill";
  ASSERT_TRUE(EntryExists(program)) << program;
  const std::string out = home / "out";
  std::string command;
  for (const char* who : {"a", "b"}) {
    const std::string src = home / who + "/song.wav", config = home / "config-" + who;
    ForceFolders(home / who);
    MakeTone(src, 2, std::string("-ac 2 -c:a pcm_s16le -af volume=") + (who[0] == 'a' ? "0.5" : "0.25"));
    TSettings s = Settings();
    s.OutputMode = 0;
    SetShortText(s.OutputFolder, out);
    ForceFolders(config + "/wavemill");
    WriteFileBytes(config + "/wavemill/wvm.cfg", std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&s),
                                                                      reinterpret_cast<const uint8_t*>(&s) + sizeof s));
    WriteFileText(config + "/wavemill/fns", "DestFormat=WAV\n" + src + "\n");
    command += "XDG_CONFIG_HOME=" + Quote(config) + " " + Quote(program) + " c 2>" + Quote(config + ".log") + " & ";
  }
  ASSERT_TRUE(::Run("export QT_QPA_PLATFORM=offscreen WAVEMILL_MESSAGES=stderr; " + command + "wait"));
  std::vector<std::vector<uint8_t>> sources = {FfmpegDecode(home / "a/song.wav", "s16le"),
                                               FfmpegDecode(home / "b/song.wav", "s16le")};
  std::vector<std::vector<uint8_t>> outputs = {FfmpegDecode(out + "/song.wav", "s16le"),
                                               FfmpegDecode(out + "/song1.wav", "s16le")};
  EXPECT_FALSE(EntryExists(out + "/song11.wav"));
  EXPECT_TRUE((outputs[0] == sources[0] && outputs[1] == sources[1]) ||
              (outputs[0] == sources[1] && outputs[1] == sources[0]));
  for (const char* who : {"a", "b"}) {
    const std::vector<uint8_t> log = ReadFileBytes(home / "config-" + who + ".log");
    EXPECT_NE(std::string(log.begin(), log.end()).find("Conversion Completed."), std::string::npos) << who;
  }
}
