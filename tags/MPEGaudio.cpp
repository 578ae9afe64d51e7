// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/MPEGaudio.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tags/ByteSource.h"
#include "tags/TagText.h"

// Frame header, 32 bits from the most significant:
//   31..21 sync (all set) | 20..19 version | 18..17 layer | 16 no CRC
//   15..12 bit-rate index | 11..10 sample-rate index | 9 padding | 8 private
//    7..6 mode | 5..4 mode extension | 3 copyright | 2 original | 1..0 emphasis
// A Xing or VBRI header may sit inside the first frame at an offset that
// depends on version and mode (side information length).

namespace {
// [version][layer][index], kbit/s; reserved version and layer give 0.
constexpr uint16_t kBitRates[4][4][16] = {
    {{0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}},
    {{0}, {0}, {0}, {0}},
    {{0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}},
    {{0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}},
};
// [version][index], Hz.
constexpr uint16_t kSampleRates[4][4] = {
    {11025, 12000, 8000, 0}, {0, 0, 0, 0}, {22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};

constexpr int kMinScan = 1729;  // the search stops this far before the buffer's end

FrameHeader ClearedFrame() {
  FrameHeader f{};
  // Values that name no version, rate, mode or emphasis, so look-ups give 0.
  f.VersionCode = 1;
  f.SampleRateIndex = 3;
  f.ModeCode = 4;
  f.ModeExtension = 4;
  f.EmphasisCode = 2;
  return f;
}

uint16_t TableBitRate(const FrameHeader& f) {
  return kBitRates[f.VersionCode & 3][f.LayerCode & 3][f.BitRateIndex & 15];
}
uint16_t TableSampleRate(const FrameHeader& f) {
  return kSampleRates[f.VersionCode & 3][f.SampleRateIndex & 3];
}

bool LooksLikeFrameHeader(const uint8_t* b) {
  // Bit-rate indices 15 (bad) and 0 (free format) are refused.
  return b[0] == 255 && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 3) & 3) != 1 && ((b[1] >> 1) & 3) != 0 &&
         (b[2] & 0xF0) != 0xF0 && (b[2] & 0xF0) != 0 && ((b[2] >> 2) & 3) != 3 && (b[3] & 3) != 2;
}

void DecodeFrameHeader(const uint8_t* b, FrameHeader& f) {
  std::memcpy(f.HeaderBytes, b, 4);
  f.VersionCode = (b[1] >> 3) & 3;
  f.LayerCode = (b[1] >> 1) & 3;
  f.Protected = (b[1] & 1) == 0;
  f.BitRateIndex = b[2] >> 4;
  f.SampleRateIndex = (b[2] >> 2) & 3;
  f.Padded = (b[2] >> 1) & 1;
  f.PrivateBit = b[2] & 1;
  f.ModeCode = b[3] >> 6;
  f.ModeExtension = (b[3] >> 4) & 3;
  f.Copyrighted = (b[3] >> 3) & 1;
  f.Original = (b[3] >> 2) & 1;
  f.EmphasisCode = b[3] & 3;
}

// Samples per frame divided by 8.
int SlotCoefficient(const FrameHeader& f) {
  switch (f.LayerCode) {
    case 3: return 48;
    case 2: return 144;
    case 1: return f.VersionCode == 3 ? 144 : 72;
    default: return 0;
  }
}

int PaddingBytes(const FrameHeader& f) {
  if (!f.Padded) return 0;
  return f.LayerCode == 3 ? 4 : 1;
}

uint16_t ComputeFrameLength(const FrameHeader& f) {
  uint32_t rate = TableSampleRate(f);
  if (rate == 0) return 0;
  return uint16_t(uint32_t(SlotCoefficient(f)) * TableBitRate(f) * 1000 / rate + PaddingBytes(f));
}

int VbrHeaderOffset(const FrameHeader& f) {
  if (f.VersionCode == 3) return f.ModeCode == 3 ? 21 : 36;
  return f.ModeCode == 3 ? 13 : 21;
}

// Xing: "Xing" or "Info" (the same header as written for a constant bit rate,
//   whose frame may be coded at a lower rate than the audio) | flags | frames (BE) | bytes (BE) | TOC (100) | quality (4) | encoder (8...)
//   read at fixed places, as written when all four optional fields are present.
// VBRI: "VBRI" | version (2) | delay (2) | quality (2) | bytes (BE) | frames (BE)
void ReadVbrHeader(const uint8_t* b, VbrHeader& v) {
  v = VbrHeader{};
  if (std::memcmp(b, "Xing", 4) == 0 || std::memcmp(b, "Info", 4) == 0) {
    v.Found = true;
    std::memcpy(v.Kind, b, 4);
    v.FrameCount = int32_t(GetU32BE(b + 8));
    v.ByteCount = int32_t(GetU32BE(b + 12));
    v.Quality = b[119];
    v.EncoderMark.assign(reinterpret_cast<const char*>(b + 120), 8);
  } else if (std::memcmp(b, "VBRI", 4) == 0) {
    v.Found = true;
    std::memcpy(v.Kind, "VBRI", 4);
    v.Quality = b[9];
    v.ByteCount = int32_t(GetU32BE(b + 10));
    v.FrameCount = int32_t(GetU32BE(b + 14));
  }
}

// Bytes of the Xing header read from its start.
constexpr size_t kVbrHeaderBytes = 128;

// A candidate counts only when a header-like pattern also stands where its frame
// ends; the second test is the pattern alone, so another version or rate confirms.
// Only the first `have` of the buffer's n bytes may be at hand: false when the
// answer depends on bytes beyond them, which the whole buffer then gives.
bool FindFirstFrame(const uint8_t* buf, size_t n, size_t have, FrameHeader& frame, VbrHeader& vbr) {
  frame = FrameHeader{};
  if (n < size_t(kMinScan)) return true;
  for (size_t p = 0; p <= n - kMinScan; ++p) {
    if (p + 4 > have) return false;
    if (!LooksLikeFrameHeader(buf + p)) continue;
    DecodeFrameHeader(buf + p, frame);
    size_t length = ComputeFrameLength(frame);
    if (length == 0 || length > n - p - 4) continue;
    if (p + length + 4 > have || p + size_t(VbrHeaderOffset(frame)) + kVbrHeaderBytes > have) return false;
    if (!LooksLikeFrameHeader(buf + p + length)) continue;
    frame.Found = true;
    frame.Offset = int32_t(p);
    frame.FrameLength = uint16_t(length);
    frame.ZeroesAfterHeader = std::all_of(buf + p + 4, buf + p + 10, [](uint8_t c) { return c == 0; });
    ReadVbrHeader(buf + p + VbrHeaderOffset(frame), vbr);
    return true;
  }
  return true;
}

// Searches backward from the buffer's end over `window` bytes, so the last
// occurrence wins.
std::string FindEncoderMark(const uint8_t* buf, size_t n, size_t window) {
  if (n < 8) return std::string();
  size_t last = window > n - 8 ? n - 8 : window;
  for (size_t i = 0; i <= last; ++i) {
    const uint8_t* e = buf + n - i;
    if (std::memcmp(e - 8, "LAME", 4) == 0) return std::string(reinterpret_cast<const char*>(e - 8), 8);
    if (std::memcmp(e - 8, "GOGO", 4) == 0) return "GOGO";
  }
  return std::string();
}
}  // namespace

void TMPEGaudio::Clear() {
  FFileSize = 0;
  FEncoderMark.clear();
  FVbr = VbrHeader{};
  FInfoBitRate = 0;
  FFirstFrame = ClearedFrame();
  FID3v1.Clear();
  FID3v2.Clear();
}

bool TMPEGaudio::LoadFromFile(const std::string& path) {
  Clear();
  TFileSource file;
  return file.Open(path) && Load(file);
}

bool TMPEGaudio::Load(TByteSource& source, TPictureBytes pictures) {
  Clear();
  bool ok = false;
  // The tag's head and, behind a short tag, the first frames: one read.
  // Behind a long one, the first frames and the look for a further tag: another.
  source.Expect(0, 2048);
  if (const int64_t lead = LeadingID3v2Size(source)) source.Expect(lead, kFirstScan);
  if (FID3v2.Load(source, pictures) && FID3v1.Load(source)) {
    FFileSize = source.Size();
    std::vector<uint8_t> buf(kScanBuffer, 0);
    const int64_t tagSize = FID3v2.TagSize();
    // Most first frames show within the first bytes; the rest of the window is
    // read where the search needs it, with the same answer as from all of it.
    size_t got = source.ReadAt(tagSize, buf.data(), kFirstScan);
    const size_t have = got < kFirstScan ? buf.size() : kFirstScan;  // a short file: all there is
    if (!FindFirstFrame(buf.data(), buf.size(), have, FFirstFrame, FVbr)) {
      got += source.ReadAt(tagSize + int64_t(kFirstScan), buf.data() + kFirstScan, buf.size() - kFirstScan);
      FindFirstFrame(buf.data(), buf.size(), buf.size(), FFirstFrame, FVbr);
    }
    if (!FFirstFrame.Found && got == kScanBuffer) {
      // Junk ahead of the audio: try once more from the middle of the file.
      std::fill(buf.begin(), buf.end(), 0);
      source.ReadAt((FFileSize - tagSize) / 2, buf.data(), buf.size());
      FindFirstFrame(buf.data(), buf.size(), buf.size(), FFirstFrame, FVbr);
    }
    ok = true;
    if (FFirstFrame.Found && FVbr.Found && std::memcmp(FVbr.Kind, "Info", 4) == 0) {
      // The confirming frame stands right behind it inside the buffer.
      FrameHeader next{};
      DecodeFrameHeader(buf.data() + FFirstFrame.Offset + FFirstFrame.FrameLength, next);
      FInfoBitRate = uint16_t(TableBitRate(next));
    }
    if (FFirstFrame.Found && !FVbr.Found) {
      int64_t tail = FFileSize - int64_t(kScanBuffer) - (FID3v1.HasTag() ? TID3v1::kTagSize : 0);
      if (tail < 0) {
        ok = false;  // too short for the tail window: the mark stays unknown
      } else {
        std::fill(buf.begin(), buf.end(), 0);
        source.ReadAt(tail, buf.data(), buf.size());
        FEncoderMark = FindEncoderMark(buf.data(), buf.size(), size_t(FFirstFrame.FrameLength) * 5);
      }
    }
  }
  // Without a confirmed frame nothing of the file remains, the tags included.
  if (!FFirstFrame.Found) Clear();
  return ok;
}

uint16_t TMPEGaudio::BitRate() const {
  if (!FFirstFrame.Found) return 0;
  if (FInfoBitRate > 0) return FInfoBitRate;
  if (FVbr.Found && FVbr.FrameCount > 0) {
    int slot = SlotCoefficient(FFirstFrame);
    if (slot == 0) return 0;
    return RoundToWord((double(FVbr.ByteCount) / FVbr.FrameCount - PaddingBytes(FFirstFrame)) *
                       TableSampleRate(FFirstFrame) / slot / 1000);
  }
  return TableBitRate(FFirstFrame);
}

uint16_t TMPEGaudio::SampleRate() const { return FFirstFrame.Found ? TableSampleRate(FFirstFrame) : 0; }

double TMPEGaudio::Duration() const {
  if (!FFirstFrame.Found) return 0;
  const double rate = TableSampleRate(FFirstFrame);
  if (FVbr.Found && FVbr.FrameCount > 0)
    return rate > 0 ? double(SlotCoefficient(FFirstFrame)) * FVbr.FrameCount * 8 / rate : 0;
  // Constant bit rate: the first frame's rate stands for the whole file.
  const double bitRate = TableBitRate(FFirstFrame);
  if (bitRate <= 0) return 0;
  double audio = double(FFileSize) - FID3v2.TagSize() - (FID3v1.HasTag() ? TID3v1::kTagSize : 0);
  return (audio - FFirstFrame.Offset) / bitRate / 1000 * 8;
}

bool TMPEGaudio::IsValid() const {
  uint16_t rate = BitRate();
  return FFirstFrame.Found && rate >= 8 && rate <= 448 && Duration() >= 0.1;
}

int TMPEGaudio::Channels() const {
  if (!FFirstFrame.Found) return 0;
  return FFirstFrame.ModeCode == 3 ? 1 : 2;
}
