// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/CommentPatch.h"

#include "audio/FdOutput.h"
#include "audio/VorbisLinks.h"
#include "tags/ByteSource.h"
#include "tags/OggPage.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// A Vorbis comment list: vendor length (32-bit little-endian) and vendor, the
// count of comments, then each comment's length and its "NAME=value" bytes.

namespace {
// Bytes of metadata this patching reads at most: a comment list holds the
// bounded further tags and, in Ogg, a picture of at most 16 MB in base64.
constexpr uint64_t kMaxCommentBytes = 32u << 20;


uint64_t FileSizeOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
}

std::string FurtherEntries(const TTagExtras& further) {
  std::string out;
  for (const auto& [name, value] : further) {
    const std::string entry = name + "=" + value;
    AppendLE(out, uint32_t(entry.size()), 4);
    out += entry;
  }
  return out;
}

// The list `list` (starting at its vendor length) with the placeholder comment
// replaced by the further ones: the same size. False when it holds no placeholder.
bool ReplacePlaceholder(uint8_t* list, size_t size, const TTagExtras& further) {
  const std::string placeholder = std::string(kCommentPlaceholderName) + "=" + CommentPlaceholder(further);
  if (size < 8) return false;
  const uint32_t vendor = GetU32LE(list);
  if (vendor > size - 8) return false;
  size_t pos = 4 + size_t(vendor);
  const uint32_t count = GetU32LE(list + pos);
  pos += 4;
  for (uint32_t i = 0; i < count && pos <= size - 4; ++i) {
    const uint32_t length = GetU32LE(list + pos);
    if (length > size - pos - 4) return false;
    if (length == placeholder.size() && std::memcmp(list + pos + 4, placeholder.data(), length) == 0) {
      const std::string entries = FurtherEntries(further);
      if (entries.size() != 4 + placeholder.size()) return false;
      SetLE(list + 4 + vendor, count - 1 + uint32_t(further.size()), 4);
      // The comments after the placeholder keep their bytes, so they move by
      // nothing: the further ones take exactly its room.
      std::memcpy(list + pos, entries.data(), entries.size());
      return true;
    }
    pos += 4 + size_t(length);
  }
  return false;
}

}  // namespace

std::string CommentPlaceholder(const TTagExtras& further) {
  if (further.empty()) return std::string();
  // The placeholder comment takes 4 + 2 + k bytes; a further comment at least 7.
  return std::string(FurtherEntries(further).size() - 6, 'x');
}

// FLAC: "fLaC", then metadata blocks: a byte of last-block flag (0x80) and type
// (0 STREAMINFO, 1 PADDING, 4 VORBIS_COMMENT, 6 PICTURE), a 24-bit big-endian
// length, the content.
bool PatchFlacComments(int fd, const TTagExtras& further, const std::string& pictureBlock) {
  const uint64_t fileSize = FileSizeOf(fd);
  uint8_t magic[4];
  if (fileSize < 8 || !ReadFdAt(fd, 0, magic, 4) || std::memcmp(magic, "fLaC", 4) != 0) return false;
  uint64_t pos = 4;
  for (int block = 0; block < 64 && fileSize - pos >= 4; ++block) {
    uint8_t head[4];
    if (!ReadFdAt(fd, pos, head, 4)) return false;
    const uint32_t length = uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    if (length > fileSize - pos - 4) return false;
    if ((head[0] & 0x7F) != 4) {
      if (head[0] & 0x80) return false;
      pos += 4 + length;
      continue;
    }
    if (!further.empty()) {
      if (length > kMaxCommentBytes) return false;
      std::vector<uint8_t> list(length);
      if (!ReadFdAt(fd, pos + 4, list.data(), length) || !ReplacePlaceholder(list.data(), length, further) ||
          !WriteFdAt(fd, pos + 4, list.data(), length))
        return false;
    }
    if (pictureBlock.empty()) return true;
    // The padding behind the comments was made room for the picture.
    const uint64_t at = pos + 4 + length;
    uint8_t padHead[4];
    if ((head[0] & 0x80) || fileSize - at < 4 || !ReadFdAt(fd, at, padHead, 4) || (padHead[0] & 0x7F) != 1) return false;
    const uint32_t padLength = uint32_t(padHead[1]) << 16 | uint32_t(padHead[2]) << 8 | padHead[3];
    if (padLength > fileSize - at - 4 || padLength < pictureBlock.size() || pictureBlock.size() < 4) return false;
    const uint32_t rest = padLength - uint32_t(pictureBlock.size());
    const uint8_t restHead[4] = {uint8_t((padHead[0] & 0x80) | 1), uint8_t(rest >> 16), uint8_t(rest >> 8),
                                 uint8_t(rest)};
    // The padding's new header first and the first block's header last: a
    // failure between them leaves a valid file.
    return WriteFdAt(fd, at + pictureBlock.size(), restHead, 4) &&
           WriteFdAt(fd, at + 4, pictureBlock.data() + 4, pictureBlock.size() - 4) &&
           WriteFdAt(fd, at, pictureBlock.data(), 4);
  }
  return false;
}

// Ogg pages (tags/OggPage.h): FFmpeg writes the identification packet on the
// first page and the comment packet from the second page on.
bool PatchOggComments(int fd, const TTagExtras& further) {
  if (further.empty()) return true;
  TFileSource file;
  if (!file.Borrow(fd)) return false;
  const int64_t fileSize = file.Size();
  struct TPage {
    uint64_t Pos;
    std::vector<uint8_t> Bytes;
    size_t BodyAt, PacketBytes;  // where its body starts; how much of it is the comment packet
  };
  std::vector<TPage> pages;
  std::string packet;
  int64_t pos = 0;
  for (int index = 0; fileSize - pos >= int64_t(kOggHeader); ++index) {
    TOggPage head;
    TPage page{uint64_t(pos), {}, 0, 0};
    if (!ReadOggPage(file, pos, head, page.Bytes, false)) return false;
    pos += head.Size();
    if (index == 0) continue;
    size_t inPacket = 0;
    bool ended = false;
    for (int s = 0; s < head.Segments && !ended; ++s) {
      inPacket += head.Table[s];
      ended = head.Table[s] < 255;
    }
    page.BodyAt = size_t(head.BodyAt());
    page.PacketBytes = inPacket;
    packet.append(reinterpret_cast<const char*>(page.Bytes.data() + page.BodyAt), inPacket);
    if (packet.size() > kMaxCommentBytes) return false;
    pages.push_back(std::move(page));
    if (ended) break;
  }
  if (pages.empty() || packet.compare(0, 8, "OpusTags") != 0) return false;
  if (!ReplacePlaceholder(reinterpret_cast<uint8_t*>(&packet[8]), packet.size() - 8, further)) return false;
  size_t taken = 0;
  for (TPage& page : pages) {
    std::memcpy(page.Bytes.data() + page.BodyAt, packet.data() + taken, page.PacketBytes);
    taken += page.PacketBytes;
    SetLE(page.Bytes.data() + 22, 0, 4);
    SetLE(page.Bytes.data() + 22, OggPageCrc(page.Bytes.data(), page.Bytes.size()), 4);
    if (!WriteFdAt(fd, page.Pos, page.Bytes.data(), page.Bytes.size())) return false;
  }
  return true;
}
