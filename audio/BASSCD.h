// CD add-on of the audio layer: drives, tracks and decoding streams of CD audio
// (44100 Hz, 16-bit stereo). Drives are the system's CD devices followed by the
// disc images (CUE/BIN or cdrdao TOC) named in WAVEMILL_CD_IMAGES (colon-separated).
// Drive indexes count from 0; track indexes count from 0 over all tracks of a disc.
#pragma once

#include <string>

#include "audio/Bass.h"

constexpr uint32_t BASS_CD_FREEOLD = 0x10000;  // drop the drive's previous stream
constexpr uint32_t kCDBytesPerSecond = 176400;

// Description of a drive; nullptr past the last drive.
const char* BASS_CD_GetDriveDescription(uint32_t drive);
// 0 for A, 1 for B, ...: synthetic, drive 0 is D.
int BASS_CD_GetDriveLetter(uint32_t drive);
// Number of tracks of the disc; below 1 when there is no disc.
int BASS_CD_GetTracks(uint32_t drive);
// Length of a track in bytes of decoded audio; -1 for a data track or no track.
int64_t BASS_CD_GetTrackLength(uint32_t drive, uint32_t track);
bool BASS_CD_IsReady(uint32_t drive);
HSTREAM BASS_CD_StreamCreate(uint32_t drive, uint32_t track, uint32_t flags);
// Device or image path of a drive, empty past the last drive.
std::string CDDrivePath(uint32_t drive);
