// Probing 2000 mixed files (MP3 with and without tags, VBR and CBR, Ogg Vorbis,
// WMA, WAV) in one process, against TagLib reading the same files' tags and
// audio properties in the same run. The page cache is warmed first; prints the
// median per-file time of RUNS runs (default 5) for each and their ratio.
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/common.h"

namespace {
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool Sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = std::getenv("RUNS") ? std::max(1, std::atoi(std::getenv("RUNS"))) : 5;
  const int fileCount = 2000;
  char tmpl[] = "/tmp/wavemill-bench-probe-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string wav = dir + "/src.wav";
  // Eight kinds of source, 20 s each, copied under new names up to 2000 files.
  bool made =
      Sh("ffmpeg -v error -f lavfi -i 'sine=frequency=440:duration=20' -ac 2 " + wav) &&
      Sh("cd " + dir + " && lame --quiet -b 128 --tt Title --ta Artist --tl Album --ty 2003 --tg Rock src.wav a.mp3") &&
      Sh("cd " + dir + " && lame --quiet -V 2 --id3v2-only --tt Title --ta Artist src.wav b.mp3") &&
      Sh("cd " + dir + " && lame --quiet -b 192 src.wav c.mp3") &&
      Sh("cd " + dir + " && oggenc -Q -t Title -a Artist -G Rock src.wav -o d.ogg 2>/dev/null") &&
      Sh("cd " + dir + " && oggenc -Q -q 2 src.wav -o e.ogg 2>/dev/null") &&
      Sh("cd " + dir + " && ffmpeg -v error -i src.wav -c:a wmav2 -b:a 128k -metadata title=Title "
                       "-metadata artist=Artist f.wma") &&
      Sh("cd " + dir + " && ffmpeg -v error -i src.wav -c:a wmav2 -b:a 64k g.wma") &&
      Sh("cd " + dir + " && cp src.wav h.wav");
  if (!made) {
    std::fprintf(stderr, "bench_probe: making the source files failed\n");
    return 1;
  }
  const char* bases[] = {"a.mp3", "b.mp3", "c.mp3", "d.ogg", "e.ogg", "f.wma", "g.wma", "h.wav"};
  std::vector<std::string> files;
  for (int i = 0; i < fileCount; ++i) {
    const std::string base = bases[i % 8];
    const std::string path = dir + "/" + std::to_string(i) + "_" + base;
    std::filesystem::copy_file(dir + "/" + base, path);
    files.push_back(path);
  }

  long checksum = 0;  // keeps the work observable
  const auto ours = [&] {
    for (const std::string& f : files) {
      TAInfo info;
      ProbeAudioFile(f, info);
      checksum += info.BitRate + long(info.Title.size());
    }
  };
  const auto taglib = [&] {
    for (const std::string& f : files) {
      TagLib::FileRef ref(f.c_str(), true, TagLib::AudioProperties::Fast);
      if (ref.isNull()) continue;
      if (TagLib::Tag* tag = ref.tag())
        checksum += long(tag->title().size() + tag->artist().size() + tag->album().size() +
                         tag->comment().size() + tag->genre().size()) + long(tag->year());
      if (TagLib::AudioProperties* p = ref.audioProperties())
        checksum += p->bitrate() + p->sampleRate() + p->lengthInMilliseconds();
    }
  };
  ours();
  taglib();  // warm the page cache for both
  std::vector<double> tOurs, tTaglib;
  for (int r = 0; r < runs; ++r) {
    double t0 = Now();
    ours();
    double t1 = Now();
    taglib();
    double t2 = Now();
    tOurs.push_back(t1 - t0);
    tTaglib.push_back(t2 - t1);
  }
  const double a = Median(tOurs) / fileCount * 1e6, b = Median(tTaglib) / fileCount * 1e6;
  std::printf("probe of %d mixed files (median of %d runs): ProbeAudioFile %.1f us/file, "
              "TagLib %.1f us/file, TagLib/ours = %.2f (checksum %ld)\n",
              fileCount, runs, a, b, b / a, checksum);
  std::filesystem::remove_all(dir);
  return 0;
}
