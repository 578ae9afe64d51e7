// SPDX-License-Identifier: GPL-3.0-or-later
// Ripping a disc image: listing its tracks, its disc id, and converting every
// track to WAV through the batch driver, against ffmpeg writing the same audio
// from the raw image as one file. Prints median times of RUNS runs (default 5).
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/BASSCD.h"
#include "cd/CDInfo.h"
#include "cd/CDTracks.h"
#include "convert/Convert.h"
#include "tests/test_cd_images.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int runs = std::getenv("RUNS") ? std::max(1, std::atoi(std::getenv("RUNS"))) : 5;
  char tmpl[] = "/tmp/wavemill-bench-cd-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  // Twelve tracks of 30 s: 63 MB of audio.
  std::vector<TTrackSpec> tracks(12, TTrackSpec{true, 30 * 75});
  TDiscImage image = MakeDiscImage(dir, "disc", tracks);
  setenv("WAVEMILL_CD_IMAGES", image.Cue.c_str(), 1);
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  int drive = int(CDDriveCount()) - 1;
  double mb = image.Frames * 2352.0 / 1e6;

  std::vector<double> list, id, rip, peer;
  for (int r = 0; r < runs; ++r) {
    std::vector<TListItem> items;
    TVectorItemList itemList(items);
    double t0 = Now();
    ListCDTracks(itemList, drive);
    double t1 = Now();
    TCDInfo info;
    info.OpenDrive(char('A' + BASS_CD_GetDriveLetter(uint32_t(drive))));
    std::string discId = info.GetDiscIdText();
    double t2 = Now();
    std::system(("rm -rf " + dir + "/out " + dir + "/ref && mkdir -p " + dir + "/out " + dir + "/ref").c_str());
    TConverter converter;
    converter.TargetFolder = dir + "/out/";
    for (const TListItem& item : items) converter.ConvertToWav(InfoFromListItem(item));
    double t3 = Now();
    // The peer writes the same bytes in one run, so its start-up counts once.
    std::string cmd = "ffmpeg -v error -y -f s16le -ar 44100 -ac 2 -i " + dir + "/disc.bin " + dir +
                      "/ref/disc.wav";
    if (std::system(cmd.c_str()) != 0) return 1;
    double t4 = Now();
    if (items.size() != tracks.size() || discId.size() != 8) return 1;
    list.push_back(t1 - t0);
    id.push_back(t2 - t1);
    rip.push_back(t3 - t2);
    peer.push_back(t4 - t3);
  }
  std::printf("cd image, 12 tracks, %.0f MB: listing %.2f ms, disc id %.2f ms\n", mb, Median(list) * 1e3,
              Median(id) * 1e3);
  std::printf("cd rip to wav: wavemill %.3f s (%.0f MB/s), ffmpeg from the raw image %.3f s, ratio %.2f\n",
              Median(rip), mb / Median(rip), Median(peer), Median(rip) / Median(peer));
  std::system(("rm -rf " + std::string(dir)).c_str());
  return 0;
}
