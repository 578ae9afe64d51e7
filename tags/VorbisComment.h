// SPDX-License-Identifier: GPL-3.0-or-later
// Vorbis comments (Ogg Vorbis, and the same list in Opus and FLAC), read in
// order from a FLAC block or an Ogg packet (TOggStream joins its pages).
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

// Walks a comment list: vendor length (4) and vendor, count (4), then per comment
// its length (4) and "NAME=value" in UTF-8, lengths little-endian. Calls `each`
// with index 0 for the vendor and 1.. for the comments, each text cut to the
// bytes `want` asks for (the rest is stepped over): it is shown the comment's
// first bytes (up to 64) and its length, and asked again after each read, until
// it asks for no more than it has (a picture's head is read, or the picture
// whole). Stops at the end of the bytes or after `maxCount` comments.
using TVorbisCommentEach = std::function<void(uint32_t index, const std::string& text, uint64_t length)>;
using TVorbisCommentWant = std::function<uint64_t(uint32_t index, const std::string& text, uint64_t length)>;
void WalkVorbisComments(TSequentialBytes& bytes, uint32_t maxCount, const TVorbisCommentEach& each,
                        const TVorbisCommentWant& want);
