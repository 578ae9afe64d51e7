// SPDX-License-Identifier: GPL-3.0-or-later
// Disc images for the CD tests, made in the test: a CUE sheet or a cdrdao TOC
// file and the one file of 44.1 kHz 16-bit stereo it names. Audio tracks hold a
// pseudo-random pattern (long ones are left sparse, as silence); data tracks are
// raw sectors.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/BASSCD.h"

struct TTrackSpec {
  bool Audio;
  uint32_t Frames;      // sectors of the track's own data
  uint32_t Pregap = 0;  // silent sectors before index 1 that no file holds (PREGAP)
  uint32_t Gap = 0;     // sectors before index 1 taken from the file (INDEX 00, START)
};

enum class TImageKind {
  CueBinary,    // FILE ... BINARY: little-endian samples
  CueMotorola,  // FILE ... MOTOROLA: big-endian samples
  TocRaw,       // cdrdao TOC, raw big-endian samples
  TocWav,       // cdrdao TOC naming a WAV file (with a chunk before its data)
};

struct TDiscImage {
  std::string Cue;                           // the sheet: CUE or TOC
  std::string Data;                          // the file it names
  std::vector<uint32_t> Starts;              // sector of each track's data in the file
  uint32_t Frames = 0;                       // sectors in the file
  std::vector<int> Lba;                      // index 1 of each track, lead-in included
  int LeadoutLba = 0;
  std::vector<std::vector<uint8_t>> Pcm;     // a rip of each audio track (empty when sparse)
};

inline std::string CueTime(uint32_t frames) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
  return text;
}

inline void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// `name`.cue (or .toc) and its data file in `dir`.
inline TDiscImage MakeDiscImage(const std::string& dir, const std::string& name,
                                const std::vector<TTrackSpec>& tracks,
                                TImageKind kind = TImageKind::CueBinary) {
  constexpr uint32_t kSparseFrom = 20000;  // longer tracks stay silent and sparse
  const bool toc = kind == TImageKind::TocRaw || kind == TImageKind::TocWav;
  const bool bigEndian = kind == TImageKind::CueMotorola || kind == TImageKind::TocRaw;
  // A WAV header with a LIST chunk before the data, so that only a reader that
  // walks the chunks finds the samples.
  std::vector<uint8_t> header;
  if (kind == TImageKind::TocWav) {
    header = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
              1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0,
              'L', 'I', 'S', 'T', 6, 0, 0, 0, 'I', 'N', 'F', 'O', 0, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  }
  TDiscImage image;
  image.Cue = dir + "/" + name + (toc ? ".toc" : ".cue");
  image.Data = dir + "/" + name + (kind == TImageKind::TocWav ? ".wav" : ".bin");
  std::string dataName = image.Data.substr(dir.size() + 1);
  int fd = ::open(image.Data.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + image.Data);
  std::string sheet = toc ? "CD_DA\n" : "FILE \"" + dataName + "\" " + (bigEndian ? "MOTOROLA" : "BINARY") + "\n";
  uint32_t seed = 12345, lba = 150;
  std::vector<std::vector<uint8_t>> gaps;  // each track's gap as ripped with the track before it
  for (size_t i = 0; i < tracks.size(); ++i) {
    const TTrackSpec& t = tracks[i];
    uint32_t fileStart = image.Frames;
    image.Starts.push_back(fileStart + t.Gap);
    lba += t.Pregap + t.Gap;
    image.Lba.push_back(int(lba));
    lba += t.Frames;
    char head[64];
    if (toc) {
      sheet += t.Audio ? "TRACK AUDIO\n" : "TRACK MODE1_RAW\n";
      if (t.Pregap && !t.Gap) sheet += "PREGAP " + CueTime(t.Pregap) + "\n";
      if (t.Gap && t.Pregap) sheet += "SILENCE " + CueTime(t.Pregap) + "\n";
      sheet += std::string(t.Audio ? "AUDIOFILE" : "DATAFILE") + " \"" + dataName + "\" ";
      sheet += t.Audio ? CueTime(fileStart) + " " + CueTime(t.Gap + t.Frames) + "\n"
                       : "#" + std::to_string(uint64_t(fileStart) * 2352) + " " + CueTime(t.Gap + t.Frames) + "\n";
      if (t.Gap) sheet += "START " + CueTime(t.Pregap + t.Gap) + "\n";
    } else {
      std::snprintf(head, sizeof head, "  TRACK %02zu %s\n", i + 1, t.Audio ? "AUDIO" : "MODE1/2352");
      sheet += head;
      if (t.Pregap) sheet += "    PREGAP " + CueTime(t.Pregap) + "\n";
      if (t.Gap) sheet += "    INDEX 00 " + CueTime(fileStart) + "\n";
      sheet += "    INDEX 01 " + CueTime(fileStart + t.Gap) + "\n";
    }
    uint32_t sectors = t.Gap + t.Frames;
    std::vector<uint8_t> bytes;
    if (sectors < kSparseFrom) {
      bytes.resize(size_t(sectors) * 2352);
      for (uint8_t& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
      }
      std::vector<uint8_t> stored = bytes;
      if (bigEndian)
        for (size_t k = 0; k + 1 < stored.size(); k += 2) std::swap(stored[k], stored[k + 1]);
      off_t at = off_t(header.size()) + off_t(fileStart) * 2352;
      if (::pwrite(fd, stored.data(), stored.size(), at) != ssize_t(stored.size()))
        throw std::runtime_error("cannot write " + image.Data);
    }
    std::vector<uint8_t> gap(size_t(t.Pregap) * 2352, 0);
    if (!bytes.empty()) gap.insert(gap.end(), bytes.begin(), bytes.begin() + size_t(t.Gap) * 2352);
    gaps.push_back(gap);
    image.Pcm.push_back(t.Audio && !bytes.empty()
                            ? std::vector<uint8_t>(bytes.begin() + size_t(t.Gap) * 2352, bytes.end())
                            : std::vector<uint8_t>());
    image.Frames += sectors;
  }
  image.LeadoutLba = int(lba);
  // Data tracks after the audio are an enhanced CD's second session, 11400
  // sectors after the end of the audio (its gap included) on the disc, not in the file.
  size_t firstData = tracks.size();
  while (firstData > 0 && !tracks[firstData - 1].Audio) --firstData;
  if (firstData > 0 && firstData < tracks.size()) {
    const int shift = 11400 - int(tracks[firstData].Pregap + tracks[firstData].Gap);
    for (size_t i = firstData; i < tracks.size(); ++i) image.Lba[i] += shift;
    image.LeadoutLba += shift;
  }
  // A track's rip runs to the next track's index 1: the next gap is its end.
  for (size_t i = 0; i + 1 < tracks.size(); ++i)
    if (!image.Pcm[i].empty()) image.Pcm[i].insert(image.Pcm[i].end(), gaps[i + 1].begin(), gaps[i + 1].end());
  if (!header.empty()) {
    uint64_t data = uint64_t(image.Frames) * 2352;
    PutLe32(header, 4, uint32_t(header.size() - 8 + data));
    PutLe32(header, header.size() - 4, uint32_t(data));
    if (::pwrite(fd, header.data(), header.size(), 0) != ssize_t(header.size()))
      throw std::runtime_error("cannot write " + image.Data);
  }
  if (::ftruncate(fd, off_t(header.size()) + off_t(image.Frames) * 2352) != 0)
    throw std::runtime_error("truncate " + image.Data);
  ::close(fd);
  FILE* f = std::fopen(image.Cue.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + image.Cue);
  std::fputs(sheet.c_str(), f);
  std::fclose(f);
  return image;
}

// Every byte of a track through a decoding stream.
inline std::vector<uint8_t> RipTrack(int drive, int track) {
  std::vector<uint8_t> out;
  HSTREAM h = BASS_CD_StreamCreate(uint32_t(drive), uint32_t(track), BASS_STREAM_DECODE);
  if (!h) return out;
  uint8_t buf[10000];
  for (int32_t n; (n = BASS_ChannelGetData(h, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  BASS_StreamFree(h);
  return out;
}
