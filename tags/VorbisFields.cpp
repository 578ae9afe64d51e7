// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/VorbisFields.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "tags/ByteSource.h"
#include "tags/TagExtras.h"
#include "tags/TagNames.h"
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
// Views: each comparison looks at the lengths first.
constexpr std::string_view kFieldNames[fCount] = {"TITLE", "ARTIST", "ALBUM", "DATE", "GENRE", "COMMENT", "TRACKNUMBER"};

// What the source's encoder wrote of itself: an output names its own encoder.
bool IsEncoderNote(std::string_view name) { return name == "ENCODER" || name == "ENCODER_OPTIONS"; }

// Compared in place: every comment of every probed file asks.
bool IsPicture(const std::string& head) {
  return SameIgnoringAsciiCase(std::string_view(head).substr(0, sizeof kPictureName - 1), kPictureName);
}

// The decoded first bytes of a METADATA_BLOCK_PICTURE value whose whole size is
// known: reads past them come short, and say so.
class THeadSource : public TByteSource {
public:
  THeadSource(const std::string& text, uint64_t length)
      : Bytes(Base64Decode(text.substr(std::min(text.size(), sizeof kPictureName - 1)))),
        Whole(text.size() == length ? int64_t(Bytes.size())
                                    : int64_t((length - std::min<uint64_t>(length, sizeof kPictureName - 1)) / 4 * 3)) {}
  int64_t Size() const override { return Whole; }
  size_t ReadAt(int64_t pos, void* buf, size_t n) override {
    if (pos < 0 || pos >= Whole) return 0;
    if (uint64_t(pos) + n > Bytes.size()) Short = true;
    const size_t take = uint64_t(pos) >= Bytes.size() ? 0 : std::min(n, Bytes.size() - size_t(pos));
    if (take) std::memcpy(buf, Bytes.data() + pos, take);
    return take;
  }
  bool Short = false;  // a read wanted bytes of the value not in hand

private:
  std::string Bytes;
  int64_t Whole;
};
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

TVorbisFields ReadVorbisFields(TSequentialBytes& bytes, TPictureBytes pictures) {
  TVorbisFields c;
  TTagFields& f = c.Fields;
  std::string first[fCount];
  bool seen[fCount] = {};
  const auto each = [&](uint32_t index, const std::string& text, uint64_t length) {
    if (index == 0) {
      c.Vendor = TagFieldText(text);
      c.Found = true;
      return;
    }
    if (IsPicture(text)) {
      THeadSource source(text, length);
      TTagPicture picture;
      if (ReadFlacPicture(source, picture, pictures)) OfferPicture(f, std::move(picture));
      return;
    }
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return;
    std::string name = UpperAscii(text.substr(0, eq));
    std::string value = text.substr(eq + 1);
    const bool blank = std::all_of(value.begin(), value.end(), [](char ch) { return uint8_t(ch) <= 32; });
    for (int k = 0; k < fCount; ++k)
      if (name == kFieldNames[k] && !seen[k] && !blank) {
        seen[k] = true;
        first[k] = std::move(value);
        return;
      }
    if (!IsEncoderNote(name)) AddExtra(f.Extras, FieldOfVorbisName(std::move(name)), std::move(value));
  };
  const auto want = [&](uint32_t index, const std::string& text, uint64_t length) -> uint64_t {
    if (index == 0 || !IsPicture(text)) return kFieldHead;
    // A picture too large to take is refused by the size its head states.
    if (pictures == TPictureBytes::Read) return length <= kPictureText ? length : kFieldHead;
    // Noted only: as much as its head and the first bytes of the picture take.
    THeadSource head(text, length);
    TTagPicture picture;
    ReadFlacPicture(head, picture, TPictureBytes::Note);
    return head.Short ? std::max<uint64_t>(2 * text.size(), 128) : text.size();
  };
  WalkVorbisComments(bytes, kMaxFields, each, want);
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
