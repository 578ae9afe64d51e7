// SPDX-License-Identifier: GPL-3.0-or-later
// Files as today's tools write them, read by wavemill-info and compared with
// ffprobe: tags in every ID3v2 encoding, comment packets over several pages,
// high-rate and streamed WAV.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "app/common.h"
#include "tests/test_tags_fixtures.h"

namespace {
// The title mixes two-, three- and four-byte UTF-8 characters; the last lies beyond U+FFFF, so a
// UTF-16 tag has to hold it as a surrogate pair.
const std::string kTitle = "\xd0\x97\xd0\xb0\xd0\xb3\xd0\xbe\xd0\xbb\xd0\xbe\xd0\xb2\xd0\xbe\xd0\xba "
                           "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x8e\xb5";  // Cyrillic, Japanese, emoji
const std::string kArtist = "\xd0\x90\xd1\x80\xd1\x82\xd0\xb8\xd1\x81\xd1\x82";

// The "name: value" lines wavemill-info prints for one file.
std::map<std::string, std::string> Info(const std::string& path) {
  std::map<std::string, std::string> values;
  std::istringstream out(Capture(Quote(ProgramFolder() + "wavemill-info") + " " + Quote(path)));
  for (std::string line; std::getline(out, line);) {
    // Splits at the first ": ", so a value may itself contain one. Lines without it are dropped,
    // and a repeated name keeps its last value.
    size_t colon = line.find(": ");
    if (colon != std::string::npos) values[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return values;
}

class ToolCorpus : public ::testing::Test {
protected:
  TTempHome home;
};
}  // namespace

TEST_F(ToolCorpus, InfoAgreesWithFfprobe) {
  // lame decodes its arguments by the locale, so without a UTF-8 one the titles would be garbled
  // before they reach the tag.
  const std::string wav = home / "src.wav", utf8 = "LC_ALL=C.UTF-8 ";
  MakeWavTone(wav, 3);
  const std::string tags = "-metadata title=" + Quote(kTitle) + " -metadata artist=" + Quote(kArtist) +
                           " -metadata album=Album ";
  // ffmpeg stores this text as UTF-16 in version 3 tags and as UTF-8 in version 4 tags.
  MakeTone(home / "v3.mp3", 3, "-c:a libmp3lame -b:a 128k -id3v2_version 3 " + tags);
  MakeTone(home / "v4.mp3", 3, "-c:a libmp3lame -b:a 128k -id3v2_version 4 " + tags);
  ASSERT_TRUE(::Run(utf8 + "lame --quiet -b 160 --id3v2-only --id3v2-utf16 --tt " + Quote(kTitle) + " --ta " +
                    Quote(kArtist) + " --tl Album " + Quote(wav) + " " + Quote(home / "lame.mp3")));
  // A 100 KB comment ahead of the title: the comment packet runs over several pages.
  WriteFileText(home / "comments.txt", "LYRICS=" + std::string(100000, 'l') + "\nTITLE=" + kTitle +
                                           "\nARTIST=" + kArtist + "\nALBUM=Album\n");
  // An Ogg page carries at most 255 * 255 = 65025 bytes, so the 100000-byte comment cannot fit in
  // one. With -R vorbiscomment takes the file as UTF-8 whatever the locale.
  ASSERT_TRUE(::Run("oggenc -Q " + Quote(wav) + " -o " + Quote(home / "long.ogg") + " && vorbiscomment -w -R -c " +
                    Quote(home / "comments.txt") + " " + Quote(home / "long.ogg")));
  MakeTone(home / "r96.wav", 3, "-ar 96000 -c:a pcm_s16le");
  MakeTone(home / "r88.wav", 3, "-ar 88200 -ac 1 -c:a pcm_s24le");
  // Writing to standard output leaves ffmpeg unable to seek back and fill in the chunk sizes in
  // the header.
  MakeTone(home / "piped.wav", 3, "-c:a pcm_s16le -f wav - >");

  struct {
    std::string file;
    bool tagged;
  } cases[] = {{"v3.mp3", true},   {"v4.mp3", true},   {"lame.mp3", true},  {"long.ogg", true},
               {"r96.wav", false}, {"r88.wav", false}, {"piped.wav", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = home / c.file;
    // Not const, because operator[] inserts a missing name as an empty text: the text checks then
    // fail, while std::stod throws and ends the test.
    auto info = Info(path);
    EXPECT_EQ(info["valid"], "yes");
    const double seconds = std::stod(ProbeFormat(path, "duration"));
    // One percent of three seconds allows about 0.03 s either way.
    EXPECT_NEAR(std::stod(info["duration"]), seconds, seconds * 0.01);
    EXPECT_EQ(info["sample rate"], Probe(path, "sample_rate") + " Hz");
    EXPECT_EQ(info["channels"], Probe(path, "channels"));
    if (c.tagged) {
      EXPECT_EQ(info["title"], ProbeTag(path, "title"));
      // Checked against the constant too, since both readers could agree on a wrong text.
      EXPECT_EQ(info["title"], kTitle);
      EXPECT_EQ(info["artist"], kArtist);
      EXPECT_EQ(info["album"], "Album");
    }
  }
}
