// SPDX-License-Identifier: GPL-3.0-or-later
// One batch of files to MP3 at 112 kbit/s through the batch driver, N items at
// once (0: as many as the machine has cores). Prints the wall time, the CPU
// time the process used and its peak memory. Run by bench_parallel.sh.
#include <QCoreApplication>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/common.h"
#include "convert/Convert.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_parallel N OUTPUT-FOLDER FILE...\n");
    return 2;
  }
  LoadSettings();
  TSettings& s = Settings();
  s.QualityMode = 1;
  s.QualityLevel = 10;  // 112 kbit/s
  s.OutputMode = 0;
  s.MakePlaylist = 0;
  SetShortText(s.OutputFolder, argv[2]);
  std::vector<TListItem> items;
  for (int i = 3; i < argc; ++i) {
    TListItem item;
    item.Title = argv[i];
    item.FileName = argv[i];
    item.GenreIndex = -1;
    items.push_back(item);
  }
  TConverter converter;
  converter.Parallel = std::atoi(argv[1]);
  const auto start = std::chrono::steady_clock::now();
  const TBatchResult result = converter.ConvertList(items, 1);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("%.3f %.3f %ld\n", wall, cpu, usage.ru_maxrss / 1024);
  return result == TBatchResult::Completed ? 0 : 1;
}
