// SPDX-License-Identifier: GPL-3.0-or-later
// Adding a library: the walk and the probes the main window runs when a
// folder is added, over the folder named on the command line. Prints the count
// and the time; bench_library.sh measures the peak memory around it.
#include <chrono>
#include <cstdio>

#include "app/FolderWalk.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_library FOLDER\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  TFolderWalk walk;
  const TWalkResult found = walk.Walk({argv[1]});
  std::vector<std::string> paths;
  paths.reserve(found.Files.size());
  for (const TFoundFile& f : found.Files) paths.push_back(f.Path);
  const auto walked = std::chrono::steady_clock::now();
  TProbeAll probe;
  const std::vector<TAInfo> infos = probe.Run(paths);
  const auto done = std::chrono::steady_clock::now();
  size_t valid = 0;
  for (const TAInfo& info : infos) valid += info.SampleRate > 0;
  const auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  std::printf("%zu files found in %.2f s, %zu probed valid in %.2f s\n", paths.size(), secs(start, walked), valid,
              secs(walked, done));
  return valid == paths.size() ? 0 : 1;
}
