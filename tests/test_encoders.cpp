// SPDX-License-Identifier: GPL-3.0-or-later
// The MP3, Ogg Vorbis and WMA outputs, end to end through the batch driver, with
// every output checked by ffmpeg/ffprobe; and the encoder layers underneath.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>

#include "app/common.h"
#include "audio/BASSWMA.h"
#include "convert/Convert.h"
#include "convert/LameCoder.h"
#include "convert/Lame_dll.h"
#include "convert/VorbisDll.h"
#include "tags/ID3v1.h"
#include "tags/WMAfile.h"
#include "tests/TestSupport.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// The bit rate the container states, read in-process with libavformat (what
// ffprobe prints, without a process per file).
int64_t StatedBitRate(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return -1;
  int64_t rate = -1;
  if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams == 1) rate = fmt->streams[0]->codecpar->bit_rate;
  avformat_close_input(&fmt);
  return rate;
}

// Decoded bytes through the audio layer, -1 when it cannot open the file.
int64_t LayerDecodedBytes(const std::string& path) {
  HSTREAM h = BASS_StreamCreateFile(false, path.c_str(), 0, 0, BASS_STREAM_DECODE);
  if (!h) return -1;
  std::vector<uint8_t> buf(65536);
  int64_t total = 0;
  for (int32_t n; (n = BASS_ChannelGetData(h, buf.data(), uint32_t(buf.size()))) > 0;) total += n;
  BASS_StreamFree(h);
  return total;
}

// Sample frames per channel that ffmpeg decodes from a file, and whether it decoded
// without a single complaint.
struct TDecoded {
  int64_t Frames = 0;
  bool Clean = false;
};
TDecoded DecodeFrames(const std::string& path, int channels) {
  TDecoded d;
  std::string errors = Capture("ffmpeg -v error -i " + Quote(path) + " -f null - 2>&1");
  d.Clean = errors.empty() && FileSize(path) > 0;
  d.Frames = int64_t(FfmpegDecode(path, "s16le").size()) / (2 * channels);
  return d;
}

// A tag as ffprobe reads it, from the container or from the audio stream (Ogg).
std::string ProbeTag(const std::string& path, const std::string& name) {
  std::string out = Capture("ffprobe -v error -show_entries format_tags=" + name + ":stream_tags=" + name +
                            " -of default=nw=1:nk=1 " + Quote(path));
  size_t nl = out.find('\n');
  return nl == std::string::npos ? out : out.substr(0, nl);
}

// Calls `action` at the n-th processing of window messages: the abort button's moment.
class TAtMessage : public TRecordingPlatform {
public:
  void ProcessMessages() override {
    if (++Processed == At && Action) Action();
  }
  int At = 0;
  std::function<void()> Action;
};

class TPlatformGuard {
public:
  explicit TPlatformGuard(TPlatform* p) { SetPlatform(p); }
  ~TPlatformGuard() { SetPlatform(nullptr); }
};

struct TTarget {
  const char* Name;  // job list format name
  int Format;        // target format number
  const char* Ext;
};
const TTarget kTargets[] = {{"MP3", 1, ".mp3"}, {"OGG", 3, ".ogg"}, {"WMA", 2, ".wma"}};

// Encoder delay and padding bounds, in sample frames at 44.1 kHz: LAME adds its
// 1105-frame delay and pads to a 1152-frame frame (no LAME tag to trim them);
// Vorbis is exact; wmav2 pads to a 2048-frame frame and adds one frame of overlap.
int64_t ExtraFramesAllowed(int format) { return format == 1 ? 1105 + 2 * 1152 : format == 2 ? 2 * 2048 : 0; }
// ffmpeg's Vorbis decoder drops a leading short block (256 frames) that libvorbis
// (oggdec) plays; streams at low bit rates start with one.
constexpr int64_t kShortBlock = 256;

class EncoderOutputs : public ::testing::Test {
protected:
  void SetUp() override {
    LoadSettings();
    TSettings& s = Settings();
    s.QualityMode = 1;
    s.QualityLevel = 10;  // 112 kbit/s
    s.OutputMode = 0;
    s.MakePlaylist = 0;
    ::Run("mkdir -p " + Quote(home / "src"));
  }

  void UseOutputFolder(const std::string& folder) {
    ::Run("mkdir -p " + Quote(folder));
    SetShortText(Settings().OutputFolder, folder);
  }

  // A tone with tags in each source format: the lossy ones kept (1.25 s), their
  // packets copied with the tags.
  std::vector<std::string> MakeTaggedSources() {
    const std::string tags =
        " -metadata title='Src Title' -metadata artist='Src Artist' -metadata album='Src Album'"
        " -metadata comment='Src Comment' -metadata genre=Rock -metadata date=1999";
    std::vector<std::string> paths = {home / "src/wav.wav", home / "src/mp3.mp3", home / "src/ogg.ogg",
                                      home / "src/wma.wma"};
    MakeTone(paths[0], 3, "-ac 2 -c:a pcm_s16le");
    LossySource("s44.mp3", paths[1], "-id3v2_version 3" + tags);
    LossySource("s44.ogg", paths[2], tags);
    LossySource("s44.wma", paths[3], tags);
    return paths;
  }

  TBatchResult RunJobList(const std::string& format, const std::vector<std::string>& paths) {
    std::string text = "DestFormat=" + format + "\r\n";
    for (const std::string& p : paths) text += p + "\r\n";
    WriteFileText(JobListFileName(), text);
    TConverter converter;
    return converter.ConvertJobFile();
  }

  TTempHome home;
  TRecordingPlatform recorder;
  TPlatformGuard platform{&recorder};
};

TEST_F(EncoderOutputs, JobListOfEveryFormatToEachTarget) {
  std::vector<std::string> sources = MakeTaggedSources();
  std::vector<int64_t> sourceFrames;
  std::vector<TAInfo> sourceInfo(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    sourceFrames.push_back(DecodeFrames(sources[i], 2).Frames);
    ProbeAudioFile(sources[i], sourceInfo[i]);
  }
  ASSERT_EQ(sourceInfo[1].Title, "Src Title");  // the probe reads the tagged sources
  ASSERT_EQ(sourceInfo[3].Artist, "Src Artist");
  for (const TTarget& t : kTargets) {
    SCOPED_TRACE(t.Name);
    const std::string out = home / ("out-" + std::string(t.Name));
    UseOutputFolder(out);
    recorder.Messages.clear();
    ASSERT_EQ(RunJobList(t.Name, sources), TBatchResult::Completed);
    ASSERT_EQ(recorder.Messages.size(), 1u);
    EXPECT_EQ(recorder.Messages[0], "Conversion Completed.");
    for (size_t i = 0; i < sources.size(); ++i) {
      const std::string path = out + "/" + ChangeFileExt(FileNamePart(sources[i]), t.Ext);
      SCOPED_TRACE(path);
      TDecoded d = DecodeFrames(path, 2);
      EXPECT_TRUE(d.Clean);
      // Whether the Vorbis encoder opens with a short block follows the audio's onset.
      EXPECT_GE(d.Frames, sourceFrames[i] - (t.Format == 3 ? kShortBlock : 0));
      EXPECT_LE(d.Frames, sourceFrames[i] + ExtraFramesAllowed(t.Format));
      EXPECT_EQ(Probe(path, "channels"), "2");
      EXPECT_EQ(Probe(path, "sample_rate"), "44100");
      // The slider's 112 kbit/s: exactly for MP3, the nominal for Vorbis, the
      // nearest offered rate (96000 and 128000 tie; the lower wins) for WMA,
      // whose stream runs a little below it to leave room for the packet headers.
      const int stated = std::stoi(Probe(path, "bit_rate"));
      if (t.Format == 2) {
        EXPECT_LE(stated, 96000);
        EXPECT_GT(stated, 96000 * 9 / 10);
      } else {
        EXPECT_EQ(stated, 112000);
      }
      // Our own readers find the source's tags in the output,
      // and ffprobe agrees on the title.
      TAInfo got, want = sourceInfo[i];
      ProbeAudioFile(path, got);
      EXPECT_EQ(got.Title, want.Title);
      EXPECT_EQ(got.Artist, want.Artist);
      EXPECT_EQ(got.Album, want.Album);
      EXPECT_EQ(got.Comment, want.Comment);
      EXPECT_EQ(got.Year, want.Year);
      EXPECT_EQ(got.GenreIndex, want.GenreIndex);
      EXPECT_EQ(got.SampleRate, 44100);
      // Ogg's reader gives the file's average, which a pure tone keeps far below the nominal.
      if (t.Format != 3) {
        EXPECT_EQ(got.BitRate, stated / 1000);
      }
      EXPECT_EQ(ProbeTag(path, "title"), want.Title);
    }
  }
}

TEST_F(EncoderOutputs, MatchingSourceQualityInModeC) {
  Settings().QualityMode = 0;
  LossySource("s44.mp3", home / "src/rich.mp3");
  MakeTone(home / "src/plain.wav", 2, "-ac 2 -c:a pcm_s16le");
  UseOutputFolder(home / "matched");
  ASSERT_EQ(RunJobList("MP3", {home / "src/rich.mp3", home / "src/plain.wav"}), TBatchResult::Completed);
  EXPECT_EQ(Probe(home / "matched/rich.mp3", "bit_rate"), "64000");
  EXPECT_EQ(Probe(home / "matched/plain.mp3", "bit_rate"), "112000");  // the slider's level 10
}

// Tags and the bit rate come from the list item on the button path.
TEST_F(EncoderOutputs, ListItemTagsAndMatchedBitRateReachEachTarget) {
  Settings().QualityMode = 0;  // match the source's quality
  LossySource("s44.mp3", home / "src/song.mp3");  // 64 kbit/s: the item's rate wins
  TListItem item = TestItem("Title \xc3\xa9", home / "src/song.mp3", 17);  // Rock
  item.Album = "An Album";
  item.Artist = "An Artist";
  item.Comment = "A Comment";
  item.Year = "2003";
  item.BitRate = 192;
  item.SampleRate = 44100;
  for (const TTarget& t : kTargets) {
    SCOPED_TRACE(t.Name);
    UseOutputFolder(home / ("tags-" + std::string(t.Name)));
    TConverter converter;
    ASSERT_EQ(converter.ConvertList({item}, t.Format), TBatchResult::Completed);
    const std::string path = converter.OutputPath;
    EXPECT_EQ(FileNamePart(path), std::string("song") + t.Ext);
    EXPECT_TRUE(DecodeFrames(path, 2).Clean);
    // MP3 exactly; the Vorbis nominal; WMA offers 192000 itself, its stream a
    // little below to leave room for the packet headers.
    if (t.Format == 2) {
      EXPECT_LE(std::stoi(Probe(path, "bit_rate")), 192000);
      EXPECT_GT(std::stoi(Probe(path, "bit_rate")), 192000 * 9 / 10);
    } else {
      EXPECT_EQ(Probe(path, "bit_rate"), "192000");
    }
    if (t.Format == 1) {
      // ID3v1 holds ISO-8859-1, which ffprobe takes for UTF-8: our reader decodes it.
      TID3v1 tag;
      ASSERT_TRUE(tag.LoadFromFile(path));
      EXPECT_EQ(tag.Title(), "Title \xc3\xa9");
      std::vector<uint8_t> bytes = ReadFileBytes(path);
      ASSERT_GT(bytes.size(), 128u);
      EXPECT_EQ(std::string(bytes.end() - 125, bytes.end() - 117), std::string("Title \xe9\0", 8));
    } else {
      EXPECT_EQ(ProbeTag(path, "title"), "Title \xc3\xa9");
    }
    EXPECT_EQ(ProbeTag(path, "artist"), "An Artist");
    EXPECT_EQ(ProbeTag(path, "album"), "An Album");
    EXPECT_EQ(ProbeTag(path, "comment"), "A Comment");
    EXPECT_EQ(ProbeTag(path, "genre"), "Rock");
    // The year: the MP3's tags, WMA's WM/Year, Vorbis's DATE.
    EXPECT_EQ(ProbeTag(path, "date"), t.Format == 2 ? "" : "2003");
    EXPECT_EQ(ProbeTag(path, "WM/Year"), t.Format == 2 ? "2003" : "");
  }
}

TEST_F(EncoderOutputs, Mp3TagCutsItsFieldsAndMarksNoGenre) {
  MakeTone(home / "src/plain.wav", 1, "-ac 2 -c:a pcm_s16le");
  UseOutputFolder(home / "id3");
  TListItem item = TestItem(std::string(40, 'T'), home / "src/plain.wav", -1);
  item.Year = "20034";
  TConverter converter;
  ASSERT_EQ(converter.ConvertList({item}, 1), TBatchResult::Completed);
  TID3v1 tag;
  ASSERT_TRUE(tag.LoadFromFile(converter.OutputPath));
  ASSERT_TRUE(tag.HasTag());
  EXPECT_EQ(tag.Title(), std::string(30, 'T'));
  EXPECT_EQ(tag.Year(), "2003");
  EXPECT_EQ(tag.GenreCode(), 255);
  EXPECT_EQ(tag.TrackNumber(), 0);
  EXPECT_TRUE(DecodeFrames(converter.OutputPath, 2).Clean);
}

// Sources the encoders cannot take as they are: 8-bit samples, a rate above what
// any of them encodes, a bit rate too low for MPEG-1 at 44.1 kHz.
TEST_F(EncoderOutputs, UnusualSourcesGivePlayableOutputsAtTheNearestSupportedRate) {
  struct TCase {
    const char* Name;
    const char* Codec;
    int Level;
    const char* Rate[3];  // output sample rate for MP3, OGG, WMA
    int Channels;
  } cases[] = {
      {"eight.wav", "-ac 1 -ar 22050 -c:a pcm_u8", 10, {"22050", "22050", "22050"}, 1},
      // OGG keeps 96 kHz: libvorbis encodes it.
      {"high.wav", "-ac 2 -ar 96000 -c:a pcm_s16le", 10, {"48000", "96000", "48000"}, 2},
      // MP3: LAME's own rate for 8 kbit/s, as its command line picks.
      {"low.wav", "-ac 2 -c:a pcm_s16le", 1, {"8000", "44100", "44100"}, 2},
  };
  for (const auto& c : cases) {
    const std::string src = home / (std::string("src/") + c.Name);
    MakeTone(src, 2, c.Codec);
    for (int i = 0; i < 3; ++i) {
      const TTarget& t = kTargets[i];
      SCOPED_TRACE(std::string(c.Name) + " to " + t.Name);
      Settings().QualityLevel = c.Level;
      UseOutputFolder(home / ("unusual-" + std::string(t.Name)));
      TConverter converter;
      TAInfo info;
      ProbeAudioFile(src, info);
      converter.TargetFolder = home / ("unusual-" + std::string(t.Name)) + "/";
      if (t.Format == 1) converter.ConvertToMp3(info);
      if (t.Format == 2) converter.ConvertToWma(info);
      if (t.Format == 3) converter.ConvertToOgg(info);
      const std::string path = converter.OutputPath;
      TDecoded d = DecodeFrames(path, c.Channels);
      EXPECT_TRUE(d.Clean);
      EXPECT_EQ(Probe(path, "sample_rate"), c.Rate[i]);
      EXPECT_EQ(Probe(path, "channels"), std::to_string(c.Channels));
      const int64_t expected = 2 * std::stoll(c.Rate[i]);
      EXPECT_GE(d.Frames, expected - kShortBlock);
      EXPECT_LE(d.Frames, expected + 3 * 2304);
      if (std::string(c.Name) == "eight.wav") {
        // Widened 8-bit samples keep the tone's level (a sine of amplitude 1/8).
        std::vector<uint8_t> pcm = FfmpegDecode(path, "s16le");
        int peak = 0;
        for (size_t k = 0; k + 1 < pcm.size(); k += 2) peak = std::max(peak, std::abs(int(int16_t(pcm[k] | pcm[k + 1] << 8))));
        EXPECT_GT(peak, 3000);
        EXPECT_LT(peak, 6000);
      }
    }
  }
}

TEST_F(EncoderOutputs, AbortMidwayLeavesAPlayableShorterFile) {
  const std::string src = home / "src/long.wav";
  MakeTone(src, 20, "-ac 2 -c:a pcm_s16le");
  UseOutputFolder(home / "aborted");
  for (const TTarget& t : kTargets) {
    SCOPED_TRACE(t.Name);
    TConverter converter;
    converter.Parallel = 1;  // the second item waits for the first
    TAtMessage aborting;
    aborting.At = 30;  // past a second: a shorter output would be removed
    aborting.Action = [&] { converter.Abort(); };
    TPlatformGuard guard(&aborting);
    std::vector<TListItem> items(2, TestItem("long", src, 0));
    EXPECT_EQ(converter.ConvertList(items, t.Format), TBatchResult::Aborted);
    EXPECT_EQ(aborting.Messages.back(),
              "Conversion Aborted.\nThese outputs were left incomplete by the abort:\n" + converter.OutputPath +
                  "\n1 cut short\n1 not started");
    TDecoded d = DecodeFrames(converter.OutputPath, 2);
    EXPECT_TRUE(d.Clean);
    EXPECT_GT(d.Frames, 44100);
    EXPECT_LT(d.Frames, 10 * 44100);
    // The walk stopped: the second item was never started.
    EXPECT_FALSE(EntryExists(ChangeFileExt(converter.OutputPath, std::string("1") + t.Ext)));
  }
}

// Unreadable and non-audio sources among good ones: the good ones are converted,
// the others named (or, for a WMA source to WMA, announced) and left without output.
TEST_F(EncoderOutputs, BadSourcesAreSkippedWithAClearOutcome) {
  const std::string good = home / "src/good.wav";
  MakeTone(good, 1, "-ac 2 -c:a pcm_s16le");
  WriteFileText(home / "src/text.mp3", "this is not audio\n");
  WriteFileText(home / "src/text.wma", "neither is this\n");
  WriteFileText(home / "src/text.ogg", "nor this\n");
  const std::vector<std::string> jobs = {good, home / "src/missing.wav", home / "src/text.mp3",
                                         home / "src/text.wma", home / "src/text.ogg"};
  for (const TTarget& t : kTargets) {
    SCOPED_TRACE(t.Name);
    const std::string out = home / ("bad-" + std::string(t.Name));
    UseOutputFolder(out);
    recorder.Messages.clear();
    ASSERT_EQ(RunJobList(t.Name, jobs), TBatchResult::Incomplete);
    EXPECT_TRUE(DecodeFrames(out + "/good" + t.Ext, 2).Clean);
    for (const char* stem : {"missing", "text"})
      EXPECT_FALSE(EntryExists(out + "/" + stem + t.Ext)) << stem;
    const std::string& done = recorder.Messages.back();
    EXPECT_EQ(done.rfind("Conversion Completed.", 0), 0u) << done;
    for (const std::string& bad : {jobs[1], jobs[2], jobs[4]}) EXPECT_NE(done.find(bad), std::string::npos) << bad;
    if (t.Format == 2) {
      ASSERT_EQ(recorder.Messages.size(), 2u);
      EXPECT_EQ(recorder.Messages[0], "Unable to read. Might be a copyright-protected file.");
    } else {
      EXPECT_NE(done.find(jobs[3]), std::string::npos);
    }
  }
}

// A folder no output can be created in. Root writes into any mode-0555 folder,
// so there /proc stands in for it.
std::string UnwritableFolder(const TTempHome& home) {
  if (geteuid() == 0) return "/proc";
  std::string dir = home / "readonly";
  Run("mkdir -p " + Quote(dir) + " && chmod 0555 " + Quote(dir));
  return dir;
}

TEST_F(EncoderOutputs, UnwritableOutputFolderEndsTheBatchWithAnErrorAndKeepsEarlierOutputs) {
  const std::string good = home / "src/good.wav";
  MakeTone(good, 1, "-ac 2 -c:a pcm_s16le");
  for (const TTarget& t : kTargets) {
    SCOPED_TRACE(t.Name);
    UseOutputFolder(home / "earlier");
    ASSERT_EQ(RunJobList(t.Name, {good}), TBatchResult::Completed);
    const std::string earlier = home / (std::string("earlier/good") + t.Ext);
    const int64_t earlierSize = FileSize(earlier);
    ASSERT_GT(earlierSize, 0);

    SetShortText(Settings().OutputFolder, UnwritableFolder(home));
    recorder.Errors.clear();
    EXPECT_EQ(RunJobList(t.Name, {good}), TBatchResult::Failed);
    ASSERT_EQ(recorder.Errors.size(), 1u);
    EXPECT_NE(recorder.Errors[0].find("good"), std::string::npos) << recorder.Errors[0];
    EXPECT_EQ(FileSize(earlier), earlierSize);
    std::remove(earlier.c_str());
  }
}

// ---- MP3 encoder --------------------------------------------------------------

TEST(LameStream, OutputRateAndBitRateAreFittedToWhatMpegAudioAllows) {
  struct {
    uint32_t Rate, Kbps;
    int32_t Mode;
    uint32_t OutRate, OutKbps;
  } cases[] = {
      {44100, 112, BE_MP3_MODE_STEREO, 44100, 112},
      {44100, 8, BE_MP3_MODE_STEREO, 8000, 8},       // MPEG-1 starts at 32 kbit/s: LAME's rate
      {48000, 24, BE_MP3_MODE_MONO, 16000, 24},
      {44100, 32, BE_MP3_MODE_STEREO, 44100, 32},    // ABR: a 32 kbit/s frame cannot hold the tag
      {44100, 64, BE_MP3_MODE_STEREO, 44100, 64},    // LAME alone would drop to 24 kHz
      {96000, 128, BE_MP3_MODE_STEREO, 48000, 128},  // no MP3 at 96 kHz
      {22050, 320, BE_MP3_MODE_MONO, 22050, 160},    // MPEG-2 ends at 160 kbit/s
      {8000, 8, BE_MP3_MODE_MONO, 8000, 8},
      {4000, 16, BE_MP3_MODE_MONO, 8000, 16},
  };
  for (const auto& c : cases) {
    BE_CONFIG config;
    config.dwConfig = BE_CONFIG_LAME;
    config.LHV1.dwSampleRate = c.Rate;
    config.LHV1.dwBitrate = c.Kbps;
    config.LHV1.nMode = c.Mode;
    uint32_t samples = 0, bufferSize = 0, outRate = 0, outKbps = 0;
    HBE_STREAM stream = 0;
    ASSERT_EQ(beInitStream(&config, &samples, &bufferSize, &stream), BE_ERR_SUCCESSFUL);
    ASSERT_EQ(beStreamFormat(stream, &outRate, &outKbps), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(outRate, c.OutRate) << c.Rate << " Hz " << c.Kbps << " kbit/s";
    EXPECT_EQ(outKbps, c.OutKbps) << c.Rate << " Hz " << c.Kbps << " kbit/s";
    EXPECT_EQ(beCloseStream(stream), BE_ERR_SUCCESSFUL);
  }
}

TEST(LameStream, RefusesBadConfigurationsAndHandles) {
  BE_CONFIG config;
  uint32_t samples = 0, bufferSize = 0, bytes = 0;
  HBE_STREAM stream = 0;
  config.LHV1.dwSampleRate = 44100;
  EXPECT_EQ(beInitStream(&config, &samples, &bufferSize, &stream), BE_ERR_INVALID_FORMAT);
  config.dwConfig = BE_CONFIG_LAME;
  config.LHV1.dwSampleRate = 0;
  EXPECT_EQ(beInitStream(&config, &samples, &bufferSize, &stream), BE_ERR_INVALID_FORMAT_PARAMETERS);
  uint8_t out[16];
  EXPECT_EQ(beEncodeChunk(12345, 0, nullptr, out, &bytes), BE_ERR_INVALID_HANDLE);
  EXPECT_EQ(beDeinitStream(12345, out, &bytes), BE_ERR_INVALID_HANDLE);
  EXPECT_EQ(beCloseStream(12345), BE_ERR_INVALID_HANDLE);
}

TEST(LameCoder, DefaultsAndPropertyRules) {
  TLameCoder coder;
  EXPECT_EQ(coder.SampleRate(), 44100u);
  EXPECT_EQ(coder.Bitrate(), 128u);
  EXPECT_EQ(coder.MaxBitrate(), 320u);
  EXPECT_EQ(coder.Quality(), NORMAL_QUALITY);
  EXPECT_TRUE(coder.CRC());
  EXPECT_EQ(coder.Mode(), STEREO);
  EXPECT_EQ(coder.VBRQuality(), 4);
  EXPECT_EQ(coder.DefaultExt(), ".mp3");
  EXPECT_EQ(coder.LameVersion().MajorVersion(), 3);

  coder.SetWriteVBRHeader(true);
  EXPECT_FALSE(coder.EnableVBR());
  coder.SetEnableVBR(false);
  EXPECT_FALSE(coder.WriteVBRHeader());
  coder.SetEnableVBR(true);
  EXPECT_TRUE(coder.WriteVBRHeader());

  coder.SetInputFiles({"/a/x.wav", "/b.c/y", "/d/z.ogg"});
  EXPECT_EQ(coder.OutputFiles(), (std::vector<std::string>{"/a/x.mp3", "/b.c/y.mp3", "/d/z.mp3"}));

  TLameCoder copy;
  coder.SetBitrate(256);
  copy.Assign(coder);
  EXPECT_EQ(copy.Bitrate(), 256u);
  EXPECT_TRUE(copy.EnableVBR());
  EXPECT_TRUE(copy.InputFiles().empty());
}

// Events, CRC, mono and an unreadable input in one run of the component.
TEST(LameCoder, EncodesEachInputAndReportsThroughItsEvents) {
  TTempHome home;
  TPlatformScope platform;
  MakeTone(home / "mono.wav", 2, "-ac 1 -c:a pcm_s16le");
  std::vector<std::string> log;
  std::vector<uint16_t> progress;
  TLameCoder coder;
  coder.SetBitrate(64);
  coder.SetInputFiles({home / "mono.wav", home / "missing.wav"});
  coder.OnBeginProcess = [&](TLameCoder* c) { log.push_back("begin " + std::to_string(c->Mode())); };
  coder.OnEndFile = [&](TLameCoder*, uint16_t n, const std::string& name) {
    log.push_back("end " + std::to_string(n) + " " + FileNamePart(name));
  };
  coder.OnEndProcess = [&](TLameCoder*) { log.push_back("done"); };
  coder.OnProgress = [&](TLameCoder*, uint16_t p) { progress.push_back(p); };
  coder.EncodeFiles();

  EXPECT_EQ(log, (std::vector<std::string>{"begin 3", "end 0 mono.mp3", "end 1 missing.mp3", "done"}));
  EXPECT_EQ(coder.UnreadableInputs, std::vector<size_t>{1});
  EXPECT_FALSE(EntryExists(home / "missing.mp3"));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  const std::string mp3 = home / "mono.mp3";
  EXPECT_EQ(Probe(mp3, "channels"), "1");
  EXPECT_EQ(Probe(mp3, "bit_rate"), "64000");
  // First frame header: the protection bit is 0 when a CRC follows.
  std::vector<uint8_t> bytes = ReadFileBytes(mp3);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1] & 0xE0, 0xE0);
  EXPECT_EQ(bytes[1] & 0x01, 0);
  TDecoded d = DecodeFrames(mp3, 1);
  EXPECT_TRUE(d.Clean);
  EXPECT_GE(d.Frames, 2 * 44100);
}

TEST(LameCoder, CancelDuringTheFirstChunkStillGivesAPlayableFile) {
  TTempHome home;
  TAtMessage cancelling;
  TPlatformGuard guard(&cancelling);
  MakeTone(home / "tone.wav", 10, "-ac 2 -c:a pcm_s16le");
  TLameCoder coder;
  cancelling.At = 1;
  cancelling.Action = [&] { coder.CancelEncoding(); };
  int ended = 0;
  coder.OnEndFile = [&](TLameCoder*, uint16_t, const std::string&) { ++ended; };
  coder.SetInputFiles({home / "tone.wav"});
  coder.EncodeFiles();
  EXPECT_EQ(ended, 1);
  TDecoded d = DecodeFrames(home / "tone.mp3", 2);
  EXPECT_TRUE(d.Clean);
  EXPECT_GT(d.Frames, 0);
  EXPECT_LT(d.Frames, 44100);
}

// ---- Vorbis library -------------------------------------------------------------

TEST(VorbisLibrary, LoadsFromTheProgramFolderAndClampsBitRates) {
  ASSERT_TRUE(LoadVorbisLibrary()) << VorbisLibraryError();
  const TVorbisLibrary& vb = VorbisLibrary();
  ASSERT_TRUE(vb.vbEncOpen && vb.vbEncWrite && vb.vbEncClose);
  EXPECT_EQ(vb.vbVersion, nullptr);  // looked up, not offered
  // Rates libvorbisenc refuses are brought to its nearest accepted one.
  struct {
    uint32_t Channels, Rate, Wanted, Nominal;
  } cases[] = {{2, 44100, 112000, 112000}, {2, 44100, 8000, 45000},  {1, 44100, 320000, 240000},
               {2, 8000, 320000, 84000},   {1, 22050, 8000, 16000},  {2, 32000, 500000, 380000}, {6, 48000, 2800000, 1440000}};
  TTempHome home;
  for (const auto& c : cases) {
    TVorbisFormat format{};
    format.Size = sizeof format;
    format.Channels = c.Channels;
    format.SampleRate = c.Rate;
    format.NominalBitRate = c.Wanted;
    uint32_t reserved = 0, size = 0;
    HVB_STREAM h = 0;
    ASSERT_EQ(vb.vbEncOpen(&format, nullptr, &reserved, &size, &h), VB_OK);
    std::vector<uint8_t> in(size), out(size);
    std::vector<uint8_t> file;
    uint32_t produced = 0;
    vb.vbEncWrite(h, size / 2, reinterpret_cast<const int16_t*>(in.data()), out.data(), &produced);
    file.insert(file.end(), out.begin(), out.begin() + produced);
    vb.vbEncClose(h, out.data(), &produced);
    file.insert(file.end(), out.begin(), out.begin() + produced);
    WriteFileBytes(home / "x.ogg", file);
    EXPECT_EQ(Probe(home / "x.ogg", "bit_rate"), std::to_string(c.Nominal)) << c.Rate << " " << c.Wanted;
  }
  TVorbisFormat bad{};
  bad.Size = sizeof bad;
  bad.Channels = 9;  // Vorbis orders at most 8
  bad.SampleRate = 44100;
  uint32_t reserved = 0, size = 0;
  HVB_STREAM h = 1;
  EXPECT_EQ(vb.vbEncOpen(&bad, nullptr, &reserved, &size, &h), VB_ERR_FORMAT);
  EXPECT_EQ(h, 0u);
  uint32_t produced = 0;
  EXPECT_EQ(vb.vbEncWrite(12345, 0, nullptr, nullptr, &produced), VB_ERR_HANDLE);
}

TEST_F(EncoderOutputs, MissingVorbisLibraryIsReportedOnceAndLeavesNoFile) {
  const std::string src = home / "src/a.wav";
  MakeTone(src, 1, "-ac 2 -c:a pcm_s16le");
  UseOutputFolder(home / "novorbis");
  SetVorbisLibraryFile("libwavemill-vorbis-absent.so");
  TBatchResult result = RunJobList("OGG", {src, src});
  SetVorbisLibraryFile(kVorbisLibraryFile);
  EXPECT_EQ(result, TBatchResult::Incomplete);
  ASSERT_EQ(recorder.Messages.size(), 2u);
  EXPECT_NE(recorder.Messages[0].find("libwavemill-vorbis.so could not be loaded"), std::string::npos)
      << recorder.Messages[0];
  EXPECT_FALSE(EntryExists(home / "novorbis/a.ogg"));
  EXPECT_TRUE(LoadVorbisLibrary());
}

// The loader's own reason reaches the message: a damaged copy in the program
// folder is told as damaged, not as missing.
TEST(VorbisLibrary, TheFirstLoaderErrorIsTold) {
  const std::string damaged = "libwavemill-vorbis-damaged-" + std::to_string(::getpid()) + ".so";
  WriteFileText(ProgramFolder() + damaged, "not a shared library at all, just some bytes in its place\n");
  struct {
    std::string file, says;
  } cases[] = {{damaged, ProgramFolder() + damaged}, {"libwavemill-vorbis-absent.so", "No such file"}};
  for (const auto& c : cases) {
    SetVorbisLibraryFile(c.file);
    EXPECT_FALSE(LoadVorbisLibrary());
    const std::string error = VorbisLibraryError();
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    if (c.file == damaged) {
      EXPECT_EQ(error.find("No such file"), std::string::npos) << error;
    }
  }
  std::remove((ProgramFolder() + damaged).c_str());
  SetVorbisLibraryFile(kVorbisLibraryFile);
  EXPECT_TRUE(LoadVorbisLibrary());
}

// A WMA header states an estimated length: every output of a WMA source still
// ends at 100 %.
TEST_F(EncoderOutputs, ProgressOfAWmaSourceReaches100) {
  struct TView : TConvertView {
    void ShowFormatImage(const std::string&) override {}
    void ShowOutputName(const std::string&, const std::string&) override {}
    void ShowItemLabel(const std::string&) override {}
    void ShowProgress(int file, int) override { Last = file; }
    int Last = -1;
  } view;
  LossySource("s44.wma", home / "src/song.wma");
  for (const auto& t : {TTarget{"WAV", 0, ".wav"}, kTargets[0], kTargets[1], kTargets[2]}) {
    SCOPED_TRACE(t.Name);
    UseOutputFolder(home / ("progress-" + std::string(t.Name)));
    TListItem item = TestItem("song", home / "src/song.wma");
    TConverter converter(&view);
    ASSERT_EQ(converter.ConvertList({item}, t.Format), TBatchResult::Completed);
    EXPECT_EQ(view.Last, 100);
  }
}

// ---- WMA encoder ----------------------------------------------------------------

// Every offered rate is encoded, decodes, and makes a file that grows by that
// rate (within 5 %, header and last packet included), which the WMA reader takes
// and whose length it estimates right from the size.
TEST(WmaEncoder, EveryOfferedRateIsReallyEncodedAtItsSize) {
  TTempHome home;
  constexpr double kSeconds = 20;
  for (uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u}) {
    std::vector<int16_t> pcm(size_t(2 * rate * kSeconds));
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(9000 * std::sin(double(i / 2) * 0.07) + (i * 7919 % 2000));
    for (bool mono : {true, false}) {
      const uint32_t* rates = BASS_WMA_EncodeGetRates(rate, mono ? BASS_SAMPLE_MONO : 0);
      ASSERT_NE(rates, nullptr);
      for (const uint32_t* r = rates; *r; ++r) {
        SCOPED_TRACE(std::to_string(rate) + (mono ? " mono " : " stereo ") + std::to_string(*r));
        if (r != rates) {
          EXPECT_GT(*r, r[-1]);
        }
        const std::string path = home / "rate.wma";
        HWMENCODE h = BASS_WMA_EncodeOpenFile(rate, mono ? BASS_SAMPLE_MONO : 0, *r, path.c_str());
        ASSERT_NE(h, 0u);
        EXPECT_TRUE(BASS_WMA_EncodeWrite(h, pcm.data(), uint32_t(pcm.size() * 2 / (mono ? 2 : 1))));
        EXPECT_TRUE(BASS_WMA_EncodeClose(h));
        EXPECT_NEAR(double(FileSize(path)), *r / 8.0 * kSeconds, *r / 8.0 * kSeconds * 0.05);
        TWMAfile reader;
        ASSERT_TRUE(reader.LoadFromFile(path));
        ASSERT_TRUE(reader.IsValid());
        EXPECT_NEAR(reader.Duration(), kSeconds, kSeconds * 0.05);
        // The stream's own rate leaves room for the packet headers.
        EXPECT_EQ(reader.BitRate(), StatedBitRate(path) / 1000);
        EXPECT_LE(reader.BitRate(), int(*r / 1000));
        EXPECT_GE(LayerDecodedBytes(path), int64_t(rate * kSeconds) * 2 * (mono ? 1 : 2));
      }
    }
  }
  EXPECT_EQ(BASS_WMA_EncodeGetRates(0, 0), nullptr);
  EXPECT_EQ(BASS_WMA_EncodeGetRates(96000, 0), BASS_WMA_EncodeGetRates(48000, 0));
}

TEST(WmaEncoder, ChooseWmaRatePicksTheNearestOfferedRate) {
  TTempHome home;
  LoadSettings();
  Settings().QualityLevel = 13;  // 192 kbit/s when nothing is wanted
  TConverter converter;
  struct {
    uint32_t Rate;
    bool Mono;
    int Wanted;
    int Chosen;
  } cases[] = {
      {44100, false, 112, 96000},   // 96000 and 128000 tie: the earlier stays
      {44100, false, 320, 256000}, {44100, false, 8, 32000},   {44100, true, 320, 160000},
      {8000, true, 320, 32000},     {22050, false, 56, 48000}, {44100, false, 0, 192000},
      {0, false, 112, 128000},  // nothing offered
  };
  for (const auto& c : cases)
    EXPECT_EQ(converter.ChooseWmaRate(c.Rate, c.Mono, c.Wanted), c.Chosen) << c.Rate << " " << c.Wanted;
}

TEST(WmaEncoder, TagsAreWrittenAndEmptyOnesLeftOut) {
  TTempHome home;
  const std::string path = home / "tags.wma";
  HWMENCODE h = BASS_WMA_EncodeOpenFile(44100, BASS_WMA_ENCODE_TAGS, 128000, path.c_str());
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(BASS_WMA_EncodeSetTag(h, "Title", "T"));
  EXPECT_TRUE(BASS_WMA_EncodeSetTag(h, "Author", ""));
  EXPECT_TRUE(BASS_WMA_EncodeSetTag(h, "Description", "A longer description, \xc3\xa9"));
  EXPECT_TRUE(BASS_WMA_EncodeSetTag(h, "WM/Year", ""));
  EXPECT_TRUE(BASS_WMA_EncodeSetTag(h, nullptr, nullptr));
  EXPECT_FALSE(BASS_WMA_EncodeSetTag(h, "Title", "too late"));
  std::vector<int16_t> silence(44100 * 2);
  EXPECT_TRUE(BASS_WMA_EncodeWrite(h, silence.data(), uint32_t(silence.size() * 2)));
  EXPECT_TRUE(BASS_WMA_EncodeClose(h));
  EXPECT_EQ(ProbeTag(path, "title"), "T");
  EXPECT_EQ(ProbeTag(path, "comment"), "A longer description, \xc3\xa9");
  EXPECT_EQ(ProbeTag(path, "artist"), "");
  EXPECT_EQ(ProbeTag(path, "WM/Year"), "");
  EXPECT_TRUE(DecodeFrames(path, 2).Clean);
  EXPECT_FALSE(EntryExists(path + ".part"));
}

}  // namespace

// A title of 100 characters in Japanese, Cyrillic and emoji (more than 250 bytes
// of UTF-8), stored by the tag panel in a list item, goes WAV to MP3, MP3 to OGG,
// OGG to WMA and WMA to MP3, each output added to the list again through the
// probe. Every output holds all the texts whole, for ffprobe and for our readers;
// the MP3's ID3v1 tag keeps its ISO-8859-1 form, "?" for what it cannot hold.
TEST_F(EncoderOutputs, UnicodeTagsSurviveEveryConversion) {
  const char* const pieces[] = {"\xe6\x97\xa5\xe6\x9c\xac", "\xd0\x9a\xd0\xb8\xd1\x80", "\xf0\x9f\x8e\xb5",
                                "\xe9\x9f\xb3\xe6\xa5\xbd", "\xd0\x96\xd1\x8e", "\xf0\x9f\x98\x80"};
  std::string title;
  for (size_t n = 0; n < 100;) {
    for (const char* p : pieces) {
      const std::string piece = p;
      for (size_t i = 0; i < piece.size() && n < 100; ++n) {
        size_t len = (uint8_t(piece[i]) >= 0xF0) ? 4 : (uint8_t(piece[i]) >= 0xE0) ? 3 : 2;
        title += piece.substr(i, len);
        i += len;
      }
    }
  }
  ASSERT_GT(title.size(), 250u);
  MakeTone(home / "src/song.wav", 2, "-ac 2 -c:a pcm_s16le");
  TAInfo want;
  want.Title = title;
  want.Artist = "\xd0\x90\xd1\x80\xd1\x82\xd0\xb8\xd1\x81\xd1\x82 \xf0\x9f\x8e\xb8";
  want.Album = "\xd0\x90\xd0\xbb\xd1\x8c\xd0\xb1\xd0\xbe\xd0\xbc " + std::string(40, 'a');
  want.Comment = "\xe3\x82\xb3\xe3\x83\xa1\xe3\x83\xb3\xe3\x83\x88";
  want.Year = "2024";
  want.GenreIndex = 17;
  TListItem item = TestItem(want.Title, home / "src/song.wav", 17);
  item.Album = want.Album;
  item.Artist = want.Artist;
  item.Comment = want.Comment;
  item.Year = want.Year;

  const TTarget chain[] = {kTargets[0], kTargets[1], kTargets[2], kTargets[0]};
  for (size_t step = 0; step < 4; ++step) {
    const TTarget& t = chain[step];
    SCOPED_TRACE(std::to_string(step) + " " + t.Name);
    UseOutputFolder(home / ("step" + std::to_string(step)));
    TConverter converter;
    ASSERT_EQ(converter.ConvertList({item}, t.Format), TBatchResult::Completed);
    const std::string path = converter.OutputPath;
    EXPECT_EQ(ProbeTag(path, "title"), want.Title);
    EXPECT_EQ(ProbeTag(path, "artist"), want.Artist);
    EXPECT_EQ(ProbeTag(path, "album"), want.Album);
    EXPECT_EQ(ProbeTag(path, "genre"), "Rock");
    TAInfo got;
    ProbeAudioFile(path, got);
    EXPECT_EQ(got.Title, want.Title);
    EXPECT_EQ(got.Artist, want.Artist);
    EXPECT_EQ(got.Album, want.Album);
    EXPECT_EQ(got.Comment, want.Comment);
    EXPECT_EQ(got.Year, want.Year);
    EXPECT_EQ(got.GenreIndex, 17);
    if (t.Format == 1) {
      TID3v1 v1;
      ASSERT_TRUE(v1.LoadFromFile(path));
      EXPECT_EQ(v1.Title(), std::string(30, '?'));
      EXPECT_EQ(v1.Album(), "?????? " + std::string(23, 'a'));
      EXPECT_EQ(v1.Year(), "2024");
    }
    // The output, added to the list, is the next step's source.
    item = ListItemFromInfo(got, path);
  }
}

// A title made from a file name that is no UTF-8 reads the same in every target:
// its bytes taken as Windows-1252, every Vorbis comment valid UTF-8.
TEST_F(EncoderOutputs, TitlesFromNamesThatAreNoUtf8) {
  const std::string source = home / "Bj\xf6rk.wav";
  Settings().OutputMode = 1;  // beside the source
  MakeTone(source, 0.3, "-ac 2 -c:a pcm_s16le");
  const struct {
    const char* format;
    const char* ext;
  } targets[] = {{"MP3", ".mp3"}, {"WMA", ".wma"}, {"OGG", ".ogg"}, {"FLAC", ".flac"}, {"OPUS", ".opus"}};
  for (const auto& [format, ext] : targets) {
    SCOPED_TRACE(format);
    EXPECT_EQ(RunJobList(format, {source}), TBatchResult::Completed)
        << (recorder.Errors.empty() ? std::string() : recorder.Errors.back())
        << (recorder.Messages.empty() ? std::string() : recorder.Messages.back());
    const std::string output = ChangeFileExt(source, ext);
    EXPECT_EQ(ProbeTag(output, "title"), "Bj\xc3\xb6rk");
  }
}

// ---- What a source holds reaches the outputs: its bit depth and its channels ----

namespace {

// The md5 of what ffmpeg decodes from a file's audio, as 32-bit integer or
// float samples: every bit of a 16, 20, 24 or 32-bit sample counts.
std::string DecodedMd5(const std::string& path, bool asFloat = false) {
  return Capture("ffmpeg -v error -i " + Quote(path) + " -map 0:a -c:a " + (asFloat ? "pcm_f32le" : "pcm_s32le") +
                 " -f md5 - 2>&1");
}

uint32_t FileWord(const std::vector<uint8_t>& bytes, size_t at, int size) {
  uint32_t v = 0;
  for (int i = 0; i < size && at + size_t(i) < bytes.size(); ++i) v |= uint32_t(bytes[at + size_t(i)]) << (8 * i);
  return v;
}

// A 20-bit stereo WAV (WAVE_FORMAT_EXTENSIBLE, 20 valid bits in 3 bytes) of two
// sines; the flac tool keeps it 20-bit.
void WriteWav20(const std::string& path) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 44100; ++i)
    for (double f : {440.0, 660.0}) {
      const int32_t v = int32_t(std::lround(0.4 * std::sin(2 * M_PI * f * i / 44100) * (1 << 19))) * 16;
      for (int b = 0; b < 3; ++b) data.push_back(uint8_t(uint32_t(v) >> (8 * b)));
    }
  std::vector<uint8_t> w;
  w.reserve(68 + data.size());
  auto put = [&](uint32_t v, int n) {
    for (int b = 0; b < n; ++b) w.push_back(uint8_t(v >> (8 * b)));
  };
  auto tag = [&](const char* t) { w.insert(w.end(), t, t + 4); };
  tag("RIFF"), put(uint32_t(60 + data.size()), 4), tag("WAVE"), tag("fmt "), put(40, 4);
  put(0xFFFE, 2), put(2, 2), put(44100, 4), put(44100 * 6, 4), put(6, 2), put(24, 2), put(22, 2), put(20, 2);
  put(3, 4), put(1, 2);
  const uint8_t guid[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  w.insert(w.end(), guid, guid + 14);
  tag("data"), put(uint32_t(data.size()), 4);
  w.insert(w.end(), data.begin(), data.end());
  WriteFileBytes(path, w);
}

// The amplitude (full scale 1) of the frequency `hz` in channel `channel` of
// interleaved 16-bit PCM of `channels`, over its second half second on.
double ToneLevel(const std::vector<uint8_t>& pcm, int channels, int channel, double hz, int rate) {
  const size_t frames = pcm.size() / size_t(2 * channels);
  double re = 0, im = 0;
  size_t n = 0;
  for (size_t i = size_t(rate) / 5; i < frames && n < size_t(rate) / 2; ++i, ++n) {
    const size_t at = (i * size_t(channels) + size_t(channel)) * 2;
    const double x = int16_t(pcm[at] | pcm[at + 1] << 8) / 32768.0;
    re += x * std::cos(2 * M_PI * hz * double(i) / rate);
    im += x * std::sin(2 * M_PI * hz * double(i) / rate);
  }
  return n ? 2 * std::hypot(re, im) / double(n) : 0;
}

// Two seconds of a sine per channel, in double precision before the codec's samples.
std::string Sines(const std::string& exprs, const std::string& layout, int rate) {
  return "-f lavfi -i 'aevalsrc=" + exprs + ":c=" + layout + ":s=" + std::to_string(rate) + ":d=2'";
}

}  // namespace

TEST_F(EncoderOutputs, FlacAndWavKeepTheSourcesBitDepthSampleForSample) {
  const std::string stereo = Sines("0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t)", "stereo", 44100);
  struct TCase {
    const char* Name;
    std::string Make;       // ffmpeg input and output options; empty: the 20-bit WAV through flac
    const char* FlacBits;   // bits_per_raw_sample of the FLAC output
    bool FlacSame;          // the FLAC output decodes to the source's samples
    const char* WavFormat;  // sample_fmt ffmpeg decodes the WAV output to
    int WavBits, WavValid;  // container and valid bits the WAV output states
    bool Float;
  } cases[] = {
      {"s16.flac", stereo + " -c:a flac -sample_fmt s16", "16", true, "s16", 16, 16, false},
      {"s24.flac", stereo + " -c:a flac -sample_fmt s32", "24", true, "s32", 24, 24, false},
      {"s20.flac", "", "24", true, "s32", 24, 20, false},
      {"s24.aiff", stereo + " -c:a pcm_s24be", "24", true, "s32", 24, 24, false},
      {"a24.m4a", stereo + " -c:a alac -sample_fmt s32p", "24", true, "s32", 24, 24, false},
      {"s32.wav", stereo + " -c:a pcm_s32le", "24", false, "s32", 32, 32, false},
      {"f32.wav", "-i " + Quote(home / "src/s24.flac") + " -c:a pcm_f32le", "24", false, "flt", 32, 32, true},
  };
  const std::string src24 = home / "src/s24.flac";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string src = home / ("src/" + std::string(c.Name));
    if (c.Make.empty()) {
      WriteWav20(home / "w20.wav");
      ASSERT_TRUE(::Run("flac -s -f -o " + Quote(src) + " " + Quote(home / "w20.wav")));
      ASSERT_EQ(Probe(src, "bits_per_raw_sample"), "20");
    } else {
      ASSERT_TRUE(::Run("ffmpeg -v error -y " + c.Make + " " + Quote(src)));
    }
    const std::string md5 = DecodedMd5(src, c.Float);
    ASSERT_NE(md5.find("MD5="), std::string::npos);
    for (const char* target : {"FLAC", "WAV"}) {
      SCOPED_TRACE(target);
      UseOutputFolder(home / target);
      ASSERT_EQ(RunJobList(target, {src}), TBatchResult::Completed);
      const bool flac = std::string(target) == "FLAC";
      const std::string out = ChangeFileExt(home / (std::string(target) + "/" + c.Name), flac ? ".flac" : ".wav");
      ASSERT_TRUE(FileSize(out) > 0);
      if (flac) {
        EXPECT_EQ(Probe(out, "bits_per_raw_sample"), c.FlacBits);
        if (c.FlacSame) {
          EXPECT_EQ(DecodedMd5(out), md5);
        }
        if (c.Float) {
          // Rounded: the float file made from 24-bit samples gives them back.
          EXPECT_EQ(DecodedMd5(out), DecodedMd5(src24));
        }
        continue;
      }
      EXPECT_EQ(Probe(out, "sample_fmt"), c.WavFormat);
      EXPECT_EQ(DecodedMd5(out, c.Float), md5);
      const std::vector<uint8_t> head = ReadFileBytes(out);
      const bool extensible = c.WavBits > 16;
      EXPECT_EQ(FileWord(head, 20, 2), extensible ? 0xFFFEu : 1u);
      EXPECT_EQ(FileWord(head, 34, 2), uint32_t(c.WavBits));
      if (extensible) {
        EXPECT_EQ(FileWord(head, 38, 2), uint32_t(c.WavValid));
        EXPECT_EQ(FileWord(head, 44, 2), c.Float ? 3u : 1u);  // the sub-format: PCM or IEEE float
      }
    }
  }
}

TEST_F(EncoderOutputs, SurroundIsKeptWhereTheTargetHoldsItAndMixedDownWithoutClippingElsewhere) {
  // Each channel its own tone, the LFE 60 Hz: the order of the channels shows.
  const double tones[6] = {440, 550, 660, 60, 770, 880};  // FL FR FC LFE BL BR
  std::string exprs;
  for (double f : tones) exprs += (exprs.empty() ? "" : "|") + std::string("0.3*sin(2*PI*") + std::to_string(int(f)) + "*t)";
  const std::string src = home / "src/surround.flac";
  ASSERT_TRUE(::Run("ffmpeg -v error -y " + Sines(exprs, "5.1", 48000) + " -c:a flac -sample_fmt s16 " + Quote(src)));
  // Every channel the same full tone, in phase: the worst case for a downmix.
  const std::string loud = home / "src/loud.flac";
  ASSERT_TRUE(::Run("ffmpeg -v error -y " + Sines("0.9*sin(2*PI*440*t)|0.9*sin(2*PI*440*t)|0.9*sin(2*PI*440*t)|"
                                                   "0.9*sin(2*PI*440*t)|0.9*sin(2*PI*440*t)|0.9*sin(2*PI*440*t)",
                                                   "5.1", 48000) +
                    " -c:a flac -sample_fmt s16 " + Quote(loud)));
  for (const char* target : {"FLAC", "WAV", "OGG", "OPUS"}) {
    SCOPED_TRACE(target);
    UseOutputFolder(home / target);
    ASSERT_EQ(RunJobList(target, {src}), TBatchResult::Completed);
    std::string ext = std::string(".") + target;
    for (char& ch : ext) ch = char(std::tolower(ch));
    const std::string out = home / (std::string(target) + "/surround" + ext);
    EXPECT_EQ(Probe(out, "channels"), "6");
    EXPECT_EQ(Probe(out, "channel_layout"), "5.1");
    const std::vector<uint8_t> pcm = FfmpegDecode(out, "s16le");
    for (int c = 0; c < 6; ++c) {
      SCOPED_TRACE(c);
      EXPECT_NEAR(ToneLevel(pcm, 6, c, tones[c], 48000), 0.3, 0.1);
      EXPECT_LT(ToneLevel(pcm, 6, c, tones[(c + 1) % 6], 48000), 0.03);
    }
    if (std::string(target) == "FLAC") {
      EXPECT_EQ(DecodedMd5(out), DecodedMd5(src));
    }
    if (std::string(target) == "WAV") {
      EXPECT_EQ(FileWord(ReadFileBytes(out), 40, 4), 0x3Fu);  // the speakers
    }
  }
  for (const char* target : {"MP3", "WMA"}) {
    SCOPED_TRACE(target);
    UseOutputFolder(home / target);
    ASSERT_EQ(RunJobList(target, {loud}), TBatchResult::Completed);
    std::string ext = std::string(".") + target;
    for (char& ch : ext) ch = char(std::tolower(ch));
    const std::string out = home / (std::string(target) + "/loud" + ext);
    EXPECT_EQ(Probe(out, "channels"), "2");
    const std::vector<uint8_t> pcm = FfmpegDecode(out, "s16le");
    int peak = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) peak = std::max(peak, std::abs(int(int16_t(pcm[i] | pcm[i + 1] << 8))));
    EXPECT_LT(peak, 32700);
    EXPECT_GT(ToneLevel(pcm, 2, 0, 440, 48000), 0.7);
  }
}

TEST_F(EncoderOutputs, LengthsAndVerdictsMatchTheAudio) {
  // Whole MP3 sources at the lowest rates are whole: the encoder's delay and
  // padding that the decoder drops are no missing audio.
  std::vector<std::string> mp3s;
  for (const char* kept : {"m8.mp3", "m11.mp3", "m12.mp3"}) {
    mp3s.push_back(home / (std::string("src/low-") + kept));
    LossySource(kept, mp3s.back());
  }
  UseOutputFolder(home / "low");
  EXPECT_EQ(RunJobList("WAV", mp3s), TBatchResult::Completed) << (recorder.Messages.empty() ? "" : recorder.Messages.back());

  // A source of no audio is named and gives no file.
  const std::string empty = home / "src/empty.wav";
  MakeTone(empty, 0, "-ac 2 -c:a pcm_s16le -frames:a 0");
  ASSERT_EQ(Probe(empty, "channels"), "2");
  for (const char* target : {"OPUS", "MP3"}) {
    SCOPED_TRACE(target);
    UseOutputFolder(home / ("empty" + std::string(target)));
    recorder.Messages.clear();
    EXPECT_EQ(RunJobList(target, {empty}), TBatchResult::Incomplete);
    ASSERT_FALSE(recorder.Messages.empty());
    EXPECT_NE(recorder.Messages.back().find(empty + " (" + kNoAudio + ")"), std::string::npos) << recorder.Messages.back();
    EXPECT_EQ(Capture("ls -A " + Quote(home / ("empty" + std::string(target)))), "");
  }

  // OpusHead states the rate of the source, the encoder's own being 48 kHz.
  const std::string cd = home / "src/cd.wav";
  MakeTone(cd, 0.5, "-ac 2 -c:a pcm_s16le");
  UseOutputFolder(home / "opus");
  ASSERT_EQ(RunJobList("OPUS", {cd}), TBatchResult::Completed);
  const std::vector<uint8_t> opus = ReadFileBytes(home / "opus/cd.opus");
  const std::string text(opus.begin(), opus.end());
  const size_t head = text.find("OpusHead");
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(FileWord(opus, head + 12, 4), 44100u);
}

// The Ogg Vorbis output takes float samples and the source's rate: a 24-bit
// 96 kHz source keeps 96 kHz, and a passage at -120 dBFS stays far below the
// -97 dBFS of 16-bit samples with dither. 48 kHz and 192 kHz on either side;
// 384 kHz is more than libvorbis takes.
TEST_F(EncoderOutputs, OggKeepsTheSourcesRateAndPrecision) {
  const struct {
    int Rate;
    const char* OutRate;
  } cases[] = {{96000, "96000"}, {48000, "48000"}, {192000, "192000"}, {384000, "192000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Rate);
    const std::string rate = std::to_string(c.Rate), src = home / ("src/hi" + rate + ".wav");
    // A second of a -20 dBFS tone, then one of the same tone at -120 dBFS.
    ASSERT_TRUE(::Run("ffmpeg -v error -f lavfi -i \"aevalsrc=if(lt(t\\,1)\\,0.1\\,1e-6)*sin(2*PI*1000*t):s=" + rate +
                      ":d=2\" -ac 2 -c:a pcm_s24le " + Quote(src)));
    UseOutputFolder(home / ("hi" + rate));
    TConverter converter;
    ASSERT_EQ(converter.ConvertList({TestItem("hi", src)}, 3), TBatchResult::Completed);
    const std::string ogg = converter.OutputPath, pcm = ogg + ".f32";
    EXPECT_EQ(Probe(ogg, "sample_rate"), c.OutRate);
    ASSERT_TRUE(::Run("ffmpeg -v error -i " + Quote(ogg) + " -f f32le " + Quote(pcm)));
    // The level of the quiet second, away from the step, in dBFS.
    const std::string level = Capture(
        "/usr/bin/python3 -c \"import numpy as n, sys; a = n.fromfile(sys.argv[1], '<f4'); r = int(sys.argv[2]); "
        "q = a[2 * int(1.2 * r):2 * int(1.9 * r)].astype(float); print(10 * n.log10(n.mean(q * q) + 1e-30))\" " +
        Quote(pcm) + " " + c.OutRate);
    ASSERT_FALSE(level.empty());
    EXPECT_LT(std::stod(level), -110) << level;
  }
}
