// SPDX-License-Identifier: GPL-3.0-or-later
// CD add-on of the audio layer: drives, tracks and decoding streams of CD audio
// (44100 Hz, 16-bit stereo). Drives are the system's CD devices followed by the
// disc images (CUE/BIN or cdrdao TOC) named in WAVEMILL_CD_IMAGES (colon-separated).
// Drive indexes count from 0; track indexes count from 0 over all tracks of a disc,
// data tracks included. Devices are read through libcdio (paranoia for the audio),
// images through their sheets (CDImage), so a sheet's gaps, byte order and WAV
// files come out as the disc they describe.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "audio/Bass.h"
#include "audio/CDImage.h"

constexpr uint32_t BASS_CD_FREEOLD = 0x10000;  // drop the drive's previous stream
constexpr uint32_t kCDBytesPerSecond = 176400;
constexpr uint32_t kCDSectorBytes = 2352;     // one frame of CD audio, 1/75 s
constexpr int kCDLeadIn = 150;                // frames before LBA 0 (two seconds)

// Description of a drive; nullptr past the last drive.
const char* BASS_CD_GetDriveDescription(uint32_t drive);
// 0 for A, 1 for B, ...: synthetic, drive 0 is D; -1 past the last drive.
int BASS_CD_GetDriveLetter(uint32_t drive);
// Number of tracks of the disc; below 1 when there is no disc.
int BASS_CD_GetTracks(uint32_t drive);
// Length of a track in bytes of decoded audio; -1 for a data track or no track.
int64_t BASS_CD_GetTrackLength(uint32_t drive, uint32_t track);
bool BASS_CD_IsReady(uint32_t drive);
// Why an image drive holds no disc, when a file its sheet names is not there:
// a sentence naming it; empty otherwise.
std::string CDDriveProblem(uint32_t drive);
// Decoding stream of an audio track; 0 for a data track, no disc or no drive.
// With BASS_CD_FREEOLD the drive's previous stream is freed first.
HSTREAM BASS_CD_StreamCreate(uint32_t drive, uint32_t track, uint32_t flags);

// Device or image path of a drive, empty past the last drive.
std::string CDDrivePath(uint32_t drive);
// Number of drives: devices and images.
uint32_t CDDriveCount();
// Drive index of a device or image given by its path, as a user types it. A path
// that names no drive yet but an existing file or device is added as a drive after
// the others. -1 when the path names nothing.
int CDDriveOfPath(const std::string& path);

// Table of contents as the disc states it. Frame addresses are absolute: they
// count the 150-frame lead-in, so track 1 of a normal disc starts at 150.
struct TCDToc {
  int FirstTrack = 1;              // number of the first track on the disc
  std::vector<int32_t> Starts;     // one per track, in order
  std::vector<bool> Audio;         // one per track
  int32_t Leadout = 0;             // first frame after the last track
};
enum class TCDTocResult { Ok, NoDrive, NoDisc };
TCDTocResult CDReadToc(uint32_t drive, TCDToc& toc);

// CD-Text of the disc in a drive (an image's sheet, or the disc's own through
// libcdio): the disc's names and each track's, by track index. False when the
// disc names nothing.
struct TCDText {
  TDiscNames Disc;
  std::vector<TDiscNames> Tracks;
};
bool CDReadText(uint32_t drive, TCDText& text);

// The read offset of real drives, in samples: a drive that reads N samples
// early is corrected with +N, so every track read from a device (not an
// image, which holds the disc as it is) is shifted by N samples, reaching into
// the neighbouring sectors and silent beyond the disc's audio. At most
// kMaxReadOffset either way; streams created later use it.
constexpr int kMaxReadOffset = 2940;
void CDSetReadOffset(int samples);
int CDReadOffset();

// What paranoia reported while reading the latest track of a drive: sectors
// it gave up on and skipped, hard read errors, and reads it had to repair
// (scratches, dropped or doubled bytes). Images and a drive's clean reads
// report none.
struct TCDReadTrouble {
  int Skips = 0, Errors = 0, Repairs = 0;
  bool Any() const { return Skips || Errors || Repairs; }
  // "none", or e.g. "2 skips, 1 read error"
  std::string Text() const;
};
TCDReadTrouble CDReadTrouble(uint32_t drive);
// "libcdio X, libcdio-paranoia Y": what reads real drives, for a rip's log.
std::string CDLibraryVersions();
// Whether a drive is read as a real drive (paranoia), not as an image's sheet.
bool CDIsDevice(uint32_t drive);

// What a disc states beside its table of contents: its catalogue number, each
// track's ISRC and where each track's gap (index 00) begins, as an absolute
// frame (its start when it has none). Texts are empty where the disc gives none.
struct TCDDiscCodes {
  std::string Catalog;
  std::vector<std::string> Isrc;
  std::vector<int32_t> GapStarts;
};
bool CDReadDiscCodes(uint32_t drive, TCDDiscCodes& codes);

// A track mastered with pre-emphasis (the control bit of its table-of-contents
// entry, FLAGS PRE in a sheet) is de-emphasised as it is read, with the
// standard 50/15 us filter, so its rip sounds as the master did.
bool CDTrackPreEmphasis(uint32_t drive, uint32_t track);

// The track index of the audio some discs hide before their first track, in
// its pregap (sector 0 up to the first track's index 1): no disc has a track
// of this index (99 tracks at most, indexes 0 to 98). Its length, stream and
// pre-emphasis are asked for as a track's; a disc whose first track starts at
// sector 0, or is a data track, has none.
constexpr uint32_t kCDHiddenTrack = 99;
// The hidden track holds sound, not silence alone; false when there is none or
// it cannot be read.
bool CDHiddenTrackAudible(uint32_t drive);

// Sees every block a CD stream reads, in order, as the disc holds it: before a
// pre-emphasised track is de-emphasised (checksums of a rip are of the disc's
// own audio). Set before the first read. It is called on the stream's reading
// thread, over what the reader has taken: all of it by the time a read reports
// the end, and the rest when the tap is taken off (a null tap). False when
// `stream` is no CD stream.
using TCDStreamTap = std::function<void(const uint8_t* pcm, uint32_t bytes)>;
bool CDStreamTap(HSTREAM stream, TCDStreamTap tap);
