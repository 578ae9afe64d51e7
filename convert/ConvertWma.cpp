// WMA output: the item's PCM through the WMA encoder of the audio layer.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "app/Platform.h"
#include "audio/BASSWMA.h"
#include "convert/Convert.h"

namespace {
constexpr uint32_t kWmaBlock = 10240;
}

int TConverter::ChooseWmaRate(uint32_t sampleRate, bool mono, int wantedKbps) {
  long target = long(wantedKbps) * 1000;
  if (target == 0) target = long(QualityBitRate(Settings().QualityLevel)) * 1000;
  int best = 128000;
  const uint32_t* rates = BASS_WMA_EncodeGetRates(sampleRate, mono ? BASS_SAMPLE_MONO : 0);
  if (!rates) return best;
  long bestDistance = -1;
  for (const uint32_t* r = rates; *r; ++r) {
    long distance = std::labs(long(*r) - target);
    // On a tie the earlier (lower) rate stays.
    if (bestDistance < 0 || distance < bestDistance) {
      best = int(*r);
      bestDistance = distance;
    }
  }
  return best;
}

void TConverter::ConvertToWma(TAInfo info) {
  ShowFormatImage("WMA");
  MakeOutputPath(info, ".wma");
  BASS_Init(-2, 44100, 0, nullptr);
  TSourceGuard source(OpenItemSource(info));
  if (!source.Handle) {
    if (info.CDDrive == -1 && AudioKindOf(info.FileName) == akWMA) {
      Platform().ShowMessage("Unable to read. Might be a copyright-protected file.");
      ++ItemsLeftOut;
    } else {
      NoteUnreadable(info);
    }
    return;
  }
  const TSourceFormat format = ReadSourceFormat(source.Handle, info);
  const uint64_t length = format.Pcm16Bytes();
  const bool mono = format.Channels == 1;
  const int bitrate = ChooseWmaRate(format.SampleRate, mono, WantedBitRate(info.BitRate));

  HWMENCODE encoder = BASS_WMA_EncodeOpenFd(format.SampleRate, BASS_WMA_ENCODE_TAGS | (mono ? BASS_SAMPLE_MONO : 0),
                                            uint32_t(bitrate), CreateOutput());
  if (!encoder) {
    // Without a header the file would play as nothing.
    std::remove(OutputPath.c_str());
    OutputCreated = false;
    throw std::runtime_error("Cannot create " + OutputPath);
  }
  const std::string genre = GenreName(info.GenreIndex);
  const std::pair<const char*, const std::string*> tags[] = {
      {"Title", &info.Title},           {"Author", &info.Artist}, {"Description", &info.Comment},
      {"WM/AlbumTitle", &info.Album},   {"WM/Genre", &genre},     {"WM/Year", &info.Year},
  };
  for (const auto& tag : tags) BASS_WMA_EncodeSetTag(encoder, tag.first, tag.second->c_str());
  BASS_WMA_EncodeSetTag(encoder, nullptr, nullptr);

  std::vector<uint8_t> buffer(kWmaBlock);
  int error = 0;
  try {
    uint64_t total = 0;
    int32_t count = ReadPcm16(source.Handle, format.EightBit, buffer.data(), kWmaBlock);
    while (count > 0) {
      errno = 0;
      if (!BASS_WMA_EncodeWrite(encoder, buffer.data(), uint32_t(count))) {
        error = errno ? errno : EIO;
        break;
      }
      total += uint64_t(count);
      SetProgress(PercentOf(total, length));
      Platform().ProcessMessages();
      if (AbortRequested) break;
      count = ReadPcm16(source.Handle, format.EightBit, buffer.data(), kWmaBlock);
    }
    SetProgress(100);
  } catch (...) {
    BASS_WMA_EncodeClose(encoder);
    throw;
  }
  // Closing completes the file whichever way the loop ended.
  errno = 0;
  if (!BASS_WMA_EncodeClose(encoder) && !error) error = errno ? errno : EIO;
  if (error) FailWrite(error);
  if (!AbortRequested && StreamCutShort(source.Handle)) NoteCutShort();
}
