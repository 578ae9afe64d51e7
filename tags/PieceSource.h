// SPDX-License-Identifier: GPL-3.0-or-later
// A byte source made of pieces of another source, in order: one range of a file
// (a chunk, an atom), or the segments of an Ogg packet spread over pages. Readers
// parse the joined bytes as if they stood together.
#pragma once

#include <vector>

#include "tags/ByteSource.h"

class TPieceSource : public TByteSource {
public:
  explicit TPieceSource(TByteSource& base) : Base(base) {}
  TPieceSource(TByteSource& base, int64_t pos, int64_t length) : Base(base) { Append(pos, length); }
  // Adds `length` bytes found at `pos` of the base source; nothing outside it.
  void Append(int64_t pos, int64_t length);
  int64_t Size() const override { return Total; }
  size_t ReadAt(int64_t pos, void* buf, size_t n) override;

private:
  struct TPiece {
    int64_t Start;   // in the joined bytes
    int64_t BasePos;
    int64_t Length;
  };
  TByteSource& Base;
  std::vector<TPiece> Pieces;
  int64_t Total = 0;
};
