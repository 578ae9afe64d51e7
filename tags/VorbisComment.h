// SPDX-License-Identifier: GPL-3.0-or-later
// Vorbis comments (Ogg Vorbis, and the same list in Opus and FLAC) and the Ogg
// packets that carry them across pages. Shared by the readers of this folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class TByteSource;

// Bytes read in order, from one packet or block; a read past its end fails.
class TSequentialBytes {
public:
  virtual ~TSequentialBytes() = default;
  // All n bytes, or false.
  virtual bool Read(void* out, size_t n) = 0;
  virtual bool Skip(uint64_t n) = 0;
};

// A run of bytes of a source from `pos` to `end` (a FLAC metadata block).
class TRangeBytes : public TSequentialBytes {
public:
  TRangeBytes(TByteSource& source, int64_t pos, int64_t end) : Source(source), Pos(pos), End(end) {}
  bool Read(void* out, size_t n) override;
  bool Skip(uint64_t n) override;

private:
  TByteSource& Source;
  int64_t Pos, End;
};

// One Ogg packet that begins a page and may run on over the pages that follow
// (cover art, long lyrics): each page's segment table tells how much of its body
// belongs to the packet, and a segment shorter than 255 bytes ends it. A next
// page must follow at once, belong to the same stream and be marked as continuing.
class TOggPacketBytes : public TSequentialBytes {
public:
  explicit TOggPacketBytes(TByteSource& source) : Source(source) {}
  // The packet that begins the body of the page at `page`; false without a page there.
  bool Start(int64_t page);
  bool Read(void* out, size_t n) override;
  bool Skip(uint64_t n) override;

private:
  bool EnterPage(int64_t page, const uint8_t* header);
  bool NextPage();

  TByteSource& Source;
  uint32_t Serial = 0;
  int64_t Pos = 0, NextPagePos = 0;
  uint64_t Left = 0;  // bytes of the packet left on this page
  bool Continues = false;
};

// Walks a comment list: vendor length (4) and vendor, count (4), then per comment
// its length (4) and "NAME=value" in UTF-8, lengths little-endian. Calls `each`
// with index 0 for the vendor and 1.. for the comments, each text cut to its
// first `maxText` bytes (the rest is stepped over). Stops at the end of the bytes
// or after `maxCount` comments.
void WalkVorbisComments(TSequentialBytes& bytes, size_t maxText, uint32_t maxCount,
                        const std::function<void(uint32_t index, const std::string& text)>& each);
