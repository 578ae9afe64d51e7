// SPDX-License-Identifier: GPL-3.0-or-later
#include "cd/RipLog.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}
#include <discid/discid.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>

#include "app/ExtraSettings.h"
#include "app/Platform.h"
#include "app/common.h"
#include "audio/FdOutput.h"
#include "cd/CDInfo.h"
#include "cd/CoverArt.h"
#include "cd/MusicBrainz.h"

// ---- The read offset ------------------------------------------------------------------

bool ParseReadOffset(const std::string& text, int& samples) {
  std::string t = TrimText(text);
  // One plus sign is taken off, so "+667" reads as 667. A second one is refused below.
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  int value = 0;
  // `samples` is written only when the text passes every test, so a caller's value survives a bad
  // one.
  if (t.empty() || t[0] == '+' || !TextToInt(t, value) || value < -kMaxReadOffset || value > kMaxReadOffset)
    return false;
  samples = value;
  return true;
}

int ReadOffsetSetting() {
  int samples = 0;
  // A setting that cannot be read as an offset within the limits counts as 0, that is, no
  // correction.
  return ParseReadOffset(CutText(ReadExtraSetting(kReadOffsetKey, "0"), 16), samples) ? samples : 0;
}

// ---- Texts ------------------------------------------------------------------------

namespace {

// Always eight upper-case digits with leading zeros. Sha256Hex counts on that width when it takes
// the last two.
std::string Hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

std::string Msf(int32_t frames) {
  // The conversion takes an unsigned count, so a negative one is raised to 0 first; otherwise -1
  // would turn into billions of frames.
  const TMsfTime t = FramesToMsf(uint32_t(std::max(frames, 0)));
  char text[24];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", t.Minutes, t.Seconds, t.Frames);
  return text;
}

// A value of a cue sheet line: quoted, which leaves no way to write a quote or a line end.
std::string CueValue(const std::string& text) {
  std::string v;
  // A double quote becomes an apostrophe and a control character a blank. The cast keeps the bytes
  // of UTF-8 letters from counting as negative and so as controls.
  for (char c : text) v += c == '"' ? '\'' : uint8_t(c) < 0x20 ? ' ' : c;
  return "\"" + v + "\"";
}

// Where an audio track's rip ends on the disc: the next track's start, or the
// audio's end for the last (an enhanced CD's data session follows it).
int32_t TrackEnd(const TRippedDisc& disc, size_t track) {
  // The end is the next track's start, not its gap, so a gap between two audio tracks belongs to
  // the track before it.
  if (track + 1 < disc.Toc.Starts.size() && disc.Toc.Audio[track + 1]) return disc.Toc.Starts[track + 1];
  // The next track is a data track here: the audio stops before the gap between the sessions.
  if (track + 1 < disc.Toc.Starts.size()) return disc.Toc.Starts[track + 1] - kImageSessionGap;
  return disc.Toc.Leadout;
}


}  // namespace

namespace {
// The database holds no checksums of a hidden track.
constexpr const char* kHiddenVerdict = "hidden before track 1, not in the database";
}  // namespace

std::string RipOffsetHint(const TRippedDisc& disc) {
  // Every track that matched did so at one shift, none at ours: the whole disc is shifted.
  int shift = 0;
  // Tracks that are hidden, incomplete or without a match have no say in the hint. They neither
  // support nor spoil it.
  for (const TRippedTrack& t : disc.Tracks) {
    if (t.Hidden() || !t.Whole || t.Verdict.State != TAccurateRipState::Accurate) continue;
    // One match at our own offset, or two matches at different shifts, rules out a shift of the
    // whole disc.
    if (t.Verdict.Offset == 0 || (shift != 0 && t.Verdict.Offset != shift)) return std::string();
    shift = t.Verdict.Offset;
  }
  if (shift == 0) return std::string();
  // The shift was measured on samples already corrected by the offset in use, so the two add up:
  // an offset of 6 and a shift of 24 suggest +30.
  const int offset = disc.ReadOffset + shift;
  auto sign = [](int n) { return (n > 0 ? "+" : "") + std::to_string(n); };
  return "Read offset: your drive's offset may be " + sign(offset) + " (the tracks match the database " +
         sign(shift) + " samples on; or the disc is another pressing).";
}

std::string RipFileStem(const TRippedDisc& disc) {
  const std::string artist = TrimText(disc.Artist), album = TrimText(disc.Album);
  // Both names give "Artist - Album", one alone stands by itself, and none leaves the stem empty
  // for the fallback below.
  std::string stem = !artist.empty() && !album.empty() ? artist + " - " + album : artist.empty() ? album : artist;
  // Trimmed before it is cleaned, so that no blank left in front of a dot makes it a hidden name.
  stem = TrimText(stem);
  // True for an empty stem and for one of dots and blanks alone, neither of which makes a usable
  // file name. The CDDB id takes its place.
  if (stem.find_first_not_of(". ") == std::string::npos) {
    char text[24];
    std::snprintf(text, sizeof text, "Disc %08x", disc.Ids.CDDBId);
    return text;
  }
  return SanitizeFileName(stem);
}

namespace {
std::string Sha256Hex(const std::string& text) {
  AVSHA* sha = av_sha_alloc();
  uint8_t digest[32] = {};
  if (sha && av_sha_init(sha, 256) == 0) {
    av_sha_update(sha, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    av_sha_final(sha, digest);
  }
  av_free(sha);
  std::string hex;
  // Hex8 gives eight digits for a byte, such as "000000AB". The last two are the byte's own.
  for (uint8_t b : digest) hex += Hex8(b).substr(6);
  return hex;
}

std::string RemoteSums(const TAccurateRipVerdict& v) {
  std::string text;
  for (const auto& [sum, confidence] : v.Remote)
    text += (text.empty() ? "" : ", ") + Hex8(sum) + " (confidence " + std::to_string(confidence) + ")";
  return text.empty() ? "none" : text;
}

// One version's line: our sum, and whether an entry holds it.
std::string VersionLine(const char* version, uint32_t local, int confidence, const TRippedTrack& t) {
  // The track's state decides first, then this version's confidence. One version can therefore
  // read "no match" while the other is found. After a match at a shift the local sum shown is
  // still that of the rip as it was read.
  std::string result;
  if (t.Verdict.State == TAccurateRipState::NotChecked)
    result = "not checked";
  else if (t.Verdict.State == TAccurateRipState::NotPresent)
    result = "not present in database";
  else if (confidence > 0 && t.Verdict.Offset != 0)
    result = "found at a different offset (" + std::string(t.Verdict.Offset > 0 ? "+" : "") +
             std::to_string(t.Verdict.Offset) + " samples), confidence " + std::to_string(confidence);
  else if (confidence > 0)
    result = "found, exact match, confidence " + std::to_string(confidence);
  else
    result = "no match";
  return std::string("       AccurateRip ") + version + ": local " + Hex8(local) + ", " + result;
}

// The CUETools database's verdict on the disc and how many tracks it confirms.
std::string CTDBSummary(const TRippedDisc& disc) {
  // A hidden track counts in neither number, so the second is the number of ordinary tracks
  // ripped, not of those on the disc.
  int verified = 0, judged = 0;
  for (const TRippedTrack& t : disc.Tracks)
    if (!t.Hidden()) {
      ++judged;
      verified += t.CTDB.State == TCTDBState::Verified ? 1 : 0;
    }
  // Without a CRC of the whole disc there is nothing to compare, so the reason stands in place of
  // a verdict. The tracks are counted either way.
  const std::string whole = disc.HasCTDBCrc ? "disc " + disc.CTDB.Text()
                                            : std::string("disc not checked (not every audio track was ripped whole)");
  return whole + "; " + std::to_string(verified) + " of " + std::to_string(judged) + " tracks verified.";
}
}  // namespace

// Builds the log from top to bottom out of what DiscDone has filled in. It reads no drive and asks
// no database, so every field of `disc` must be final before the call.
std::string RipLogText(const TRippedDisc& disc, const std::string& date) {
  std::string log;
  // Each line gets its line end here. The checksum at the end covers these too, so any change to
  // them changes it.
  auto line = [&](const std::string& text) { log += text + "\n"; };
  line(std::string("Wavemill 2003 version ") + ProgramVersion() + ", rip log");
  line("The last line is the SHA-256 of all the text before it (check: head -n -1 LOG | sha256sum).");
  line("Date: " + date);
  line("Drive: " + disc.Drive);
  line(std::string("Read mode: ") + (disc.Device ? "paranoia, full checking, unreadable sectors skipped after retries"
                                                 : "image"));
  line(disc.Device ? "Read offset: " + std::string(disc.ReadOffset > 0 ? "+" : "") + std::to_string(disc.ReadOffset) +
                         " samples"
                   : "Read offset: none (an image is read as it is)");
  line(disc.Device ? "Defeat audio cache: yes (paranoia models the drive's cache and reads past it)"
                   : "Defeat audio cache: not needed (an image has no cache)");
  line(disc.Device ? "Overread into lead-in and lead-out: no (samples a read offset moves beyond the audio are silence)"
                   : "Overread into lead-in and lead-out: no (an image is read as it is)");
  line("Gap handling: appended to the previous track (each track's file runs to the next track's index 01)");
  line("Libraries: " + CDLibraryVersions() + ", libdiscid " + discid_get_version_string());
  line("Artist: " + disc.Artist);
  line("Album: " + disc.Album);
  char cddb[16];
  std::snprintf(cddb, sizeof cddb, "%08x", disc.Ids.CDDBId);
  line(std::string("CDDB disc id: ") + cddb);
  line("MusicBrainz disc id: " + (disc.MusicBrainzId.empty() ? std::string("unknown") : disc.MusicBrainzId));
  if (!disc.Cover.empty()) line(disc.Cover);
  line("AccurateRip disc ids: " + disc.Ids.Text());
  line("AccurateRip database: " + disc.Database);
  line("CTDB TOC id: " + (disc.CTDBTocId.empty() ? std::string("none") : disc.CTDBTocId));
  line("CTDB database: " + disc.CTDBDatabase);
  line("CTDB disc CRC: " + (disc.HasCTDBCrc ? Hex8(disc.CTDBCrc) : std::string("none")));
  line("");
  // The disc's whole table of contents, data tracks and lead-out included, so
  // that its ids can be checked from the log.
  line("Table of contents (sectors after the 150 of the lead-in)");
  line("Track  Type   Start             Length            End sector");
  for (size_t i = 0; i < disc.Toc.Starts.size(); ++i) {
    // The table counts sectors from the start of the lead-in, the log from its end, so kCDLeadIn
    // comes off every position.
    const int32_t start = disc.Toc.Starts[i] - kCDLeadIn;
    // The length runs to the next entry whatever its type. For the last audio track of an enhanced
    // CD it includes the gap between the sessions, unlike the length in the table of rips below,
    // which comes from TrackEnd.
    const int32_t next = (i + 1 < disc.Toc.Starts.size() ? disc.Toc.Starts[i + 1] : disc.Toc.Leadout) - kCDLeadIn;
    const bool audio = i < disc.Toc.Audio.size() && disc.Toc.Audio[i];
    char row[160];
    // The end sector is the last one of the track: a start at 0 with the next track at 15000 gives
    // a length of 15000, shown as 03:20:00, and the end 14999.
    std::snprintf(row, sizeof row, "%2d     %s  %s %-8s %s %-8s %d", disc.Toc.FirstTrack + int(i),
                  audio ? "audio" : "data ", Msf(start).c_str(), ("(" + std::to_string(start) + ")").c_str(),
                  Msf(next - start).c_str(), ("(" + std::to_string(next - start) + ")").c_str(), next - 1);
    line(row);
  }
  line("Lead-out      " + Msf(disc.Toc.Leadout - kCDLeadIn) + " (" + std::to_string(disc.Toc.Leadout - kCDLeadIn) +
       ")");
  line("");
  line("Track  Start             Length            CRC32     AR v1     AR v2     Verdict; read trouble");
  int accurate = 0, notAccurate = 0, notPresent = 0, notChecked = 0;
  int checked = 0;
  for (const TRippedTrack& t : disc.Tracks) {
    const size_t i = size_t(t.Track);
    // A track number outside the table gives zeros and reads nothing past its end. This also
    // covers the hidden track, whose number is no index and whose values are set just below.
    int32_t start = i < disc.Toc.Starts.size() ? disc.Toc.Starts[i] : 0;
    int32_t length = i < disc.Toc.Starts.size() ? TrackEnd(disc, i) - start : 0;
    if (t.Hidden()) {
      // The hidden track fills the space from the end of the lead-in to the first track's start:
      // with that start at 5150 it is 5000 sectors long.
      start = kCDLeadIn;
      length = disc.Toc.Starts.empty() ? 0 : disc.Toc.Starts[0] - kCDLeadIn;
    }
    char row[160];
    std::snprintf(row, sizeof row, "%2d     %s %-8s %s %-8s %s  %s  %s  ",
                  t.Hidden() ? 0 : disc.Toc.FirstTrack + t.Track,
                  Msf(start - kCDLeadIn).c_str(), ("(" + std::to_string(start - kCDLeadIn) + ")").c_str(),
                  Msf(length).c_str(), ("(" + std::to_string(length) + ")").c_str(), Hex8(t.Crc).c_str(),
                  Hex8(t.V1).c_str(), Hex8(t.V2).c_str());
    std::string verdict = t.Hidden() ? std::string(kHiddenVerdict) : t.Verdict.Text();
    // Put in front of the verdict and not in its place, so that the log shows both.
    if (!t.Whole) verdict = "read incompletely, " + verdict;
    line(row + verdict + "; read trouble: " + t.Trouble.Text() +
         (t.PreEmphasis ? "; pre-emphasis, undone in the file" : ""));
    line("       File: " + FileNamePart(t.Output));
    char peak[48];
    // Scaled to the full range of a 16-bit sample: a peak of 16384 prints as 0.500000, and 32768
    // as 1.000000.
    std::snprintf(peak, sizeof peak, "       Peak level: %.6f", double(t.Peak) / 32768.0);
    line(peak);
    if (!t.Hidden()) {
      line(VersionLine("v1", t.V1, t.Verdict.V1, t));
      line(VersionLine("v2", t.V2, t.Verdict.V2, t));
      if (t.Verdict.State != TAccurateRipState::NotChecked) line("       Database sums: " + RemoteSums(t.Verdict));
      line("       CTDB: " + (t.HasCTDBCrc ? Hex8(t.CTDBCrc) + ", " + t.CTDB.Text() : std::string("no CRC, not checked")));
    }
    // The summary speaks of the numbered tracks only, so the hidden one has its lines above but is
    // not counted.
    if (t.Hidden()) continue;
    ++checked;
    // A track read incompletely counts as not checked, whatever its verdict says.
    switch (t.Whole ? t.Verdict.State : TAccurateRipState::NotChecked) {
      case TAccurateRipState::Accurate: ++accurate; break;
      case TAccurateRipState::NotAccurate: ++notAccurate; break;
      case TAccurateRipState::NotPresent: ++notPresent; break;
      case TAccurateRipState::NotChecked: ++notChecked; break;
    }
  }
  line("");
  line("Summary: " + std::to_string(accurate) + " of " + std::to_string(checked) +
       " tracks accurately ripped; " + std::to_string(notAccurate) + " NOT accurate, " + std::to_string(notPresent) +
       " not present in database, " + std::to_string(notChecked) + " not checked.");
  if (!disc.OffsetHint.empty()) line(disc.OffsetHint);
  line("CTDB summary: " + CTDBSummary(disc));
  line("");
  // The sum is worked out before the line is appended, so it covers everything above and not
  // itself. Any new line of the log must be added before this one, or the check named at its top
  // fails.
  log += "SHA-256: " + Sha256Hex(log) + "\n";
  return log;
}

// Expects the tracks in disc order, a hidden one first, each with a valid index into the table.
// DiscDone sorts them and calls this only when every audio track was ripped whole, since each file
// is described as running on to the next track's start.
std::string RipCueText(const TRippedDisc& disc) {
  std::string cue;
  char cddb[16];
  std::snprintf(cddb, sizeof cddb, "%08X", disc.Ids.CDDBId);
  cue += "REM DISCID " + std::string(cddb) + "\r\n";
  // With the CDDB id, the ids place an enhanced CD's data track, which the
  // sheet does not name: its start after the session gap, its end at the
  // lead-out that the first id sums.
  char ids[40];
  std::snprintf(ids, sizeof ids, "%08x-%08x-%08x", disc.Ids.Id1, disc.Ids.Id2, disc.Ids.CDDBId);
  cue += "REM ACCURATERIPID " + std::string(ids) + "\r\n";
  cue += std::string("REM COMMENT \"Wavemill 2003 ") + ProgramVersion() + "\"\r\n";
  if (!disc.Codes.Catalog.empty()) cue += "CATALOG " + disc.Codes.Catalog + "\r\n";
  if (!disc.Artist.empty()) cue += "PERFORMER " + CueValue(disc.Artist) + "\r\n";
  if (!disc.Album.empty()) cue += "TITLE " + CueValue(disc.Album) + "\r\n";
  auto fileLine = [](const TRippedTrack& t) {
    const std::string name = FileNamePart(t.Output);
    // Looks at the last four characters. A name ending in ".flac" gives "flac", which is not MP3,
    // so it is listed as WAVE like the other formats.
    const std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : std::string();
    return "FILE " + CueValue(name) + (ext == ".mp3" || ext == ".MP3" ? " MP3" : " WAVE") + "\r\n";
  };
  // The track whose file was named last, or null before the first. An index 00 can only be placed
  // when there is one.
  const TRippedTrack* previous = nullptr;
  for (const TRippedTrack& t : disc.Tracks) {
    // A hidden track gets a FILE line but no TRACK of its own. If it was read incompletely it is
    // passed over, and the first track falls back to a PREGAP line.
    if (t.Hidden()) {
      // The first track's pregap, ripped whole: its file comes first and holds the track's index 00.
      if (t.Whole) {
        cue += fileLine(t);
        previous = &t;
      }
      continue;
    }
    const size_t i = size_t(t.Track);
    const int32_t start = disc.Toc.Starts[i];
    // Where the track's gap begins, never later than its start. When the codes name none, both are
    // equal, which means no gap.
    int32_t gap = i < disc.Codes.GapStarts.size() ? std::min(disc.Codes.GapStarts[i], start) : start;
    // The hidden file begins at the end of the lead-in and all of it is the first track's gap, so
    // the index 00 below comes out as 00:00:00.
    if (previous && previous->Hidden()) gap = kCDLeadIn;
    const bool gapInPrevious = previous && gap < start;
    // With a gap in the file before, that file must still be the current one when index 00 is
    // written, so the new FILE line waits until after it.
    if (!gapInPrevious) cue += fileLine(t);
    char head[32];
    std::snprintf(head, sizeof head, "  TRACK %02d AUDIO\r\n", disc.Toc.FirstTrack + t.Track);
    cue += head;
    if (!t.Title.empty()) cue += "    TITLE " + CueValue(t.Title) + "\r\n";
    if (!t.Artist.empty()) cue += "    PERFORMER " + CueValue(t.Artist) + "\r\n";
    if (i < disc.Codes.Isrc.size() && !disc.Codes.Isrc[i].empty()) cue += "    ISRC " + disc.Codes.Isrc[i] + "\r\n";
    if (gapInPrevious) {
      // The gap was ripped at the end of the track before: its index 00 lies in that file.
      const int32_t previousStart = previous->Hidden() ? kCDLeadIn : disc.Toc.Starts[size_t(previous->Track)];
      cue += "    INDEX 00 " + Msf(gap - previousStart) + "\r\n";
      cue += fileLine(t);
    } else if (!previous && start - kCDLeadIn > 0) {
      // Before the first track: what no file holds, ripped as silence.
      cue += "    PREGAP " + Msf(start - kCDLeadIn) + "\r\n";
    }
    // Each track's file begins exactly at its index 01, so this time is the same for every track.
    cue += "    INDEX 01 00:00:00\r\n";
    previous = &t;
  }
  return cue;
}

// ---- The rips of a batch ---------------------------------------------------------------

TCDRipCheck::TCDRipCheck() { CDSetReadOffset(ReadOffsetSetting()); }

// Sets up the tap that gathers a track's checksums while it is ripped. Null means the item is not
// checked: it is no CD track, or its table or length cannot be read. Nothing is kept for it then.
TTap* TCDRipCheck::StartTrack(const TAInfo& info) {
  const int track = ItemTrackIndex(info);
  TCDToc toc;
  // The hidden track's number is a marker and no index into the table, so it must be let past the
  // bounds test below.
  const bool hidden = track == int(kCDHiddenTrack);
  if (info.CDDrive < 0 || track < 0 || CDReadToc(uint32_t(info.CDDrive), toc) != TCDTocResult::Ok ||
      (size_t(track) >= toc.Starts.size() && !hidden))
    return nullptr;
  const int64_t bytes = BASS_CD_GetTrackLength(uint32_t(info.CDDrive), uint32_t(track));
  if (bytes < 0) return nullptr;
  // The first and last audio tracks, data tracks aside. Both stay -1 on a disc without audio, and
  // the loop that sums the lengths then does not run.
  int first = -1, last = -1;
  for (size_t i = 0; i < toc.Audio.size(); ++i)
    if (toc.Audio[i]) {
      if (first < 0) first = int(i);
      last = int(i);
    }
  auto rip = std::make_unique<TRip>();
  rip->Drive = info.CDDrive;
  rip->Track = track;
  rip->Info = info;
  // The CUETools database trims the disc's end by its audio's length.
  uint64_t audioSamples = 0;
  for (int i = first; i >= 0 && i <= last; ++i)
    if (toc.Audio[size_t(i)]) audioSamples += uint64_t(std::max<int64_t>(BASS_CD_GetTrackLength(uint32_t(info.CDDrive), uint32_t(i)), 0)) / 4;
  // The tap is told whether it sees the first or the last audio track, since the disc's edges are
  // treated apart. On a disc with one audio track both hold; the hidden track is neither.
  rip->Tap = std::make_unique<TCTDBTap>(uint64_t(bytes) / 4, track == first && !hidden, track == last,
                                        CTDBTail(audioSamples));
  // The tap lies on the heap and `Rips` owns it, so this pointer stays good while the list grows.
  // It ends when BatchDone empties the list.
  TTap* tap = rip->Tap.get();
  std::lock_guard<std::mutex> guard(Lock);
  Rips.push_back(std::move(rip));
  return tap;
}

void TCDRipCheck::EndTrack(const TAInfo& info, TTap* tap, const std::string& output) {
  std::lock_guard<std::mutex> guard(Lock);
  for (auto& rip : Rips)
    if (rip->Tap.get() == tap) {
      // The output name marks the rip as finished. BatchDone passes over rips that still have
      // none.
      rip->Output = output;
      rip->Trouble = CDReadTrouble(uint32_t(info.CDDrive));
    }
}

namespace {

// A database's answer, fetched on a thread of its own while the window goes
// on: `fetch`'s result, `failed` when it throws (`error` says why).
template <typename T, typename F>
T FetchBeside(T failed, std::string& error, F fetch) {
  // Starts as the failure value, so a fetch that throws leaves exactly that behind. `fetched` and
  // `error` are written by reference from the other thread, so this relies on the call below
  // returning only when the work is over.
  T fetched = failed;
  RunOffTheWindowThread([&] {
    try {
      fetched = fetch();
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  return fetched;
}

// Checks the rip against the CUETools database: the disc's CRC when every
// audio track was ripped whole, each track's CRC beside it.
void CheckCTDB(TRippedDisc& disc, const std::map<int, const TCTDBTap*>& taps, bool ask,
               const std::function<bool()>& goOn) {
  disc.CTDBTocId = CTDBTocId(disc.Toc);
  // One entry for each audio track in disc order, null where no whole rip exists. `audioIndex`
  // turns a track's index on the disc into its place here: on a disc of data, audio, audio, track
  // 1 has place 0 and track 2 place 1.
  std::vector<const TCTDBTap*> audio;
  std::map<int, size_t> audioIndex;
  for (size_t i = 0; i < disc.Toc.Starts.size(); ++i) {
    if (i < disc.Toc.Audio.size() && !disc.Toc.Audio[i]) continue;
    audioIndex[int(i)] = audio.size();
    const auto it = taps.find(int(i));
    audio.push_back(it == taps.end() ? nullptr : it->second);
  }
  disc.HasCTDBCrc = CTDBDiscCrc(audio, disc.CTDBCrc);
  for (TRippedTrack& t : disc.Tracks) {
    const auto it = taps.find(t.Track);
    if (!t.Hidden() && it != taps.end()) t.HasCTDBCrc = it->second->TrackCrc(t.CTDBCrc);
  }
  // The CRCs above need no network and go into the log even when the database is not asked.
  // Everything below depends on its answer.
  if (!ask || disc.CTDBTocId.empty()) return;
  std::string xml, error;
  const TCTDBFetch fetched =
      FetchBeside(TCTDBFetch::Failed, error, [&] { return FetchCTDB(disc.Toc, xml, error, goOn); });
  std::vector<TCTDBEntry> entries;
  if (fetched == TCTDBFetch::Failed) {
    disc.CTDBDatabase = "not reached (" + error + ")";
    return;
  }
  // Only an answer that was found is parsed. A disc the database does not know leaves the entries
  // empty and is reported as such, not as a failure.
  if (fetched == TCTDBFetch::Found && !ParseCTDB(xml, entries)) {
    disc.CTDBDatabase = "not reached (the answer is no database answer)";
    return;
  }
  disc.CTDBDatabase = entries.empty() ? "the disc is not in the database"
                                      : "found, " + std::to_string(entries.size()) + " entries";
  if (disc.HasCTDBCrc) disc.CTDB = CTDBDiscVerdict(entries, disc.CTDBCrc);
  for (TRippedTrack& t : disc.Tracks) {
    if (!t.HasCTDBCrc) continue;
    const size_t i = audioIndex[t.Track];
    t.CTDB = CTDBTrackVerdict(entries, i, audio.size(), t.CTDBCrc);
    // At another offset a track's first or last samples come from its neighbours, so their taps go
    // along. The first and last audio tracks have null on their outer side.
    if (audio[i])
      CTDBTrackOffsetSearch(entries, i, audio.size(), *audio[i], i > 0 ? audio[i - 1] : nullptr,
                            i + 1 < audio.size() ? audio[i + 1] : nullptr, t.CTDB);
  }
  // Every track found at one other shift: the disc's CRC at that shift, from the tracks' there.
  int shift = 0;
  // Worth trying only when the disc has a CRC and it did not match as it stands.
  bool one = disc.HasCTDBCrc && disc.CTDB.State == TCTDBState::NotVerified;
  for (const TRippedTrack& t : disc.Tracks)
    if (!t.Hidden() && one) {
      // The new shift is compared with the one before it is stored. Tracks at 24, 24 and 24 pass
      // with a shift of 24, while 24, 24 and -6 fail at the third, as does any track found at 0.
      one = t.CTDB.State == TCTDBState::Verified && t.CTDB.Offset != 0 && (shift == 0 || t.CTDB.Offset == shift);
      shift = t.CTDB.Offset;
    }
  uint32_t shifted = 0;
  for (size_t i = 0; one && i < audio.size(); ++i) {
    uint32_t track;
    one = audio[i]->ShiftedTrackCrc(shift, i > 0 ? audio[i - 1] : nullptr,
                                    i + 1 < audio.size() ? audio[i + 1] : nullptr, track);
    // Joins the tracks' CRCs in disc order without reading the audio again. The first stands
    // alone, and each later one needs its length in bytes to be appended, so the order matters.
    shifted = i == 0 ? track : CTDBCombine(shifted, track, audio[i]->TrackCrcBytes());
  }
  // The disc's verdict changes only when the joined CRC is itself in the database. Otherwise it
  // stays unverified, though each track matched.
  if (one && CTDBDiscVerdict(entries, shifted).State == TCTDBState::Verified) {
    disc.CTDB = CTDBDiscVerdict(entries, shifted);
    disc.CTDB.Offset = shift;
  }
}

// Writes `text` to a new file `path` (the next free name when it is taken);
// the name written, or throws.
std::string WriteNew(std::string path, const std::string& text) {
  const int fd = CreateOutputFile(path);
  if (!WriteFdAt(fd, 0, text.data(), text.size())) {
    // Kept at once, because closing and removing the file may overwrite errno before the message
    // is made.
    const int error = errno;
    ::close(fd);
    std::remove(path.c_str());
    throw std::runtime_error(WriteErrorText(path, error));
  }
  // Closing can be the first call to report that data did not reach the disk, so its result counts
  // as part of the write.
  if (::close(fd) != 0) throw std::runtime_error(WriteErrorText(path, errno));
  return path;
}

// Whether the regular file `path` holds exactly `data`.
bool HoldsBytes(const std::string& path, const std::string& data) {
  // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps a pipe of that
  // name from holding up the open. The file type is tested on the opened file itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  std::string read;
  // The sizes are compared first, so a file of another length is never read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == data.size()) {
    read.resize(data.size());
    size_t got = 0;
    while (got < read.size()) {
      // A read may deliver less than asked, so it goes on from where it stopped until all is there
      // or nothing more comes.
      const ssize_t n = ::read(fd, &read[got], read.size() - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    // Cut to what arrived, so a file that ended early compares as different.
    read.resize(got);
  }
  ::close(fd);
  return read == data;
}

// The release's front beside the tracks as cover.jpg (cover.png for a PNG): a
// different file of that name stays, the front takes the next free name. What
// was done, for the log.
std::string WriteCover(const std::string& folder, const TTagPicture& picture, std::vector<std::string>& written) {
  const std::string name = picture.MimeType == "image/png" ? "cover.png" : "cover.jpg";
  const std::string path = folder + name;
  struct stat st {};
  // lstat looks at the name itself, so a link that leads nowhere also counts as a file being
  // there.
  const bool there = ::lstat(path.c_str(), &st) == 0;
  // A second rip into the same folder finds its own cover and writes nothing. The file is then not
  // added to `written` either.
  if (there && HoldsBytes(path, picture.Data)) return "; " + name + " beside the tracks holds it already";
  try {
    const std::string at = WriteNew(path, picture.Data);
    written.push_back(at);
    return there ? "; " + name + " was there already and is kept, the front is written as " + FileNamePart(at)
                 : "; written as " + name;
  } catch (const std::exception& e) {
    // A cover that fails ends up as a remark in the log and does not keep the log from being
    // written.
    return "; " + name + " could not be written: " + e.what();
  }
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

}  // namespace

// Closes a batch: groups the finished rips by drive, lets DiscDone check and log each disc, then
// drops them all. The taps die here, so nothing may still be feeding one.
std::string TCDRipCheck::BatchDone(bool aborted, const std::function<bool()>& goOn) {
  // Keeps the drives in the order in which they were first ripped from. The map alone would sort
  // them by number.
  std::vector<int> drives;
  std::map<int, std::vector<TRip*>> byDrive;
  {
    // Held only while collecting, since DiscDone waits for the network and would block StartTrack
    // and EndTrack. The plain pointers stay good because the rips are freed only at the end.
    std::lock_guard<std::mutex> guard(Lock);
    for (auto& rip : Rips) {
      if (rip->Output.empty()) continue;  // never read into a file
      // Asked before the rip is added: the drive's list is empty only the first time, so each
      // drive is noted once.
      if (byDrive[rip->Drive].empty()) drives.push_back(rip->Drive);
      byDrive[rip->Drive].push_back(rip.get());
    }
  }
  Written.clear();
  std::string text;
  for (int drive : drives) text += DiscDone(drive, byDrive[drive], aborted, goOn);
  std::lock_guard<std::mutex> guard(Lock);
  Rips.clear();
  return text;
}

std::string TCDRipCheck::DiscDone(int drive, const std::vector<TRip*>& rips, bool aborted,
                                  const std::function<bool()>& goOn) {
  TRippedDisc disc;
  // The table is read afresh. If the disc cannot be read any more, it gets no log and no text.
  if (CDReadToc(uint32_t(drive), disc.Toc) != TCDTocResult::Ok) return std::string();
  CDReadDiscCodes(uint32_t(drive), disc.Codes);
  disc.Ids = AccurateRipIds(disc.Toc);
  disc.MusicBrainzId = MusicBrainzDiscId(disc.Toc);
  const TDiscCover cover = DiscCoverOf(disc.MusicBrainzId);
  disc.Cover = cover.Line;
  const char* description = BASS_CD_GetDriveDescription(uint32_t(drive));
  disc.Drive = std::string(description ? description : "") + " (" + CDDrivePath(uint32_t(drive)) + ")";
  disc.Device = CDIsDevice(uint32_t(drive));
  disc.ReadOffset = disc.Device ? CDReadOffset() : 0;
  // The first rip in the order of the batch, not of the disc, names the album. BatchDone lists a
  // drive only together with a rip, so there is one.
  const TAInfo& named = rips.front()->Info;
  disc.Album = named.Album;
  disc.Artist = named.Artist;
  // An album artist, where given, replaces the track's own artist, which on a compilation would
  // name only one of many.
  for (const auto& [name, value] : named.Extras)
    if (name == "ALBUMARTIST" && !value.empty()) disc.Artist = value;

  std::vector<TRip*> ordered = rips;
  // In disc order: a hidden track first.
  auto place = [](const TRip* r) { return r->Track == int(kCDHiddenTrack) ? -1 : r->Track; };
  // The sort is stable, so two rips of one track stay in the order they were made.
  std::stable_sort(ordered.begin(), ordered.end(), [&](const TRip* a, const TRip* b) { return place(a) < place(b); });
  bool anyWhole = false;
  for (const TRip* r : ordered) {
    TRippedTrack t;
    t.Track = r->Track;
    t.Output = r->Output;
    t.Title = r->Info.Title;
    t.Artist = r->Info.Artist;
    t.Whole = r->Tap->Whole();
    t.Crc = r->Tap->Crc32();
    t.V1 = r->Tap->V1();
    t.V2 = r->Tap->V2();
    t.Peak = r->Tap->Peak();
    t.Trouble = r->Trouble;
    t.PreEmphasis = CDTrackPreEmphasis(uint32_t(drive), uint32_t(t.Track));
    // The database has nothing on a hidden track, so a whole rip of that alone is no reason to
    // ask.
    anyWhole = anyWhole || (t.Whole && !t.Hidden());
    disc.Tracks.push_back(t);
  }

  // The database, once for the disc; without an answer every track stays "not checked".
  std::string file, error;
  // Failed stands both for a query that was not made and for one that failed. The conditions are
  // therefore tested again below to tell "not asked" from "not reached".
  const TAccurateRipFetch fetched =
      aborted || !anyWhole ? TAccurateRipFetch::Failed : FetchBeside(TAccurateRipFetch::Failed, error, [&] {
        return FetchAccurateRip(disc.Ids, file, error, goOn);
      });
  const std::vector<TAccurateRipEntry> entries =
      fetched == TAccurateRipFetch::Found ? ParseAccurateRip(file) : std::vector<TAccurateRipEntry>();
  if (aborted || !anyWhole)
    disc.Database = "not asked";
  else if (fetched == TAccurateRipFetch::Found)
    disc.Database = "found, " + std::to_string(entries.size()) + " entries";
  else if (fetched == TAccurateRipFetch::NotFound)
    disc.Database = "the disc is not in the database";
  else
    disc.Database = "not reached (" + error + ")";
  // The taps of the tracks ripped whole, by track, for the search at other offsets.
  std::map<int, const TAccurateRipTap*> taps;
  for (const TRip* r : ordered)
    if (r->Tap->Whole() && r->Track != int(kCDHiddenTrack)) taps[r->Track] = r->Tap.get();
  // Null for a track that was not ripped whole, is data or does not exist. The neighbour before
  // track 0 is -1, which the map does not hold, so it is never used as an index.
  auto tapOf = [&](int track) {
    const auto it = taps.find(track);
    return it == taps.end() || size_t(track) >= disc.Toc.Audio.size() || !disc.Toc.Audio[size_t(track)] ? nullptr
                                                                                                       : it->second;
  };
  int accurate = 0, checked = 0, judged = 0;
  std::vector<std::string> doubtful, shifted;
  for (TRippedTrack& t : disc.Tracks) {
    if (t.Hidden()) continue;
    // `judged` counts every numbered track ripped, `checked` only those compared with an answer.
    // The note below needs both.
    ++judged;
    // An answer that the disc is unknown also comes through here, with no entries, so the tracks
    // get a verdict instead of staying "not checked".
    if (t.Whole && fetched != TAccurateRipFetch::Failed) {
      t.Verdict = AccurateRipVerdict(entries, disc.Ids, t.Track, t.V1, t.V2);
      if (const TAccurateRipTap* tap = tapOf(t.Track))
        AccurateRipOffsetSearch(entries, disc.Ids, t.Track, *tap, tapOf(t.Track - 1), tapOf(t.Track + 1), t.Verdict);
      ++checked;
    }
    char head[32];
    std::snprintf(head, sizeof head, "Track %02d: ", disc.Toc.FirstTrack + t.Track);
    if (t.Whole && t.Verdict.State == TAccurateRipState::Accurate) {
      ++accurate;
      // A match at a shift counts as accurate, yet is listed for the user, because it may point to
      // a wrong read offset.
      if (t.Verdict.Offset != 0) shifted.push_back(head + t.Verdict.Text());
    } else {
      doubtful.push_back(head + std::string(t.Whole ? "" : "read incompletely, ") + t.Verdict.Text());
    }
  }
  // Needs the verdicts of all tracks, so it follows the loop, and it must come before the log is
  // written, which prints it.
  disc.OffsetHint = RipOffsetHint(disc);
  std::map<int, const TCTDBTap*> ctdbTaps;
  // The same taps as before, this time under the type that also gives the CRCs of the CUETools
  // database.
  for (const TRip* r : ordered)
    if (r->Tap->Whole() && r->Track != int(kCDHiddenTrack)) ctdbTaps[r->Track] = r->Tap.get();
  CheckCTDB(disc, ctdbTaps, !aborted && anyWhole, goOn);

  // The log always; the cue sheet when every audio track of the disc was ripped whole.
  std::string note = "\nAccurateRip, " + RipFileStem(disc) + ": ";
  if (checked == 0 && !aborted && anyWhole)
    note += "not checked (the database could not be reached).";
  else
    note += std::to_string(accurate) + " of " + std::to_string(judged) + " tracks accurately ripped.";
  constexpr size_t kShown = 10;
  // The matches at a shift go first. Of 13 lines in all, ten are shown, followed by "and 3 more".
  doubtful.insert(doubtful.begin(), shifted.begin(), shifted.end());
  for (size_t i = 0; i < doubtful.size() && i < kShown; ++i) note += "\n" + doubtful[i];
  if (doubtful.size() > kShown) note += "\nand " + std::to_string(doubtful.size() - kShown) + " more";
  if (!disc.OffsetHint.empty()) note += "\n" + disc.OffsetHint;
  note += "\nCTDB: " + CTDBSummary(disc);
  // The log, the cue sheet and the cover go beside the first track in disc order, even if others
  // were written elsewhere.
  const std::string folder = ExtractFolder(disc.Tracks.front().Output);
  // Must come before the log is built, since what happened to the cover is added to the line the
  // log prints.
  if (!cover.Picture.Data.empty() && !aborted) disc.Cover += WriteCover(folder, cover.Picture, Written);
  try {
    const std::string log = WriteNew(folder + RipFileStem(disc) + ".log", RipLogText(disc, UtcNow()));
    Written.push_back(log);
    note += "\nRip log:\n" + log;
    size_t audio = 0, whole = 0;
    for (bool a : disc.Toc.Audio) audio += a ? 1 : 0;
    for (const TRippedTrack& t : disc.Tracks) whole += t.Whole && !t.Hidden() ? 1 : 0;
    // Both counts must fit. With 12 audio tracks and one of them ripped a second time,
    // incompletely, 12 are whole but 13 are judged, and a sheet would list that track twice.
    if (!aborted && whole == audio && size_t(judged) == audio) {
      // Caught on its own, so that a cue sheet that fails is not reported as a failed log, which
      // is already written by then.
      try {
        Written.push_back(WriteNew(folder + RipFileStem(disc) + ".cue", RipCueText(disc)));
      } catch (const std::exception& e) {
        note += "\nThe cue sheet could not be written: " + std::string(e.what());
      }
    }
  } catch (const std::exception& e) {
    note += "\nThe rip log could not be written: " + std::string(e.what());
  }
  return note;
}
