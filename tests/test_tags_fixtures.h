// SPDX-License-Identifier: GPL-3.0-or-later
// Fixtures shared by the tag reader tests: files made by lame, oggenc and ffmpeg,
// and small byte builders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

// A mono or stereo 44.1 kHz sine tone as a WAV file.
inline void MakeWavTone(const std::string& path, double seconds, int channels = 2) {
  MakeTone(path, seconds, "-ac " + std::to_string(channels) + " -c:a pcm_s16le");
}

// An MP3 encoded by lame from a fresh tone; `lameArgs` picks rate and mode.
inline void MakeLameMp3(const std::string& path, double seconds, const std::string& lameArgs,
                        int channels = 2) {
  std::string wav = path + ".src.wav";
  MakeWavTone(wav, seconds, channels);
  std::string cmd = "lame --quiet " + lameArgs + " " + Quote(wav) + " " + Quote(path);
  bool ok = Run(cmd);
  std::remove(wav.c_str());
  if (!ok) throw std::runtime_error("lame failed: " + cmd);
}

// A tag as ffprobe reports it, from the container or else from the first stream
// (Ogg keeps its comments there); empty when absent.
inline std::string ProbeTag(const std::string& path, const std::string& key) {
  std::string out = Capture("ffprobe -v error -show_entries format_tags=" + key + ":stream_tags=" +
                            key + " -of default=nw=1:nk=1 " + Quote(path));
  size_t end = out.find('\n');
  return end == std::string::npos ? out : out.substr(0, end);
}

inline std::string ProbeFormat(const std::string& path, const std::string& entry) {
  std::string out = Capture("ffprobe -v error -show_entries format=" + entry +
                            " -of default=nw=1:nk=1 " + Quote(path));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Appends bytes to a buffer under construction.
struct TBytes {
  std::vector<uint8_t> b;
  TBytes& Raw(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  TBytes& Raw(const std::vector<uint8_t>& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  TBytes& Zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  TBytes& U8(uint32_t v) {
    b.push_back(uint8_t(v));
    return *this;
  }
  TBytes& U16LE(uint32_t v) { return U8(v).U8(v >> 8); }
  TBytes& U32LE(uint32_t v) { return U16LE(v).U16LE(v >> 16); }
  TBytes& U64LE(uint64_t v) { return U32LE(uint32_t(v)).U32LE(uint32_t(v >> 32)); }
  TBytes& U32BE(uint32_t v) { return U8(v >> 24).U8(v >> 16).U8(v >> 8).U8(v); }
  // UTF-16LE code units of an ASCII text.
  TBytes& Wide(const std::string& s) {
    for (char c : s) U16LE(uint8_t(c));
    return *this;
  }
  size_t size() const { return b.size(); }
};
