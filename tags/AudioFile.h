// SPDX-License-Identifier: GPL-3.0-or-later
// One reading of any audio file the program lists: the reader of its kind
// gives the stream's facts and one tag record. The probe and wavemill-info
// both read through ReadAudioFile.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tags/TagFields.h"

class TByteSource;

// A file's kind by its extension. 0..4 are the kinds of the first version and
// keep their numbers; the newer source kinds follow "other" so that no stored
// or compared value moves.
enum TAudioKind {
  akWAV = 0, akMP3 = 1, akWMA = 2, akOGG = 3, akOther = 4,
  akFLAC = 5, akOpus = 6, akMP4 = 7, akAIFF = 8
};
constexpr int kAudioKindCount = 9;

struct TAudioFile {
  bool Valid = false;
  double Duration = 0;      // seconds
  int BitRate = 0;          // kbit/s as the list shows it (0 for WAV)
  int PcmBitRate = 0;       // kbit/s of uncompressed samples (WAV, AIFF); 0 else
  uint32_t SampleRate = 0;  // Hz
  int Channels = 0;
  std::string Codec;        // what the stream holds, as wavemill-info names it
  bool HasTag = false;
  TTagFields Tags;          // of a valid file only
  // Further facts of the reader of the kind (tags found, VBR header, vendor, ...).
  std::vector<std::pair<std::string, std::string>> Details;
};

// Reads `source` with the reader of `kind` (an .ogg file by whichever of
// Vorbis, Opus or FLAC it carries); nothing for akOther. Pictures are read, or
// only noted (TPictureBytes::Note).
TAudioFile ReadAudioFile(TByteSource& source, TAudioKind kind, TPictureBytes pictures = TPictureBytes::Read);
