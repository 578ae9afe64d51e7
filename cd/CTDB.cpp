// SPDX-License-Identifier: GPL-3.0-or-later
#include "cd/CTDB.h"

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "audio/CDImage.h"
#include "app/HttpClient.h"

// Computes a rip's CRCs in the form the CTDB keeps them, fetches and parses its answer, and turns
// both into a verdict. TCTDBTap must first see a track's whole PCM through Take, which notes
// running CRCs at three byte positions and keeps the bytes around the stretch's two ends.
// TrackCrc, CTDBDiscCrc and TCTDBShifts then work by CRC arithmetic alone, without a second pass
// over the audio. On the other side CTDBUrl and FetchCTDB get the XML, ParseCTDB makes entries of
// it, and the verdict functions weigh them by confidence. CTDBTrackOffsetSearch comes last, as it
// only refines a verdict of NotVerified.
uint64_t CTDBTail(uint64_t audioSamples) { return kCTDBStride + audioSamples % kCTDBStride; }

// ---- The table of contents ----------------------------------------------------------

std::string CTDBTocText(const TCDToc& toc) {
  std::string text;
  for (size_t i = 0; i < toc.Starts.size(); ++i) {
    // A track beyond the end of Audio counts as audio, here and in CTDBTocId, so a TOC without
    // flags is read as all audio.
    if (i < toc.Audio.size() && !toc.Audio[i]) text += '-';
    text += std::to_string(toc.Starts[i] - kCDLeadIn) + ":";
  }
  return text + std::to_string(toc.Leadout - kCDLeadIn);
}

std::string CTDBTocId(const TCDToc& toc) {
  auto audio = [&](size_t i) { return i >= toc.Audio.size() || toc.Audio[i]; };
  std::vector<size_t> tracks;
  for (size_t i = 0; i < toc.Starts.size(); ++i)
    if (audio(i)) tracks.push_back(i);
  // With 99 tracks there are 98 relative starts and one end, 99 fields or 792 digits, so the
  // resize to 800 below can only pad and never cut.
  if (tracks.empty() || tracks.size() > 99) return std::string();
  const int32_t first = toc.Starts[tracks.front()];
  // Only the track right after the last audio track moves the end; a data track in front of the
  // audio merely shifts `first`.
  const size_t after = tracks.back() + 1;
  // An enhanced CD's audio session ends a session gap before its data track.
  const int32_t end = after < toc.Starts.size() ? toc.Starts[after] - kImageSessionGap : toc.Leadout;
  std::string text;
  char hex[16];
  // Starts at 1 because the first audio track's own relative start would be 0 and is not part of
  // the hashed text.
  for (size_t k = 1; k < tracks.size(); ++k) {
    std::snprintf(hex, sizeof hex, "%08X", uint32_t(toc.Starts[tracks[k]] - first));
    text += hex;
  }
  std::snprintf(hex, sizeof hex, "%08X", uint32_t(end - first));
  text += hex;
  text.resize(800, '0');

  uint8_t digest[20];
  std::unique_ptr<AVSHA, void (*)(void*)> sha(av_sha_alloc(), av_free);
  if (!sha || av_sha_init(sha.get(), 160) < 0) return std::string();
  av_sha_update(sha.get(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
  av_sha_final(sha.get(), digest);
  // 20 bytes encode to 28 characters and a terminator. As 20 is not a multiple of 3, the last
  // character is one '=', so an id ends in '-' after the replacement below.
  char base64[AV_BASE64_SIZE(20)];
  if (!av_base64_encode(base64, sizeof base64, digest, sizeof digest)) return std::string();
  std::string id = base64;
  for (char& c : id) c = c == '+' ? '.' : c == '/' ? '_' : c == '=' ? '-' : c;
  return id;
}

// ---- The CRCs --------------------------------------------------------------------

uint32_t CTDBCombine(uint32_t a, uint32_t b, uint64_t bytes) {
  // Needs only the length of the second part, not its bytes, which lets tracks be joined long
  // after their samples are gone.
  return uint32_t(crc32_combine64(a, b, z_off64_t(bytes)));
}

namespace {
// A sample here is a stereo pair of 16-bit values, 4 bytes. With a CD's 588 samples a sector the
// widest shift is 2939 samples, or 11756 bytes.
constexpr uint64_t kShiftBytes = 4 * uint64_t(kCTDBMaxShift);
}

// Fixes all cut positions before any data comes. A first but not last track of 100000 samples gets
// head 23520, end 400000 and mid 388244, with windows starting at 11764 and 388244. A track no
// longer than its tail gets end 0, which makes TrackCrc fail.
TCTDBTap::TCTDBTap(uint64_t frames, bool firstTrack, bool lastTrack, uint64_t tail, TChecksumPath path)
    : TAccurateRipTap(frames, firstTrack, lastTrack, path) {
  FHeadBytes = firstTrack ? 4 * uint64_t(kCTDBStride) : 0;
  const uint64_t cut = lastTrack ? tail : 0;
  FEndBytes = frames > cut ? 4 * (frames - cut) : 0;
  // In a stretch shorter than the window the mid point is held at the head, so that head to mid is
  // never a negative length.
  FMidBytes = std::max(FHeadBytes, FEndBytes > kShiftBytes ? FEndBytes - kShiftBytes : 0);
  FWindowFrom[0] = FHeadBytes > kShiftBytes ? FHeadBytes - kShiftBytes : 0;
  FWindowFrom[1] = FEndBytes > kShiftBytes ? FEndBytes - kShiftBytes : 0;
}

void TCTDBTap::Take(const TPcmFormat& format, const uint8_t* pcm, uint32_t bytes) {
  // Blocks split where the kept stretch starts and ends, each CRC taken there.
  const uint64_t all = 4 * Expected();
  while (bytes > 0) {
    uint64_t n = bytes;
    // Only cuts still ahead count, so n is at least 1 and the loop always advances. A cut at 0 is
    // never reached; its CRC stays 0, which is the CRC-32 of no bytes.
    for (const uint64_t cut : {FHeadBytes, FMidBytes, FEndBytes})
      if (cut > FBytes) n = std::min(n, cut - FBytes);
    // The base class has to take these n bytes before Crc32() is read below, or the CRC noted at a
    // cut would lack them.
    TAccurateRipTap::Take(format, pcm, uint32_t(n));
    // The bytes around both ends, for the CRCs at other offsets.
    for (int i = 0; i < 2; ++i) {
      // Clips this piece to window i, whose far side is kShiftBytes past the head or end but not
      // past the track. The append is made only where the window left off, so its bytes stay one
      // unbroken run and an index into it is a plain difference.
      const uint64_t from = std::max(FBytes, FWindowFrom[i]);
      const uint64_t to = std::min({FBytes + n, (i == 0 ? FHeadBytes : FEndBytes) + kShiftBytes, all});
      if (from < to && from == FWindowFrom[i] + FWindow[i].size())
        FWindow[i].insert(FWindow[i].end(), pcm + (from - FBytes), pcm + (to - FBytes));
    }
    FBytes += n;
    pcm += n;
    bytes -= uint32_t(n);
    if (FBytes == FHeadBytes) FHeadCrc = Crc32();
    if (FBytes == FMidBytes) FMidCrc = Crc32();
    if (FBytes == FEndBytes) FEndCrc = Crc32();
  }
}

// The comparison keeps the unsigned difference from wrapping when the parts left out meet or
// overlap.
uint64_t TCTDBTap::TrackCrcBytes() const { return FEndBytes > FHeadBytes ? FEndBytes - FHeadBytes : 0; }

bool TCTDBTap::TrackCrc(uint32_t& crc) const {
  // The byte count must match exactly: FEndCrc alone could be set already while samples after the
  // stretch are still to come.
  if (!Whole() || FBytes != 4 * Expected() || FEndBytes <= FHeadBytes) return false;
  // The CRC of what follows the head, from the CRCs of the head and of both together.
  crc = FHeadBytes == 0 ? FEndCrc
                        : uint32_t(crc32_combine_op(FHeadCrc, FEndCrc, crc32_combine_gen64(z_off64_t(TrackCrcBytes()))));
  return true;
}

// The range must lie wholly in one window; one that begins in the first and ends in the second is
// refused. `out` is appended to, and left as it was on failure.
bool TCTDBTap::KeptBytes(uint64_t from, uint64_t to, std::vector<uint8_t>& out) const {
  if (from > to || !Whole()) return false;
  for (int i = 0; i < 2; ++i)
    if (from >= FWindowFrom[i] && to <= FWindowFrom[i] + FWindow[i].size()) {
      out.insert(out.end(), FWindow[i].begin() + ptrdiff_t(from - FWindowFrom[i]),
                 FWindow[i].begin() + ptrdiff_t(to - FWindowFrom[i]));
      return true;
    }
  return false;
}

// The CRCs of a track at every shift, from its CRC and the bytes kept around
// the stretch's ends: shifting later drops bytes at the start and adds as
// many after the end; shifting earlier adds bytes before the start and
// drops the end's last ones (the CRC up to the end's window is kept for it).
class TCTDBShifts {
public:
  // Does the costly part once: both regions get their prefix CRCs here, so each later Crc call is
  // a handful of combinations. The tap is held by reference and must outlive this object.
  TCTDBShifts(const TCTDBTap& track, const TCTDBTap* previous, const TCTDBTap* next) : FTrack(track) {
    FOk = track.TrackCrc(FCrc);
    if (!FOk) return;
    // Signed, because for a track with no head cut h - w is -11756, meaning bytes from the end of
    // the previous track.
    const int64_t h = int64_t(track.FHeadBytes), e = int64_t(track.FEndBytes), w = int64_t(kShiftBytes);
    FRegion[0] = Region(previous, next, h - w, h + w);
    FRegion[1] = Region(previous, next, e - w, e + w);
  }

  bool Crc(int shift, uint32_t& crc) const {
    if (!FOk || shift < -kCTDBMaxShift || shift > kCTDBMaxShift) return false;
    const int64_t h = int64_t(FTrack.FHeadBytes), e = int64_t(FTrack.FEndBytes), m = int64_t(FTrack.FMidBytes);
    const int64_t d = 4 * int64_t(shift < 0 ? -shift : shift);
    uint32_t a, b;
    if (shift >= 0) {
      // With h = 23520, e = 400000 and a shift of 30, d is 120: `a` covers 23520 to 23640, which
      // is dropped, and `b` covers 400000 to 400120, which is added after the 376360 bytes that
      // remain. A shift of 0 gives back FCrc.
      if (e - h < d || !FRegion[0].Crc(h, h + d, a) || !FRegion[1].Crc(e, e + d, b)) return false;
      crc = CTDBCombine(Drop(a, FCrc, e - h - d), b, uint64_t(d));
      return true;
    }
    // For a shift of -30 with the same numbers, `a` is 23400 to 23520 and `b` 388244 to 399880.
    // The new end must not fall before mid, since no CRC is at hand for a stretch ending there.
    if (e - d < m || !FRegion[0].Crc(h - d, h, a) || !FRegion[1].Crc(m, e - d, b)) return false;
    // The long middle is no longer in memory, so its CRC comes from the two noted while taking.
    // Joined in order, the result is `a`, head to mid, then mid to the new end.
    const uint32_t headToMid = Drop(FTrack.FHeadCrc, FTrack.FMidCrc, m - h);
    const uint32_t kept = CTDBCombine(headToMid, b, uint64_t(e - d - m));
    crc = CTDBCombine(a, kept, uint64_t(e - d - h));
    return true;
  }

private:
  // The CRC of B from those of A and of A followed by B (`lengthB` bytes).
  static uint32_t Drop(uint32_t a, uint32_t ab, int64_t lengthB) {
    // Combining gives CRC(AB) as A's CRC carried over B's length, XOR CRC(B). Passing CRC(AB) in
    // place of CRC(B) cancels the carried part and leaves CRC(B).
    return uint32_t(crc32_combine_op(a, ab, crc32_combine_gen64(z_off64_t(lengthB))));
  }

  // Bytes `From` to `To` of the track (before 0 the previous track's end,
  // from its length on the next's start) as far as they were kept, with the
  // CRC of every prefix of whole samples.
  struct TRegion {
    int64_t From = 0, To = 0;
    std::vector<uint32_t> Prefix;
    bool Crc(int64_t from, int64_t to, uint32_t& crc) const {
      // An empty Prefix marks a region that could not be built; every request to it fails, even
      // one for no bytes.
      if (Prefix.empty() || from < From || to > To || from > to) return false;
      // From can be negative, so it is subtracted before dividing: with From = -11756, byte -120
      // is at index 2909. All positions are multiples of 4.
      const size_t i = size_t((from - From) / 4), j = size_t((to - From) / 4);
      crc = uint32_t(crc32_combine_op(Prefix[i], Prefix[j], crc32_combine_gen64(z_off64_t(to - from))));
      return true;
    }
  };

  TRegion Region(const TCTDBTap* previous, const TCTDBTap* next, int64_t from, int64_t to) const {
    const int64_t all = int64_t(4 * FTrack.Expected());
    std::vector<uint8_t> bytes;
    TRegion r;
    r.From = std::max<int64_t>(from, 0);
    r.To = std::min(to, all);
    // The track's own bytes are essential, the neighbours' are not: without a neighbour the region
    // just stays shorter, and only the shifts that reach into it fail.
    if (r.From > r.To || !FTrack.KeptBytes(uint64_t(r.From), uint64_t(r.To), bytes)) return TRegion();
    if (from < 0 && previous) {
      std::vector<uint8_t> before;
      const int64_t p = int64_t(4 * previous->Expected());
      // `before` ends at the previous track's last byte, so it joins directly onto byte 0. A
      // previous track shorter than the reach adds nothing at all.
      if (p + from >= 0 && previous->KeptBytes(uint64_t(p + from), uint64_t(p), before)) {
        bytes.insert(bytes.begin(), before.begin(), before.end());
        r.From = from;
      }
    }
    if (to > all && next && next->KeptBytes(0, uint64_t(to - all), bytes)) r.To = to;
    r.Prefix.resize(bytes.size() / 4 + 1);
    uint32_t crc = uint32_t(crc32(0, nullptr, 0));
    // Prefix[k] is the CRC of the region's first k samples, hence one element more than there are
    // samples, starting with the CRC of none.
    r.Prefix[0] = crc;
    for (size_t k = 0; k + 4 <= bytes.size(); k += 4) r.Prefix[k / 4 + 1] = crc = uint32_t(crc32(crc, &bytes[k], 4));
    return r;
  }

  const TCTDBTap& FTrack;
  bool FOk = false;
  uint32_t FCrc = 0;
  TRegion FRegion[2];
};

// Builds both regions for a single shift; to try many, keep one TCTDBShifts as
// CTDBTrackOffsetSearch does.
bool TCTDBTap::ShiftedTrackCrc(int shift, const TCTDBTap* previous, const TCTDBTap* next, uint32_t& crc) const {
  return TCTDBShifts(*this, previous, next).Crc(shift, crc);
}

bool CTDBDiscCrc(const std::vector<const TCTDBTap*>& tracks, uint32_t& crc) {
  if (tracks.empty()) return false;
  uint32_t disc = 0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    uint32_t track;
    // The flags must match the positions, as they decide what each tap trimmed: a middle track
    // built as a first one would leave a hole in the disc's CRC. `crc` is written only on success.
    if (!tracks[i] || !tracks[i]->TrackCrc(track) || tracks[i]->FirstTrack() != (i == 0) ||
        tracks[i]->LastTrack() != (i + 1 == tracks.size()))
      return false;
    disc = i == 0 ? track : CTDBCombine(disc, track, tracks[i]->TrackCrcBytes());
  }
  crc = disc;
  return true;
}

// ---- The answer ------------------------------------------------------------------

namespace {
bool Hex32(const std::string& s, uint32_t& value) {
  // Eight digits fill 32 bits exactly, so the shift below loses nothing. Fewer are accepted, "1F"
  // giving 31. On failure `value` may hold a partial result.
  if (s.empty() || s.size() > 8) return false;
  value = 0;
  for (const char c : s) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    value = value << 4 | uint32_t(d);
  }
  return true;
}

// A count of rips: at most six digits, so that the sum of every entry's stays an int.
bool Count(const std::string& s, int& value) {
  // 256 entries of at most 999999 add up to 255999744, well within an int.
  if (s.empty() || s.size() > 6) return false;
  value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == ':' || c == '.';
}

// The attributes of the tag whose name ends at `at`, up to its '>'; `at` is
// left after it. False when the tag has no end.
bool Attributes(const std::string& xml, size_t& at, std::vector<std::pair<std::string, std::string>>& out) {
  out.clear();
  while (at < xml.size()) {
    const char c = xml[at];
    if (c == '>') {
      ++at;
      return true;
    }
    if (!NameChar(c)) {
      ++at;
      continue;
    }
    const size_t nameFrom = at;
    while (at < xml.size() && NameChar(xml[at])) ++at;
    std::string name = xml.substr(nameFrom, at - nameFrom);
    while (at < xml.size() && (xml[at] == ' ' || xml[at] == '\t' || xml[at] == '\r' || xml[at] == '\n')) ++at;
    if (at >= xml.size() || xml[at] != '=') continue;
    ++at;
    while (at < xml.size() && (xml[at] == ' ' || xml[at] == '\t' || xml[at] == '\r' || xml[at] == '\n')) ++at;
    if (at >= xml.size() || (xml[at] != '"' && xml[at] != '\'')) continue;
    const char quote = xml[at++];
    // The search runs to the matching quote, so a '>' inside a value does not end the tag.
    // Entities in the value are left undecoded.
    const size_t end = xml.find(quote, at);
    if (end == std::string::npos) return false;
    out.emplace_back(std::move(name), xml.substr(at, end - at));
    at = end + 1;
  }
  return false;
}

// The tag `<name` (followed by a space, '/' or '>') from `at` on.
size_t FindTag(const std::string& xml, const char* name, size_t at) {
  const std::string open = std::string("<") + name;
  for (size_t p = xml.find(open, at); p != std::string::npos; p = xml.find(open, p + 1)) {
    const size_t after = p + open.size();
    // The next character must not continue the name, so "entry" does not match "<entryset". A name
    // at the very end of the text is not matched either.
    if (after < xml.size() && !NameChar(xml[after])) return p;
  }
  return std::string::npos;
}
}  // namespace

bool ParseCTDB(const std::string& bytes, std::vector<TCTDBEntry>& entries) {
  // An answer with a root but no usable entry still returns true, with `entries` empty: the
  // database answered and had nothing. Text cut at the size limit loses only the entry it ends in.
  entries.clear();
  const std::string xml = bytes.substr(0, kMaxCTDBBytes);
  const size_t root = FindTag(xml, "ctdb", 0);
  if (root == std::string::npos) return false;
  std::vector<std::pair<std::string, std::string>> attributes;
  // Each round moves past the tag it reads, or ends.
  for (size_t at = FindTag(xml, "entry", root); at != std::string::npos && entries.size() < kMaxCTDBEntries;
       at = FindTag(xml, "entry", at)) {
    // Steps over "<entry", six characters, to where the attributes begin.
    at += 6;
    if (!Attributes(xml, at, attributes)) break;
    TCTDBEntry e;
    bool crc = false, confidence = false;
    std::string trackCrcs;
    for (const auto& [name, value] : attributes) {
      if (name == "crc32") crc = Hex32(value, e.Crc);
      else if (name == "confidence") confidence = Count(value, e.Confidence);
      else if (name == "toc") e.Toc = value.substr(0, 2048);
      else if (name == "trackcrcs") trackCrcs = value;
    }
    if (!crc || !confidence) continue;
    size_t from = 0;
    // The bound lets the list reach 101 before stopping, enough for the check below to see that it
    // is too long and discard it, rather than pass off a cut list as complete.
    while (from < trackCrcs.size() && e.TrackCrcs.size() <= 100) {
      const size_t space = std::min(trackCrcs.find(' ', from), trackCrcs.size());
      uint32_t value;
      if (space > from) {
        if (!Hex32(trackCrcs.substr(from, space - from), value)) {
          // A CRC is matched to its track by position, so one unreadable value makes the whole
          // list useless. The entry itself stays, as its disc CRC still counts.
          e.TrackCrcs.clear();
          break;
        }
        e.TrackCrcs.push_back(value);
      }
      from = space + 1;
    }
    if (e.TrackCrcs.size() > 99) e.TrackCrcs.clear();
    entries.push_back(std::move(e));
  }
  return true;
}

// ---- The verdict -------------------------------------------------------------------

std::string TCTDBVerdict::Text() const {
  switch (State) {
    case TCTDBState::Verified: {
      std::string text = "verified (confidence " + std::to_string(Confidence) + " of " + std::to_string(Total) + ")";
      // std::to_string writes a minus but no plus, so the plus is added by hand.
      if (Offset != 0)
        text += " with a different offset (" + std::string(Offset > 0 ? "+" : "") + std::to_string(Offset) + " samples)";
      return text;
    }
    case TCTDBState::NotVerified: return "not verified (confidence 0 of " + std::to_string(Total) + ")";
    case TCTDBState::NotPresent: return "not present in the database";
    case TCTDBState::NotChecked: break;
  }
  return "not checked";
}

namespace {
// `says` answers above 0 for agreement, 0 for disagreement and below 0 when the entry tells
// nothing. Total counts all three: confidences 5 agreeing, 3 differing and 2 silent give
// "confidence 5 of 10". If all are silent the state is NotPresent, even with a Total above 0.
TCTDBVerdict Judge(const std::vector<TCTDBEntry>& entries, const std::function<int(const TCTDBEntry&)>& says) {
  TCTDBVerdict verdict;
  bool any = false;
  for (const TCTDBEntry& e : entries) {
    verdict.Total += e.Confidence;
    const int s = says(e);
    any = any || s >= 0;
    if (s > 0) verdict.Confidence += e.Confidence;
  }
  verdict.State = !any                      ? TCTDBState::NotPresent
                  : verdict.Confidence > 0 ? TCTDBState::Verified
                                           : TCTDBState::NotVerified;
  return verdict;
}
}  // namespace

TCTDBVerdict CTDBDiscVerdict(const std::vector<TCTDBEntry>& entries, uint32_t discCrc) {
  // Never answers -1, so for a disc NotPresent means that there were no entries.
  return Judge(entries, [&](const TCTDBEntry& e) { return e.Crc == discCrc ? 1 : 0; });
}

TCTDBVerdict CTDBTrackVerdict(const std::vector<TCTDBEntry>& entries, size_t index, size_t audioTracks,
                              uint32_t crc) {
  // Only entries with a CRC for every audio track say anything of one.
  return Judge(entries, [&](const TCTDBEntry& e) {
    if (e.TrackCrcs.size() != audioTracks || index >= audioTracks) return -1;
    return e.TrackCrcs[index] == crc ? 1 : 0;
  });
}

void CTDBTrackOffsetSearch(const std::vector<TCTDBEntry>& entries, size_t index, size_t audioTracks,
                           const TCTDBTap& track, const TCTDBTap* previous, const TCTDBTap* next,
                           TCTDBVerdict& verdict) {
  if (verdict.State != TCTDBState::NotVerified || index >= audioTracks) return;
  // Picks out this track's CRCs once, since they are compared at up to 5878 shifts. Entries with
  // confidence 0 are left out, so a sum of 0 below can only mean no match.
  std::vector<std::pair<uint32_t, int>> remote;
  for (const TCTDBEntry& e : entries)
    if (e.TrackCrcs.size() == audioTracks && e.Confidence > 0) remote.emplace_back(e.TrackCrcs[index], e.Confidence);
  if (remote.empty()) return;
  const TCTDBShifts shifts(track, previous, next);
  // Tries 1, -1, 2, -2 and so on; at equal distance the later shift wins. Total stays as the
  // earlier verdict set it.
  for (int distance = 1; distance <= kCTDBMaxShift; ++distance)
    for (const int shift : {distance, -distance}) {
      uint32_t crc;
      if (!shifts.Crc(shift, crc)) continue;
      int confidence = 0;
      for (const auto& [c, n] : remote) confidence += c == crc ? n : 0;
      if (confidence == 0) continue;
      verdict.State = TCTDBState::Verified;
      verdict.Confidence = confidence;
      verdict.Offset = shift;
      return;
    }
}

// ---- Fetching ----------------------------------------------------------------------

std::string CTDBUrl(const TCDToc& toc) {
  const std::string base = ServerBase("WAVEMILL_CTDB_SERVER", kDefaultCTDBServer);
  // The TOC text has only digits, ':' and '-', so it goes into the query without escaping.
  return base + "/lookup2.php?version=3&ctdb=1&fuzzy=1&toc=" + CTDBTocText(toc);
}

TCTDBFetch FetchCTDB(const TCDToc& toc, std::string& xml, std::string& error, const std::function<bool()>& goOn) {
  // Declared outside the try so that the handler can still read Status, which is what tells an
  // unknown disc from a failed exchange. `xml` is assigned only when Get returns.
  THttpClient http;
  http.Service = "CUETools database";
  http.Port = 0;  // the URL's own
  http.ConnectTimeoutMs = 15000;
  http.TimeoutMs = 30000;
  http.MaxAnswerBytes = kMaxCTDBBytes;
  http.Progress = goOn;
  try {
    xml = http.Get(CTDBUrl(toc));
    return TCTDBFetch::Found;
  } catch (const EHttpError& e) {
    if (http.Status == 404) return TCTDBFetch::NotFound;
    error = e.what();
    return TCTDBFetch::Failed;
  }
}
