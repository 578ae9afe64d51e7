// SPDX-License-Identifier: GPL-3.0-or-later
// The track number, further tags, a genre outside the table and the cover of a
// list item reach every output that holds them, in its own standard form, as
// ffprobe reads them; repeated values survive.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <map>

#include "app/common.h"
#include "convert/Convert.h"
#include "tags/ID3v2Writer.h"
#include "tests/TestSupport.h"

namespace {

// ffprobe's view of a file: the tags of the container and of the audio stream
// (names in lower case; Ogg keeps them on the stream), and the attached picture.
struct TProbed {
  std::map<std::string, std::string> Tags;
  bool HasPicture = false;
  std::string PictureCodec, PictureTitle, PictureComment;
  std::string Json;
};

TProbed ProbeAll(const std::string& path) {
  TProbed p;
  p.Json = Capture("ffprobe -v error -show_format -show_streams -of json " + Quote(path));
  const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(p.Json)).object();
  auto take = [&](const QJsonObject& tags) {
    for (auto it = tags.begin(); it != tags.end(); ++it)
      p.Tags.emplace(it.key().toLower().toStdString(), it.value().toString().toStdString());
  };
  take(root["format"].toObject()["tags"].toObject());
  for (const auto& s : root["streams"].toArray()) {
    const QJsonObject stream = s.toObject();
    if (stream["codec_type"].toString() == "audio") take(stream["tags"].toObject());
    if (stream["disposition"].toObject()["attached_pic"].toInt() == 1) {
      p.HasPicture = true;
      p.PictureCodec = stream["codec_name"].toString().toStdString();
      p.PictureTitle = stream["tags"].toObject()["title"].toString().toStdString();
      p.PictureComment = stream["tags"].toObject()["comment"].toString().toStdString();
    }
  }
  return p;
}

class FurtherTags : public ::testing::Test {
protected:
  void SetUp() override {
    LoadSettings();
    Settings().QualityMode = 1;
    Settings().QualityLevel = 10;
    Settings().OutputMode = 0;
    Settings().MakePlaylist = 0;
    ::Run("mkdir -p " + Quote(home / "src"));
  }
  void UseOutputFolder(const std::string& folder) {
    ::Run("mkdir -p " + Quote(folder));
    SetShortText(Settings().OutputFolder, folder);
  }
  TTempHome home;
  TPlatformScope platform;
};

}  // namespace

// One item with every kind of further tag, a genre outside the table and a PNG
// cover, converted to each target that holds them. The title the user edited
// wins over a later TITLE the source held among its further tags; the source's
// ENCODER is not carried.
TEST_F(FurtherTags, ReachEveryOutputInItsOwnForm) {
  MakeTone(home / "src/song.wav", 1, "-ac 2 -c:a pcm_s16le");
  ASSERT_TRUE(::Run("ffmpeg -v error -f lavfi -i color=red:s=16x16 -frames:v 1 " + Quote(home / "src/cover.png")));
  const std::vector<uint8_t> png = ReadFileBytes(home / "src/cover.png");
  TListItem item = TestItem("Source title", home / "src/song.wav", -1);
  item.Genre = "Shoegaze";
  item.TrackNumber = 3;
  item.Extras = {{"TRACKTOTAL", "12"},
                 {"DISCNUMBER", "1"},
                 {"DISCTOTAL", "2"},
                 {"ALBUMARTIST", "Various"},
                 {"COMPOSER", "Anna"},
                 {"COMPOSER", "Bert"},
                 {"ISRC", "USABC0300001"},
                 {"REPLAYGAIN_TRACK_GAIN", "-6.50 dB"},
                 {"MUSICBRAINZ_TRACKID", "0f0e1e2d-aaaa-bbbb-cccc-000000000001"},
                 {"MUSICBRAINZ_ALBUMID", "0f0e1e2d-aaaa-bbbb-cccc-000000000002"},
                 {"TITLE", "not this"},
                 {"ENCODER", "Other Encoder 1.0"}};
  item.SetText(&TListItem::Title, "Song");
  item.Picture.MimeType = "image/png";
  item.Picture.Data.assign(png.begin(), png.end());
  item.Picture.Description = "Front";

  // Vorbis comments as ffprobe names them (it calls a few by its own names).
  const std::map<std::string, std::string> vorbis = {
      {"title", "Song"},       {"genre", "Shoegaze"},         {"track", "3"},
      {"tracktotal", "12"},    {"disc", "1"},                 {"disctotal", "2"},
      {"album_artist", "Various"}, {"composer", "Anna;Bert"}, {"isrc", "USABC0300001"},
      {"replaygain_track_gain", "-6.50 dB"},
      {"musicbrainz_trackid", "0f0e1e2d-aaaa-bbbb-cccc-000000000001"},
      {"musicbrainz_albumid", "0f0e1e2d-aaaa-bbbb-cccc-000000000002"}};
  const struct {
    int Format;
    std::map<std::string, std::string> Tags;
  } outputs[] = {
      {1,
       {{"title", "Song"}, {"genre", "Shoegaze"}, {"track", "3/12"}, {"disc", "1/2"}, {"album_artist", "Various"},
        {"composer", "Anna/Bert"}, {"tsrc", "USABC0300001"}, {"replaygain_track_gain", "-6.50 dB"},
        {"musicbrainz album id", "0f0e1e2d-aaaa-bbbb-cccc-000000000002"}}},
      {2,
       {{"title", "Song"}, {"genre", "Shoegaze"}, {"track", "3"}, {"disc", "1/2"}, {"album_artist", "Various"},
        {"wm/isrc", "USABC0300001"}, {"totaltracks", "12"},
        {"replaygain_track_gain", "-6.50 dB"}, {"musicbrainz/track id", "0f0e1e2d-aaaa-bbbb-cccc-000000000001"},
        {"musicbrainz/album id", "0f0e1e2d-aaaa-bbbb-cccc-000000000002"}}},
      {3, vorbis},
      {4, vorbis},
      {5, vorbis},
  };
  for (const auto& output : outputs) {
    SCOPED_TRACE(output.Format);
    UseOutputFolder(home / ("out" + std::to_string(output.Format)));
    TConverter converter;
    ASSERT_EQ(converter.ConvertList({item}, output.Format), TBatchResult::Completed);
    const std::string path = converter.OutputPath;
    const TProbed probed = ProbeAll(path);
    SCOPED_TRACE(probed.Json);
    for (const auto& [name, value] : output.Tags) EXPECT_EQ(probed.Tags.count(name) ? probed.Tags.at(name) : "-", value) << name;
    EXPECT_TRUE(probed.HasPicture);
    EXPECT_EQ(probed.PictureCodec, "png");
    EXPECT_EQ(probed.PictureTitle, "Front");
    EXPECT_EQ(probed.PictureComment, "Cover (front)");
    // The source's encoder is not the output's.
    EXPECT_EQ(probed.Json.find("Other Encoder"), std::string::npos);
    // Our own probe reads the file with its cover and further tags.
    TAInfo info;
    EXPECT_TRUE(ProbeAudioFile(path, info));
    EXPECT_EQ(info.Title, "Song");
    EXPECT_GT(info.Duration, 0.01f);
    // The audio is whole behind the tags.
    EXPECT_TRUE(Capture("ffmpeg -v error -i " + Quote(path) + " -map 0:a -f null - 2>&1").empty());
    if (output.Format == 2) {
      // ffprobe shows one value a name: both composers are attributes of their own.
      std::string utf16;
      for (char c : std::string("WM/Composer")) utf16 += std::string(1, c) + '\0';
      const std::vector<uint8_t> bytes = ReadFileBytes(path);
      const std::string file(bytes.begin(), bytes.end());
      const size_t first = file.find(utf16);
      ASSERT_NE(first, std::string::npos);
      EXPECT_NE(file.find(utf16, first + 1), std::string::npos);
      EXPECT_EQ(probed.Tags.at("composer"), "Bert");
    }
    if (output.Format == 1) {
      // MusicBrainz's track id is the file's unique identifier of MusicBrainz.
      const std::vector<uint8_t> bytes = ReadFileBytes(path);
      const std::string ufid = std::string("UFID") + '\0' + '\0' + '\0' + char(23 + 36) + '\0' + '\0' +
                               "http://musicbrainz.org" + '\0' + "0f0e1e2d-aaaa-bbbb-cccc-000000000001";
      EXPECT_NE(std::search(bytes.begin(), bytes.end(), ufid.begin(), ufid.end()), bytes.end());
    }
  }

  // A genre chosen in the tag panel replaces the text.
  item.SetGenre(17);
  UseOutputFolder(home / "chosen");
  TConverter converter;
  ASSERT_EQ(converter.ConvertList({item}, 1), TBatchResult::Completed);
  EXPECT_EQ(ProbeAll(converter.OutputPath).Tags["genre"], "Rock");
}

// ID3v2.3 keeps one frame a field: a repeated album artist, or a repeated
// field of a TXXX, is one frame of the values joined with "/", never a second
// frame of the id or description; a total without its number is a TXXX. A
// cover above 16 MB is not written.
TEST(ID3v2Writer, RepeatedValuesAndBounds) {
  TTagFields texts;
  texts.Title = "T";
  texts.Extras = {{"ALBUMARTIST", "One"}, {"albumartist", "Two"}, {"DISCTOTAL", "4"}, {"ISRC", ""},
                  {"BARCODE", "1"},       {"BARCODE", "2"}};
  auto bytes = BuildID3v2Tag(texts);
  const std::string tag(bytes.begin(), bytes.end());
  EXPECT_NE(tag.find(std::string("TPE2") + '\0' + '\0' + '\0' + '\x08' + '\0' + '\0' + '\0' + "One/Two"), std::string::npos);
  EXPECT_EQ(tag.find("ALBUMARTIST"), std::string::npos);
  EXPECT_NE(tag.find(std::string("TXXX") + '\0' + '\0' + '\0' + '\x0C' + '\0' + '\0' + '\0' + "BARCODE" + '\0' + "1/2"),
            std::string::npos);
  EXPECT_EQ(tag.find("BARCODE", tag.find("BARCODE") + 1), std::string::npos);
  EXPECT_NE(tag.find(std::string("DISCTOTAL") + '\0' + "4"), std::string::npos);
  EXPECT_EQ(tag.find("TPOS"), std::string::npos);
  EXPECT_EQ(tag.find("TSRC"), std::string::npos);

  texts.Picture.MimeType = "image/jpeg";
  texts.Picture.Data.assign(16u << 20, '\xAA');
  auto withPicture = BuildID3v2Tag(texts);
  EXPECT_GT(withPicture.size(), 16u << 20);
  texts.Picture.Data += '\xAA';
  EXPECT_EQ(BuildID3v2Tag(texts), bytes);
}

// A cover of 16 MB, the most any output writes, does not fit a FLAC metadata
// block (2^24 - 1 bytes with its header fields): the FLAC output is made without
// it and the completion message says so; an MP3 output holds it.
TEST_F(FurtherTags, CoverTooLargeForFlacIsLeftOutAndSaid) {
  MakeTone(home / "src/song.wav", 0.5, "-ac 2 -c:a pcm_s16le");
  TListItem item = TestItem("Song", home / "src/song.wav");
  // A real JPEG, its file filled up behind its end marker.
  ASSERT_TRUE(::Run("ffmpeg -v error -f lavfi -i color=blue:s=16x16 -frames:v 1 " + Quote(home / "src/cover.jpg")));
  const std::vector<uint8_t> jpeg = ReadFileBytes(home / "src/cover.jpg");
  item.Picture.MimeType = "image/jpeg";
  item.Picture.Data.assign(jpeg.begin(), jpeg.end());
  item.Picture.Data.resize(16u << 20, '\0');
  for (int format : {4, 1}) {
    SCOPED_TRACE(format);
    UseOutputFolder(home / ("big" + std::to_string(format)));
    platform.Recorder.Messages.clear();
    TConverter converter;
    ASSERT_EQ(converter.ConvertList({item}, format), TBatchResult::Completed);
    ASSERT_EQ(platform.Recorder.Messages.size(), 1u);
    const bool said = platform.Recorder.Messages[0].find("without the cover") != std::string::npos;
    EXPECT_EQ(said, format == 4) << platform.Recorder.Messages[0];
    EXPECT_EQ(Capture("ffmpeg -v error -i " + Quote(converter.OutputPath) + " -map 0:a -f null - 2>&1"), "");
    EXPECT_EQ(FileSize(converter.OutputPath) > int64_t(16u << 20), format == 1);
  }
}
