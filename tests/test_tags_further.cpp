// SPDX-License-Identifier: GPL-3.0-or-later
// Further tags and the front cover, read by every reader into the one tag
// record and through the probe into the item: files made by ffmpeg, metaflac,
// opusenc and oggenc at test time, and byte-built tags where no tool writes the form.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "app/common.h"
#include "convert/Convert.h"
#include "convert/ListItem.h"
#include "tags/ByteSource.h"
#include "tags/FurtherTags.h"
#include "tags/ID3v2.h"
#include "tags/TagExtras.h"
#include "tags/WAVfile.h"
#include "tests/test_tags_fixtures.h"

namespace {
// An ID3v2.4 tag of the given frames (id, content).
std::vector<uint8_t> Id3v24(const std::vector<std::pair<std::string, std::string>>& frames) {
  TBytes body;
  const auto syncsafe = [](TBytes& b, size_t n) {
    b.U8(n >> 21 & 0x7F).U8(n >> 14 & 0x7F).U8(n >> 7 & 0x7F).U8(n & 0x7F);
  };
  for (const auto& [id, content] : frames) {
    body.Raw(id);
    syncsafe(body, content.size());
    body.U8(0).U8(0).Raw(content);
  }
  TBytes t;
  t.Raw("ID3").U8(4).U8(0).U8(0);
  syncsafe(t, body.size());
  return t.Raw(body.b).b;
}

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
// A literal with its NULs.
template <size_t N>
std::string S(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// The values of the title, artist, album, year and genre in an ASF file's
// header, in file order, each value once, ";" between: the Content
// Description's title and author, then the string attributes of the Extended
// Content Description under those names (any case) or the WM/ ones. Walked
// on the bytes, apart from our reader (ffprobe shows one value a name).
std::map<std::string, std::string> AsfTexts(const std::string& file) {
  static const std::string kContent("\x33\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
  static const std::string kExtended("\x40\xA4\xD0\xD2\x07\xE3\xD2\x11\x97\xF0\x00\xA0\xC9\x5E\xA8\x50", 16);
  const std::map<std::string, std::string> fields = {{"title", "title"},       {"author", "artist"},
                                                     {"wm/albumtitle", "album"}, {"wm/year", "year"},
                                                     {"wm/genre", "genre"}};
  const auto le = [&](size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(file.at(at + size_t(i)));
    return v;
  };
  const auto text = [&](size_t at, size_t bytes) {  // ASCII texts of UTF-16LE, up to the zero
    std::string t;
    for (size_t i = 0; i + 1 < bytes && le(at + i, 2) != 0; i += 2) t += char(le(at + i, 2));
    return t;
  };
  std::map<std::string, std::string> out;
  const auto add = [&](const std::string& name, const std::string& value) {
    std::string lower = name;
    for (char& ch : lower) ch = char(std::tolower(uint8_t(ch)));
    const auto field = fields.find(lower);
    if (field == fields.end() || value.empty()) return;
    std::string& values = out[field->second];
    if ((";" + values + ";").find(";" + value + ";") == std::string::npos) values += (values.empty() ? "" : ";") + value;
  };
  const size_t headerEnd = size_t(le(16, 8));
  for (size_t pos = 30; pos + 24 <= headerEnd; pos += size_t(le(pos + 16, 8))) {
    const std::string guid = file.substr(pos, 16);
    if (guid == kContent) {
      size_t at = pos + 34;
      const char* names[] = {"title", "author", "", "", ""};
      for (int i = 0; i < 5; ++i) {
        add(names[i], text(at, le(pos + 24 + 2 * size_t(i), 2)));
        at += le(pos + 24 + 2 * size_t(i), 2);
      }
    } else if (guid == kExtended) {
      size_t at = pos + 26;
      for (uint64_t n = le(pos + 24, 2); n > 0; --n) {
        const size_t nameBytes = le(at, 2);
        const std::string name = text(at + 2, nameBytes);
        at += 2 + nameBytes;
        const uint64_t type = le(at, 2), valueBytes = le(at + 2, 2);
        if (type == 0) add(name, text(at + 4, valueBytes));
        at += 4 + valueBytes;
      }
    }
    if (le(pos + 16, 8) < 24) break;
  }
  return out;
}

class ReadFurtherTags : public ::testing::Test {
protected:
  void SetUp() override {
    wav = home / "src.wav";
    MakeWavTone(wav, 1.0);
    cover = home / "cover-art.png";
    ASSERT_TRUE(::Run("ffmpeg -v error -y -f lavfi -i color=red:s=16x16 -frames:v 1 " + Quote(cover)));
    coverBytes = Str(ReadFileBytes(cover));
  }
  // Settings of the conversions these tests make: a fixed quality, outputs in
  // the chosen folder, no playlist.
  static void ConvertingSettings() {
    LoadSettings();
    Settings().QualityMode = 1;
    Settings().QualityLevel = 10;
    Settings().OutputMode = 0;
    Settings().MakePlaylist = 0;
  }
  TAInfo ProbeOf(const std::string& path) {
    TAInfo info;
    ProbeAudioFile(path, info);
    return info;
  }
  TTempHome home;
  std::string wav, cover, coverBytes;
};
}  // namespace

// One table: each kind written by its own tool with the same further tags and
// cover; the probe hands them on under the Vorbis names, each value its own pair.
TEST_F(ReadFurtherTags, EveryReaderHandsOnFurtherTagsAndTheCover) {
  const std::string ff = "ffmpeg -v error -y -i " + Quote(wav) + " -i " + Quote(cover) +
                         " -map 0:a -map 1:v -c:v copy -disposition:v attached_pic"
                         " -metadata title=Song -metadata artist=Band -metadata genre=Shoegaze"
                         " -metadata track=3/12 -metadata disc=1/2 -metadata album_artist=Various"
                         " -metadata composer=Writer -metadata REPLAYGAIN_TRACK_GAIN='-6.5 dB' ";
  const std::string vorbisTags =
      " -c TITLE=Song -c ARTIST=Band -c ARTIST=Guest -c GENRE=Shoegaze -c TRACKNUMBER=3 -c TRACKTOTAL=12"
      " -c DISCNUMBER=1/2 -c ALBUMARTIST=Various -c COMPOSER=Writer -c 'REPLAYGAIN_TRACK_GAIN=-6.5 dB'";
  TTagPicture front;
  front.MimeType = "image/png";
  front.Description = "Front";
  front.Data = coverBytes;
  const std::string picture = Base64(FlacPictureData(front));
  struct Case {
    const char* file;
    std::string make;
    bool guest;  // a second ARTIST value the format keeps
    bool gain = true;  // ffmpeg writes no free-form MP4 items
  } cases[] = {
      {"a.mp3", ff + "-c:a libmp3lame -id3v2_version 3 {}", false},
      {"b.m4a", ff + "-c:a aac {}", false, false},
      {"c.flac",
       "ffmpeg -v error -y -i " + Quote(wav) + " -c:a flac {} && metaflac --import-picture-from=" +
           Quote("3|image/png|Front||" + cover) + " --set-tag=TITLE=Song --set-tag=ARTIST=Band" +
           " --set-tag=ARTIST=Guest --set-tag=GENRE=Shoegaze --set-tag=TRACKNUMBER=3/12" +
           " --set-tag=DISCNUMBER=1/2 --set-tag=ALBUMARTIST=Various --set-tag=COMPOSER=Writer" +
           " '--set-tag=REPLAYGAIN_TRACK_GAIN=-6.5 dB' {}",
       true},
      {"d.opus",
       "opusenc --quiet --picture " + Quote("3|image/png|Front||" + cover) +
           " --title Song --artist Band --artist Guest --genre Shoegaze --comment TRACKNUMBER=3/12"
           " --comment DISCNUMBER=1/2 --comment ALBUMARTIST=Various --comment COMPOSER=Writer"
           " --comment 'REPLAYGAIN_TRACK_GAIN=-6.5 dB' " + Quote(wav) + " {}",
       true},
      {"e.ogg", "oggenc -Q" + vorbisTags + " -c METADATA_BLOCK_PICTURE=" + picture + " -o {} " + Quote(wav), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = home / c.file;
    ASSERT_TRUE(::Run(Replaced(c.make, "{}", Quote(path)) + " 2>/dev/null")) << c.make;
    TAInfo info = ProbeOf(path);
    EXPECT_EQ(info.Title, "Song");
    EXPECT_EQ(info.Artist, "Band");
    EXPECT_EQ(info.TrackNumber, 3);
    // A genre outside the list is carried as its text.
    EXPECT_EQ(info.GenreIndex, -1);
    EXPECT_EQ(info.Genre, "Shoegaze");
    for (auto [name, value] : {std::pair<std::string, std::string>{"TRACKTOTAL", "12"}, {"DISCNUMBER", "1"},
                               {"DISCTOTAL", "2"}, {"ALBUMARTIST", "Various"}, {"COMPOSER", "Writer"},
                               {"REPLAYGAIN_TRACK_GAIN", "-6.5 dB"}})
      EXPECT_EQ(ExtraValue(info.Extras, name), c.gain || name[0] != 'R' ? value : "") << name;
    EXPECT_EQ(ExtraValue(info.Extras, "ARTIST"), c.guest ? "Guest" : "");
    // The probe notes the cover and leaves its bytes in the file; they are
    // read again, by the same reader, when an output needs them.
    EXPECT_EQ(info.Picture.MimeType, "image/png");
    EXPECT_TRUE(info.Picture.Data.empty());
    EXPECT_EQ(info.Picture.FileBytes, int64_t(coverBytes.size()));
    EXPECT_EQ(info.Picture.File, path);
    EXPECT_EQ(PictureWithBytes(info.Picture).Data, coverBytes);
    // What ffprobe sees of the same file.
    EXPECT_EQ(ProbeTag(path, "composer").empty() ? ProbeTag(path, "COMPOSER") : ProbeTag(path, "composer"),
              "Writer");
  }
}

// ID3v2 forms no tool here writes: several values in one version 4 frame,
// TXXX names of other taggers, the MusicBrainz UFID, a back cover before the
// front one, and a picture beyond 16 MB, refused without reading it.
TEST(ReadFurtherTagsId3v2, FramesOfTheirOwnForm) {
  const std::string png = "\x89PNG\r\n\x1A\nfront";
  auto tag = Id3v24({{"TIT2", S("\x03Song")},
                     {"TPE2", S("\x03One\0Two")},
                     {"TXXX", S("\x03MusicBrainz Album Id\0abc-123")},
                     {"TXXX", S("\x03replaygain_album_peak\0" "0.98")},
                     {"UFID", S("http://musicbrainz.org\0rec-id")},
                     {"TSRC", S("\x03GBAYE0000001")},
                     {"APIC", S("\x00image/jpeg\0\x04\0\xFF\xD8\xFF" "back")},
                     {"APIC", S("\x03image/png\0\x03" "Front\0") + png}});
  TMemorySource source(tag);
  TID3v2 v2;
  ASSERT_TRUE(v2.Load(source));
  const TTagFields& t = v2.Tags();
  const TTagExtras want = {{"ALBUMARTIST", "One"},        {"ALBUMARTIST", "Two"},
                           {"MUSICBRAINZ_ALBUMID", "abc-123"}, {"REPLAYGAIN_ALBUM_PEAK", "0.98"},
                           {"MUSICBRAINZ_TRACKID", "rec-id"},  {"ISRC", "GBAYE0000001"}};
  EXPECT_EQ(t.Extras, want);
  EXPECT_EQ(t.Picture.Type, 3);
  EXPECT_EQ(t.Picture.MimeType, "image/png");
  EXPECT_EQ(t.Picture.Description, "Front");
  EXPECT_EQ(t.Picture.Data, png);
  // Noted only: the head of the frame is read, the size taken from it.
  ASSERT_TRUE(v2.Load(source, TPictureBytes::Note));
  EXPECT_EQ(v2.Tags().Picture.MimeType, "image/png");
  EXPECT_EQ(v2.Tags().Picture.Description, "Front");
  EXPECT_TRUE(v2.Tags().Picture.Data.empty());
  EXPECT_EQ(v2.Tags().Picture.FileBytes, int64_t(png.size()));

  std::string huge(size_t(kTagPictureMax) + 1, 'x');
  auto big = Id3v24({{"APIC", S("\x00image/jpeg\0\x03\0") + huge}});
  TMemorySource bigSource(big);
  ASSERT_TRUE(v2.Load(bigSource));
  EXPECT_TRUE(v2.Tags().Picture.Empty());
  EXPECT_EQ(v2.Tags().Picture.RefusedBytes, int64_t(huge.size()));
}

// Without a picture of its own, an item takes the cover beside it: the first of
// cover.jpg, cover.png, folder.jpg, front.jpg that is a regular file holding a
// picture; a pipe of that name is passed over without waiting on it.
TEST_F(ReadFurtherTags, CoverBesideTheSource) {
  const std::string folder = home / "album";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string song = folder + "/song.wav";
  MakeWavTone(song, 0.5);
  EXPECT_TRUE(ProbeOf(song).Picture.Empty());
  ASSERT_EQ(::mkfifo((folder + "/cover.jpg").c_str(), 0600), 0);
  WriteFileText(folder + "/cover.png", "no picture at all");
  WriteFileBytes(folder + "/folder.jpg", ReadFileBytes(cover));
  TAInfo info = ProbeOf(song);
  EXPECT_EQ(info.Picture.File, folder + "/folder.jpg");
  EXPECT_EQ(info.Picture.MimeType, "image/png");
  EXPECT_EQ(PictureWithBytes(info.Picture).Data, coverBytes);
  // Looked up once while the folder stays as it is; a cover put in place (or
  // taken away) is seen at the next probe.
  ASSERT_EQ(::unlink((folder + "/cover.jpg").c_str()), 0);
  WriteFileBytes(folder + "/cover.jpg", ReadFileBytes(cover));
  EXPECT_EQ(ProbeOf(song).Picture.File, folder + "/cover.jpg");
  ASSERT_EQ(::unlink((folder + "/cover.jpg").c_str()), 0);
  ASSERT_EQ(::unlink((folder + "/folder.jpg").c_str()), 0);
  EXPECT_TRUE(ProbeOf(song).Picture.Empty());
}

// The list keeps no picture bytes: a source's own cover and a cover file
// beside one are noted by the probe and read when an output is written. Each
// output holds the same picture bytes (ffprobe sees it attached; our reader
// gives its bytes).
TEST_F(ReadFurtherTags, CoversLeftInTheirFilesReachTheOutputs) {
  ConvertingSettings();
  TPlatformScope platform;
  const std::string folder = home / "beside";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  WriteFileBytes(folder + "/cover.png", ReadFileBytes(cover));
  const std::string flac = home / "own.flac", mp3 = home / "own.mp3", wav = folder + "/song.wav";
  ASSERT_TRUE(::Run("ffmpeg -v error -y -i " + Quote(this->wav) + " -c:a flac " + Quote(flac) +
                    " && metaflac --import-picture-from=" + Quote("3|image/png|Front||" + cover) + " " + Quote(flac)));
  ASSERT_TRUE(::Run("ffmpeg -v error -y -i " + Quote(this->wav) + " -i " + Quote(cover) +
                    " -map 0:a -map 1:v -c:v copy -disposition:v attached_pic -c:a libmp3lame -id3v2_version 3 " +
                    Quote(mp3)));
  MakeWavTone(wav, 0.5);
  for (const std::string& source : {flac, mp3, wav}) {
    SCOPED_TRACE(source);
    const TListItem item = ListItemFromInfo(ProbeOf(source), source);
    EXPECT_TRUE(item.Picture.Data.empty());
    EXPECT_EQ(item.Picture.FileBytes, int64_t(coverBytes.size()));
    for (int format : {1, 2, 4, 5}) {
      SCOPED_TRACE(format);
      const std::string out = home / ("out" + std::to_string(format));
      ASSERT_EQ(::mkdir(out.c_str(), 0700) == 0 || errno == EEXIST, true);
      SetShortText(Settings().OutputFolder, out);
      TConverter converter;
      ASSERT_EQ(converter.ConvertList({item}, format), TBatchResult::Completed);
      const std::string path = converter.OutputPath;
      EXPECT_NE(Capture("ffprobe -v error -show_streams " + Quote(path)).find("attached_pic=1"), std::string::npos);
      TFileSource file;
      ASSERT_TRUE(file.Open(path));
      EXPECT_EQ(ReadAudioFile(file, AudioKindOf(path)).Tags.Picture.Data, coverBytes);
      std::remove(path.c_str());
    }
  }
}

// Later values of the record's fields (a second artist or genre, as
// Vorbis comments repeat them and ID3v2.4 separates them) reach the outputs
// in each one's form: the field repeated in Vorbis comments, TPE1 joined with
// "/" in ID3v2.3, the attribute repeated in WMA (read back by our reader as
// the field and its later values). An edited field replaces all its values.
TEST_F(ReadFurtherTags, LaterValuesOfTheFieldsReachOutputs) {
  ConvertingSettings();
  TPlatformScope platform;
  const std::string flac = home / "two.flac", mp3 = home / "two.mp3";
  ASSERT_TRUE(::Run("ffmpeg -v error -y -i " + Quote(wav) + " -c:a flac " + Quote(flac) +
                    " && metaflac --set-tag=TITLE=Song --set-tag=ARTIST=Band --set-tag=ARTIST=Guest"
                    " --set-tag=GENRE=Rock --set-tag=GENRE=Jazz " + Quote(flac)));
  MakeLameMp3(mp3 + ".raw", 0.5, "--noreplaygain -t");
  std::vector<uint8_t> tagged = Id3v24({{"TIT2", S("\x03Song")}, {"TPE1", S("\x03" "Band\0Guest")},
                                        {"TCON", S("\x03Rock\0Jazz")}});
  const std::vector<uint8_t> audio = ReadFileBytes(mp3 + ".raw");
  tagged.insert(tagged.end(), audio.begin(), audio.end());
  WriteFileBytes(mp3, tagged);

  TListItem edited = ListItemFromInfo(ProbeOf(flac), flac);
  edited.SetText(&TListItem::Artist, "Edited");
  edited.SetGenre(GenreIndex("Pop"));
  const struct {
    TListItem item;
    int format;
    std::string artist, genre;  // as ffprobe shows them
  } cases[] = {
      {ListItemFromInfo(ProbeOf(flac), flac), 1, "Band/Guest", "Rock/Jazz"},
      {ListItemFromInfo(ProbeOf(flac), flac), 3, "Band;Guest", "Rock;Jazz"},
      {ListItemFromInfo(ProbeOf(flac), flac), 4, "Band;Guest", "Rock;Jazz"},
      {ListItemFromInfo(ProbeOf(flac), flac), 5, "Band;Guest", "Rock;Jazz"},
      {ListItemFromInfo(ProbeOf(flac), flac), 2, "Band;Guest", "Rock;Jazz"},
      {ListItemFromInfo(ProbeOf(mp3), mp3), 4, "Band;Guest", "Rock;Jazz"},
      {ListItemFromInfo(ProbeOf(mp3), mp3), 2, "Band;Guest", "Rock;Jazz"},
      {edited, 1, "Edited", "Pop"},
      {edited, 4, "Edited", "Pop"},
      {edited, 2, "Edited", "Pop"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item.FileName + " to " + std::to_string(c.format));
    const std::string out = home / ("later" + std::to_string(n++));
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    SetShortText(Settings().OutputFolder, out);
    TConverter converter;
    ASSERT_EQ(converter.ConvertList({c.item}, c.format), TBatchResult::Completed);
    if (c.format == 2) {
      const auto asf = AsfTexts(Str(ReadFileBytes(converter.OutputPath)));
      EXPECT_EQ(asf.count("artist") ? asf.at("artist") : "", c.artist);
      EXPECT_EQ(asf.count("genre") ? asf.at("genre") : "", c.genre);
      EXPECT_EQ(asf.count("title") ? asf.at("title") : "", "Song");
      const TAInfo back = ProbeOf(converter.OutputPath);
      const auto withLater = [&](std::string first, const char* name) {
        for (const std::string& later : TagValues(back.Extras, name)) first += ";" + later;
        return first;
      };
      EXPECT_EQ(withLater(back.Artist, "ARTIST"), c.artist);
      EXPECT_EQ(withLater(back.Genre, "GENRE"), c.genre);
      EXPECT_EQ(withLater(back.Title, "TITLE"), "Song");
      continue;
    }
    const std::string probed = Capture("ffprobe -v error -show_entries format_tags:stream_tags -of json " +
                                       Quote(converter.OutputPath));
    const auto has = [&](const std::string& key, const std::string& value) {
      return probed.find("\"" + key + "\": \"" + value + "\"") != std::string::npos ||
             probed.find("\"" + UpperAscii(key) + "\": \"" + value + "\"") != std::string::npos;
    };
    EXPECT_TRUE(has("artist", c.artist)) << probed;
    EXPECT_TRUE(has("genre", c.genre)) << probed;
    EXPECT_TRUE(has("title", "Song")) << probed;
  }
}

// 3GPP files (.3g2, as ffmpeg writes them) keep their texts in boxes of udta
// with a language code; they are the item's six texts.
TEST_F(ReadFurtherTags, ThreeGppTexts) {
  const std::string path = home / "clip.3g2";
  ASSERT_TRUE(::Run("ffmpeg -v error -y -i " + Quote(wav) + " -c:a aac -b:a 32k -ar 16000 -ac 1 -f 3g2"
                    " -metadata title='S\xc3\xbc\xc3\x9f' -metadata artist=Band -metadata album=Album"
                    " -metadata date=1999 -metadata genre=Rock -metadata comment=Note " + Quote(path)));
  const TAInfo info = ProbeOf(path);
  EXPECT_EQ(info.Title, "S\xc3\xbc\xc3\x9f");
  EXPECT_EQ(info.Artist, "Band");
  EXPECT_EQ(info.Album, "Album");
  EXPECT_EQ(info.Year, "1999");
  EXPECT_EQ(info.Comment, "Note");
  EXPECT_EQ(info.GenreIndex, GenreIndex("Rock"));
  // What ffmpeg wrote (ffprobe shows none of these boxes): a titl box, its
  // version and flags, the language code, the UTF-8 text.
  const std::string bytes = Str(ReadFileBytes(path));
  const size_t titl = bytes.find("titl");
  ASSERT_NE(titl, std::string::npos);
  EXPECT_EQ(bytes.substr(titl + 10, info.Title.size()), info.Title);
}

// WAV files as tools leave them: length from the data chunk (not a trailing
// tag chunk), more than two channels, chunks in any order, the tags of an
// "id3 " chunk. Each row failed before the reader walked the chunks.
TEST_F(ReadFurtherTags, WavChunksInAnyOrder) {
  MakeTone(home / "six.wav", 2.0, "-ac 6 -c:a pcm_s16le");
  MakeTone(home / "piped.wav", 2.0, "-c:a pcm_s16le -f wav - >");  // LIST before data, sizes unknown
  const std::vector<uint8_t> plain = [&] {
    MakeTone(home / "plain.wav", 2.0, "-c:a pcm_s16le -bitexact");
    return ReadFileBytes(home / "plain.wav");
  }();
  ASSERT_EQ(Str(std::vector<uint8_t>(plain.begin() + 36, plain.begin() + 40)), "data");
  const auto withChunk = [&](const std::string& id, const std::vector<uint8_t>& body) {
    TBytes f;  // mono 16-bit: 88200 bytes a second
    f.Raw(plain).Raw(id).U32LE(uint32_t(body.size())).Raw(body);
    if (body.size() & 1) f.U8(0);
    const uint32_t riff = uint32_t(f.size() - 8);
    for (int i = 0; i < 4; ++i) f.b[4 + i] = uint8_t(riff >> (8 * i));
    return f.b;
  };
  const std::vector<uint8_t> id3 = Id3v24({{"TIT2", S("\x03Tagged")}, {"TPE1", S("\x03Singer")}, {"TRCK", S("\x03" "4/9")}});
  WriteFileBytes(home / "tagged.wav", withChunk("id3 ", id3));
  WriteFileBytes(home / "trailing.wav", withChunk("LIST", std::vector<uint8_t>(4 * 44100 * 4, 'x')));
  // The data chunk before the fmt chunk.
  TBytes swapped;
  swapped.Raw(std::vector<uint8_t>(plain.begin(), plain.begin() + 12));
  swapped.Raw(std::vector<uint8_t>(plain.begin() + 36, plain.end()));
  swapped.Raw(std::vector<uint8_t>(plain.begin() + 12, plain.begin() + 36));
  WriteFileBytes(home / "swapped.wav", swapped.b);
  struct Case {
    const char* file;
    int channels;
    const char* title;
  } cases[] = {{"six.wav", 6, "six"},           {"piped.wav", 1, "piped"},     {"tagged.wav", 1, "Tagged"},
               {"trailing.wav", 1, "trailing"}, {"swapped.wav", 1, "swapped"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TAInfo info = ProbeOf(home / c.file);
    EXPECT_NEAR(info.Duration * 60, 2.0, 0.01);
    EXPECT_NEAR(std::stod(ProbeFormat(home / c.file, "duration")), info.Duration * 60, 0.01);
    EXPECT_EQ(info.Channels, c.channels);
    EXPECT_EQ(info.SampleRate, 44100);
    EXPECT_EQ(info.Title, c.title);
  }
  TAInfo tagged = ProbeOf(home / "tagged.wav");
  EXPECT_EQ(tagged.Artist, "Singer");
  EXPECT_EQ(tagged.TrackNumber, 4);
  EXPECT_EQ(ExtraValue(tagged.Extras, "TRACKTOTAL"), "9");
}

// A FLAC stream whose information block counts no samples (its encoder wrote to
// a pipe) is timed by its last frame; .m4b and .3g2 are read as MP4.
// AAC in MP4 and 3GPP files: the channel count is the stream's configuration,
// not the sample entry's, which FFmpeg leaves at 2 for mono; ALAC keeps the
// entry's. A configuration of 0 (the count in a program config element) leaves
// the entry's count.
TEST_F(ReadFurtherTags, AacChannelsFromTheStreamConfiguration) {
  const struct {
    const char* name;
    const char* args;
  } cases[] = {{"mono.m4a", "-ac 1 -c:a aac"},  {"mono.3g2", "-ac 1 -c:a aac"},    {"stereo.m4a", "-ac 2 -c:a aac"},
               {"stereo.3g2", "-ac 2 -c:a aac"}, {"six.m4a", "-ac 6 -c:a aac"},     {"alac1.m4a", "-ac 1 -c:a alac"},
               {"alac2.m4a", "-ac 2 -c:a alac"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = home / c.name;
    MakeTone(path, 0.3, c.args);
    EXPECT_EQ(ProbeOf(path).Channels, std::stoi(Probe(path, "channels")));
  }
  // The mono file's AudioSpecificConfig (AAC LC, 44100 Hz, one channel) with
  // its channel configuration set to 0; FFmpeg adds three bytes of extension
  // signalling behind it.
  std::string bytes = Str(ReadFileBytes(home / "mono.m4a"));
  const size_t config = bytes.find(S("\x05\x80\x80\x80\x05\x12\x08"));
  ASSERT_NE(config, std::string::npos);
  bytes[config + 6] = 0;
  WriteFileBytes(home / "pce.m4a", std::vector<uint8_t>(bytes.begin(), bytes.end()));
  EXPECT_EQ(ProbeOf(home / "pce.m4a").Channels, 2);
}

TEST_F(ReadFurtherTags, LengthsOfFlacAndMp4Kinds) {
  const std::string flac = home / "piped.flac";
  ASSERT_TRUE(::Run("ffmpeg -v error -y -f lavfi -i sine=duration=2.5 -c:a flac " + Quote(flac)));
  std::vector<uint8_t> bytes = ReadFileBytes(flac);
  ASSERT_EQ(Str(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4)), "fLaC");
  bytes[8 + 13] &= 0xF0;  // total samples: 36 bits from the low half of this byte on
  for (int i = 14; i < 18; ++i) bytes[8 + i] = 0;
  WriteFileBytes(flac, bytes);
  EXPECT_NEAR(ProbeOf(flac).Duration * 60, 2.5, 1e-6);

  for (const char* name : {"book.m4b", "phone.3g2"}) {
    const std::string path = home / name;
    ASSERT_TRUE(::Run("ffmpeg -v error -y -i " + Quote(wav) + " -c:a aac -metadata title=Chapter " + Quote(path)));
    TAInfo info = ProbeOf(path);
    // 3GPP files keep their texts in boxes of their own (ThreeGppTexts).
    EXPECT_EQ(info.Title, "Chapter") << name;
    EXPECT_GT(info.SampleRate, 0) << name;
    EXPECT_NEAR(info.Duration * 60, std::stod(ProbeFormat(path, "duration")), 0.05) << name;
  }
}
