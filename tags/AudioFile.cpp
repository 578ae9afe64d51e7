// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/AudioFile.h"

#include "tags/AIFFfile.h"
#include "tags/ByteSource.h"
#include "tags/FLACfile.h"
#include "tags/ID3v1.h"
#include "tags/MP4file.h"
#include "tags/MPEGaudio.h"
#include "tags/OggOpus.h"
#include "tags/OggVorbis.h"
#include "tags/TagText.h"
#include "tags/WAVfile.h"
#include "tags/WMAfile.h"

namespace {
// What every reader answers alike; the tags only of a valid file, handed
// over from the reader.
template <class TReader>
bool Take(TReader& reader, TAudioFile& a, const std::string& codec) {
  a.Valid = reader.IsValid();
  if (!a.Valid) return false;
  a.Duration = reader.Duration();
  a.BitRate = int(reader.BitRate());
  a.SampleRate = uint32_t(reader.SampleRate());
  a.Channels = int(reader.Channels());
  a.Codec = codec;
  a.HasTag = reader.HasTag();
  a.Tags = reader.TakeTags();
  return true;
}

// ID3v1 wins over ID3v2 for the six texts when a file carries both; the further
// tags and the picture, which ID3v1 cannot hold, come from ID3v2.
TTagFields MpegTags(const TMPEGaudio& mpeg) {
  const TID3v1& v1 = mpeg.ID3v1Tag();
  const TID3v2& v2 = mpeg.ID3v2Tag();
  TTagFields tags = v2.HasTag() ? v2.Tags() : TTagFields();
  if (!v1.HasTag()) return tags;
  // Where the ID3v1 text is what an ID3v1 tag keeps of the ID3v2 one (its
  // first 30 characters in ISO-8859-1, the year of a whole date) or the start
  // of it (the first of several artists), it is the same text: the whole one
  // is taken.
  const TTagFields& two = tags;
  TID3v1 kept;
  kept.SetTitle(two.Title);
  kept.SetAlbum(two.Album);
  kept.SetArtist(two.Artist);
  kept.SetComment(two.Comment);
  kept.SetYear(two.Year);
  uint8_t bytes[TID3v1::kTagSize];
  kept.Build(bytes);
  kept.Parse(bytes);
  bool allCopies = v2.HasTag();
  const auto pick = [&](const std::string& one, const std::string& keptTwo, const std::string& whole) {
    const bool copy = one == keptTwo || (!one.empty() && keptTwo.compare(0, one.size(), one) == 0);
    allCopies = allCopies && copy;
    return v2.HasTag() && !whole.empty() && copy ? whole : one;
  };
  tags.Title = pick(v1.Title(), kept.Title(), two.Title);
  tags.Album = pick(v1.Album(), kept.Album(), two.Album);
  tags.Artist = pick(v1.Artist(), kept.Artist(), two.Artist);
  tags.Comment = pick(v1.Comment(), kept.Comment(), two.Comment);
  tags.Year = pick(v1.Year(), kept.Year(), two.Year);
  // The ID3v1 genre is one of a list: the first of several genres at most, and
  // none for a genre outside it, where an ID3v1 tag copied from the ID3v2 one
  // leaves the ID3v2 text.
  const std::string genre = v1.GenreText();
  const bool genreCopy = genre.empty() ? allCopies
                                       : SameIgnoringAsciiCase(genre, std::string_view(two.Genre).substr(0, genre.size()));
  if (!genreCopy || two.Genre.empty()) tags.Genre = genre;
  tags.TrackNumber = v1.TrackNumber() ? v1.TrackNumber() : v2.HasTag() ? v2.TrackNumber() : 0;
  return tags;
}

void ReadMpeg(TByteSource& source, TAudioFile& a, TPictureBytes pictures) {
  TMPEGaudio mpeg;
  mpeg.Load(source, pictures);
  std::string tags;
  if (mpeg.ID3v1Tag().HasTag()) tags = mpeg.ID3v1Tag().TagVersion() == 2 ? "ID3v1.1" : "ID3v1.0";
  if (mpeg.ID3v2Tag().HasTag())
    tags += (tags.empty() ? "ID3v2." : ", ID3v2.") + std::to_string(mpeg.ID3v2Tag().TagVersion());
  const std::string mark = mpeg.Vbr().Found ? mpeg.Vbr().EncoderMark : mpeg.EncoderMark();
  a.Details = {{"tags", tags.empty() ? "none" : tags},
               {"vbr header", mpeg.Vbr().Found ? std::string(mpeg.Vbr().Kind, 4) : "none"},
               {"encoder", TrimText(mark)}};
  a.Valid = mpeg.IsValid();
  a.Duration = mpeg.Duration();
  a.Channels = mpeg.Channels();
  if (!a.Valid) return;
  a.BitRate = mpeg.BitRate();
  a.SampleRate = mpeg.SampleRate();
  a.Codec = "MPEG audio";
  a.HasTag = mpeg.ID3v1Tag().HasTag() || mpeg.ID3v2Tag().HasTag();
  a.Tags = MpegTags(mpeg);
}

void ReadWav(TByteSource& source, TAudioFile& a, TPictureBytes pictures) {
  TWAVfile wav;
  wav.Load(source, pictures);
  a.Valid = wav.IsValid();
  a.Duration = wav.Duration();
  a.Channels = wav.Channels();
  if (!a.Valid) return;
  // The list leaves a WAV's bit rate at 0; wavemill-info shows its PCM rate.
  a.SampleRate = wav.SampleRate();
  a.PcmBitRate = int(int64_t(wav.SampleRate()) * wav.Channels() * wav.BitsPerSample() / 1000);
  a.Codec = wav.FormatTag() == 1 || wav.FormatTag() == 0xFFFE ? "PCM" : wav.FormatTag() == 3 ? "PCM float" : "";
  a.HasTag = wav.HasTag();
  a.Tags = wav.TakeTags();
}

void ReadOgg(TByteSource& source, TAudioFile& a, TPictureBytes pictures) {
  TOggVorbis ogg;
  ogg.Load(source, pictures);
  // An Ogg file may carry Opus or FLAC instead of Vorbis.
  if (!ogg.IsValid()) {
    TOggOpus opus;
    opus.Load(source, pictures);
    if (Take(opus, a, "Opus")) return;
    TFLACfile flac;
    flac.Load(source, pictures);
    if (Take(flac, a, "FLAC")) return;
  }
  a.Valid = ogg.IsValid();
  a.Duration = ogg.Duration();
  a.Channels = ogg.Channels();
  a.Details = {{"nominal bit rate", std::to_string(ogg.NominalBitRate()) + " kbit/s"}, {"vendor", ogg.Vendor()}};
  Take(ogg, a, "Vorbis");
}
}  // namespace

TAudioFile ReadAudioFile(TByteSource& source, TAudioKind kind, TPictureBytes pictures) {
  TAudioFile a;
  switch (kind) {
    case akMP3:
      ReadMpeg(source, a, pictures);
      break;
    case akWAV:
      ReadWav(source, a, pictures);
      break;
    case akOGG:
      ReadOgg(source, a, pictures);
      break;
    case akWMA: {
      TWMAfile wma;
      wma.Load(source, pictures);
      a.Channels = wma.Channels();
      a.Duration = wma.Duration();
      const uint16_t tag = wma.FormatTag();
      Take(wma, a, tag == 0x0162 ? "WMA Pro" : tag == 0x0163 ? "WMA Lossless" : "WMA");
      break;
    }
    case akFLAC: {
      TFLACfile flac;
      flac.Load(source, pictures);
      Take(flac, a, "FLAC");
      break;
    }
    case akOpus: {
      TOggOpus opus;
      opus.Load(source, pictures);
      Take(opus, a, "Opus");
      break;
    }
    case akMP4: {
      TMP4file mp4;
      mp4.Load(source, pictures);
      Take(mp4, a, mp4.Codec() == "alac" ? "ALAC" : mp4.Codec() == "mp4a" ? "AAC" : mp4.Codec());
      break;
    }
    case akAIFF: {
      TAIFFfile aiff;
      aiff.Load(source, pictures);
      if (Take(aiff, a, "PCM"))
        a.PcmBitRate = int(int64_t(aiff.SampleRate()) * aiff.Channels() * aiff.BitsPerSample() / 1000);
      break;
    }
    default:
      break;
  }
  // Detail lines name the codec first, as wavemill-info has always shown it.
  if (kind != akMP3 && kind != akWAV && kind != akWMA && !a.Codec.empty() && a.Codec != "Vorbis")
    a.Details.insert(a.Details.begin(), {"codec", a.Codec});
  return a;
}
