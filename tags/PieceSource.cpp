// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/PieceSource.h"

#include <algorithm>

// Append lays ranges of the base source end to end, so Pieces stays sorted by Start without gaps,
// which ReadAt's binary search relies on.
void TPieceSource::Append(int64_t pos, int64_t length) {
  const int64_t size = Base.Size();
  if (pos < 0 || length <= 0 || pos >= size) return;
  length = std::min(length, size - pos);
  if (!Pieces.empty()) {
    TPiece& last = Pieces.back();
    // With 255 bytes held from 100, adding 20 at 355 gives one piece of 275.
    if (last.BasePos + last.Length == pos) {  // adjacent: one piece
      last.Length += length;
      Total += length;
      return;
    }
  }
  Pieces.push_back({Total, pos, length});
  Total += length;
}

size_t TPieceSource::ReadAt(int64_t pos, void* buf, size_t n) {
  if (pos < 0 || pos >= Total || n == 0) return 0;
  auto* out = static_cast<uint8_t*>(buf);
  // The piece holding pos: the last one starting at or before it.
  auto it = std::upper_bound(Pieces.begin(), Pieces.end(), pos,
                             [](int64_t p, const TPiece& piece) { return p < piece.Start; });
  size_t got = 0;
  // Stepping back is valid: the first piece starts at 0, so upper_bound never returns begin().
  for (--it; it != Pieces.end() && got < n; ++it) {
    const int64_t offset = pos + int64_t(got) - it->Start;
    const size_t want = size_t(std::min<int64_t>(int64_t(n - got), it->Length - offset));
    const size_t read = Base.ReadAt(it->BasePos + offset, out + got, want);
    got += read;
    // Going on after a short read would make the next piece's offset negative.
    if (read < want) break;
  }
  return got;
}
