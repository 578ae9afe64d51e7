// SPDX-License-Identifier: GPL-3.0-or-later
// The record of a CD rip: each ripped track's checksums taken while it is read,
// judged against the AccurateRip database once the batch is done, and written
// beside the outputs as a log ("Artist - Album.log") and, when the whole disc
// was ripped, a cue sheet from which the disc can be rebuilt.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/BASSCD.h"
#include "cd/AccurateRip.h"
#include "cd/CTDB.h"
#include "convert/Convert.h"

// The read offset of real drives in wavemill.conf, in samples.
constexpr const char* kReadOffsetKey = "cd/readOffset";
// The stored offset: a whole number in -kMaxReadOffset..kMaxReadOffset; 0
// when there is none or it is anything else.
int ReadOffsetSetting();
// A typed offset ("+6", "-12", "0"): false when it is no whole number in range.
bool ParseReadOffset(const std::string& text, int& samples);

// One ripped track as the log and the cue sheet show it.
struct TRippedTrack {
  int Track = 0;  // index on the disc, from 0
  std::string Output;  // the file written
  std::string Title, Artist;
  bool Whole = false;  // every sample was read
  int Peak = 0;  // the largest sample magnitude, 0 to 32768
  uint32_t Crc = 0, V1 = 0, V2 = 0;
  TCDReadTrouble Trouble;
  TAccurateRipVerdict Verdict;
  bool HasCTDBCrc = false;  // the track's CRC as the CUETools database keeps it
  uint32_t CTDBCrc = 0;
  TCTDBVerdict CTDB;
  bool PreEmphasis = false;  // de-emphasised in the file; the checksums are of the disc's samples
  // The sound before the first track (kCDHiddenTrack): no verdict, its file
  // holds the first track's index 00.
  bool Hidden() const { return Track == int(kCDHiddenTrack); }
};

// A ripped disc: the drive, what the disc states, the database's answer and
// the tracks ripped from it, in disc order.
struct TRippedDisc {
  std::string Drive;  // its description and path
  bool Device = false;  // read through paranoia; else an image read as it is
  int ReadOffset = 0;
  TCDToc Toc;
  TCDDiscCodes Codes;
  TAccurateRipIds Ids;
  std::string MusicBrainzId;
  std::string Album, Artist;
  std::string Database;  // what the database said, for the log
  std::string CTDBTocId;
  std::string CTDBDatabase = "not asked";  // what the CUETools database said
  bool HasCTDBCrc = false;  // every audio track ripped whole: the disc's CRC
  uint32_t CTDBCrc = 0;
  TCTDBVerdict CTDB;
  std::string OffsetHint;  // RipOffsetHint, once judged
  std::string Cover;  // the release's front: fetched and written, or why not; empty when not asked
  std::vector<TRippedTrack> Tracks;
};

// When every track the database confirms matches only at one other shift:
// "Your drive's offset may be +N samples: ..." (the read offset plus that
// shift); empty otherwise.
std::string RipOffsetHint(const TRippedDisc& disc);

// "Artist - Album", the one that is there when only one is, or "Disc XXXXXXXX"
// (its CDDB id) when the disc is unnamed; cleaned as output names are.
std::string RipFileStem(const TRippedDisc& disc);
// The log: UTF-8 lines, `date` as given. Its last line, "SHA-256: " and 64
// upper-case hex digits, is the SHA-256 of all the bytes before that line.
std::string RipLogText(const TRippedDisc& disc, const std::string& date);
// The cue sheet of the rip: one FILE per track (its output's name, beside the
// sheet), each track's gap as INDEX 00 at the end of the file before it.
std::string RipCueText(const TRippedDisc& disc);

// The rip record of a batch: a checksum tap on every CD track, and after the
// batch the database check, the log and the cue sheet of each disc. Applies
// the stored read offset when made.
class TCDRipCheck : public TCDRipWatch {
public:
  TCDRipCheck();
  TTap* StartTrack(const TAInfo& info) override;
  void EndTrack(const TAInfo& info, TTap* tap, const std::string& output) override;
  std::string BatchDone(bool aborted, const std::function<bool()>& goOn) override;

  // The files the last BatchDone wrote.
  std::vector<std::string> Written;

private:
  struct TRip {
    int Drive = -1, Track = -1;
    TAInfo Info;
    std::unique_ptr<TCTDBTap> Tap;
    std::string Output;
    TCDReadTrouble Trouble;
  };
  // Checks and records the rips of one drive; the completion message's lines.
  std::string DiscDone(int drive, const std::vector<TRip*>& rips, bool aborted, const std::function<bool()>& goOn);

  std::mutex Lock;
  std::vector<std::unique_ptr<TRip>> Rips;
};
