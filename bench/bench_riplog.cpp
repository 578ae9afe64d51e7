// SPDX-License-Identifier: GPL-3.0-or-later
// What the rip record costs: a 60-minute disc image ripped to WAV through the
// batch driver without it, and with it (each track's AccurateRip checksums, its
// CRC32 and CUETools database CRC taken on the thread that reads the track ahead
// of the pump, both databases asked, the log and the cue sheet written).
// Each database is a port on 127.0.0.1 that refuses at once, so the network's
// time stays out. The two alternate RUNS times (default 5), each first in turn;
// the medians of their wall-clock and processor times and the ratios are
// printed, the ratio of the least processor times (what other work on a
// shared machine adds to a run is never less than nothing), and the cost of
// the checksums alone, without and with the CUETools database's CRCs.
#include <QCoreApplication>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/Platform.h"
#include "app/common.h"
#include "audio/BASSCD.h"
#include "cd/CDTracks.h"
#include "cd/CTDB.h"
#include "cd/RipLog.h"
#include "convert/Convert.h"
#include "tests/test_cd_images.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor time of the whole process (the batch's worker threads included).
double CpuNow() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The completion message and the like are not shown.
class TQuietPlatform : public TPlatform {
public:
  void ShowMessage(const std::string& text) override { Last = text; }
  bool AskYesNo(const std::string&) override { return true; }
  void ShowError(const std::string& text) override { Last = text; }
  void SetApplicationTitle(const std::string&) override {}
  void ProcessMessages() override {}
  std::string Last;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = std::getenv("RUNS") ? std::max(1, std::atoi(std::getenv("RUNS"))) : 5;
  char tmpl[] = "/tmp/wavemill-bench-riplog-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("WAVEMILL_ACCURATERIP_SERVER", "http://127.0.0.1:1", 1);
  setenv("WAVEMILL_CTDB_SERVER", "http://127.0.0.1:1", 1);
  // Twelve tracks of 5 minutes: 60 minutes, 635 MB of audio.
  const std::vector<TTrackSpec> tracks(12, TTrackSpec{true, 5 * 60 * 75});
  const TDiscImage image = MakeDiscImage(dir, "disc", tracks);
  {
    // Audio in every sector, as on a disc: a block of noise again and again.
    std::vector<uint8_t> noise(1 << 20);
    uint32_t seed = 1;
    for (uint8_t& b : noise) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    FILE* f = std::fopen(image.Data.c_str(), "r+b");
    if (!f) return 1;
    for (uint64_t left = uint64_t(image.Frames) * 2352; left > 0;) {
      const size_t n = size_t(std::min<uint64_t>(left, noise.size()));
      if (std::fwrite(noise.data(), 1, n, f) != n) return 1;
      left -= n;
    }
    std::fclose(f);
  }
  setenv("WAVEMILL_CD_IMAGES", image.Cue.c_str(), 1);
  const int drive = CDDriveOfPath(image.Cue);
  TQuietPlatform quiet;
  SetPlatform(&quiet);
  LoadSettings();
  Settings().MakePlaylist = 0;
  Settings().CDDBAccess = 0;
  SetShortText(Settings().OutputFolder, dir + "/out");
  std::vector<TListItem> items;
  TVectorItemList list(items);
  ListCDTracks(list, drive);
  if (items.size() != tracks.size()) return 1;

  std::vector<double> plain, recorded, plainCpu, recordedCpu;
  for (int r = 0; r < runs; ++r)
    for (bool record : {r % 2 == 1, r % 2 == 0}) {
      // The earlier rip's output gone and the disk's writing done, so no
      // write-back of one rip runs into the time of the next.
      std::system(("rm -rf " + dir + "/out && mkdir -p " + dir + "/out && sync").c_str());
      TConverter converter;
      if (record) converter.CDRips = std::make_shared<TCDRipCheck>();
      const double t0 = Now(), c0 = CpuNow();
      const TBatchResult result = converter.ConvertList(items, 0);
      const double t1 = Now(), c1 = CpuNow();
      if (result != TBatchResult::Completed) {
        std::fprintf(stderr, "the rip failed: %s\n", quiet.Last.c_str());
        return 1;
      }
      if (record && quiet.Last.find("not checked") == std::string::npos) {
        std::fprintf(stderr, "no rip record: %s\n", quiet.Last.c_str());
        return 1;
      }
      (record ? recorded : plain).push_back(t1 - t0);
      (record ? recordedCpu : plainCpu).push_back(c1 - c0);
    }
  // The checksums alone, over the same bytes in the pump's blocks: the least
  // processor time of three passes, and its share of the plain rip's, which is
  // what the record adds per sample (the rest is once per disc).
  const double mb = image.Frames * 2352.0 / 1e6;
  std::vector<uint8_t> block(10240);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 2654435761u >> 13);
  // The same with the CUETools database's CRCs, which split each track's
  // blocks only where its kept stretch starts and ends.
  double alone = 1e9, withCtdb = 1e9;
  uint32_t used = 0;
  const uint64_t frames = uint64_t(image.Frames) * 588;
  for (int pass = 0; pass < 3; ++pass)
    for (bool ctdb : {false, true}) {
      std::unique_ptr<TAccurateRipTap> tap = ctdb ? std::make_unique<TCTDBTap>(frames, true, true, CTDBTail(frames))
                                                  : std::make_unique<TAccurateRipTap>(frames, true, true);
      const double s0 = CpuNow();
      for (uint64_t done = 0; done < uint64_t(image.Frames) * 2352; done += block.size())
        tap->Take(TPcmFormat{44100, 2, 0, TSampleFormat::S16}, block.data(), uint32_t(block.size()));
      double& least = ctdb ? withCtdb : alone;
      least = std::min(least, CpuNow() - s0);
      used += tap->V1();
    }
  if (used == 0x12345678) std::printf(" ");  // the sums are used
  std::printf("cd rip of 60 minutes (%.0f MB) to wav: %.3f s, with checksums, log and cue sheet %.3f s, ratio %.3f; "
              "processor time %.3f s and %.3f s, ratio %.3f; least %.3f s and %.3f s, ratio %.3f; "
              "checksums alone %.3f s (%.0f MB/s), %.1f %% of the least plain rip; with the CUETools database's "
              "CRCs %.3f s, ratio %.3f\n",
              mb, Median(plain), Median(recorded), Median(recorded) / Median(plain), Median(plainCpu),
              Median(recordedCpu), Median(recordedCpu) / Median(plainCpu), Least(plainCpu), Least(recordedCpu),
              Least(recordedCpu) / Least(plainCpu), alone, mb / alone, 100 * alone / Least(plainCpu), withCtdb,
              withCtdb / alone);
  SetPlatform(nullptr);
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
