// SPDX-License-Identifier: GPL-3.0-or-later
// Every field survives every hop: sources tagged by mutagen with every field of
// the name tables in their format's standard form are converted to every target
// and read back by mutagen (tests/tag_roundtrip.py) and by our own probe. Each
// field must stand in the target's standard form with its values, unless the
// target's format cannot hold it so (the table of kHeldOtherwise).
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "app/common.h"
#include "convert/Convert.h"
#include "tests/TestSupport.h"

namespace {

using TFields = std::map<std::string, std::vector<std::string>>;

// Every field of the tables, with texts of several scripts and an emoji, and
// fields of several values.
const TFields kFields = {
    {"TITLE", {"Title 東京 ✨"}}, {"ARTIST", {"Artist One"}}, {"ARTISTS", {"Artist One", "Artist Two"}},
    {"ALBUM", {"Album שלום"}}, {"ALBUMARTIST", {"Album Artist"}}, {"DATE", {"2003-05-12"}},
    {"ORIGINALDATE", {"1999-02-03"}}, {"ORIGINALYEAR", {"1999"}}, {"TRACKNUMBER", {"3"}}, {"TRACKTOTAL", {"12"}},
    {"DISCNUMBER", {"1"}}, {"DISCTOTAL", {"2"}}, {"DISCSUBTITLE", {"Disc Sub"}},
    {"COMPOSER", {"Composer A", "Composer B"}}, {"LYRICIST", {"Lyricist"}}, {"CONDUCTOR", {"Conductor"}},
    {"PERFORMER", {"Player (guitar)"}}, {"REMIXER", {"Remixer"}}, {"GENRE", {"Rock", "Pop"}},
    {"COMMENT", {"A COMMENT 😀"}}, {"LYRICS", {"Line one\nLine two"}}, {"ISRC", {"USABC0300001"}},
    {"BARCODE", {"0123456789012"}}, {"CATALOGNUMBER", {"CAT-1"}}, {"LABEL", {"Label"}}, {"COMPILATION", {"1"}},
    {"BPM", {"120"}}, {"ARTISTSORT", {"One, Artist"}}, {"ALBUMARTISTSORT", {"Artist, Album"}},
    {"ALBUMSORT", {"Album, The"}}, {"TITLESORT", {"Title, The"}}, {"COMPOSERSORT", {"A, Composer"}},
    {"GROUPING", {"Grouping"}}, {"SUBTITLE", {"Subtitle"}}, {"MEDIA", {"CD"}}, {"COPYRIGHT", {"2003 Label"}},
    {"ENCODEDBY", {"Encoded By"}}, {"KEY", {"Am"}}, {"MOOD", {"Happy"}}, {"LANGUAGE", {"eng"}},
    {"SCRIPT", {"Latn"}}, {"ASIN", {"B000000001"}}, {"RELEASECOUNTRY", {"GB"}}, {"RELEASETYPE", {"album"}},
    {"RELEASESTATUS", {"official"}}, {"WEBSITE", {"http://example.org/artist"}}, {"LICENSE", {"CC-BY"}},
    {"MUSICBRAINZ_TRACKID", {"0f0e1e2d-0000-0000-0000-000000000001"}},
    {"MUSICBRAINZ_RELEASETRACKID", {"0f0e1e2d-0000-0000-0000-000000000002"}},
    {"MUSICBRAINZ_ALBUMID", {"0f0e1e2d-0000-0000-0000-000000000003"}},
    {"MUSICBRAINZ_ARTISTID", {"0f0e1e2d-0000-0000-0000-000000000004"}},
    {"MUSICBRAINZ_ALBUMARTISTID", {"0f0e1e2d-0000-0000-0000-000000000005"}},
    {"MUSICBRAINZ_RELEASEGROUPID", {"0f0e1e2d-0000-0000-0000-000000000006"}},
    {"MUSICBRAINZ_WORKID", {"0f0e1e2d-0000-0000-0000-000000000007"}},
    {"MUSICBRAINZ_DISCID", {"abcdefghijklmnopqrstuvwxyz0-"}},
    {"ACOUSTID_ID", {"0f0e1e2d-0000-0000-0000-000000000008"}},
    {"REPLAYGAIN_TRACK_GAIN", {"-7.50 dB"}}, {"REPLAYGAIN_TRACK_PEAK", {"0.950000"}},
    {"REPLAYGAIN_ALBUM_GAIN", {"-7.00 dB"}}, {"REPLAYGAIN_ALBUM_PEAK", {"0.990000"}},
};

// The sources, tagged by mutagen in the given form: lossless ones made by
// ffmpeg, lossy ones the kept files of tests/data/lossy.
struct TSource {
  const char* Name;
  const char* Codec;  // ffmpeg arguments of a lossless source, or the kept lossy file
  const char* Kind;   // tests/tag_roundtrip.py's
};
const TSource kSources[] = {
    {"flac.flac", "-c:a flac", "vorbis"},     {"opus.opus", "s48.opus", "vorbis"},
    {"ogg.ogg", "s44.ogg", "vorbis"},         {"v24.mp3", "s44.mp3", "id3v24"},
    {"v23.mp3", "s44.mp3", "id3v23"},         {"wma.wma", "s44.wma", "asf"},
    {"alac.m4a", "-c:a alac", "mp4"},         {"wav.wav", "-c:a pcm_s16le", "id3v23"},
};

// What a source's format itself cannot hold in standard form: ASF has no
// track total.
bool SourceHolds(const std::string& kind, const std::string& field) {
  return !(kind == "asf" && field == "TRACKTOTAL");
}

// The fields a source holds: ID3v2.3 joins several values of a field into one
// text with "/", the tagger's rule, and that text is what travels on.
TFields SourceFields(const std::string& kind) {
  TFields fields;
  for (const auto& [field, values] : kFields) {
    if (!SourceHolds(kind, field)) continue;
    std::string joined;
    for (const std::string& v : values) joined += (joined.empty() ? "" : "/") + v;
    fields[field] = kind == "id3v23" ? std::vector<std::string>{joined} : values;
  }
  return fields;
}

// Fields a target holds in another form than the standard one, by target code:
// ID3v2.3 keeps the original year only (TORY); ASF has no name for a track total
// (it goes as TotalTracks).
const std::multimap<int, std::string> kHeldOtherwise = {
    {0, "ORIGINALDATE"}, {1, "ORIGINALDATE"}, {2, "TRACKTOTAL"}};

bool HeldOtherwise(int target, const std::string& field) {
  const auto range = kHeldOtherwise.equal_range(target);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == field) return true;
  return false;
}

struct TRead {
  TFields Fields;
  std::set<std::string> Other;
  std::vector<std::string> Pictures;  // "type mime description bytes"
};

// Beside this file (the test data folder's parent).
std::string Script() {
  const std::string data = WAVEMILL_TEST_DATA;
  return data.substr(0, data.rfind('/')) + "/tag_roundtrip.py";
}

TRead MutagenRead(const std::string& path) {
  const std::string json = Capture("/usr/bin/python3 " + Quote(Script()) + " read " + Quote(path));
  const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
  TRead read;
  const QJsonObject fields = root["fields"].toObject();
  for (auto it = fields.begin(); it != fields.end(); ++it)
    for (const auto& v : it.value().toArray()) read.Fields[it.key().toStdString()].push_back(v.toString().toStdString());
  for (const auto& v : root["other"].toArray()) read.Other.insert(v.toString().toStdString());
  for (const auto& v : root["pictures"].toArray()) {
    const QJsonArray p = v.toArray();
    read.Pictures.push_back(std::to_string(p[0].toInt()) + " " + p[1].toString().toStdString() + " " +
                            p[2].toString().toStdString() + " " + std::to_string(p[3].toInt()));
  }
  return read;
}

enum class THeld { Standard, Other, Lost };

// ID3v2.3 outputs (MP3, and WAV's id3 chunk) join the values of a field with "/".
THeld Classify(const TRead& read, const std::string& field, const std::vector<std::string>& values, bool joined) {
  std::vector<std::string> want = values;
  if (joined && values.size() > 1) {
    std::string all;
    for (const std::string& v : values) all += (all.empty() ? "" : "/") + v;
    want = {all};
  }
  const auto found = read.Fields.find(field);
  if (found != read.Fields.end() && found->second == want) return THeld::Standard;
  for (const std::string& v : values) {
    if (read.Other.count(v)) return THeld::Other;
    // Under another name, or cut (the year of a date), or joined.
    for (const auto& [name, vs] : read.Fields)
      for (const std::string& w : vs)
        if (name != field ? w == v : w.find(v) != std::string::npos || v.compare(0, w.size(), w) == 0)
          return THeld::Other;
  }
  return THeld::Lost;
}

class TagRoundTrip : public ::testing::Test {
protected:
  void SetUp() override {
    LoadSettings();
    Settings().QualityMode = 1;
    Settings().QualityLevel = 10;
    Settings().OutputMode = 0;
    Settings().MakePlaylist = 0;
    ::Run("mkdir -p " + Quote(home / "src"));
    FieldsFile = home / "fields.json";
    QJsonObject all;
    for (const auto& [name, values] : kFields) {
      QJsonArray array;
      for (const std::string& v : values) array.append(QString::fromStdString(v));
      all[QString::fromStdString(name)] = array;
    }
    WriteFileText(FieldsFile, QJsonDocument(all).toJson().toStdString());
  }
  // `pictures`: "TYPE|MIME|DESCRIPTION|FILE" each.
  std::string MakeSource(const TSource& source, const std::string& pictures = "") {
    const std::string path = home / ("src/" + std::string(source.Name));
    if (source.Codec[0] == '-') MakeTone(path, 0.5, std::string("-ac 2 ") + source.Codec);
    else LossySource(source.Codec, path);
    if (!::Run("/usr/bin/python3 " + Quote(Script()) + " write " + source.Kind + " " + Quote(path) + " " +
               Quote(FieldsFile) + " " + pictures))
      ADD_FAILURE() << "mutagen could not tag " << path;
    return path;
  }
  // Converts `path` to `target`; the output's path.
  std::string Convert(const std::string& path, int target, const std::string& folder) {
    TAInfo info;
    EXPECT_TRUE(ProbeAudioFile(path, info));
    ::Run("mkdir -p " + Quote(folder));
    SetShortText(Settings().OutputFolder, folder);
    TConverter converter;
    EXPECT_EQ(converter.ConvertList({ListItemFromInfo(info, path)}, target), TBatchResult::Completed);
    return converter.OutputPath;
  }
  TTempHome home;
  TPlatformScope platform;
  std::string FieldsFile;
};

// Our probe's view of a file as fields: the record's texts and its further tags.
TFields ProbedFields(const std::string& path) {
  TAInfo info;
  ProbeAudioFile(path, info);
  TFields f;
  const std::pair<const char*, const std::string*> own[] = {
      {"TITLE", &info.Title}, {"ARTIST", &info.Artist}, {"ALBUM", &info.Album},
      {"DATE", &info.Year},   {"COMMENT", &info.Comment}, {"GENRE", &info.Genre}};
  for (const auto& [name, value] : own)
    if (!value->empty()) f[name].push_back(*value);
  if (info.TrackNumber) f["TRACKNUMBER"].push_back(std::to_string(info.TrackNumber));
  for (const auto& [name, value] : info.Extras) f[name].push_back(value);
  return f;
}

}  // namespace

TEST_F(TagRoundTrip, EveryFieldFromEverySourceToEveryTarget) {
  for (const TSource& source : kSources) {
    const std::string path = MakeSource(source);
    const TFields fields = SourceFields(source.Kind);
    // Our own reader takes every field of the source as it is.
    const TFields probed = ProbedFields(path);
    std::string misread;
    for (const auto& [field, values] : fields) {
      const auto it = probed.find(field);
      if (it == probed.end() || it->second != values)
        misread += " " + field + (it == probed.end() ? "" : "=" + it->second[0]);
    }
    EXPECT_EQ(misread, "") << source.Name;
    for (int target = 0; target < kTargetCount; ++target) {
      SCOPED_TRACE(std::string(source.Name) + " -> " + kTargetFormats[target].Word);
      const std::string out = Convert(path, target, home / ("out/" + std::string(source.Name) + std::to_string(target)));
      const TRead read = MutagenRead(out);
      const bool joined = target == 0 || target == 1;
      int counts[3] = {};
      std::string differ;
      for (const auto& [field, values] : fields) {
        const THeld held = Classify(read, field, values, joined);
        ++counts[int(held)];
        const THeld want = HeldOtherwise(target, field) ? THeld::Other : THeld::Standard;
        if (held != want) differ += " " + field + (held == THeld::Lost ? "(lost)" : "(other)");
      }
      EXPECT_EQ(differ, "");
      std::printf("tag round trip %-10s -> %-4s standard %2d, other form %2d, lost %2d\n", source.Name,
                  kTargetFormats[target].Word, counts[0], counts[1], counts[2]);
      // Our own reader takes back what we wrote as the same fields.
      const TFields back = ProbedFields(out);
      std::string notBack;
      for (const auto& [field, values] : fields) {
        if (HeldOtherwise(target, field)) continue;
        const auto it = back.find(field);
        if (it == back.end() || (it->second != values && !joined)) notBack += " " + field;
      }
      EXPECT_EQ(notBack, "");
    }
  }
}

// Two hops: what each format on the way holds arrives whole. ID3v2.3 on the way
// leaves a field's several values as one text joined with "/".
TEST_F(TagRoundTrip, TwoHopsLoseNothingEachFormatHolds) {
  const struct {
    TSource Source;
    int First, Second;
  } hops[] = {
      {kSources[0], 1, 4},  // FLAC -> MP3 -> FLAC
      {kSources[1], 2, 3},  // Opus -> WMA -> OGG
      {kSources[3], 4, 1},  // MP3 (ID3v2.4) -> FLAC -> MP3
      {kSources[6], 5, 1},  // ALAC -> Opus -> MP3
  };
  for (const auto& hop : hops) {
    SCOPED_TRACE(std::string(hop.Source.Name) + " -> " + kTargetFormats[hop.First].Word + " -> " +
                 kTargetFormats[hop.Second].Word);
    const std::string path = MakeSource(hop.Source);
    const std::string middle = Convert(path, hop.First, home / ("hop/" + std::string(hop.Source.Name) + "1"));
    const std::string last = Convert(middle, hop.Second, home / ("hop/" + std::string(hop.Source.Name) + "2"));
    const TRead read = MutagenRead(last);
    const bool joinedOnTheWay = hop.First <= 1;
    std::string differ;
    for (const auto& [field, values] : SourceFields(hop.Source.Kind)) {
      // ID3v2.3 on the way cuts what it holds otherwise; ASF's track total comes back.
      const bool other = HeldOtherwise(hop.Second, field) ||
                         (joinedOnTheWay && (HeldOtherwise(hop.First, field) || values.size() > 1));
      const THeld held = Classify(read, field, values, hop.Second <= 1);
      if (held != (other ? THeld::Other : THeld::Standard))
        differ += " " + field + (held == THeld::Lost ? "(lost)" : held == THeld::Other ? "(other)" : "(standard)");
    }
    EXPECT_EQ(differ, "");
  }
}

// A WAV file's LIST/INFO texts (as ffmpeg writes them) are its tags; WAV outputs
// carry them in LIST/INFO for ffprobe and in an id3 chunk for mutagen, after the
// 44-byte header and the data.
TEST_F(TagRoundTrip, WavInfoIsReadAndWritten) {
  const std::string path = home / "src/info.wav";
  MakeTone(path, 0.5, "-ac 2 -c:a pcm_s16le -metadata title=Titel -metadata artist=Künstler "
                      "-metadata album=Album -metadata date=2003-05-12 -metadata genre=Jazz "
                      "-metadata comment=Note -metadata track=7 -metadata copyright=C -metadata encoded_by=E");
  TAInfo info;
  ASSERT_TRUE(ProbeAudioFile(path, info));
  EXPECT_EQ(info.Title, "Titel");
  EXPECT_EQ(info.Artist, "Künstler");
  EXPECT_EQ(info.Album, "Album");
  EXPECT_EQ(info.Year, "2003-05-12");
  EXPECT_EQ(info.Genre, "Jazz");
  EXPECT_EQ(info.Comment, "Note");
  EXPECT_EQ(info.TrackNumber, 7);
  EXPECT_EQ(ProbedFields(path)["COPYRIGHT"], std::vector<std::string>{"C"});
  EXPECT_EQ(ListItemFromInfo(info, path).Column(6), "2003");

  const std::string out = Convert(path, 0, home / "wavout");
  const std::vector<uint8_t> wav = ReadFileBytes(out);
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  const std::string probed = Capture("ffprobe -v error -show_entries format_tags -of default=nw=1 " + Quote(out));
  for (const char* tag : {"TAG:title=Titel", "TAG:artist=Künstler", "TAG:album=Album", "TAG:date=2003-05-12",
                          "TAG:genre=Jazz", "TAG:comment=Note", "TAG:track=7", "TAG:copyright=C"})
    EXPECT_NE(probed.find(tag), std::string::npos) << tag << "\n" << probed;
  const TRead read = MutagenRead(out);
  EXPECT_EQ(read.Fields.count("TITLE") ? read.Fields.at("TITLE")[0] : "", "Titel");
  EXPECT_EQ(read.Fields.count("DATE") ? read.Fields.at("DATE")[0] : "", "2003-05-12");
  // The decoded audio is the source's, whole.
  EXPECT_TRUE(FfmpegDecode(out, "s16le") == FfmpegDecode(path, "s16le"));
}

// Every picture of a source (front and back cover, a booklet page) reaches every
// target with its type, MIME type and description, the front cover first; a
// record keeps at most 32 pictures and says how many it refused.
TEST_F(TagRoundTrip, EveryPictureToEveryTarget) {
  ASSERT_TRUE(::Run("cd " + Quote(home.Path()) + " && ffmpeg -v error -f lavfi -i color=red:s=16x16 -frames:v 1 "
                    "front.png && ffmpeg -v error -f lavfi -i color=blue:s=24x24 -frames:v 1 back.jpg"));
  const std::string front = home / "front.png", back = home / "back.jpg";
  const std::string pictures = Quote("4|image/jpeg|Back|" + back) + " " + Quote("3|image/png|Front|" + front) + " " +
                               Quote("5|image/png|Page 1|" + front);
  for (const TSource& source : {kSources[0], kSources[3], kSources[5]}) {
    const std::string path = MakeSource(source, pictures);
    const TRead sourceRead = MutagenRead(path);
    ASSERT_EQ(sourceRead.Pictures.size(), 3u) << path;
    // mutagen lists ID3v2 pictures by their descriptions, not in file order.
    const auto sorted = [](std::vector<std::string> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    for (int target = 0; target < kTargetCount; ++target) {
      SCOPED_TRACE(std::string(source.Name) + " -> " + kTargetFormats[target].Word);
      const std::string out = Convert(path, target, home / ("pic/" + std::string(source.Name) + std::to_string(target)));
      EXPECT_EQ(sorted(MutagenRead(out).Pictures), sorted(sourceRead.Pictures));
      TAInfo info;
      ProbeAudioFile(out, info);
      EXPECT_EQ(info.Picture.Type, 3);
      EXPECT_EQ(info.Picture.Description, "Front");
      ASSERT_EQ(info.MorePictures.size(), 2u);
      EXPECT_EQ(std::set<int>({info.MorePictures[0].Type, info.MorePictures[1].Type}), std::set<int>({4, 5}));
    }
  }

  // 33 pictures: the first 32 are kept, one is refused and counted.
  std::string many;
  for (int i = 0; i < 33; ++i) many += " " + Quote("5|image/png|Page " + std::to_string(i) + "|" + front);
  const std::string path = MakeSource(kSources[0], many);
  TAudioFile read;
  TAInfo info;
  ProbeAudioFile(path, info, read);
  EXPECT_EQ(info.MorePictures.size() + 1, kTagPicturesMax);
  EXPECT_EQ(read.Tags.PicturesRefused, 1);
}
