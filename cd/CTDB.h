// SPDX-License-Identifier: GPL-3.0-or-later
// The CUETools database (CTDB): the disc's table of contents as it is looked
// up, the whole-disc and per-track CRCs it keeps (plain CRC-32 of the samples,
// independent of the drive's offset within its trimmed ends), its XML answer
// and the verdict on a rip. Pure arithmetic and parsing; the transport is
// THttpClient's (FetchCTDB).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio/BASSCD.h"
#include "cd/AccurateRip.h"

// The database's rows: ten sectors of samples. The disc CRC leaves out the
// first row and, at the end, one row plus what does not fill a row.
constexpr uint32_t kCTDBStride = 10 * kSamplesPerSector;
// Samples left out at the end of the last audio track, for `audioSamples`
// samples from the first audio track's start to the end of the last.
uint64_t CTDBTail(uint64_t audioSamples);

// "0:11413:...:55220": every track's start sector (lead-in left out, data
// tracks with a "-" before it), then the disc's lead-out.
std::string CTDBTocText(const TCDToc& toc);
// The TOC id: SHA-1 of the audio tracks' starts after the first and the audio
// end, each relative to the first audio track's start as 8 upper-case hex
// digits, padded with "00000000" to 100 of them; Base64 with "+/=" as "._-".
// An enhanced CD's audio ends 11400 sectors before its data track. Empty when
// the disc has no audio track.
std::string CTDBTocId(const TCDToc& toc);

// The checksums of one ripped track, the AccurateRip sums among them, with the
// CRC-32 of the stretch the database keeps for it: the first audio track
// without its first kCTDBStride samples, the last without `tail` (CTDBTail of
// the disc) samples, every other track whole. Taken in the same pass.
class TCTDBTap : public TAccurateRipTap {
public:
  TCTDBTap(uint64_t frames, bool firstTrack, bool lastTrack, uint64_t tail,
           TChecksumPath path = WidestChecksumPath());
  void Take(const TPcmFormat& format, const uint8_t* pcm, uint32_t bytes) override;
  // The track's CRC as the database keeps it; false unless every sample was
  // taken and the track is longer than what it leaves out.
  bool TrackCrc(uint32_t& crc) const;
  // The bytes that CRC covers.
  uint64_t TrackCrcBytes() const;
  // The track's CRC as if its stretch began `shift` samples later (within
  // +/-kCTDBMaxShift), the samples beyond the track's ends from the tracks
  // beside it (null where none was ripped); false when a sample it needs
  // was not kept.
  bool ShiftedTrackCrc(int shift, const TCTDBTap* previous, const TCTDBTap* next, uint32_t& crc) const;

  // Appends the track's bytes `from` to `to` (byte offsets) when they were
  // kept: those within kCTDBMaxShift samples of the stretch's start or end.
  bool KeptBytes(uint64_t from, uint64_t to, std::vector<uint8_t>& out) const;
  uint64_t HeadBytes() const { return FHeadBytes; }
  uint64_t EndBytes() const { return FEndBytes; }

private:
  // The bytes kept around where the stretch starts (0) and ends (1), from
  // byte FWindowFrom[i] of the track on.
  std::vector<uint8_t> FWindow[2];
  uint64_t FWindowFrom[2] = {0, 0};
  uint64_t FHeadBytes = 0, FEndBytes = 0;  // where the kept stretch starts and ends
  uint64_t FMidBytes = 0;                  // where the end's window starts within the stretch
  uint64_t FBytes = 0;                     // taken so far
  uint32_t FHeadCrc = 0, FMidCrc = 0, FEndCrc = 0;  // CRC-32 of the bytes before each

  friend class TCTDBShifts;
};

// The widest shift searched, in samples: as for AccurateRip, less than five
// sectors.
constexpr int kCTDBMaxShift = 5 * int(kSamplesPerSector) - 1;

// The CRC-32 of bytes with CRC `a` followed by `bytes` bytes with CRC `b`.
uint32_t CTDBCombine(uint32_t a, uint32_t b, uint64_t bytes);
// The whole-disc CRC from the taps of every audio track, in disc order; false
// when one is missing or incomplete.
bool CTDBDiscCrc(const std::vector<const TCTDBTap*>& tracks, uint32_t& crc);

// One entry of an answer: a pressing's rips that agree.
struct TCTDBEntry {
  uint32_t Crc = 0;
  int Confidence = 0;
  std::string Toc;
  std::vector<uint32_t> TrackCrcs;  // empty unless the entry names one per audio track
};
// The entries of an XML answer (`<ctdb ...><entry crc32="..." confidence="..."
// trackcrcs="..." toc="..."/>...</ctdb>`); false when it is no such answer.
// At most kMaxCTDBBytes are read and kMaxCTDBEntries entries taken; an entry
// without a valid crc32 or confidence is left out.
constexpr size_t kMaxCTDBBytes = 1 << 20;
constexpr size_t kMaxCTDBEntries = 256;
bool ParseCTDB(const std::string& xml, std::vector<TCTDBEntry>& entries);

enum class TCTDBState { NotChecked, NotPresent, NotVerified, Verified };
struct TCTDBVerdict {
  TCTDBState State = TCTDBState::NotChecked;
  int Confidence = 0;  // of the entries that agree
  int Total = 0;       // of every entry
  int Offset = 0;      // verified only with the samples shifted by this many
  // "verified (confidence N of M)", "verified (confidence N of M) with a
  // different offset (+30 samples)", "not verified (confidence 0 of M)",
  // "not present in the database", "not checked"
  std::string Text() const;
};
// The disc against the entries: verified when its CRC is an entry's.
TCTDBVerdict CTDBDiscVerdict(const std::vector<TCTDBEntry>& entries, uint32_t discCrc);
// Audio track `index` (from 0, of `audioTracks`) with CRC `crc`: verified
// when it is that track's CRC in an entry.
TCTDBVerdict CTDBTrackVerdict(const std::vector<TCTDBEntry>& entries, size_t index, size_t audioTracks, uint32_t crc);

// For a track found not verified: the shifts nearest 0 first, the first at
// which its CRC is that track's CRC in an entry makes `verdict` verified at
// it, with the confidence of the entries that agree there.
void CTDBTrackOffsetSearch(const std::vector<TCTDBEntry>& entries, size_t index, size_t audioTracks,
                           const TCTDBTap& track, const TCTDBTap* previous, const TCTDBTap* next,
                           TCTDBVerdict& verdict);

// The database's address; WAVEMILL_CTDB_SERVER, a base URL, replaces it.
constexpr const char* kDefaultCTDBServer = "http://db.cuetools.net";
std::string CTDBUrl(const TCDToc& toc);

// Looks the disc up. Found: `xml` holds the answer; NotFound: the database
// does not know the disc (404); Failed: no answer (`error` says why). `goOn`
// is asked while the exchange runs: false ends it (Failed).
enum class TCTDBFetch { Found, NotFound, Failed };
TCTDBFetch FetchCTDB(const TCDToc& toc, std::string& xml, std::string& error,
                     const std::function<bool()>& goOn = nullptr);
