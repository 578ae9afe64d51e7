// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/FdOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {
// Gives FFmpeg's muxers a buffered write context over a descriptor, plus whole transfers at a
// given position. The context's callbacks get the descriptor's address as their opaque pointer and
// read the number through it on each call. They move the descriptor's own file position, while
// ReadFdAt and WriteFdAt use pread and pwrite and leave it alone.
constexpr int kIoSize = 1 << 16;

int WriteFd(void* opaque, uint8_t* buf, int size) {
  const int fd = *static_cast<int*>(opaque);
  for (int done = 0; done < size;) {
    ssize_t w = ::write(fd, buf + done, size_t(size - done));
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so it becomes EIO; retrying it could loop for ever.
    if (w <= 0) return AVERROR(w < 0 ? errno : EIO);
    done += int(w);
  }
  return size;
}

// Muxers seek back to complete their headers (FLAC's stream information, ASF sizes).
int64_t SeekFd(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // A size query must not move the position, so it is answered from fstat.
  if (whence & AVSEEK_SIZE) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
  }
  // AVSEEK_FORCE is FFmpeg's own flag and must be masked off, as lseek would reject it.
  const off_t r = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : int64_t(r);
}
}  // namespace

AVIOContext* NewFdOutput(int* fd) {
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoSize));
  if (!buffer) return nullptr;
  AVIOContext* io = avio_alloc_context(buffer, kIoSize, 1, fd, nullptr, WriteFd, SeekFd);
  if (!io) av_free(buffer);
  return io;
}

void FreeFdOutput(AVIOContext** io) {
  if (!*io) return;
  // FFmpeg may have replaced the buffer since NewFdOutput, so the context's current one is freed.
  // Nothing is flushed here.
  av_freep(&(*io)->buffer);
  avio_context_free(io);
}

bool ReadFdAt(int fd, uint64_t pos, void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, off_t(pos));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r, pos += uint64_t(r), n -= size_t(r);
  }
  return true;
}

bool WriteFdAt(int fd, uint64_t pos, const void* buf, size_t n) {
  auto* p = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, off_t(pos));
    if (w < 0 && errno == EINTR) continue;
    if (w == 0) errno = EIO;
    if (w <= 0) return false;
    p += w, pos += uint64_t(w), n -= size_t(w);
  }
  return true;
}
