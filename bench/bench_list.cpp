// Adding 5000 mixed files (MP3 with and without tags, Ogg Vorbis, WMA, WAV) to
// the main window's list, as the add-files dialog does (probe per file, one
// bulk update, duplicates skipped), against TagLib reading the same files'
// tags and audio properties in the same process. The window runs offscreen
// under a private home. Prints the median of RUNS runs (default 3).
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <QApplication>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Platform.h"
#include "ui/UnitMain.h"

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
  const int runs = std::getenv("RUNS") ? std::max(1, std::atoi(std::getenv("RUNS"))) : 3;
  const int fileCount = 5000;
  char tmpl[] = "/tmp/wavemill-bench-list-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  QApplication app(argc, argv);

  const std::string wav = dir + "/src.wav";
  bool made =
      Sh("ffmpeg -v error -f lavfi -i 'sine=frequency=440:duration=10' -ac 2 " + wav) &&
      Sh("cd " + dir + " && lame --quiet -b 128 --tt Title --ta Artist --tl Album --ty 2003 --tg Rock src.wav a.mp3") &&
      Sh("cd " + dir + " && lame --quiet -V 2 --id3v2-only --tt Title --ta Artist src.wav b.mp3") &&
      Sh("cd " + dir + " && oggenc -Q -t Title -a Artist -G Rock src.wav -o c.ogg 2>/dev/null") &&
      Sh("cd " + dir + " && ffmpeg -v error -i src.wav -c:a wmav2 -b:a 128k -metadata title=Title d.wma") &&
      Sh("cd " + dir + " && cp src.wav e.wav");
  if (!made) {
    std::fprintf(stderr, "bench_list: making the source files failed\n");
    return 1;
  }
  const char* bases[] = {"a.mp3", "b.mp3", "c.ogg", "d.wma", "e.wav"};
  std::vector<std::string> files;
  for (int i = 0; i < fileCount; ++i) {
    const std::string base = bases[i % 5];
    const std::string path = dir + "/" + std::to_string(i) + "_" + base;
    std::filesystem::copy_file(dir + "/" + base, path);
    files.push_back(path);
  }

  TConsolePlatform console;
  SetPlatform(&console);
  TFormMain form;
  long checksum = 0;
  const auto ours = [&] {
    form.LVFiles->clear();
    form.AddFiles(files, true);
    QApplication::processEvents();  // the one repaint at the end
    checksum += form.ItemCount();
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
  const double a = Median(tOurs), b = Median(tTaglib);
  std::printf("adding %d mixed files to the list (median of %d runs): %.0f ms (%.1f us/file); "
              "TagLib probing alone %.0f ms (%.1f us/file); list/TagLib = %.2f (checksum %ld)\n",
              fileCount, runs, a * 1e3, a / fileCount * 1e6, b * 1e3, b / fileCount * 1e6, a / b, checksum);
  std::filesystem::remove_all(dir);
  return 0;
}
