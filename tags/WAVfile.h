// Reader of the canonical 44-byte RIFF WAVE header.
#pragma once

#include <cstdint>
#include <string>

class TWAVfile {
public:
  TWAVfile() { Clear(); }
  void Clear();
  // True when the first 44 bytes could be read; IsValid tells whether they form a header.
  bool LoadFromFile(const std::string& path);
  // Parses the first 44 bytes of a file.
  void Parse(const uint8_t* header);

  bool IsValid() const { return FValid; }
  uint8_t Channels() const { return FChannels; }
  uint16_t SampleRate() const { return FSampleRate; }
  uint8_t BitsPerSample() const { return FBitsPerSample; }
  int32_t FileSize() const { return FFileSize; }
  double Duration() const;

private:
  bool FValid;
  uint8_t FChannels;
  uint16_t FSampleRate;
  uint8_t FBitsPerSample;
  int32_t FFileSize;
};
