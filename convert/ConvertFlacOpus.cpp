// SPDX-License-Identifier: GPL-3.0-or-later
// FLAC and Opus outputs: the item's PCM through FFmpeg's FLAC encoder or libopus,
// tags as Vorbis comments (FLAC's comment block, Opus's OpusTags).
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "app/Platform.h"
#include "audio/Resample.h"
#include "convert/Convert.h"
#include "convert/FFmpegEncoder.h"
#include "convert/OutputTags.h"
#include "convert/Pump.h"
#include "tags/FurtherTags.h"

namespace {
constexpr int kOpusRate = 48000;
constexpr int kOpusMaxPerChannel = 256;
constexpr int kFlacMostBits = 24;
}  // namespace

int OpusBitRate(int wantedKbps, int channels) {
  const int most = kOpusMaxPerChannel * (channels == 1 ? 1 : 2);
  int best = QualityBitRates[0];
  for (int rate : QualityBitRates)
    if (rate <= most && std::abs(rate - wantedKbps) < std::abs(best - wantedKbps)) best = rate;
  return best;
}

namespace {

// One of FFmpeg's encoders and muxers, at the source's rate with its channels.
// FLAC keeps 16 and 24-bit samples as they are (20-bit ones in 24 bits, the
// same values); the encoder writes no more than 24 bits, so 32-bit integer
// sources are dithered to 24 and float ones rounded to 24. Opus takes 16-bit
// sources as they are and deeper ones as float, in the Vorbis layout.
class TFFmpegOutput : public TOutput {
public:
  TFFmpegOutput(const char* muxer, const char* codec, int outRate, int kbps)
      : Muxer(muxer), Codec(codec), OutRate(outRate), Kbps(kbps) {}
  TPcmFormat Accepts(const TPcmFormat& source) const override {
    TPcmFormat taken{source.Rate, source.Channels, source.Layout, TSampleFormat::S16};
    const bool deep = source.Sample != TSampleFormat::U8 && source.Sample != TSampleFormat::S16;
    if (std::string(Codec) == "flac") {
      if (deep) taken.Sample = TSampleFormat::S32, taken.Bits = std::min(source.ValidBits(), kFlacMostBits);
      if (source.Sample == TSampleFormat::F32) taken.Bits = kFlacMostBits;
    } else {
      taken.Layout = VorbisLayout(source.Channels);
      if (deep) taken.Sample = TSampleFormat::F32;
    }
    return taken;
  }
  bool Open(const TPcmFormat& format, const TAInfo& info, int fd, const std::string& path) override {
    FrameBytes = format.FrameBytes();
    TEncoderSetup setup;
    setup.Muxer = Muxer;
    setup.Codec = Codec;
    setup.Channels = format.Channels;
    setup.Layout = format.Layout;
    setup.Sample = format.Sample;
    setup.Bits = format.Bits;
    setup.InRate = int(format.Rate);
    setup.OutRate = OutRate ? OutRate : int(format.Rate);
    setup.BitRate = Kbps ? int64_t(OpusBitRate(Kbps, format.Channels)) * 1000 : 0;
    setup.Tags = {{"title", info.Title}, {"artist", info.Artist}, {"album", info.Album},
                  {"date", info.Year},   {"genre", OutputGenre(info)}};
    // FLAC keeps the cover in a PICTURE block, Ogg streams as a comment.
    const bool flac = std::string(Muxer) == "flac";
    setup.Further = FurtherVorbisComments(info, !flac);
    // FFmpeg would name the comment DESCRIPTION; taggers read COMMENT.
    if (!info.Comment.empty()) setup.Further.insert(setup.Further.begin(), {"COMMENT", info.Comment});
    if (flac) setup.PictureBlock = FlacPictureBlocks(PicturesWithBytes(info), LeftOut);
    return Encoder.Open(fd, setup) || Fail("Cannot create " + path + ": " + Encoder.Error(), Encoder.SystemError());
  }
  uint32_t BlockBytes() const override { return 10240; }
  bool Write(const uint8_t* pcm, uint32_t bytes) override {
    return Encoder.Write(pcm, int(bytes / uint32_t(FrameBytes))) ||
           Fail(Encoder.Error(), Encoder.SystemError());
  }
  bool PictureLeftOut() const { return LeftOut || Encoder.PictureLeftOut(); }
  // Closing completes the file whichever way the writing ended, so it stays playable.
  bool Close() override {
    return (Encoder.Close() || Fail(Encoder.Error(), Encoder.SystemError())) && Error().empty();
  }

private:
  const char* Muxer;
  const char* Codec;
  int OutRate, Kbps;
  int FrameBytes = 4;
  bool LeftOut = false;  // a picture that did not fit the FLAC metadata
  TFFmpegEncoder Encoder;
};

}  // namespace

void TConverter::ConvertToFlac(TAInfo info) {
  ShowFormatImage(kTargetFormats[4].Picture);
  MakeOutputPath(info, kTargetFormats[4].Extension);
  TFFmpegOutput output("flac", "flac", 0, 0);
  if (!PumpItem(info, output)) NoteUnreadable(info);
  else if (output.PictureLeftOut()) PicturesLeftOut.push_back(OutputPath);
}

void TConverter::ConvertToOpus(TAInfo info) {
  ShowFormatImage(kTargetFormats[5].Picture);
  MakeOutputPath(info, kTargetFormats[5].Extension);
  TFFmpegOutput output("opus", "libopus", kOpusRate, BitRateFor(info));
  if (!PumpItem(info, output)) NoteUnreadable(info);
}
