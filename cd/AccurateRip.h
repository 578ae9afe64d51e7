// SPDX-License-Identifier: GPL-3.0-or-later
// AccurateRip: the checksums of ripped tracks as the AccurateRip database keeps
// them, the disc's ids that name its file in the database, the file's entries
// and the verdict on each track. Pure arithmetic and parsing; the transport is
// THttpClient's (FetchAccurateRip).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "audio/BASSCD.h"
#include "audio/Tap.h"

// Samples (stereo frames) in a sector, and the five sectors that the checksums
// leave out at the start of the first audio track and at the end of the last:
// drives with a read offset cannot read them alike.
constexpr uint32_t kSamplesPerSector = 588;
constexpr uint32_t kAccurateRipSkip = 5 * kSamplesPerSector;

// The checksums of one track, fed its samples as read (16-bit little-endian
// stereo, blocks of any size). v1: the sum of each sample word (left in the
// low half, right in the high half) times its position counted from 1, modulo
// 2^32; v2: the same with the 64-bit products' high and low halves both added.
// Positions before kAccurateRipSkip on the first track and the last
// kAccurateRipSkip of the last track are left out of both. The CRC32 is of
// every byte.
// The ways the checksums are computed, each needing the one before: plain
// code; 128-bit carry-less products (SSE4.1, PCLMUL); 256-bit ones (AVX2,
// VPCLMULQDQ); the same compiled with AVX-512's 256-bit forms.
enum class TChecksumPath { Plain, Fold128, Fold256, Fold256Avx512 };
// The widest this processor runs.
TChecksumPath WidestChecksumPath();

class TAccurateRipTap : public TTap {
public:
  // `frames`: the track's length in samples, which places the end of the last
  // track. `path`: how the checksums are computed, at most the widest the
  // processor runs (tests give each).
  TAccurateRipTap(uint64_t frames, bool firstTrack, bool lastTrack,
                  TChecksumPath path = WidestChecksumPath());
  void Take(const TPcmFormat& format, const uint8_t* pcm, uint32_t bytes) override;

  uint32_t V1() const { return FV1; }
  uint32_t V2() const { return FV2; }
  uint32_t Crc32() const;
  uint64_t Frames() const { return FTaken; }    // samples taken so far
  uint64_t Expected() const { return FFrames; }
  // Every sample of the track was taken: the checksums stand for the track.
  bool Whole() const { return FTaken == FFrames; }
  // The largest sample magnitude taken, 0 to 32768.
  int Peak() const { return FPeak; }
  bool FirstTrack() const { return FFirst; }
  bool LastTrack() const { return FLast; }

  // For the search at other offsets: the checksum of sector 450 (weights 1
  // to 588) as if the track began `shift` samples later, for every shift
  // from -kAccurateRipMaxShift to kAccurateRipMaxShift (sums[0] is the first);
  // false when the track is too short for it.
  bool Frame450(std::vector<uint32_t>& sums) const;
  // Of samples `from` to `to` (from 0, to excluded), each word times its
  // position counted from 1 minus `shift`, and the plain sum of the words,
  // modulo 2^32; false unless the range lies within the samples kept: the
  // track's first and last kAccurateRipEdge, or all of it but those.
  bool Sums(int64_t from, int64_t to, int64_t shift, uint32_t& weighted, uint32_t& plain) const;

private:
  void Words(const uint8_t* pcm, size_t count);
  void Keep(const uint8_t* pcm, uint32_t bytes);
  uint32_t KeptWord(int64_t at) const;  // a sample of the head or the tail

  uint64_t FFrames;
  TChecksumPath FPath;
  bool FFirst, FLast;
  uint64_t FFrom, FTo;  // positions counted, from 1
  uint64_t FTaken = 0;
  uint32_t FV1 = 0, FV2 = 0;
  uint32_t FCrc = 0;    // before its final inversion
  uint8_t FCarry[4] = {};
  uint32_t FCarried = 0;
  // What the search at other offsets needs: the words' plain sum, the first
  // and last kAccurateRipEdge samples and the samples around sector 450.
  uint64_t FKept = 0;
  uint32_t FPlain = 0;
  int FPeak = 0;
  std::vector<uint32_t> FHead, FTail, FWindow;
  uint8_t FKeepCarry[4] = {};
  uint32_t FKeepCarried = 0;
};

// The widest shift searched, in samples: less than the five sectors that the
// checksums leave out, so that no shifted track reaches beyond the disc.
constexpr int kAccurateRipMaxShift = int(kAccurateRipSkip) - 1;
constexpr uint32_t kAccurateRipEdge = 2 * kAccurateRipSkip;

// The ids that name a disc's file in the database: the sum of the audio
// tracks' start sectors (lead-in left out) and the lead-out's; the sum of each
// audio track's start (at least 1) times its place among the audio tracks
// (from 1) and the lead-out times the audio track count plus one; and the
// CDDB disc id, of every track. Data tracks count only in the CDDB id and
// where they move the lead-out (an enhanced CD's is the end of its data).
struct TAccurateRipIds {
  int AudioTracks = 0;
  uint32_t Id1 = 0, Id2 = 0, CDDBId = 0;
  // "dBAR-NNN-XXXXXXXX-XXXXXXXX-XXXXXXXX.bin"
  std::string FileName() const;
  // Its place under a server's base: "accuraterip/a/b/c/" + FileName(), where
  // a, b and c are the last, second last and third last hex digits of Id1.
  std::string UrlPath() const;
  // "NNN-XXXXXXXX-XXXXXXXX-XXXXXXXX", as the log shows them.
  std::string Text() const;
};
TAccurateRipIds AccurateRipIds(const TCDToc& toc);
// The CDDB disc id of a table of contents, as the lookup computes it.
uint32_t TocCDDBId(const TCDToc& toc);

// One entry of a database file: a pressing of the disc. Each track's checksum
// (v1 or v2, unlabelled) with how many rips agreed on it (the confidence).
// Layout, little-endian:
//   u8 track count, u32 Id1, u32 Id2, u32 CDDB id,
//   then per track: u8 confidence, u32 checksum, u32 checksum of sector 450.
// The entries' tracks are the disc's: on a disc whose first track is data,
// the first holds nothing and the last audio track has none.
struct TAccurateRipEntry {
  uint32_t Id1 = 0, Id2 = 0, CDDBId = 0;
  std::vector<uint8_t> Confidence;
  std::vector<uint32_t> Checksum;
  std::vector<uint32_t> Frame450;
};
// Every whole entry of a file, in order; a cut entry at the end is left out.
// At most kMaxAccurateRipBytes are read.
constexpr size_t kMaxAccurateRipBytes = 1 << 20;
std::vector<TAccurateRipEntry> ParseAccurateRip(const std::string& bytes);

enum class TAccurateRipState { NotChecked, NotPresent, NotAccurate, Accurate };
struct TAccurateRipVerdict {
  TAccurateRipState State = TAccurateRipState::NotChecked;
  // The largest confidence of an entry whose checksum is our v1, and of one
  // whose checksum is our v2; 0 when none is. Never a sum: each entry is the
  // count of rips of one pressing.
  int V1 = 0, V2 = 0;
  // Accurate only with the samples shifted by this many (another pressing,
  // or a read offset set wrong); V1 is then the confidence at that shift.
  int Offset = 0;
  // The database's checksums of the track, with their confidences, as its
  // entries hold them (confidence 0 left out).
  std::vector<std::pair<uint32_t, int>> Remote;
  // "accurately ripped (v1 confidence 12, v2 confidence 7)",
  // "accurately ripped with a different offset (+30 samples), v1 confidence 5",
  // "not present in database", "NOT accurate", "not checked"
  std::string Text() const;
};
// The verdict on the track in place `slot` of the disc's entries (its index
// on the disc: a data track before the audio keeps its place) with checksums
// v1 and v2: accurate when either equals the checksum of an entry of this disc;
// not present when no entry of this disc holds a checksum for the track.
TAccurateRipVerdict AccurateRipVerdict(const std::vector<TAccurateRipEntry>& entries, const TAccurateRipIds& ids,
                                       int slot, uint32_t v1, uint32_t v2);
// For a track found NOT accurate: the shifts at which its sector 450 sums as
// an entry's does are tried with the whole track's v1 (the samples beyond its
// ends from the tracks beside it, null where none was ripped); the first shift
// at which v1 equals an entry's checksum makes `verdict` accurate at it.
void AccurateRipOffsetSearch(const std::vector<TAccurateRipEntry>& entries, const TAccurateRipIds& ids, int slot,
                             const TAccurateRipTap& track, const TAccurateRipTap* previous,
                             const TAccurateRipTap* next, TAccurateRipVerdict& verdict);

// The database's address; WAVEMILL_ACCURATERIP_SERVER, a base URL, replaces it.
constexpr const char* kDefaultAccurateRipServer = "http://www.accuraterip.com";
std::string AccurateRipUrl(const TAccurateRipIds& ids);

// Fetches the disc's database file. Found: `file` holds it; NotFound: the
// database does not know the disc; Failed: no answer (`error` says why).
// `goOn` is asked while the exchange runs: false ends it (Failed).
enum class TAccurateRipFetch { Found, NotFound, Failed };
TAccurateRipFetch FetchAccurateRip(const TAccurateRipIds& ids, std::string& file, std::string& error,
                                   const std::function<bool()>& goOn = nullptr);
