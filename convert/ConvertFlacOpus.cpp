// FLAC and Opus outputs: the item's PCM through FFmpeg's FLAC encoder or libopus,
// tags as Vorbis comments (FLAC's comment block, Opus's OpusTags).
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "app/Platform.h"
#include "convert/Convert.h"
#include "convert/FFmpegEncoder.h"

namespace {
constexpr uint32_t kBlock = 10240;
constexpr int kOpusRate = 48000;
constexpr int kOpusMaxPerChannel = 256;
}  // namespace

int OpusBitRate(int wantedKbps, int channels) {
  const int most = kOpusMaxPerChannel * (channels == 1 ? 1 : 2);
  int best = QualityBitRates[0];
  for (int rate : QualityBitRates)
    if (rate <= most && std::abs(rate - wantedKbps) < std::abs(best - wantedKbps)) best = rate;
  return best;
}

void TConverter::ConvertToFlac(TAInfo info) {
  ShowFormatImage("FLAC");
  MakeOutputPath(info, ".flac");
  EncodeWithFFmpeg(info, "flac", "flac", 0, 0);
}

void TConverter::ConvertToOpus(TAInfo info) {
  ShowFormatImage("OPUS");
  MakeOutputPath(info, ".opus");
  EncodeWithFFmpeg(info, "opus", "libopus", kOpusRate, WantedBitRate(info.BitRate));
}

void TConverter::EncodeWithFFmpeg(const TAInfo& info, const char* muxer, const char* codec, int outRate,
                                  int kbps) {
  BASS_Init(-2, 44100, 0, nullptr);
  TSourceGuard source(OpenItemSource(info));
  if (!source.Handle) {
    NoteUnreadable(info);
    return;
  }
  const TSourceFormat format = ReadSourceFormat(source.Handle, info);
  const uint64_t length = format.Pcm16Bytes();
  TEncoderSetup setup;
  setup.Muxer = muxer;
  setup.Codec = codec;
  setup.Channels = format.Channels;
  setup.InRate = int(format.SampleRate);
  setup.OutRate = outRate ? outRate : int(format.SampleRate);
  setup.BitRate = kbps ? int64_t(OpusBitRate(kbps, format.Channels)) * 1000 : 0;
  setup.Tags = {{"title", info.Title},     {"artist", info.Artist},   {"album", info.Album},
                {"date", info.Year},       {"comment", info.Comment}, {"genre", GenreName(info.GenreIndex)}};

  TFFmpegEncoder encoder;
  if (!encoder.Open(CreateOutput(), setup)) {
    encoder.Close();
    throw std::runtime_error("Cannot create " + OutputPath + ": " + encoder.Error());
  }
  std::vector<uint8_t> buffer(kBlock);
  const int frameBytes = 2 * format.Channels;
  bool written = true;
  uint64_t total = 0;
  try {
    int32_t count = ReadPcm16(source.Handle, format.EightBit, buffer.data(), kBlock);
    while (count > 0 && written) {
      written = encoder.Write(reinterpret_cast<const int16_t*>(buffer.data()), count / frameBytes);
      total += uint64_t(count);
      SetProgress(PercentOf(total, length));
      Platform().ProcessMessages();
      if (AbortRequested) break;
      count = ReadPcm16(source.Handle, format.EightBit, buffer.data(), kBlock);
    }
  } catch (...) {
    encoder.Close();
    throw;
  }
  // Closing completes the file whichever way the loop ended, so it stays playable.
  const bool closed = encoder.Close();
  SetProgress(100);
  if (!written || !closed) FailWrite(encoder.Error());
  if (!AbortRequested && StreamCutShort(source.Handle)) NoteCutShort();
}
