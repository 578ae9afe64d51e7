// SPDX-License-Identifier: GPL-3.0-or-later
// Probing 2000 mixed files (MP3 with and without tags, VBR and CBR, Ogg Vorbis,
// WMA, WAV, FLAC, Opus, AAC and ALAC in MP4, AIFF; most with further tags, the
// MP3, FLAC, Opus and MP4 ones with a front cover) in one process, against
// TagLib reading the same files' tags and audio properties in the same run. The
// page cache is warmed first; prints the median and the least per-file time of
// RUNS runs (default 5) for each and their ratios.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/common.h"
#include "bench/BenchSupport.h"


int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = Runs(5);
  const int fileCount = 2000;
  char tmpl[] = "/tmp/wavemill-bench-probe-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string wav = dir + "/src.wav";
  // Thirteen kinds of source, 20 s each, copied under new names up to 2000 files.
  const std::string tags = " -metadata title=Title -metadata artist=Artist -metadata album=Album"
                           " -metadata date=2003 -metadata genre=Rock -metadata track=3/12 -metadata disc=1/2"
                           " -metadata album_artist=Various -metadata composer=Writer"
                           " -metadata REPLAYGAIN_TRACK_GAIN=-6.5 -metadata 'MusicBrainz Album Id=abc' ";
  // A 300x300 JPEG front cover, as shops hand them out (not named as a cover
  // file beside the sources, which the probe would take for every file).
  const std::string cover = " -i art.jpg -map 0:a -map 1:v -c:v copy -disposition:v attached_pic ";
  bool made =
      Sh("ffmpeg -v error -f lavfi -i 'sine=frequency=440:duration=20' -ac 2 " + wav) &&
      Sh("cd " + dir + " && ffmpeg -v error -f lavfi -i testsrc=s=300x300 -frames:v 1 art.jpg") &&
      Sh("cd " + dir + " && lame --quiet -b 128 --tt Title --ta Artist --tl Album --ty 2003 --tg Rock --tn 3/12"
                       " --ti art.jpg src.wav a.mp3") &&
      Sh("cd " + dir + " && lame --quiet -V 2 --id3v2-only --tt Title --ta Artist src.wav b.mp3") &&
      Sh("cd " + dir + " && lame --quiet -b 192 src.wav c.mp3") &&
      Sh("cd " + dir + " && oggenc -Q -t Title -a Artist -G Rock -c TRACKNUMBER=3 -c TRACKTOTAL=12"
                       " -c ALBUMARTIST=Various -c COMPOSER=Writer -c REPLAYGAIN_TRACK_GAIN=-6.5 src.wav -o d.ogg"
                       " 2>/dev/null") &&
      Sh("cd " + dir + " && oggenc -Q -q 2 src.wav -o e.ogg 2>/dev/null") &&
      Sh("cd " + dir + " && ffmpeg -v error -i src.wav -c:a wmav2 -b:a 128k -metadata title=Title "
                       "-metadata artist=Artist f.wma") &&
      Sh("cd " + dir + " && ffmpeg -v error -i src.wav -c:a wmav2 -b:a 64k g.wma") &&
      Sh("cd " + dir + " && cp src.wav h.wav") &&
      Sh("cd " + dir + " && ffmpeg -v error -i src.wav" + cover + tags + "-c:a flac i.flac") &&
      Sh("cd " + dir + " && opusenc --quiet --picture art.jpg --title Title --artist Artist --comment TRACKNUMBER=3"
                       " --comment ALBUMARTIST=Various src.wav j.opus") &&
      Sh("cd " + dir + " && ffmpeg -v error -i src.wav" + cover + tags + "-c:a aac -b:a 128k k.m4a") &&
      Sh("cd " + dir + " && ffmpeg -v error -i src.wav" + tags + "-c:a alac l.m4a") &&
      Sh("cd " + dir + " && ffmpeg -v error -i src.wav" + tags + "-c:a pcm_s16be -write_id3v2 1 m.aiff");
  if (!made) {
    std::fprintf(stderr, "bench_probe: making the source files failed\n");
    return 1;
  }
  const std::vector<std::string> files = CopiesOf(
      dir, {"a.mp3", "b.mp3", "c.mp3", "d.ogg", "e.ogg", "f.wma", "g.wma", "h.wav", "i.flac", "j.opus",
            "k.m4a", "l.m4a", "m.aiff"},
      fileCount);

  long checksum = 0;  // keeps the work observable
  const auto ours = [&] {
    for (const std::string& f : files) {
      TAInfo info;
      ProbeAudioFile(f, info);
      checksum += info.BitRate + long(info.Title.size());
    }
  };
  const auto taglib = [&] { checksum += TagLibRead(files); };
  const TPairTimes t = TimePair(ours, taglib, runs);
  const double a = t.Ours / fileCount * 1e6, b = t.Theirs / fileCount * 1e6;
  const double la = t.LeastOurs / fileCount * 1e6, lb = t.LeastTheirs / fileCount * 1e6;
  std::printf("probe of %d mixed files (median of %d runs): ProbeAudioFile %.1f us/file, "
              "TagLib %.1f us/file, TagLib/ours = %.2f; least %.1f and %.1f us/file, TagLib/ours = %.2f "
              "(checksum %ld)\n",
              fileCount, runs, a, b, b / a, la, lb, lb / la, checksum);
  std::filesystem::remove_all(dir);
  return 0;
}
