// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/TagExtras.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <time.h>

#include "tags/ByteSource.h"
#include "tags/TagText.h"

void AddExtra(TTagExtras& extras, std::string&& name, std::string&& value) {
  if (name.empty() || extras.size() >= kTagExtrasMax) return;
  // Cut, never grown: a value shorter than the bound and without a NUL stays as it is.
  value.resize(std::min(value.size(), std::min(value.find('\0'), kTagExtraMax)));
  value.resize(ValidUtf8Prefix(value));
  if (!value.empty()) extras.emplace_back(std::move(name), std::move(value));
}

void AddExtra(TTagExtras& extras, const std::string& name, const std::string& value) {
  AddExtra(extras, std::string(name), value.substr(0, std::min(value.find('\0'), kTagExtraMax)));
}

uint16_t LeadingNumber(const std::string& text) {
  int n = 0;
  const std::string number = TrimText(text.substr(0, text.find('/')));
  return TextToInt(number, n) && n > 0 && n <= 0xFFFF ? uint16_t(n) : 0;
}

void AddNumberAndTotal(TTagExtras& extras, const std::string& text, const char* numberName,
                       const char* totalName) {
  const size_t slash = text.find('/');
  if (numberName) AddExtra(extras, numberName, TrimText(text.substr(0, slash)));
  if (slash != std::string::npos) AddExtra(extras, totalName, TrimText(text.substr(slash + 1)));
}

std::string ExtraValue(const TTagExtras& extras, const std::string& name) {
  for (const auto& [n, v] : extras)
    if (n == name) return v;
  return std::string();
}

void OfferPicture(TTagFields& tags, TTagPicture candidate) {
  TTagPicture& chosen = tags.Picture;
  if (candidate.Empty()) {
    if (chosen.Empty() && candidate.RefusedBytes > 0) chosen.RefusedBytes = candidate.RefusedBytes;
    else if (candidate.RefusedBytes > 0) ++tags.PicturesRefused;
    return;
  }
  if (candidate.MimeType.empty()) candidate.MimeType = PictureMimeOf(candidate.Data);
  int64_t bytes = chosen.Bytes();
  for (const TTagPicture& p : tags.MorePictures) bytes += p.Bytes();
  const size_t count = (chosen.Empty() ? 0 : 1) + tags.MorePictures.size();
  if (count >= kTagPicturesMax || bytes + candidate.Bytes() > kTagPicturesBytesMax) {
    ++tags.PicturesRefused;
    return;
  }
  candidate.RefusedBytes = 0;
  if (chosen.Empty()) {
    chosen = std::move(candidate);
  } else if (candidate.Type == 3 && chosen.Type != 3) {
    tags.MorePictures.insert(tags.MorePictures.begin(), std::move(chosen));
    chosen = std::move(candidate);
  } else {
    tags.MorePictures.push_back(std::move(candidate));
  }
}

// FLAC PICTURE, big-endian: type (4) | MIME length (4) | MIME type (ASCII)
//   | description length (4) | description (UTF-8) | width, height, depth,
//   colours (4 each) | data length (4) | data.
bool ReadFlacPicture(TByteSource& block, TTagPicture& picture, TPictureBytes bytes) {
  picture = TTagPicture();
  const int64_t size = block.Size();
  int64_t pos = 0;
  uint8_t b[8];
  const auto text = [&](std::string& out, size_t keep) {
    if (!block.ReadExact(pos, b, 4)) return false;
    const int64_t length = GetU32BE(b);
    pos += 4;
    if (length > size - pos) return false;
    out.resize(size_t(std::min<int64_t>(length, int64_t(keep))));
    if (!block.ReadExact(pos, &out[0], out.size())) return false;
    pos += length;
    return true;
  };
  if (!block.ReadExact(0, b, 4)) return false;
  const uint32_t type = GetU32BE(b);
  pos = 4;
  std::string mime, description;
  if (!text(mime, 128) || !text(description, 4 * kTagFieldMax)) return false;
  pos += 16;
  if (!block.ReadExact(pos, b, 4)) return false;
  const int64_t length = GetU32BE(b);
  pos += 4;
  picture.Type = type <= 20 ? uint8_t(type) : 0;
  picture.MimeType = TagFieldText(mime);
  picture.Description = TagFieldText(description);
  // Refused by its stated size, before its bytes are looked for: a picture cut
  // off behind what was read of a long comment is still named.
  if (length > kTagPictureMax) {
    picture.RefusedBytes = length;
    return true;
  }
  if (!TakePictureBytes(block, pos, length, picture, bytes)) {
    picture = TTagPicture();
    return false;
  }
  return true;
}

bool TakePictureBytes(TByteSource& source, int64_t pos, int64_t length, TTagPicture& picture, TPictureBytes bytes) {
  if (pos < 0 || length < 0 || length > source.Size() - pos) return false;
  if (bytes == TPictureBytes::Read) {
    picture.Data.resize(size_t(length));
    return source.ReadExact(pos, &picture.Data[0], picture.Data.size());
  }
  picture.FileBytes = length;
  if (picture.MimeType.empty()) {
    std::string head(size_t(std::min<int64_t>(length, 16)), '\0');
    head.resize(source.ReadAt(pos, &head[0], head.size()));
    picture.MimeType = PictureMimeOf(head);
  }
  return true;
}

std::string Base64Decode(const std::string& text) {
  // Covers run to megabytes: one table look-up a character, the output sized once.
  static const auto kValues = [] {
    std::array<int8_t, 256> v;
    v.fill(-1);
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) v[uint8_t(digits[i])] = int8_t(i);
    return v;
  }();
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t n = 0;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = kValues[uint8_t(c)];
    if (v < 0) break;  // "=" padding or anything else ends it
    bits = bits << 6 | uint32_t(v);
    if (++count == 4) {
      out[n++] = char(bits >> 16), out[n++] = char(bits >> 8), out[n++] = char(bits);
      bits = 0, count = 0;
    }
  }
  if (count == 2) out[n++] = char(bits >> 4);
  if (count == 3) out[n++] = char(bits >> 10), out[n++] = char(bits >> 2);
  out.resize(n);
  return out;
}

std::string PictureMimeOf(const std::string& data) {
  const auto starts = [&](const char* magic, size_t n) { return data.compare(0, n, magic, n) == 0; };
  if (starts("\xFF\xD8\xFF", 3)) return "image/jpeg";
  if (starts("\x89PNG\r\n\x1A\n", 8)) return "image/png";
  if (starts("GIF8", 4)) return "image/gif";
  if (starts("BM", 2)) return "image/bmp";
  if (data.size() >= 12 && starts("RIFF", 4) && data.compare(8, 4, "WEBP") == 0) return "image/webp";
  return std::string();
}

namespace {
// What CoverBeside found in a folder, while the folder stays as it was: one
// look-up a folder for the many files of an album or a library. A cover file
// rewritten in place leaves the folder's time as it is; the bytes an output
// takes are read then, so only a file that became a picture or ceased to be one
// goes unseen until the folder changes.
struct TFolderLook {
  int64_t Dev = 0, Ino = 0, MtimeSec = 0, MtimeNsec = 0, CtimeSec = 0, CtimeNsec = 0;
  TTagPicture Found;
};
std::mutex CoverLock;
std::map<std::string, TFolderLook> CoverLooks;
constexpr size_t kCoverLooksMax = 4096;

TTagPicture LookForCover(const std::string& folder) {
  for (const char* name : kCoverFileNames) {
    TFileSource file;  // regular files only, opened without blocking
    if (!file.Open(folder + name)) continue;
    TTagPicture picture;
    if (file.Size() > kTagPictureMax) {
      picture.RefusedBytes = file.Size();
      return picture;
    }
    picture.File = folder + name;
    if (!TakePictureBytes(file, 0, file.Size(), picture, TPictureBytes::Note) || picture.MimeType.empty())
      continue;  // no picture after all
    return picture;
  }
  return TTagPicture();
}
}  // namespace

TTagPicture CoverBeside(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  struct stat st;
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0) return LookForCover(folder);
  TFolderLook now;
  now.Dev = int64_t(st.st_dev), now.Ino = int64_t(st.st_ino);
  now.MtimeSec = st.st_mtim.tv_sec, now.MtimeNsec = st.st_mtim.tv_nsec;
  now.CtimeSec = st.st_ctim.tv_sec, now.CtimeNsec = st.st_ctim.tv_nsec;
  const auto same = [&](const TFolderLook& a) {
    return a.Dev == now.Dev && a.Ino == now.Ino && a.MtimeSec == now.MtimeSec && a.MtimeNsec == now.MtimeNsec &&
           a.CtimeSec == now.CtimeSec && a.CtimeNsec == now.CtimeNsec;
  };
  {
    std::lock_guard<std::mutex> guard(CoverLock);
    const auto it = CoverLooks.find(folder);
    if (it != CoverLooks.end() && same(it->second)) return it->second.Found;
  }
  timespec before;
  ::clock_gettime(CLOCK_REALTIME, &before);
  now.Found = LookForCover(folder);
  // A folder changed within the span its times can tell apart from the look-up
  // could change again without its time moving: it is looked at anew each time
  // until then. File systems that keep parts of a second step at most a clock
  // tick; the others a second or two.
  const int64_t margin = now.MtimeNsec || now.CtimeNsec ? 50'000'000 : 2'000'000'000;
  const auto ns = [](int64_t sec, int64_t nsec) { return sec * 1'000'000'000 + nsec; };
  const int64_t changed = std::max(ns(now.MtimeSec, now.MtimeNsec), ns(now.CtimeSec, now.CtimeNsec));
  if (ns(before.tv_sec, before.tv_nsec) - changed >= margin) {
    std::lock_guard<std::mutex> guard(CoverLock);
    if (CoverLooks.size() >= kCoverLooksMax) CoverLooks.clear();
    CoverLooks[folder] = now;
  }
  return now.Found;
}
