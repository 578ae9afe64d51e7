// SPDX-License-Identifier: GPL-3.0-or-later
// Reader of the canonical 44-byte RIFF WAVE header.
#pragma once

#include <cstdint>
#include <string>

class TByteSource;

class TWAVfile {
public:
  TWAVfile() { Clear(); }
  void Clear();
  // True when the first 44 bytes could be read; IsValid tells whether they form a header.
  bool LoadFromFile(const std::string& path);
  bool Load(TByteSource& source);
  // Parses the first 44 bytes of a file of `fileSize` bytes.
  void Parse(const uint8_t* header, int64_t fileSize);

  bool IsValid() const { return FValid; }
  uint8_t Channels() const { return FChannels; }
  uint32_t SampleRate() const { return FSampleRate; }
  uint8_t BitsPerSample() const { return FBitsPerSample; }
  // The RIFF size plus 8; the file's own size when the header claims more than
  // the file holds (a file written to a pipe cannot go back to fill it in).
  int64_t FileSize() const { return FFileSize; }
  double Duration() const;

private:
  bool FValid;
  uint8_t FChannels;
  uint32_t FSampleRate;
  uint8_t FBitsPerSample;
  int64_t FFileSize;
};
