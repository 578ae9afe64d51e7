// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the benchmarks: timing, source files made by the usual tools, and
// TagLib reading files the way a tag-reading program does.
#pragma once

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline bool Sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// RUNS from the environment, else `fallback`.
inline int Runs(int fallback) {
  const char* r = std::getenv("RUNS");
  return r ? std::max(1, std::atoi(r)) : fallback;
}

// `count` files in `dir`, copies of `bases` (files in `dir`) in turn under new names.
inline std::vector<std::string> CopiesOf(const std::string& dir, const std::vector<std::string>& bases,
                                         int count) {
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    const std::string& base = bases[size_t(i) % bases.size()];
    const std::string path = dir + "/" + std::to_string(i) + "_" + base;
    std::filesystem::copy_file(dir + "/" + base, path);
    files.push_back(path);
  }
  return files;
}

// TagLib reading each file's tags and audio properties; the sum keeps the work observable.
inline long TagLibRead(const std::vector<std::string>& files) {
  long checksum = 0;
  for (const std::string& f : files) {
    TagLib::FileRef ref(f.c_str(), true, TagLib::AudioProperties::Fast);
    if (ref.isNull()) continue;
    if (TagLib::Tag* tag = ref.tag())
      checksum += long(tag->title().size() + tag->artist().size() + tag->album().size() +
                       tag->comment().size() + tag->genre().size()) + long(tag->year());
    if (TagLib::AudioProperties* p = ref.audioProperties())
      checksum += p->bitrate() + p->sampleRate() + p->lengthInMilliseconds();
  }
  return checksum;
}

// Seconds of `ours` and `theirs`, run alternately `runs` times after one
// warming run of each (the page cache then holds the files for both): the
// medians, and the least times, which is what each costs with the least that
// other work on a shared machine adds to a run.
struct TPairTimes {
  double Ours, Theirs, LeastOurs, LeastTheirs;
};

inline TPairTimes TimePair(const std::function<void()>& ours, const std::function<void()>& theirs, int runs) {
  ours();
  theirs();
  std::vector<double> a, b;
  for (int r = 0; r < runs; ++r) {
    double t0 = Now();
    ours();
    double t1 = Now();
    theirs();
    double t2 = Now();
    a.push_back(t1 - t0);
    b.push_back(t2 - t1);
  }
  return {Median(a), Median(b), *std::min_element(a.begin(), a.end()), *std::min_element(b.begin(), b.end())};
}
