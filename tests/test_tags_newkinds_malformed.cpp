// SPDX-License-Identifier: GPL-3.0-or-later
// Damaged FLAC, Opus, MP4 and AIFF files: the only promise is a defined answer,
// no crash, no hang and no read outside the bytes (checked under the sanitizers).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "tags/AIFFfile.h"
#include "tags/ByteSource.h"
#include "tags/FLACfile.h"
#include "tags/MP4file.h"
#include "tags/OggOpus.h"
#include "tests/test_tags_fixtures.h"

namespace {
using TBuffer = std::vector<uint8_t>;

// Loads the bytes and reads every value, so a wrong length or position shows up
// where it is used; answers whether the file counted as valid.
template <class TReader>
bool ReadAll(const TBuffer& bytes) {
  TMemorySource source(bytes);
  TReader r;
  r.Load(source);
  // These bounds are checked for refused files as well, so a reader must leave finite,
  // non-negative values behind even when it gives up.
  const double d = r.Duration();
  EXPECT_TRUE(std::isfinite(d));
  EXPECT_GE(d, 0);
  EXPECT_GE(r.BitRate(), 0);
  const TTagFields& t = r.Tags();
  for (const std::string* s : {&t.Title, &t.Artist, &t.Album, &t.Year, &t.Comment, &t.Genre})
    EXPECT_LE(s->size(), kTagFieldMax);
  return r.IsValid();
}

struct TFixture {
  std::string name;
  TBuffer bytes;
  std::function<bool(const TBuffer&)> read;
};

size_t Find(const TBuffer& b, const std::string& what, size_t from = 0) {
  auto it = std::search(b.begin() + std::min(from, b.size()), b.end(), what.begin(), what.end());
  return it == b.end() ? std::string::npos : size_t(it - b.begin());
}

void Put32(TBuffer& b, size_t at, uint32_t v, bool bigEndian) {
  if (at == std::string::npos || at + 4 > b.size()) return;
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(bigEndian ? v >> (24 - 8 * i) : v >> (8 * i));
}

class NewKindsMalformed : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Home = new TTempHome;
    // The closing space matters, because the arguments of each row are appended directly.
    const std::string tags = "-metadata title=Title -metadata artist=Artist -metadata comment=Note ";
    struct {
      const char* name;
      const char* args;
      std::function<bool(const TBuffer&)> read;
    } made[] = {
        {"t.flac", "-ac 1 -ar 8000 -c:a flac", ReadAll<TFLACfile>},
        {"t.oga", "-ac 1 -ar 8000 -c:a flac", ReadAll<TFLACfile>},
        {"t.opus", "-ac 1 -c:a libopus -b:a 16k", ReadAll<TOggOpus>},
        {"t.m4a", "-ac 1 -ar 8000 -c:a aac -b:a 16k -movflags +faststart", ReadAll<TMP4file>},
        {"t.aiff", "-ac 1 -ar 8000 -c:a pcm_s16be -write_id3v2 1 -id3v2_version 3", ReadAll<TAIFFfile>},
    };
    // Short, low-rate tones keep the files small, as the tests below copy a whole file for each
    // damaged variant. In the MP4 file, faststart puts moov ahead of the sound data, so its size
    // fields fall within the mangled span.
    Fixtures = new std::vector<TFixture>;
    for (const auto& m : made) {
      MakeTone(*Home / m.name, 0.1, tags + m.args);
      Fixtures->push_back({m.name, ReadFileBytes(*Home / m.name), m.read});
    }
  }
  static void TearDownTestSuite() {
    delete Fixtures;
    delete Home;
  }
  // The name must be one from the table above: there is no check for a miss before the iterator is
  // dereferenced.
  static const TFixture& Get(const std::string& name) {
    return *std::find_if(Fixtures->begin(), Fixtures->end(), [&](const TFixture& f) { return f.name == name; });
  }
  static TTempHome* Home;
  static std::vector<TFixture>* Fixtures;
};
TTempHome* NewKindsMalformed::Home = nullptr;
std::vector<TFixture>* NewKindsMalformed::Fixtures = nullptr;
}  // namespace

TEST_F(NewKindsMalformed, IntactFixturesAreValid) {
  // This is the baseline for the other tests: a refusal in NamedFaults means something only if the
  // undamaged file is accepted.
  for (const auto& f : *Fixtures) EXPECT_TRUE(f.read(f.bytes)) << f.name;
}

TEST_F(NewKindsMalformed, TruncatedFilesGiveADefinedAnswer) {
  for (const auto& f : *Fixtures) {
    SCOPED_TRACE(f.name);
    // Every length below 200 is tried, where the headers lie close together, then every seventh.
    // The full length is left to the test above.
    for (size_t s = 0; s < f.bytes.size(); s += s < 200 ? 1 : 7)
      f.read(TBuffer(f.bytes.begin(), f.bytes.begin() + s));
  }
}

TEST_F(NewKindsMalformed, MangledSizeFieldsAndFlippedBitsGiveADefinedAnswer) {
  for (const auto& f : *Fixtures) {
    SCOPED_TRACE(f.name);
    const size_t span = std::min<size_t>(f.bytes.size(), 2048);
    // For an MP4 atom 0 means up to the end, 1 announces a 64-bit size, and 7 is one less than the
    // atom's own header.
    for (uint32_t value : {0u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 1u, 7u})
      for (size_t at = 0; at + 4 <= span; ++at)
        for (bool be : {false, true}) {
          auto b = f.bytes;
          Put32(b, at, value, be);
          f.read(b);
        }
    uint32_t seed = 4242;
    for (int i = 0; i < 3000; ++i) {
      seed = seed * 1103515245 + 12345;
      auto b = f.bytes;
      b[(seed >> 8) % span] ^= uint8_t(1 << (seed >> 4 & 7));
      f.read(b);
    }
  }
}

TEST_F(NewKindsMalformed, NamedFaults) {
  const TBuffer& flac = Get("t.flac").bytes;
  // Byte 26 of an Ogg page is its segment count and the segment table starts at 27, which is where
  // two of the rows below strike.
  const TBuffer& oga = Get("t.oga").bytes;
  const TBuffer& opus = Get("t.opus").bytes;
  const TBuffer& m4a = Get("t.m4a").bytes;
  const TBuffer& aiff = Get("t.aiff").bytes;
  const size_t flacComment = Find(flac, "Lavf");            // the vendor text of the comment block
  const size_t oggComment = Find(oga, "Lavf");
  // A cut at + 12 keeps the 8-byte mark and the vendor length but none of the text. In OpusHead
  // the channel count is at + 9 and the pre-skip at + 10, low byte first; 0xFF in its high byte
  // makes at least 65280 samples, or 1.36 s at 48 kHz, more than the 0.1 s tone.
  const size_t opusTags = Find(opus, "OpusTags");
  // An atom starts with its size, four bytes before the name that Find returns. From there ilst +
  // 8 is the size of the first child, and mdhd + 20 the time scale, after the header, version and
  // flags, and two 4-byte times.
  const size_t moov = Find(m4a, "moov") - 4, ilst = Find(m4a, "ilst") - 4, mdhd = Find(m4a, "mdhd") - 4;
  // AIFF chunks put the name first, so nothing is subtracted. comm + 16 is the 80-bit sample rate,
  // behind the 8-byte header, channels, frame count and sample size; id3 + 14 is the size inside
  // the tag's own header.
  const size_t comm = Find(aiff, "COMM"), id3 = Find(aiff, "ID3 ");
  for (size_t at : {flacComment, oggComment, opusTags, moov, ilst, mdhd, comm, id3})
    ASSERT_NE(at, std::string::npos);
  // In FLAC the first block's 24-bit length is in bytes 5 to 7. The 20-bit sample rate ends in the
  // high half of byte 20, and the 36-bit sample count begins in the low half of byte 21, so the
  // masks spare the neighbouring fields.
  struct TCase {
    const char* name;
    TBuffer bytes;
    std::function<bool(const TBuffer&)> read;
    // Changes the row's own copy just before it is read. TITLE - 4 is that field's length; TITLE -
    // 8 is the comment count only while the title is the first comment.
    std::function<void(TBuffer&)> damage;
    // Damaged comments cost only text, so such files stay valid; 0 is for damage to what describes
    // the sound.
    int valid;  // 1 still valid, 0 refused, -1 either
  } cases[] = {
      {"flac streaminfo length beyond the file", flac, ReadAll<TFLACfile>, [](TBuffer& b) { b[5] = b[6] = b[7] = 0xFF; }, 0},
      {"flac streaminfo length 0", flac, ReadAll<TFLACfile>, [](TBuffer& b) { b[5] = b[6] = b[7] = 0; }, 0},
      {"flac sample rate 0", flac, ReadAll<TFLACfile>, [](TBuffer& b) { b[18] = b[19] = 0, b[20] &= 0x0F; }, 0},
      {"flac sample count 0", flac, ReadAll<TFLACfile>, [](TBuffer& b) { b[21] &= 0xF0, b[22] = b[23] = b[24] = b[25] = 0; }, 1},
      {"flac vendor length 0xFFFFFFFF", flac, ReadAll<TFLACfile>, [&](TBuffer& b) { Put32(b, flacComment - 4, 0xFFFFFFFF, false); }, 1},
      {"flac comment count 0xFFFFFFFF", flac, ReadAll<TFLACfile>, [&](TBuffer& b) { Put32(b, Find(b, "TITLE") - 8, 0xFFFFFFFF, false); }, 1},
      {"flac field overruns its block", flac, ReadAll<TFLACfile>, [&](TBuffer& b) { Put32(b, Find(b, "TITLE") - 4, 0x00FFFFFF, false); }, 1},
      {"flac leading ID3 header with huge size", flac, ReadAll<TFLACfile>, [](TBuffer& b) { b.insert(b.begin(), {'I', 'D', '3', 4, 0, 0x10, 0x7F, 0x7F, 0x7F, 0x7F}); }, 0},
      {"ogg flac vendor length 0xFFFFFFFF", oga, ReadAll<TFLACfile>, [&](TBuffer& b) { Put32(b, oggComment - 4, 0xFFFFFFFF, false); }, 1},
      {"ogg flac segment count 0", oga, ReadAll<TFLACfile>, [](TBuffer& b) { b[26] = 0; }, 0},
      {"ogg flac every segment 255", oga, ReadAll<TFLACfile>, [](TBuffer& b) { std::fill(b.begin() + 27, b.begin() + 27 + b[26], 255); }, -1},
      {"opus channels 0", opus, ReadAll<TOggOpus>, [&](TBuffer& b) { b[Find(b, "OpusHead") + 9] = 0; }, 0},
      {"opus pre-skip beyond the last granule", opus, ReadAll<TOggOpus>, [&](TBuffer& b) { b[Find(b, "OpusHead") + 11] = 0xFF; }, -1},
      {"opus comment count 0xFFFFFFFF", opus, ReadAll<TOggOpus>, [&](TBuffer& b) { Put32(b, Find(b, "TITLE") - 8, 0xFFFFFFFF, false); }, 1},
      {"opus tags packet cut short", opus, ReadAll<TOggOpus>, [&](TBuffer& b) { b.resize(opusTags + 12); }, 1},
      {"mp4 moov size below its header", m4a, ReadAll<TMP4file>, [&](TBuffer& b) { Put32(b, moov, 7, true); }, 0},
      {"mp4 moov size 0 runs to the end", m4a, ReadAll<TMP4file>, [&](TBuffer& b) { Put32(b, moov, 0, true); }, 1},
      {"mp4 moov overruns the file", m4a, ReadAll<TMP4file>, [&](TBuffer& b) { Put32(b, moov, 0x7FFFFFFF, true); }, 0},
      {"mp4 moov 64-bit size 0xFFFFFFFFFFFFFFFF", m4a, ReadAll<TMP4file>, [&](TBuffer& b) { Put32(b, moov, 1, true); }, 0},
      {"mp4 ilst child overruns its parent", m4a, ReadAll<TMP4file>, [&](TBuffer& b) { Put32(b, ilst + 8, 0x00FFFFFF, true); }, 1},
      {"mp4 media time scale 0", m4a, ReadAll<TMP4file>, [&](TBuffer& b) { Put32(b, mdhd + 20, 0, true); }, -1},
      {"mp4 atoms nested past the depth bound", m4a, ReadAll<TMP4file>, [](TBuffer& b) {
         // The sizes run 1600, 1592 and so on down to 8, so each atom exactly holds those after
         // it. With no bad size to stop at, only a depth limit keeps a recursive walk from going
         // 200 levels down.
         TBytes nest;
         for (int i = 0; i < 200; ++i) nest.U32BE(8 * (200 - i)).Raw("moov");
         b.insert(b.begin(), nest.b.begin(), nest.b.end());
       }, -1},
      {"aiff FORM size huge", aiff, ReadAll<TAIFFfile>, [](TBuffer& b) { Put32(b, 4, 0xFFFFFFFF, true); }, 1},
      {"aiff COMM size 0", aiff, ReadAll<TAIFFfile>, [&](TBuffer& b) { Put32(b, comm + 4, 0, true); }, 0},
      {"aiff COMM size 0xFFFFFFFF", aiff, ReadAll<TAIFFfile>, [&](TBuffer& b) { Put32(b, comm + 4, 0xFFFFFFFF, true); }, 1},
      {"aiff sample rate not a number", aiff, ReadAll<TAIFFfile>, [&](TBuffer& b) { b[comm + 16] = 0x7F, b[comm + 17] = 0xFF; }, 0},
      {"aiff ID3 tag size beyond its chunk", aiff, ReadAll<TAIFFfile>, [&](TBuffer& b) { Put32(b, id3 + 14, 0x7F7F7F7F, true); }, 1},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage(c.bytes);
    const bool valid = c.read(c.bytes);
    // Rows marked -1 have still passed through the checks inside ReadAll; just the verdict is left
    // open.
    if (c.valid >= 0) EXPECT_EQ(valid, c.valid == 1);
  }
}
