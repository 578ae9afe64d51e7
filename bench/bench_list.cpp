// SPDX-License-Identifier: GPL-3.0-or-later
// Adding 5000 mixed files (MP3 with and without tags, Ogg Vorbis, WMA, WAV) to
// the main window's list, as the add-files dialog does (probe per file, one
// bulk update, duplicates skipped), against TagLib reading the same files'
// tags and audio properties in the same process. The window runs offscreen
// under a private home. Prints the median of RUNS runs (default 3).
#include <QApplication>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Platform.h"
#include "ui/UnitMain.h"
#include "bench/BenchSupport.h"


int main(int argc, char** argv) {
  const int runs = Runs(3);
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
  const std::vector<std::string> files = CopiesOf(
      dir, {"a.mp3", "b.mp3", "c.ogg", "d.wma", "e.wav"}, fileCount);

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
  const auto taglib = [&] { checksum += TagLibRead(files); };
  const TPairTimes t = TimePair(ours, taglib, runs);
  const double a = t.Ours, b = t.Theirs;
  std::printf("adding %d mixed files to the list (median of %d runs): %.0f ms (%.1f us/file); "
              "TagLib probing alone %.0f ms (%.1f us/file); list/TagLib = %.2f (checksum %ld)\n",
              fileCount, runs, a * 1e3, a / fileCount * 1e6, b * 1e3, b / fileCount * 1e6, a / b, checksum);
  std::filesystem::remove_all(dir);
  return 0;
}
