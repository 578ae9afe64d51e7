// SPDX-License-Identifier: GPL-3.0-or-later
// MP4 audio (.m4a, .mp4, audio books .m4b, 3GPP2 .3g2): AAC or ALAC in the first sound track, and the
// iTunes-style tags in moov/udta/meta/ilst. Playing time from the track header
// (edit lists already applied), else from the media header. No audio is decoded.
#pragma once

#include <cstdint>
#include <string>

#include "tags/TagFields.h"

class TByteSource;

class TMP4file {
public:
  bool LoadFromFile(const std::string& path);
  // Pictures are read, or with TPictureBytes::Note only noted.
  bool Load(TByteSource& source, TPictureBytes pictures = TPictureBytes::Read);

  // A sound track with a sample rate was found.
  bool IsValid() const { return FValid; }
  // The sample entry of the sound track: "mp4a" (AAC), "alac", ...
  const std::string& Codec() const { return FCodec; }
  uint32_t SampleRate() const { return FSampleRate; }
  uint16_t Channels() const { return FChannels; }
  double Duration() const { return FDuration; }  // seconds
  int BitRate() const;                           // average kbit/s over the whole file
  bool HasTag() const { return FHasTag; }
  const TTagFields& Tags() const { return FTags; }
  // Hands the tags over, leaving none: a reading done with them need not copy them.
  TTagFields TakeTags() { return std::move(FTags); }

  struct TTrack;  // what one trak atom told, while it is walked

private:
  // An atom of 32-bit size: its type, and where its body lies.
  struct TAtom {
    char Type[4];
    int64_t Body, Length;
  };
  // The atom at pos within [pos, end), pos moved past it; false at the end, on
  // a short read or an impossible size, and when the atom budget is spent.
  bool NextAtom(TByteSource& source, int64_t& pos, int64_t end, TAtom& atom);
  void Walk(TByteSource& source, int64_t pos, int64_t end, int depth, TTrack* track);
  void ReadItem(TByteSource& source, const char* type, int64_t pos, int64_t end);
  void ReadThreeGppTexts(TByteSource& source, int64_t pos, int64_t end);
  int EsdsChannels(TByteSource& source, int64_t pos, int64_t end, int depth = 0);
  void TakeValue(const char* type, const std::string& mean, const std::string& name, uint32_t kind,
                 const std::string& value, bool first);
  bool FValid = false, FHasTag = false;
  std::string FCodec;
  uint32_t FSampleRate = 0;
  uint16_t FChannels = 0;
  double FDuration = 0;
  uint32_t FMovieScale = 0;
  int64_t FFileSize = 0;
  int FBudget = 0;  // atoms left to look at
  TPictureBytes FPictures = TPictureBytes::Read;
  TTagFields FTags;
};
