// Output names against other writers and odd entries: exclusive creation, the
// bounded search for a free name, and texts that carry NUL or control bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
    TListItem item;
    item.Caption = "tone";
    item.Columns[1] = src;
    item.Columns[5] = "12";
    item.Columns[9] = "-1";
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
  // A name that grows past the system's limit ends in the system's reason.
  const std::string longName = home / "out/" + std::string(251, 'a') + ".wav";
  WriteFileText(longName, "x");
  std::string path = longName;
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
