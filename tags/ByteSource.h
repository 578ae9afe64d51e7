// SPDX-License-Identifier: GPL-3.0-or-later
// Random access to the bytes of a file or of a buffer. The readers of this folder
// parse through it, so tests and fuzzers hand them buffers while the program hands
// them files; a short read is an answer (how many bytes arrived), never an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The system's text for an error number; safe on any thread (strerror's own
// buffer is shared: files are read and written on a batch's worker threads).
std::string SystemErrorText(int error);

class TByteSource {
public:
  virtual ~TByteSource() = default;
  virtual int64_t Size() const = 0;
  // Copies up to n bytes found at pos; answers how many arrived (0 past the end,
  // fewer at the end or after a read failure).
  virtual size_t ReadAt(int64_t pos, void* buf, size_t n) = 0;
  // True when all n bytes at pos arrived.
  bool ReadExact(int64_t pos, void* buf, size_t n) { return pos >= 0 && ReadAt(pos, buf, n) == n; }
  // A hint: the next reads fall within the n bytes at pos (a header whose
  // length is known), so a file fetches them at once where it has not the
  // byte at pos already. Nothing else changes.
  virtual void Expect(int64_t pos, size_t n) {
    (void)pos;
    (void)n;
  }
};

class TMemorySource : public TByteSource {
public:
  TMemorySource(const uint8_t* data, size_t size) : Data(data), Length(size) {}
  explicit TMemorySource(const std::vector<uint8_t>& bytes) : Data(bytes.data()), Length(bytes.size()) {}
  int64_t Size() const override { return int64_t(Length); }
  size_t ReadAt(int64_t pos, void* buf, size_t n) override;

private:
  const uint8_t* Data;
  size_t Length;
};

// A file opened read-only. Small reads are served from two cached blocks, so a
// reader's many little header reads cost a few system calls, also when they
// go back and forth between the head of a file and its end. A block is small
// unless a reader expects more: most headers are, and each byte read costs a copy.
class TFileSource : public TByteSource {
public:
  TFileSource() = default;
  ~TFileSource() override;
  TFileSource(const TFileSource&) = delete;
  TFileSource& operator=(const TFileSource&) = delete;
  // False when the file cannot be opened; Error() then holds the system's reason.
  bool Open(const std::string& path);
  // Reads a regular file another owner opened for reading and closes (not here).
  bool Borrow(int fd);
  bool IsOpen() const { return Fd >= 0; }
  const std::string& Error() const { return FError; }
  int64_t Size() const override { return FSize; }
  size_t ReadAt(int64_t pos, void* buf, size_t n) override;
  void Expect(int64_t pos, size_t n) override;

private:
  size_t ReadDirect(int64_t pos, uint8_t* buf, size_t n);
  static constexpr size_t kBlock = 1024;     // read where nothing more is expected
  static constexpr size_t kMaxBlock = 4096;  // read at most for what is expected
  int Fd = -1;
  bool FOwned = true;
  int64_t FSize = 0;
  std::string FError;
  struct TBlock {
    uint8_t Bytes[kMaxBlock];
    int64_t Pos = -1;
    size_t Len = 0;
  };
  TBlock Blocks[2];
  int Last = 0;  // the block read from last; the other one is replaced next
  // The block that holds the n bytes at pos, if one does; it becomes the last.
  // Here, so that every read can take it in.
  const TBlock* Holding(int64_t pos, size_t n) {
    const auto holds = [&](const TBlock& b) {
      return b.Pos >= 0 && pos >= b.Pos && pos + int64_t(n) <= b.Pos + int64_t(b.Len);
    };
    if (holds(Blocks[Last])) return &Blocks[Last];
    if (!holds(Blocks[1 - Last])) return nullptr;
    Last = 1 - Last;
    return &Blocks[Last];
  }
  void Fill(int64_t pos, size_t n);
};

// Little helpers over fixed-width fields, for buffers already known to hold them.
inline uint16_t GetU16LE(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t GetU32LE(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t GetU32BE(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
// Little-endian fields of `bytes` (1 to 8) bytes: read, written in place, appended
// (to a std::string or a std::vector<uint8_t>).
inline uint64_t GetLE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline void SetLE(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}
template <class TBytes>
void AppendLE(TBytes& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(typename TBytes::value_type(uint8_t(v >> (8 * i))));
}
