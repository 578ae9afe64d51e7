// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/VorbisFields.h"

#include "tags/ByteSource.h"
#include "tags/TagExtras.h"
#include "tags/TagText.h"
#include "tags/VorbisComment.h"

namespace {
// Room for a name and a further value; a longer one is cut, a picture is read whole.
constexpr size_t kFieldHead = kTagExtraMax + 256;
constexpr uint32_t kMaxFields = 100000;
constexpr const char kPictureName[] = "METADATA_BLOCK_PICTURE=";
// Base64 of the largest picture taken, with room for its type and description.
constexpr uint64_t kPictureText = uint64_t(kTagPictureMax) / 3 * 4 + 8192;

enum { fTitle, fArtist, fAlbum, fDate, fGenre, fComment, fTrack, fCount };
constexpr const char* kFieldNames[fCount] = {"TITLE", "ARTIST", "ALBUM", "DATE", "GENRE", "COMMENT", "TRACKNUMBER"};

// What the source's encoder wrote of itself: an output names its own encoder.
bool IsEncoderNote(const std::string& name) { return name == "ENCODER" || name == "ENCODER_OPTIONS"; }

bool IsPicture(const std::string& head) {
  return UpperAscii(head.substr(0, sizeof kPictureName - 1)) == kPictureName;
}
}  // namespace

void SplitNumberTotals(TTagFields& f, const std::string& trackText) {
  TTagExtras& x = f.Extras;
  if (ExtraValue(x, "TRACKTOTAL").empty()) AddNumberAndTotal(x, trackText, nullptr, "TRACKTOTAL");
  for (auto& [name, value] : x)
    if (name == "DISCNUMBER" && value.find('/') != std::string::npos) {
      const std::string text = value;
      value = TrimText(text.substr(0, text.find('/')));
      if (ExtraValue(x, "DISCTOTAL").empty()) AddNumberAndTotal(x, text, nullptr, "DISCTOTAL");
      break;
    }
}

TVorbisFields ReadVorbisFields(TSequentialBytes& bytes) {
  TVorbisFields c;
  TTagFields& f = c.Fields;
  std::string first[fCount];
  bool seen[fCount] = {};
  const auto each = [&](uint32_t index, const std::string& text) {
    if (index == 0) {
      c.Vendor = TagFieldText(text);
      c.Found = true;
      return;
    }
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return;
    const std::string name = UpperAscii(text.substr(0, eq));
    const std::string value = text.substr(eq + 1);
    if (name + "=" == kPictureName) {
      const std::string block = Base64Decode(value);
      TMemorySource source(reinterpret_cast<const uint8_t*>(block.data()), block.size());
      TTagPicture picture;
      if (ReadFlacPicture(source, picture)) OfferPicture(f.Picture, std::move(picture));
      return;
    }
    for (int k = 0; k < fCount; ++k)
      if (name == kFieldNames[k] && !seen[k] && !TrimText(value).empty()) {
        seen[k] = true;
        first[k] = value;
        return;
      }
    if (!IsEncoderNote(name)) AddExtra(f.Extras, name, value);
  };
  WalkVorbisComments(bytes, kFieldHead, kMaxFields, each, IsPicture, kPictureText);
  const auto either = [&](int k, const char* standIn) {
    return TagFieldText(TrimText(seen[k] ? first[k] : ExtraValue(f.Extras, standIn)));
  };
  f.Title = TagFieldText(TrimText(first[fTitle]));
  f.Artist = either(fArtist, "PERFORMER");
  f.Album = TagFieldText(TrimText(first[fAlbum]));
  f.Year = either(fDate, "YEAR");
  f.Genre = TagFieldText(TrimText(first[fGenre]));
  f.Comment = either(fComment, "DESCRIPTION");
  f.TrackNumber = LeadingNumber(first[fTrack]);
  SplitNumberTotals(f, first[fTrack]);
  return c;
}
