// SPDX-License-Identifier: GPL-3.0-or-later
// The decoding layer on sources made by accident or by other programs: entries
// that are not files, sources whose format changes part-way, sources that end
// before their header says.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/common.h"
#include "audio/Bass.h"
#include "convert/Convert.h"
#include "tags/ByteSource.h"
#include "tests/TestSupport.h"

namespace {

struct TDecoded {
  HSTREAM Handle = 0;
  uint32_t Rate = 0;
  int Channels = 0;
  uint64_t Bytes = 0;
  bool CutShort = false;
};

// Decodes a whole file through the layer, as the output paths do.
TDecoded DecodeAll(const std::string& path, uint32_t flags = BASS_STREAM_DECODE | BASS_STREAM_PRESCAN) {
  TDecoded d;
  d.Handle = BASS_StreamCreateFile(false, path.c_str(), 0, 0, flags);
  if (!d.Handle) return d;
  BASS_ChannelGetAttributes(d.Handle, &d.Rate, nullptr, nullptr);
  d.Channels = (BASS_ChannelGetFlags(d.Handle) & BASS_SAMPLE_MONO) ? 1 : 2;
  std::vector<uint8_t> buf(10240);
  int32_t got;
  while ((got = BASS_ChannelGetData(d.Handle, buf.data(), uint32_t(buf.size()))) > 0) d.Bytes += uint64_t(got);
  d.CutShort = StreamCutShort(d.Handle);
  BASS_StreamFree(d.Handle);
  return d;
}

double Seconds(const TDecoded& d) { return d.Rate ? double(d.Bytes) / (2.0 * d.Channels * d.Rate) : 0; }

// The samples of a whole file as the layer decodes them (none when it cannot be opened).
std::vector<uint8_t> DecodedSamples(const std::string& path) {
  std::vector<uint8_t> decoded, buf(10240);
  HSTREAM h = BASS_StreamCreateFile(false, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
  if (!h) return decoded;
  for (int32_t got; (got = BASS_ChannelGetData(h, buf.data(), uint32_t(buf.size()))) > 0;)
    decoded.insert(decoded.end(), buf.begin(), buf.begin() + got);
  BASS_StreamFree(h);
  return decoded;
}

// The largest difference between two streams of 16-bit samples.
int WorstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int worst = 0;
  for (size_t i = 0; i + 1 < a.size() && i + 1 < b.size(); i += 2)
    worst = std::max(worst, std::abs(int(int16_t(a[i] | a[i + 1] << 8)) - int(int16_t(b[i] | b[i + 1] << 8))));
  return worst;
}

void Truncate(const std::string& path, double fraction) {
  ASSERT_EQ(::truncate(path.c_str(), off_t(double(FileSize(path)) * fraction)), 0);
}

}  // namespace

TEST(Decoding, EntriesThatAreNotFilesAreRefusedAtOnce) {
  TTempHome home;
  ASSERT_EQ(::mkfifo((home / "pipe.mp3").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((home / "pipe.wav").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (home / "zero.mp3").c_str()), 0);
  ASSERT_EQ(::mkdir((home / "folder.ogg").c_str(), 0755), 0);
  // Without a writer a blocking open of a pipe never returns; /dev/zero never ends.
  for (const char* name : {"pipe.mp3", "pipe.wav", "zero.mp3", "folder.ogg"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(BASS_StreamCreateFile(false, (home / name).c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN),
              0u);
    EXPECT_EQ(BASS_StreamCreateFile(false, (home / name).c_str(), 0, 0, 0), 0u);
  }
}

TEST(Decoding, SourcesThatChangeFormatDecodeToTheEndInTheFirstPartsFormat) {
  TTempHome home;
  struct Part {
    const char* Source;  // kept, of 1.25 s
    int Rate, Channels;
  };
  struct Case {
    const char* Name;
    std::vector<Part> Parts;
  } cases[] = {
      {"stereo-mono.mp3", {{"s44.mp3", 44100, 2}, {"m22.mp3", 22050, 1}}},
      {"mono-stereo.mp3", {{"m22.mp3", 22050, 1}, {"s44.mp3", 44100, 2}}},
      {"rate-change.mp3", {{"s44.mp3", 44100, 2}, {"s48.mp3", 48000, 2}, {"s32.mp3", 32000, 2}}},
      // A chained stream: each part is a whole Ogg stream of its own.
      {"stereo-mono.ogg", {{"s44.ogg", 44100, 2}, {"m22.ogg", 22050, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string joined = home / c.Name, parts;
    for (const Part& part : c.Parts) parts += " " + Quote(std::string(WAVEMILL_TEST_DATA) + "/lossy/" + part.Source);
    ASSERT_TRUE(::Run("cat" + parts + " > " + Quote(joined)));
    TDecoded d = DecodeAll(joined);
    ASSERT_NE(d.Handle, 0u);
    EXPECT_EQ(d.Rate, uint32_t(c.Parts[0].Rate));
    EXPECT_EQ(d.Channels, c.Parts[0].Channels);
    EXPECT_NEAR(Seconds(d), 1.25 * double(c.Parts.size()), 0.15);
    EXPECT_FALSE(d.CutShort);
  }
}

TEST(Decoding, ASourceIsCutShortOnlyWhenItEndsBeforeAStatedLength) {
  TTempHome home;
  struct Case {
    const char* Name;
    const char* Source;  // a kept lossy source of 1.25 s, or a WAV tone made so long
    double Kept;         // fraction of the file left
    bool Cut;
  } cases[] = {
      {"full.wav", nullptr, 1, false},
      {"half.wav", nullptr, 0.5, true},
      {"full.mp3", "s44.mp3", 1, false},
      {"half.mp3", "s44.mp3", 0.5, true},
      // Without a Xing header an MP3's length is a guess from its bit rate: a
      // shorter file is a shorter song, not a cut one.
      {"plain.mp3", "s44-noinfo.mp3", 1, false},
      {"plain-half.mp3", "s44-noinfo.mp3", 0.5, false},
      {"full.ogg", "s44.ogg", 1, false},
      {"full.wma", "s44.wma", 1, false},
      {"half.wma", "s44.wma", 0.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = home / c.Name;
    if (c.Source) LossySource(c.Source, path);
    else MakeTone(path, 1.25, "-ac 2 -c:a pcm_s16le");
    if (c.Kept < 1) Truncate(path, c.Kept);
    TDecoded d = DecodeAll(path);
    ASSERT_NE(d.Handle, 0u);
    EXPECT_NEAR(Seconds(d), 1.25 * c.Kept, 0.2);
    EXPECT_EQ(d.CutShort, c.Cut);
  }
}

TEST(Decoding, WavWhoseSizesAreLeftOpenDecodesToTheEndOfTheFile) {
  TTempHome home;
  std::string path = home / "stream.wav";
  MakeTone(path, 2, "-ac 2 -c:a pcm_s16le -bitexact");
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  ASSERT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
  for (size_t at : {size_t(4), size_t(40)}) bytes[at] = bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0xFF;
  WriteFileBytes(path, bytes);
  TFileSource file;
  ASSERT_TRUE(file.Open(path));
  EXPECT_EQ(WavStatedDataBytes(file), 0);
  TDecoded d = DecodeAll(path);
  EXPECT_EQ(d.Bytes, bytes.size() - 44);
  EXPECT_FALSE(d.CutShort);
}

TEST(Decoding, AFileThatShrinksWhileReadIsCutShort) {
  TTempHome home;
  std::string path = home / "shrinking.wav";
  MakeTone(path, 3, "-ac 2 -c:a pcm_s16le");
  HSTREAM h = BASS_StreamCreateFile(false, path.c_str(), 0, 0, BASS_STREAM_DECODE);
  ASSERT_NE(h, 0u);
  std::vector<uint8_t> buf(10240);
  ASSERT_GT(BASS_ChannelGetData(h, buf.data(), uint32_t(buf.size())), 0);
  Truncate(path, 0.5);
  uint64_t rest = 0;
  int32_t got;
  while ((got = BASS_ChannelGetData(h, buf.data(), uint32_t(buf.size()))) > 0) rest += uint64_t(got);
  EXPECT_LT(rest, uint64_t(FileSize(path)));
  EXPECT_TRUE(StreamCutShort(h));
  BASS_StreamFree(h);
}

// Compressed sources decode to the samples of the formats' reference decoders,
// or of a fresh decode with ffmpeg: the encoder's delay left out at the start
// (an Ogg Opus stream's pre-skip is told only by its first packets, which the
// layer reads again after its look at the first frame) and its padding at the
// end (an Ogg Vorbis stream ends at its last granule position, where FFmpeg's
// own trimming cuts too much or too little).
TEST(Decoding, CompressedSourcesDecodeToTheSamplesOfTheReferenceDecoders) {
  TTempHome home;
  struct Case {
    const char* Name;
    const char* Source;  // kept lossy source; none: a FLAC of the WAV tone, made here
    const char* Decode;  // SRC -> REF, raw s16le
    // Largest difference of a sample: decoders round differently, and the last
    // bit of a float decoder follows the processor's vector units, which need
    // not be those the reference decoder ran on.
    int Tolerance;
  } cases[] = {
      {"tone.opus", "s48.opus", "ffmpeg -v error -i SRC -f s16le REF", 1},
      {"tone.ogg", "s44.ogg", "oggdec -Q -R -o REF SRC", 1},
      {"mono.ogg", "m22-oggenc.ogg", "oggdec -Q -R -o REF SRC", 1},
      {"tone.mp3", "s44.mp3", "ffmpeg -v error -i SRC -f s16le REF", 1},
      {"tone.m4a", "s44.m4a", "ffmpeg -v error -i SRC -f s16le REF", 1},
      {"tone.flac", nullptr, "ffmpeg -v error -i SRC -f s16le REF", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string wav = home / (std::string(c.Name) + ".wav"), source = home / c.Name,
                      reference = home / (std::string(c.Name) + ".pcm");
    auto command = [&](const std::string& text) {
      return Replaced(Replaced(Replaced(text, "WAV", Quote(wav)), "SRC", Quote(source)), "REF", Quote(reference));
    };
    if (c.Source) {
      LossySource(c.Source, source);
    } else {
      MakeTone(wav, 1.2345, "-ar 44100 -ac 1 -c:a pcm_s16le");
      ASSERT_TRUE(::Run(command("ffmpeg -v error -i WAV -c:a flac SRC")));
    }
    ASSERT_TRUE(::Run(command(c.Decode)));
    const std::vector<uint8_t> expected = ReadFileBytes(reference);
    const std::vector<uint8_t> decoded = DecodedSamples(source);
    ASSERT_EQ(decoded.size(), expected.size());
    EXPECT_LE(WorstDifference(decoded, expected), c.Tolerance);
  }
}

// An Ogg Vorbis stream ends at its last granule position also when it is
// played again or from a point reached by a jump, as a player does: a jump
// back to the start decodes afresh, one near the start decodes up to its
// target, one further on ends by the last packet's padding. FFmpeg's own
// encoder leaves up to a block of padding, and a stream whose only audio page
// is also its last gets misplaced times from FFmpeg's demuxer (once 896
// samples too long after a jump back).
TEST(Decoding, VorbisEndsAtItsLastGranuleAfterAJump) {
  TTempHome home;
  const struct {
    const char* name;
    const char* source;  // kept, or ffmpeg input and codec arguments
    double jump;         // seconds
  } cases[] = {
      {"page.ogg", "page.ogg", 0.025},
      {"silent.ogg", "silent.ogg", 0.5},
      {"mono.ogg", "m22.ogg", 1.0},
      // Made here, as a kept one would be 140 KB: only its own last granule is
      // compared, which holds whatever bytes the encoder gives.
      {"long.ogg", "sine=sample_rate=44100:duration=40 -ac 2 -c:a vorbis -strict -2", 35.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = home / c.name;
    if (std::string(c.source).find('=') == std::string::npos) LossySource(c.source, path);
    else ASSERT_TRUE(::Run(std::string("ffmpeg -v error -y -f lavfi -i ") + c.source + " " + Quote(path)));
    // The last page's granule position: the stream's length in samples.
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const size_t last = text.rfind("OggS");
    ASSERT_NE(last, std::string::npos);
    uint64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = granule << 8 | bytes[last + 6 + size_t(i)];

    HSTREAM h = BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0);
    ASSERT_NE(h, 0u);
    const uint64_t frame = (BASS_ChannelGetFlags(h) & BASS_SAMPLE_MONO) ? 2 : 4;
    std::vector<uint8_t> buf(10240);
    const auto rest = [&] {
      uint64_t n = 0;
      for (int32_t got; (got = BASS_ChannelGetData(h, buf.data(), uint32_t(buf.size()))) > 0;) n += uint64_t(got);
      return n / frame;
    };
    EXPECT_EQ(rest(), granule);
    ASSERT_TRUE(BASS_ChannelSetPosition(h, 0));
    EXPECT_EQ(rest(), granule);
    uint32_t rate = 0;
    BASS_ChannelGetAttributes(h, &rate, nullptr, nullptr);
    const uint64_t target = uint64_t(c.jump * rate);
    ASSERT_TRUE(BASS_ChannelSetPosition(h, target * frame));
    EXPECT_EQ(target + rest(), granule);
    BASS_StreamFree(h);
  }
}

// A stream that starts later than its first packet (cut from a longer one):
// the granule positions of its audio pages are below the samples its packets
// make, and the samples before its start are left out; it ends at its last
// granule position, where the audio it was made of ends. (The reference
// decoder keeps the early samples and cuts as many off the end instead.)
TEST(Decoding, VorbisStartsWhereItsFirstGranuleSays) {
  TTempHome home;
  const uint64_t kLater = 1000;  // samples the stream starts later
  // libvorbis's stream and FFmpeg's own encoder's.
  for (const char* source : {"s44.ogg", "s44-vorbis.ogg"}) {
    SCOPED_TRACE(source);
    const std::string path = home / "later.ogg", reference = home / "later.pcm";
    LossySource(source, path);
    ASSERT_TRUE(::Run("oggdec -Q -R -o " + Quote(reference) + " " + Quote(path)));
    const std::vector<uint8_t> whole = ReadFileBytes(reference);
    // Each page after the two header pages: granule position lowered, checksum renewed.
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int b = 0; b < 8; ++b) r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
      table[i] = r;
    }
    uint64_t granule = 0;
    for (size_t at = 0, page = 0; at + 27 <= bytes.size(); ++page) {
      ASSERT_EQ(std::string(bytes.begin() + long(at), bytes.begin() + long(at) + 4), "OggS");
      size_t size = 27 + bytes[at + 26];
      for (size_t k = 0; k < bytes[at + 26]; ++k) size += bytes[at + 27 + k];
      if (page >= 2) {
        granule = 0;
        for (int k = 7; k >= 0; --k) granule = granule << 8 | bytes[at + 6 + size_t(k)];
        granule -= kLater;
        for (int k = 0; k < 8; ++k) bytes[at + 6 + size_t(k)] = uint8_t(granule >> (8 * k));
      }
      for (int k = 0; k < 4; ++k) bytes[at + 22 + size_t(k)] = 0;
      uint32_t crc = 0;
      for (size_t k = 0; k < size; ++k) crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[at + k]) & 0xFF];
      for (int k = 0; k < 4; ++k) bytes[at + 22 + size_t(k)] = uint8_t(crc >> (8 * k));
      at += size;
    }
    WriteFileBytes(path, bytes);
    ASSERT_EQ(whole.size(), (granule + kLater) * 4);
    const std::vector<uint8_t> expected(whole.begin() + long(kLater * 4), whole.end());

    const std::vector<uint8_t> decoded = DecodedSamples(path);
    ASSERT_EQ(decoded.size(), expected.size());
    EXPECT_LE(WorstDifference(decoded, expected), 1);
  }
}

// A Vorbis stream is as long as its last granule position less its start (its
// first page's granule position less the samples its packets make up to
// there): at granule 0, with a later start, on a single page, in a chain, with
// headers over several pages; and so is every output made of it. Fixtures in tests/data/vorbis, made once with
// oggenc 1.4.2 (libvorbis 1.3.7), since the pages an encoder writes make the
// case:
//   plain.ogg  20000 samples, 440 Hz, 22050 Hz stereo: oggenc -q -1 --serial 11
//   c1.ogg     7001 samples, 330 Hz, 22050 Hz stereo: oggenc -q -1 --serial 13
//   single.ogg 1000 samples, 660 Hz, 11025 Hz mono: oggenc -q -1 --serial 12
//   silence.ogg  162496 samples of silence, 44100 Hz stereo: oggenc --serial 16
//              (one audio page of many packets)
//   multipage.ogg  as single.ogg with a comment of 5000 characters
//              (--serial 14 -c COMMENT=...), its header page then split into
//              pages of 8 lacing values each
//   cut.ogg    4 s of noise, 11025 Hz mono (oggenc -q -1 --serial 15), of which
//              the two header pages and the last two audio pages, renumbered
// The reference decoder's samples of each part, joined; its own decoding of
// a chain stops early.
TEST(Decoding, VorbisLengthsAreTheLastGranuleLessTheStart) {
  TTempHome home;
  TPlatformScope platform;
  LoadSettings();
  Settings().OutputMode = 0;
  Settings().MakePlaylist = 0;
  const std::string data = std::string(WAVEMILL_TEST_DATA) + "/vorbis/";
  const struct {
    const char* Name;
    std::vector<const char*> Parts;
    int Channels, Rate;
  } cases[] = {
      {"plain.ogg", {"plain.ogg"}, 2, 22050},         {"single.ogg", {"single.ogg"}, 1, 11025},
      {"multipage.ogg", {"multipage.ogg"}, 1, 11025}, {"cut.ogg", {"cut.ogg"}, 1, 11025},
      {"silence.ogg", {"silence.ogg"}, 2, 44100},     {"chain.ogg", {"c1.ogg", "plain.ogg"}, 2, 22050},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string source = home / c.Name;
    std::string parts;
    std::vector<uint8_t> expected;
    for (const char* part : c.Parts) {
      parts += " " + Quote(data + part);
      const std::string reference = home / (std::string(part) + ".pcm");
      ASSERT_TRUE(::Run("oggdec -Q -R -o " + Quote(reference) + " " + Quote(data + part)));
      const std::vector<uint8_t> samples = ReadFileBytes(reference);
      expected.insert(expected.end(), samples.begin(), samples.end());
    }
    ASSERT_TRUE(::Run("cat" + parts + " > " + Quote(source)));
    const std::vector<uint8_t> decoded = DecodedSamples(source);
    EXPECT_EQ(decoded.size(), expected.size());
    if (decoded.size() == expected.size()) {
      EXPECT_LE(WorstDifference(decoded, expected), 1);
    }
    HSTREAM h = BASS_StreamCreateFile(false, source.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(BASS_StreamGetLength(h), expected.size());
    BASS_StreamFree(h);

    // The outputs: WAV and FLAC of as many samples, an OGG whose end granule
    // says as many, an Opus stream of as many at 48 kHz (the resampler's last
    // sample rounded up), each by its reference decoder. A source decoded too
    // long made every output as much too long.
    const int64_t frames = int64_t(expected.size()) / (2 * c.Channels);
    const struct {
      int Format;
      const char* Decode;  // OUT -> PCM, s16le
      int64_t Frames;
    } outputs[] = {
        {0, "ffmpeg -v error -i OUT -f s16le PCM", frames},
        {3, "oggdec -Q -R -o PCM OUT", frames},
        {4, "flac -s -d --force-raw-format --endian=little --sign=signed -o PCM OUT", frames},
        {5, "opusdec --quiet --rate 48000 OUT PCM.wav && ffmpeg -v error -i PCM.wav -f s16le PCM",
         (frames * 48000 + c.Rate - 1) / c.Rate},
    };
    for (const auto& o : outputs) {
      SCOPED_TRACE(o.Format);
      const std::string folder = home / ("out" + std::to_string(o.Format));
      SetShortText(Settings().OutputFolder, folder);
      ::Run("mkdir -p " + Quote(folder));
      TConverter converter;
      ASSERT_EQ(converter.ConvertList({TestItem(c.Name, source)}, o.Format), TBatchResult::Completed);
      const std::string pcm = converter.OutputPath + ".pcm";
      ASSERT_TRUE(::Run(Replaced(Replaced(o.Decode, "OUT", Quote(converter.OutputPath)), "PCM", Quote(pcm))));
      EXPECT_EQ(FileSize(pcm), o.Frames * 2 * c.Channels);
    }
  }
}

// 32-bit FLAC, which FFmpeg 5.1 decodes to nothing, through libFLAC: the
// samples of `flac -d`, in the source's format or as 16-bit stereo, and a WAV
// output that keeps all 32 bits.
TEST(Decoding, ThirtyTwoBitFlacDecodesToTheReferenceSamples) {
  TTempHome home;
  TPlatformScope platform;
  LoadSettings();
  Settings().OutputMode = 0;
  Settings().MakePlaylist = 0;
  SetShortText(Settings().OutputFolder, home / "out");
  ::Run("mkdir -p " + Quote(home / "out"));
  const struct {
    const char* Name;
    int Rate, Channels;
    const char* Flac;  // encoder options
  } cases[] = {
      {"stereo.flac", 48000, 2, ""},
      {"mono.flac", 44100, 1, "--blocksize=1152 -8"},
      {"six.flac", 96000, 6, "--blocksize=576"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string wav = home / (std::string(c.Name) + ".wav"), flac = home / c.Name,
                      reference = home / (std::string(c.Name) + ".raw");
    // A tone of full 32-bit precision, 1.5 s and a short last block.
    ASSERT_TRUE(::Run("ffmpeg -v error -f lavfi -i \"aevalsrc=0.7*sin(2*PI*997*t)+1e-6*sin(2*PI*31*t):s=" +
                      std::to_string(c.Rate) + ":d=1.5013\" -ac " + std::to_string(c.Channels) +
                      " -c:a pcm_s32le " + Quote(wav)));
    ASSERT_TRUE(::Run("flac -s " + std::string(c.Flac) + " -o " + Quote(flac) + " " + Quote(wav) + " 2>/dev/null"));
    ASSERT_EQ(Capture("metaflac --show-bps " + Quote(flac)), "32\n");
    ASSERT_TRUE(::Run("flac -s -d --force-raw-format --endian=little --sign=signed -o " + Quote(reference) + " " +
                      Quote(flac)));
    const std::vector<uint8_t> expected = ReadFileBytes(reference);
    const int64_t frames = int64_t(expected.size()) / (4 * c.Channels);

    std::unique_ptr<TDecodeStream> s = OpenDecodedFile(flac, true);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Format().Sample, TSampleFormat::S32);
    EXPECT_EQ(s->Format().ValidBits(), 32);
    EXPECT_EQ(s->Format().Channels, c.Channels);
    EXPECT_EQ(s->Length(), expected.size());
    std::vector<uint8_t> decoded, buf(10000);
    for (int64_t got; (got = s->Read(buf.data(), uint32_t(buf.size()))) > 0;)
      decoded.insert(decoded.end(), buf.begin(), buf.begin() + got);
    EXPECT_TRUE(decoded == expected);
    EXPECT_FALSE(s->CutShort());
    // A jump lands on its sample.
    const uint64_t at = uint64_t(frames / 3) * uint64_t(4 * c.Channels);
    ASSERT_TRUE(s->Seek(at));
    ASSERT_EQ(s->Read(buf.data(), 4800), 4800);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 4800, expected.begin() + long(at)));

    // As 16-bit stereo (the player's), as long.
    EXPECT_EQ(int64_t(DecodedSamples(flac).size()), frames * (c.Channels == 1 ? 2 : 4));

    TConverter converter;
    ASSERT_EQ(converter.ConvertList({TestItem(c.Name, flac)}, 0), TBatchResult::Completed);
    EXPECT_EQ(Probe(converter.OutputPath, "bits_per_sample"), "32");
    EXPECT_TRUE(FfmpegDecode(converter.OutputPath, "s32le") == expected);
  }
}
