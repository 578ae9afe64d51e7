// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/ByteSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

size_t TMemorySource::ReadAt(int64_t pos, void* buf, size_t n) {
  if (pos < 0 || uint64_t(pos) >= Length) return 0;
  size_t take = std::min(n, Length - size_t(pos));
  std::memcpy(buf, Data + pos, take);
  return take;
}

TFileSource::~TFileSource() {
  if (Fd >= 0 && FOwned) ::close(Fd);
}

std::string SystemErrorText(int error) {
  char text[256];
  return strerror_r(error, text, sizeof text);  // the GNU form: gives the text
}

bool TFileSource::Open(const std::string& path) {
  if (Fd >= 0 && FOwned) ::close(Fd);
  Fd = -1;
  FOwned = true;
  FSize = 0;
  for (TBlock& b : Blocks) b.Pos = -1, b.Len = 0;
  // Non-blocking, so that a pipe bearing an audio file's name cannot stall the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    FError = SystemErrorText(errno);
    return false;
  }
  struct stat st;
  // Folders, pipes and devices open read-only too, but have no file's bytes to give.
  int error = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR
                                            : !S_ISREG(st.st_mode) ? EINVAL : 0;
  if (error) {
    FError = SystemErrorText(error);
    ::close(fd);
    return false;
  }
  Fd = fd;
  FSize = int64_t(st.st_size);
  return true;
}

bool TFileSource::Borrow(int fd) {
  if (Fd >= 0 && FOwned) ::close(Fd);
  Fd = -1;
  FSize = 0;
  for (TBlock& b : Blocks) b.Pos = -1, b.Len = 0;
  struct stat st;
  const int error = fd < 0 ? EBADF : ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
  if (error) {
    FError = SystemErrorText(error);
    return false;
  }
  Fd = fd;
  FOwned = false;
  FSize = int64_t(st.st_size);
  return true;
}

size_t TFileSource::ReadDirect(int64_t pos, uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(Fd, buf + got, n - got, off_t(pos) + off_t(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
    // A short read that reached the end as the file was opened asks no more.
    if (off_t(pos) + off_t(got) >= off_t(FSize)) break;
  }
  return got;
}

namespace {
// The first and the last sizeof(T) bytes of n, which together are all of them
// for sizeof(T) <= n <= 2 * sizeof(T).
template <class T>
void CopyEnds(uint8_t* out, const uint8_t* in, size_t n) {
  T a, b;
  std::memcpy(&a, in, sizeof a);
  std::memcpy(&b, in + n - sizeof b, sizeof b);
  std::memcpy(out, &a, sizeof a);
  std::memcpy(out + n - sizeof b, &b, sizeof b);
}

// Most reads are a header field of a few bytes: copied by a few moves, as a
// long copy's string instruction takes longer to start than such a copy.
void CopyBytes(uint8_t* out, const uint8_t* in, size_t n) {
  if (n > 16) {
    std::memcpy(out, in, n);
  } else if (n >= 8) {
    CopyEnds<uint64_t>(out, in, n);
  } else if (n >= 4) {
    CopyEnds<uint32_t>(out, in, n);
  } else if (n > 0) {
    out[0] = in[0];
    out[n / 2] = in[n / 2];
    out[n - 1] = in[n - 1];
  }
}
}  // namespace

// Reads n bytes at pos into the block not read from last, which becomes the last.
void TFileSource::Fill(int64_t pos, size_t n) {
  Last = 1 - Last;
  TBlock& b = Blocks[Last];
  b.Len = ReadDirect(pos, b.Bytes, n);
  b.Pos = pos;
}

size_t TFileSource::ReadAt(int64_t pos, void* buf, size_t n) {
  if (Fd < 0 || pos < 0 || n == 0) return 0;
  auto* out = static_cast<uint8_t*>(buf);
  const TBlock* b = n <= kMaxBlock ? Holding(pos, n) : nullptr;
  if (!b) {
    if (n >= kBlock) return ReadDirect(pos, out, n);
    Fill(pos, kBlock);
    b = &Blocks[Last];
  }
  if (pos >= b->Pos + int64_t(b->Len)) return 0;
  size_t take = std::min(n, size_t(b->Pos + int64_t(b->Len) - pos));
  CopyBytes(out, b->Bytes + (pos - b->Pos), take);
  return take;
}

void TFileSource::Expect(int64_t pos, size_t n) {
  if (Fd < 0 || pos < 0 || pos >= FSize || n == 0) return;
  // Where the bytes at pos are at hand already, the reads go on from there.
  if (Holding(pos, 1)) return;
  Fill(pos, std::max(std::min(n, kMaxBlock), kBlock));
}
