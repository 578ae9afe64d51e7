// SPDX-License-Identifier: GPL-3.0-or-later
#include "cd/AccurateRip.h"

extern "C" {
#include <libavutil/crc.h>
}

#include <cstdio>
#include <cstdlib>

#include "cd/CDDBConnect.h"
#include "cd/CDInfo.h"

// ---- Checksums ------------------------------------------------------------------

TAccurateRipTap::TAccurateRipTap(uint64_t frames, bool firstTrack, bool lastTrack)
    : FFrames(frames), FFrom(firstTrack ? kAccurateRipSkip : 1),
      FTo(lastTrack ? (frames > kAccurateRipSkip ? frames - kAccurateRipSkip : 0) : frames),
      FCrc(0xFFFFFFFFu) {}

void TAccurateRipTap::Word(uint32_t word) {
  const uint64_t position = ++FTaken;
  if (position < FFrom || position > FTo) return;
  const uint64_t product = uint64_t(word) * (position & 0xFFFFFFFFu);
  FV1 += uint32_t(product);
  FV2 += uint32_t(product) + uint32_t(product >> 32);
}

void TAccurateRipTap::Take(const TPcmFormat&, const uint8_t* pcm, uint32_t bytes) {
  FCrc = av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), FCrc, pcm, bytes);
  uint32_t at = 0;
  // A block that ends inside a sample: the rest comes with the next one.
  while (FCarried > 0 && FCarried < 4 && at < bytes) FCarry[FCarried++] = pcm[at++];
  if (FCarried == 4) {
    Word(uint32_t(FCarry[0]) | uint32_t(FCarry[1]) << 8 | uint32_t(FCarry[2]) << 16 | uint32_t(FCarry[3]) << 24);
    FCarried = 0;
  }
  for (; bytes - at >= 4; at += 4)
    Word(uint32_t(pcm[at]) | uint32_t(pcm[at + 1]) << 8 | uint32_t(pcm[at + 2]) << 16 | uint32_t(pcm[at + 3]) << 24);
  while (at < bytes) FCarry[FCarried++] = pcm[at++];
}

uint32_t TAccurateRipTap::Crc32() const { return FCrc ^ 0xFFFFFFFFu; }

// ---- Disc ids --------------------------------------------------------------------

uint32_t TocCDDBId(const TCDToc& toc) {
  TCDInfo info([&](char, TCDToc& t) {
    t = toc;
    return TCDTocResult::Ok;
  });
  info.OpenDrive('D');
  return info.GetDiscId();
}

TAccurateRipIds AccurateRipIds(const TCDToc& toc) {
  TAccurateRipIds ids;
  for (size_t i = 0; i < toc.Starts.size(); ++i) {
    if (i < toc.Audio.size() && !toc.Audio[i]) continue;
    const uint32_t start = uint32_t(std::max(toc.Starts[i] - kCDLeadIn, 0));
    ++ids.AudioTracks;
    ids.Id1 += start;
    ids.Id2 += std::max(start, 1u) * uint32_t(toc.FirstTrack + int(i));
  }
  const uint32_t leadout = uint32_t(std::max(toc.Leadout - kCDLeadIn, 0));
  ids.Id1 += leadout;
  ids.Id2 += leadout * uint32_t(toc.Starts.size() + 1);
  ids.CDDBId = toc.Starts.empty() ? 0 : TocCDDBId(toc);
  return ids;
}

std::string TAccurateRipIds::Text() const {
  char text[40];
  std::snprintf(text, sizeof text, "%03d-%08x-%08x-%08x", AudioTracks, Id1, Id2, CDDBId);
  return text;
}

std::string TAccurateRipIds::FileName() const { return "dBAR-" + Text() + ".bin"; }

std::string TAccurateRipIds::UrlPath() const {
  char path[16];
  std::snprintf(path, sizeof path, "%x/%x/%x/", Id1 & 15, Id1 >> 4 & 15, Id1 >> 8 & 15);
  return std::string("accuraterip/") + path + FileName();
}

// ---- The database file -------------------------------------------------------------

namespace {
uint32_t Le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
}  // namespace

std::vector<TAccurateRipEntry> ParseAccurateRip(const std::string& bytes) {
  constexpr size_t kHead = 13, kTrack = 9;
  std::vector<TAccurateRipEntry> entries;
  const size_t size = std::min(bytes.size(), kMaxAccurateRipBytes);
  size_t at = 0;
  // Every entry takes at least its head: the loop moves on by that much or ends.
  while (size - at >= kHead) {
    const size_t tracks = uint8_t(bytes[at]);
    if (tracks * kTrack > size - at - kHead) break;
    TAccurateRipEntry e;
    e.Id1 = Le32(bytes, at + 1);
    e.Id2 = Le32(bytes, at + 5);
    e.CDDBId = Le32(bytes, at + 9);
    at += kHead;
    for (size_t t = 0; t < tracks; ++t, at += kTrack) {
      e.Confidence.push_back(uint8_t(bytes[at]));
      e.Checksum.push_back(Le32(bytes, at + 1));
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string TAccurateRipVerdict::Text() const {
  switch (State) {
    case TAccurateRipState::Accurate: return "accurately ripped (confidence " + std::to_string(Confidence) + ")";
    case TAccurateRipState::NotAccurate: return "NOT accurate";
    case TAccurateRipState::NotPresent: return "not present in database";
    case TAccurateRipState::NotChecked: break;
  }
  return "not checked";
}

TAccurateRipVerdict AccurateRipVerdict(const std::vector<TAccurateRipEntry>& entries, const TAccurateRipIds& ids,
                                       int index, uint32_t v1, uint32_t v2) {
  TAccurateRipVerdict verdict;
  verdict.State = TAccurateRipState::NotPresent;
  if (index < 0) return verdict;
  const size_t track = size_t(index);
  for (const TAccurateRipEntry& e : entries) {
    // Entries of another disc, or of a table of contents with another track count, say nothing.
    if (e.Id1 != ids.Id1 || e.Id2 != ids.Id2 || e.CDDBId != ids.CDDBId ||
        e.Checksum.size() != size_t(ids.AudioTracks) || track >= e.Checksum.size())
      continue;
    if (e.Confidence[track] == 0) continue;
    if (e.Checksum[track] == v1 || e.Checksum[track] == v2) {
      verdict.State = TAccurateRipState::Accurate;
      verdict.Confidence += e.Confidence[track];
    } else if (verdict.State == TAccurateRipState::NotPresent) {
      verdict.State = TAccurateRipState::NotAccurate;
    }
  }
  return verdict;
}

// ---- Fetching ----------------------------------------------------------------------

std::string AccurateRipUrl(const TAccurateRipIds& ids) {
  const char* env = std::getenv("WAVEMILL_ACCURATERIP_SERVER");
  std::string base = env && *env ? env : kDefaultAccurateRipServer;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + ids.UrlPath();
}

TAccurateRipFetch FetchAccurateRip(const TAccurateRipIds& ids, std::string& file, std::string& error,
                                   const std::function<bool()>& goOn) {
  THttpClient http;
  http.Port = 0;  // the URL's own
  http.ConnectTimeoutMs = 10000;
  http.TimeoutMs = 20000;
  http.MaxAnswerBytes = kMaxAccurateRipBytes;
  http.Progress = goOn;
  try {
    file = http.Get(AccurateRipUrl(ids));
    return TAccurateRipFetch::Found;
  } catch (const ECDDBError& e) {
    // The database answers 404 for a disc nobody has submitted yet.
    if (http.Status == 404) return TAccurateRipFetch::NotFound;
    error = e.what();
    return TAccurateRipFetch::Failed;
  }
}
