// Disc images for the CD tests: a CUE sheet and its BIN of raw 44.1 kHz 16-bit
// stereo sectors, made in the test. Audio tracks hold a pseudo-random pattern
// (long ones are left sparse, as silence); data tracks are Mode 1 raw sectors.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

struct TTrackSpec {
  bool Audio;
  uint32_t Frames;
};

struct TDiscImage {
  std::string Cue;
  std::vector<uint32_t> Starts;              // sector of each track in the BIN
  uint32_t Frames = 0;                       // sectors in the BIN
  std::vector<std::vector<uint8_t>> Pcm;     // bytes of each track (empty when sparse)
};

inline std::string CueTime(uint32_t frames) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
  return text;
}

// `name`.cue and `name`.bin in `dir`; libcdio finds the BIN by the CUE's name.
inline TDiscImage MakeDiscImage(const std::string& dir, const std::string& name,
                                const std::vector<TTrackSpec>& tracks) {
  constexpr uint32_t kSparseFrom = 20000;  // longer tracks stay silent and sparse
  TDiscImage image;
  image.Cue = dir + "/" + name + ".cue";
  std::string bin = dir + "/" + name + ".bin";
  int fd = ::open(bin.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + bin);
  std::string cue = "FILE \"" + name + ".bin\" BINARY\n";
  uint32_t seed = 12345;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const TTrackSpec& t = tracks[i];
    image.Starts.push_back(image.Frames);
    char head[64];
    std::snprintf(head, sizeof head, "  TRACK %02zu %s\n", i + 1, t.Audio ? "AUDIO" : "MODE1/2352");
    cue += head;
    cue += "    INDEX 01 " + CueTime(image.Frames) + "\n";
    std::vector<uint8_t> bytes;
    if (t.Frames < kSparseFrom) {
      bytes.resize(size_t(t.Frames) * 2352);
      for (uint8_t& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
      }
      if (::pwrite(fd, bytes.data(), bytes.size(), off_t(image.Frames) * 2352) != ssize_t(bytes.size()))
        throw std::runtime_error("cannot write " + bin);
    }
    image.Pcm.push_back(t.Audio ? bytes : std::vector<uint8_t>());
    image.Frames += t.Frames;
  }
  if (::ftruncate(fd, off_t(image.Frames) * 2352) != 0) throw std::runtime_error("truncate " + bin);
  ::close(fd);
  FILE* f = std::fopen(image.Cue.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + image.Cue);
  std::fputs(cue.c_str(), f);
  std::fclose(f);
  return image;
}
