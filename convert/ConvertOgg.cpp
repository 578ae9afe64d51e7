// SPDX-License-Identifier: GPL-3.0-or-later
// Ogg Vorbis output: the item's PCM through the encoder library of VorbisDll.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "app/Platform.h"
#include "audio/Resample.h"
#include "convert/Convert.h"
#include "convert/OutputTags.h"
#include "convert/Pump.h"
#include "convert/VorbisDll.h"

namespace {

// libvorbis encodes 8000..192000 Hz; other sources are resampled to the nearest end.
uint32_t VorbisEncodableRate(uint32_t rate) { return std::clamp<uint32_t>(rate, 8000, 192000); }

// strftime returns 0 when the text does not fit, and the buffer's content is then unspecified, so
// that case gives an empty string.
std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  return std::strftime(text, sizeof text, "%X", &local) ? text : "";
}

// The Vorbis encoder library at the nominal bit rate; float PCM, which libvorbis
// encodes from, so deeper sources keep their precision (16-bit PCM, deeper
// sources dithered, where the library takes no float), at a rate it encodes,
// up to 8 channels in Vorbis order.
class TVorbisOutput : public TOutput {
public:
  explicit TVorbisOutput(int kbps) : Kbps(kbps) {}
  ~TVorbisOutput() override {
    if (Out) Close();
  }
  TPcmFormat Accepts(const TPcmFormat& source) const override {
    return TPcmFormat{VorbisEncodableRate(source.Rate), source.Channels, VorbisLayout(source.Channels),
                      Vb.vbEncWriteFloat ? TSampleFormat::F32 : TSampleFormat::S16};
  }
  bool Open(const TPcmFormat& format, const TAInfo& info, int fd, const std::string& path) override {
    Out = OpenOutputStream(fd, path);
    TVorbisFormat block{};
    block.Size = sizeof(TVorbisFormat);
    block.Channels = uint32_t(format.Channels);
    block.SampleRate = format.Rate;
    block.MinBitRate = 8000;
    block.NominalBitRate = uint32_t(Kbps) * 1000;
    block.MaxBitRate = block.NominalBitRate;

    const std::string genre = OutputGenre(info), time = LocalTimeText();
    std::vector<std::string> further;
    for (const auto& [name, value] : FurtherVorbisComments(info, true)) further.push_back(name + "=" + value);
    std::vector<const char*> furtherTexts;
    for (const std::string& c : further) furtherTexts.push_back(c.c_str());
    furtherTexts.push_back(nullptr);
    TVorbisTags tags{};
    tags.Size = sizeof(TVorbisTags);
    tags.Word1 = 1;
    tags.Word2 = 1;
    tags.Word3 = 44;
    tags.Word4 = 1;
    tags.Artist = info.Artist.c_str();
    tags.Album = info.Album.c_str();
    tags.Title = info.Title.c_str();
    tags.Comment = info.Comment.c_str();
    tags.Date = info.Year.c_str();  // DATE, so the year survives as it does in the other formats
    tags.Genre = genre.c_str();
    tags.Encoder = kAppTitle;
    tags.EncodingTime = time.c_str();
    tags.Further = furtherTexts.data();

    uint32_t reserved = 0, bufferSize = 0;
    const int err = Vb.vbEncOpen(&block, &tags, &reserved, &bufferSize, &Encoder);
    if (err != VB_OK || bufferSize < 64) {
      Encoder = 0;
      return Fail("The Ogg Vorbis encoder refused " + ItemName(info) + " (error " + std::to_string(err) + ")");
    }
    Block = bufferSize - bufferSize % uint32_t(format.FrameBytes());
    Encoded.resize(bufferSize);
    Channels = format.Channels;
    Float = format.Sample == TSampleFormat::F32;
    // The headers whole, however many buffers a cover makes of them.
    for (uint32_t produced = 1; produced;) {
      produced = 0;
      const int written = Vb.vbEncWrite(Encoder, 0, nullptr, Encoded.data(), &produced);
      if (written != VB_OK) return Fail("the Ogg Vorbis encoder failed (error " + std::to_string(written) + ")");
      if (!Put(produced)) return false;
    }
    return true;
  }
  uint32_t BlockBytes() const override { return Block; }
  bool Write(const uint8_t* pcm, uint32_t bytes) override {
    uint32_t produced = 0;
    const int err = Float ? Vb.vbEncWriteFloat(Encoder, bytes / 4, InVorbisOrder<float>(pcm, bytes), Encoded.data(),
                                               &produced)
                          : Vb.vbEncWrite(Encoder, bytes / 2, InVorbisOrder<int16_t>(pcm, bytes), Encoded.data(),
                                          &produced);
    if (err != VB_OK) return Fail("the Ogg Vorbis encoder failed (error " + std::to_string(err) + ")");
    return Put(produced);
  }
  bool Close() override {
    bool ok = Error().empty();
    // The stream is ended whichever way the writing stopped, so the file stays playable.
    if (Encoder) {
      uint32_t produced = 0;
      const int err = Vb.vbEncClose(Encoder, Encoded.data(), &produced);
      Encoder = 0;
      if (err != VB_OK) ok = Fail("the Ogg Vorbis encoder failed (error " + std::to_string(err) + ")");
      else if (ok) ok = Put(produced);
    }
    FILE* out = Out;
    Out = nullptr;
    if (out && std::fclose(out) != 0 && ok) ok = FailSystem(errno);
    return ok;
  }

private:
  // Speaker-bit order to Vorbis order, for more than two channels.
  template <typename T>
  const T* InVorbisOrder(const uint8_t* pcm, uint32_t bytes) {
    const auto* in = reinterpret_cast<const T*>(pcm);
    if (Channels <= 2) return in;
    const int* order = VorbisOrder(Channels);
    const size_t samples = bytes / sizeof(T);
    Reordered.resize(bytes);
    T* out = reinterpret_cast<T*>(Reordered.data());
    for (size_t f = 0; f + size_t(Channels) <= samples; f += size_t(Channels))
      for (int c = 0; c < Channels; ++c) out[f + size_t(c)] = in[f + size_t(order[c])];
    return out;
  }
  bool Put(uint32_t produced) {
    return !produced || std::fwrite(Encoded.data(), 1, produced, Out) == produced || FailSystem(errno ? errno : EIO);
  }
  const TVorbisLibrary& Vb = VorbisLibrary();
  int Kbps;
  FILE* Out = nullptr;
  HVB_STREAM Encoder = 0;
  uint32_t Block = 0;
  int Channels = 2;
  bool Float = false;
  std::vector<uint8_t> Encoded;
  std::vector<uint8_t> Reordered;
};

}  // namespace

void TConverter::ConvertToOgg(TAInfo info) {
  ShowFormatImage(kTargetFormats[3].Picture);
  MakeOutputPath(info, kTargetFormats[3].Extension);

  // Without the encoder there is nothing to write: no file is created.
  const TVorbisLibrary& vb = VorbisLibrary();
  // The entry points are read only after the load has been tried, since || works from left to
  // right.
  if (!LoadVorbisLibrary() || !vb.vbEncOpen || !vb.vbEncWrite || !vb.vbEncClose) {
    // Each such item is counted, while the message is shown only when FirstVorbisMissingReport
    // allows it.
    ++ItemsLeftOut;
    if (FirstVorbisMissingReport()) {
      std::string why = VorbisLibraryError();
      if (why.empty()) why = "its entry points are missing";
      Platform().ShowMessage("The Ogg Vorbis encoder library " + std::string(kVorbisLibraryFile) +
                             " could not be loaded (" + why + "). No OGG files can be made.");
    }
    return;
  }
  TVorbisOutput output(BitRateFor(info));
  if (!PumpItem(info, output)) NoteUnreadable(info);
}

