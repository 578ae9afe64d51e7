// SPDX-License-Identifier: GPL-3.0-or-later
// AccurateRip: the checksums of ripped tracks as the AccurateRip database keeps
// them, the disc's ids that name its file in the database, the file's entries
// and the verdict on each track. Pure arithmetic and parsing; the transport is
// THttpClient's (FetchAccurateRip).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio/BASSCD.h"
#include "convert/Pump.h"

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

private:
  void Words(const uint8_t* pcm, size_t count);

  uint64_t FFrames;
  TChecksumPath FPath;
  uint64_t FFrom, FTo;  // positions counted, from 1
  uint64_t FTaken = 0;
  uint32_t FV1 = 0, FV2 = 0;
  uint32_t FCrc = 0;    // before its final inversion
  uint8_t FCarry[4] = {};
  uint32_t FCarried = 0;
};

// The ids that name a disc's file in the database: the sum of the audio
// tracks' start sectors (lead-in left out) and the lead-out's; the sum of each
// start (at least 1) times its track number and the lead-out times the track
// count plus one; and the CDDB disc id. Data tracks count only where they
// move the lead-out and in the track count, as the database has them.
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
// with how many rips agreed on it (the confidence). Layout, little-endian:
//   u8 track count, u32 Id1, u32 Id2, u32 CDDB id,
//   then per track: u8 confidence, u32 checksum, u32 (a checksum of a later
//   part of the track, not used here).
struct TAccurateRipEntry {
  uint32_t Id1 = 0, Id2 = 0, CDDBId = 0;
  std::vector<uint8_t> Confidence;
  std::vector<uint32_t> Checksum;
};
// Every whole entry of a file, in order; a cut entry at the end is left out.
// At most kMaxAccurateRipBytes are read.
constexpr size_t kMaxAccurateRipBytes = 1 << 20;
std::vector<TAccurateRipEntry> ParseAccurateRip(const std::string& bytes);

enum class TAccurateRipState { NotChecked, NotPresent, NotAccurate, Accurate };
struct TAccurateRipVerdict {
  TAccurateRipState State = TAccurateRipState::NotChecked;
  int Confidence = 0;  // the rips that agree with this one
  // "accurately ripped (confidence N)", "not present in database", "NOT accurate", "not checked"
  std::string Text() const;
};
// The verdict on audio track `index` (counted from 0 among the audio tracks)
// with checksums v1 and v2: accurate when either equals the checksum of an
// entry of this disc (the confidences of all such entries add up); not present
// when no entry of this disc holds a checksum for the track.
TAccurateRipVerdict AccurateRipVerdict(const std::vector<TAccurateRipEntry>& entries, const TAccurateRipIds& ids,
                                       int index, uint32_t v1, uint32_t v2);

// The database's address; WAVEMILL_ACCURATERIP_SERVER, a base URL, replaces it.
constexpr const char* kDefaultAccurateRipServer = "http://www.accuraterip.com";
std::string AccurateRipUrl(const TAccurateRipIds& ids);

// Fetches the disc's database file. Found: `file` holds it; NotFound: the
// database does not know the disc; Failed: no answer (`error` says why).
// `goOn` is asked while the exchange runs: false ends it (Failed).
enum class TAccurateRipFetch { Found, NotFound, Failed };
TAccurateRipFetch FetchAccurateRip(const TAccurateRipIds& ids, std::string& file, std::string& error,
                                   const std::function<bool()>& goOn = nullptr);
