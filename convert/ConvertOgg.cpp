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
#include "convert/VorbisDll.h"

namespace {

// libvorbisenc encodes 8000..50000 Hz; other sources are resampled to the nearest end.
uint32_t VorbisEncodableRate(uint32_t rate) {
  return rate < 8000 ? 8000 : rate > 50000 ? 48000 : rate;
}

std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  return std::strftime(text, sizeof text, "%X", &local) ? text : "";
}

}  // namespace

void TConverter::ConvertToOgg(TAInfo info) {
  ShowFormatImage("OGG");
  MakeOutputPath(info, ".ogg");

  // Without the encoder there is nothing to write: no file is created.
  const TVorbisLibrary& vb = VorbisLibrary();
  if (!LoadVorbisLibrary() || !vb.vbEncOpen || !vb.vbEncWrite || !vb.vbEncClose) {
    ++ItemsLeftOut;
    if (FirstVorbisMissingReport()) {
      std::string why = VorbisLibraryError();
      if (why.empty()) why = "its entry points are missing";
      Platform().ShowMessage("The Ogg Vorbis encoder library " + std::string(kVorbisLibraryFile) +
                             " could not be loaded (" + why + "). No OGG files can be made.");
    }
    return;
  }

  BASS_Init(-2, 44100, 0, nullptr);
  TSourceGuard source(OpenItemSource(info));
  if (!source.Handle) {
    NoteUnreadable(info);
    return;
  }
  const TSourceFormat format = ReadSourceFormat(source.Handle, info);
  const uint64_t length = format.Pcm16Bytes();
  const uint32_t rate = VorbisEncodableRate(format.SampleRate);

  TVorbisFormat block{};
  block.Size = sizeof(TVorbisFormat);
  block.Channels = uint32_t(format.Channels);
  block.SampleRate = rate;
  block.MinBitRate = 8000;
  block.NominalBitRate = uint32_t(WantedBitRate(info.BitRate)) * 1000;
  block.MaxBitRate = block.NominalBitRate;

  const std::string genre = GenreName(info.GenreIndex), time = LocalTimeText();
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

  TPcmResampler resampler;
  const bool resample = rate != format.SampleRate;
  if (resample && !resampler.Open(format.Channels, int(format.SampleRate), int(rate), TPcmResampler::S16))
    throw std::runtime_error("Cannot convert the sample rate of " + info.FileName);

  FILE* out = OpenOutputStream(CreateOutput(), OutputPath);

  uint32_t reserved = 0, bufferSize = 0;
  HVB_STREAM encoder = 0;
  int err = vb.vbEncOpen(&block, &tags, &reserved, &bufferSize, &encoder);
  if (err != VB_OK || bufferSize < 64) {
    std::fclose(out);
    std::remove(OutputPath.c_str());
    throw std::runtime_error("The Ogg Vorbis encoder refused " + info.FileName + " (error " +
                             std::to_string(err) + ")");
  }
  std::vector<uint8_t> input(bufferSize), output(bufferSize), resampled;
  const int frameBytes = 2 * format.Channels;
  // A raised rate must still fit one write: read correspondingly less.
  uint32_t readSize = bufferSize;
  if (resample && rate > format.SampleRate) readSize = uint32_t(uint64_t(bufferSize) * format.SampleRate / rate / 2);
  readSize -= readSize % uint32_t(frameBytes);

  int error = 0;
  auto encode = [&](const uint8_t* pcm, uint32_t bytes) {
    uint32_t produced = 0;
    vb.vbEncWrite(encoder, bytes / 2, reinterpret_cast<const int16_t*>(pcm), output.data(), &produced);
    if (produced && !error && std::fwrite(output.data(), 1, produced, out) != produced) error = errno ? errno : EIO;
  };
  auto encodeResampled = [&](const uint8_t* pcm, int frames) {
    int capacity = std::max(resampler.MaxOutFrames(frames), 0);
    capacity = std::min(capacity, int(bufferSize / uint32_t(frameBytes)));
    resampled.resize(size_t(capacity) * frameBytes);
    uint8_t* planes[1] = {resampled.data()};
    int got = resampler.Convert(reinterpret_cast<const int16_t*>(pcm), frames, planes, capacity);
    if (got > 0) encode(resampled.data(), uint32_t(got * frameBytes));
  };

  try {
    uint64_t total = 0;
    int32_t count = ReadPcm16(source.Handle, format.EightBit, input.data(), readSize);
    while (count > 0 && count % 2 == 0 && !error) {
      if (resample)
        encodeResampled(input.data(), count / frameBytes);
      else
        encode(input.data(), uint32_t(count));
      total += uint64_t(count);
      SetProgress(PercentOf(total, length));
      Platform().ProcessMessages();
      if (AbortRequested) break;
      count = ReadPcm16(source.Handle, format.EightBit, input.data(), readSize);
    }
    if (resample && !error) encodeResampled(nullptr, 0);
  } catch (...) {
    uint32_t produced = 0;
    vb.vbEncClose(encoder, output.data(), &produced);
    std::fclose(out);
    throw;
  }
  // The stream is ended whichever way the loop stopped, so the file stays playable.
  uint32_t produced = 0;
  vb.vbEncClose(encoder, output.data(), &produced);
  if (produced && !error && std::fwrite(output.data(), 1, produced, out) != produced) error = errno ? errno : EIO;
  SetProgress(100);
  if (std::fclose(out) != 0 && !error) error = errno;
  if (error) FailWrite(error);
  if (!AbortRequested && StreamCutShort(source.Handle)) NoteCutShort();
}
