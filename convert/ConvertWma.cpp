// SPDX-License-Identifier: GPL-3.0-or-later
// WMA output: the item's PCM through the WMA encoder of the audio layer.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "app/Platform.h"
#include "audio/BASSWMA.h"
#include "convert/Convert.h"
#include "convert/OutputTags.h"
#include "convert/Pump.h"
#include "tags/FurtherTags.h"
#include "tags/TagNames.h"

int TConverter::ChooseWmaRate(uint32_t sampleRate, bool mono, int wantedKbps) {
  long target = long(wantedKbps) * 1000;
  if (target == 0) target = long(QualityBitRate(UsedSettings().QualityLevel)) * 1000;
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

namespace {

// The item's track number and further tags as attributes of the ASF name table
// (tags/TagNames.h), a repeated name once for each of its values; the later values of the six texts (a second artist)
// follow their first, which the output is given before these.
std::vector<std::pair<std::string, std::string>> WmaAttributes(const TAInfo& info) {
  std::vector<std::pair<std::string, std::string>> out;
  if (info.TrackNumber) out.emplace_back("WM/TrackNumber", std::to_string(info.TrackNumber));
  const TTagExtras further = FurtherTagsToWrite(info.Extras, true);
  const auto disc = TagValues(further, "DISCNUMBER"), discs = TagValues(further, "DISCTOTAL");
  if (!disc.empty()) out.emplace_back("WM/PartOfSet", NumberAndTotal(disc[0], discs.empty() ? "" : discs[0]));
  for (const auto& [name, value] : further) {
    if (name == "DISCNUMBER" || (name == "DISCTOTAL" && !disc.empty())) continue;
    out.emplace_back(AsfAttributeOf(name), value);
  }
  return out;
}

// The WMA encoder of the audio layer; 16-bit PCM at the source's rate, which
// the encoder converts where it must, at most two channels (more are mixed down).
class TWmaOutput : public TOutput {
public:
  TWmaOutput(TConverter& owner, int wantedKbps) : Owner(owner), WantedKbps(wantedKbps) {}
  ~TWmaOutput() override {
    if (Encoder) BASS_WMA_EncodeClose(Encoder);
  }
  TPcmFormat Accepts(const TPcmFormat& source) const override {
    return TPcmFormat{source.Rate, std::min(source.Channels, 2), source.Channels > 2 ? 0 : source.Layout,
                      TSampleFormat::S16};
  }
  bool Open(const TPcmFormat& format, const TAInfo& info, int fd, const std::string& path) override {
    const bool mono = format.Channels == 1;
    const int bitrate = Owner.ChooseWmaRate(format.Rate, mono, WantedKbps);
    Encoder = BASS_WMA_EncodeOpenFd(format.Rate, BASS_WMA_ENCODE_TAGS | (mono ? BASS_SAMPLE_MONO : 0),
                                    uint32_t(bitrate), fd);
    // Without a header the file would play as nothing.
    if (!Encoder) return Fail("Cannot create " + path);
    const std::string genre = OutputGenre(info);
    const std::pair<const char*, const std::string*> tags[] = {
        {"Title", &info.Title},         {"Author", &info.Artist}, {"Description", &info.Comment},
        {"WM/AlbumTitle", &info.Album}, {"WM/Genre", &genre},     {"WM/Year", &info.Year},
    };
    for (const auto& tag : tags) BASS_WMA_EncodeSetTag(Encoder, tag.first, tag.second->c_str());
    for (const auto& [name, value] : WmaAttributes(info)) BASS_WMA_EncodeSetTag(Encoder, name.c_str(), value.c_str());
    for (const TTagPicture& picture : PicturesWithBytes(info))
      if (PictureWritable(picture))
        BASS_WMA_EncodeSetPicture(Encoder, picture.MimeType.c_str(), picture.Type, picture.Description.c_str(),
                                  picture.Data.data(), uint32_t(picture.Data.size()));
    errno = 0;
    if (!BASS_WMA_EncodeSetTag(Encoder, nullptr, nullptr)) return FailSystem(errno ? errno : EIO);
    return true;
  }
  uint32_t BlockBytes() const override { return 10240; }
  bool Write(const uint8_t* pcm, uint32_t bytes) override {
    errno = 0;
    return BASS_WMA_EncodeWrite(Encoder, pcm, bytes) || FailSystem(errno ? errno : EIO);
  }
  bool Close() override {
    if (!Encoder) return Error().empty();
    // Closing completes the file whichever way the writing ended.
    errno = 0;
    const bool closed = BASS_WMA_EncodeClose(Encoder);
    Encoder = 0;
    return (closed || FailSystem(errno ? errno : EIO)) && Error().empty();
  }

private:
  TConverter& Owner;
  int WantedKbps;
  HWMENCODE Encoder = 0;
};

}  // namespace

void TConverter::ConvertToWma(TAInfo info) {
  ShowFormatImage(kTargetFormats[2].Picture);
  MakeOutputPath(info, kTargetFormats[2].Extension);
  TWmaOutput output(*this, BitRateFor(info));
  if (PumpItem(info, output)) return;
  if (info.CDDrive == -1 && AudioKindOf(info.FileName) == akWMA) {
    Platform().ShowMessage("Unable to read. Might be a copyright-protected file.");
    ++ItemsLeftOut;
  } else {
    NoteUnreadable(info);
  }
}
