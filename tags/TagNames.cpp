// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/TagNames.h"

#include <cstring>
#include <string_view>

#include "tags/TagText.h"

namespace {
// The rows follow the names the common taggers write (the MusicBrainz tagger's
// mapping), so that players and other taggers find each field where they look.
constexpr TID3v2Name kID3v2Names[] = {
    {"TITLE", "TIT2", nullptr, "TT2", nullptr},
    {"ARTIST", "TPE1", nullptr, "TP1", nullptr},
    {"ALBUM", "TALB", nullptr, "TAL", nullptr},
    {"DATE", "TDRC", "TYER", "TYE", nullptr},
    {"GENRE", "TCON", nullptr, "TCO", nullptr},
    {"COMMENT", "COMM", nullptr, "COM", nullptr},
    {"TRACKNUMBER", "TRCK", nullptr, "TRK", nullptr},
    {"DISCNUMBER", "TPOS", nullptr, "TPA", nullptr},
    {"ALBUMARTIST", "TPE2", nullptr, "TP2", nullptr},
    {"COMPOSER", "TCOM", nullptr, "TCM", nullptr},
    {"LYRICIST", "TEXT", nullptr, "TXT", nullptr},
    {"CONDUCTOR", "TPE3", nullptr, "TP3", nullptr},
    {"REMIXER", "TPE4", nullptr, "TP4", nullptr},
    {"PERFORMER", "TMCL", "IPLS", "IPL", nullptr},
    {"LABEL", "TPUB", nullptr, "TPB", nullptr},
    {"ISRC", "TSRC", nullptr, "TRC", nullptr},
    {"BPM", "TBPM", nullptr, "TBP", nullptr},
    {"COMPILATION", "TCMP", nullptr, "TCP", nullptr},
    {"ARTISTSORT", "TSOP", nullptr, "TSP", nullptr},
    {"ALBUMARTISTSORT", "TSO2", nullptr, "TS2", nullptr},
    {"ALBUMSORT", "TSOA", nullptr, "TSA", nullptr},
    {"TITLESORT", "TSOT", nullptr, "TST", nullptr},
    {"COMPOSERSORT", "TSOC", nullptr, "TSC", nullptr},
    {"GROUPING", "TIT1", nullptr, "TT1", nullptr},
    {"SUBTITLE", "TIT3", nullptr, "TT3", nullptr},
    {"DISCSUBTITLE", "TSST", nullptr, "", nullptr},
    {"MEDIA", "TMED", nullptr, "TMT", nullptr},
    {"COPYRIGHT", "TCOP", nullptr, "TCR", nullptr},
    {"ENCODEDBY", "TENC", nullptr, "TEN", nullptr},
    {"ENCODERSETTINGS", "TSSE", nullptr, "TSS", nullptr},
    {"KEY", "TKEY", nullptr, "TKE", nullptr},
    {"MOOD", "TMOO", nullptr, "", nullptr},
    {"LANGUAGE", "TLAN", nullptr, "TLA", nullptr},
    {"ORIGINALDATE", "TDOR", "TORY", "TOR", nullptr},
    {"ORIGINALARTIST", "TOPE", nullptr, "TOA", nullptr},
    {"LYRICS", "USLT", nullptr, "ULT", nullptr},
    {"WEBSITE", "WOAR", nullptr, "WAR", nullptr},
    {"MUSICBRAINZ_TRACKID", "UFID", nullptr, "UFI", nullptr},
    {"ARTISTS", "TXXX", nullptr, "TXX", "Artists"},
    {"ORIGINALYEAR", "TXXX", nullptr, "TXX", "originalyear"},
    {"BARCODE", "TXXX", nullptr, "TXX", "BARCODE"},
    {"CATALOGNUMBER", "TXXX", nullptr, "TXX", "CATALOGNUMBER"},
    {"SCRIPT", "TXXX", nullptr, "TXX", "SCRIPT"},
    {"ASIN", "TXXX", nullptr, "TXX", "ASIN"},
    {"LICENSE", "TXXX", nullptr, "TXX", "LICENSE"},
    {"RELEASECOUNTRY", "TXXX", nullptr, "TXX", "MusicBrainz Album Release Country"},
    {"RELEASETYPE", "TXXX", nullptr, "TXX", "MusicBrainz Album Type"},
    {"RELEASESTATUS", "TXXX", nullptr, "TXX", "MusicBrainz Album Status"},
    {"MUSICBRAINZ_RELEASETRACKID", "TXXX", nullptr, "TXX", "MusicBrainz Release Track Id"},
    {"MUSICBRAINZ_ALBUMID", "TXXX", nullptr, "TXX", "MusicBrainz Album Id"},
    {"MUSICBRAINZ_ARTISTID", "TXXX", nullptr, "TXX", "MusicBrainz Artist Id"},
    {"MUSICBRAINZ_ALBUMARTISTID", "TXXX", nullptr, "TXX", "MusicBrainz Album Artist Id"},
    {"MUSICBRAINZ_RELEASEGROUPID", "TXXX", nullptr, "TXX", "MusicBrainz Release Group Id"},
    {"MUSICBRAINZ_WORKID", "TXXX", nullptr, "TXX", "MusicBrainz Work Id"},
    {"MUSICBRAINZ_DISCID", "TXXX", nullptr, "TXX", "MusicBrainz Disc Id"},
    {"ACOUSTID_ID", "TXXX", nullptr, "TXX", "Acoustid Id"},
};

// Descriptions that other writers give a few fields, read as the field.
constexpr std::pair<std::string_view, const char*> kID3v2OtherDescriptions[] = {
    {"MUSICBRAINZ TRACK ID", "MUSICBRAINZ_TRACKID"},
    {"MUSICBRAINZ ALBUM RELEASE COUNTRY", "RELEASECOUNTRY"},
    {"TOTALTRACKS", "TRACKTOTAL"},
    {"TOTALDISCS", "DISCTOTAL"},
    {"ORIGINALYEAR", "ORIGINALYEAR"},
};

// Read in both directions: a role is matched ignoring ASCII case, while a field is written with
// the spelling given here, as "DJ-mix" for DJMIXER. Each role and each field stands in one row
// only, so a role written from here reads back as the same field.
constexpr std::pair<const char*, const char*> kInvolvementRoles[] = {
    {"arranger", "ARRANGER"}, {"engineer", "ENGINEER"}, {"producer", "PRODUCER"},
    {"mix", "MIXER"},         {"DJ-mix", "DJMIXER"},
};

// ASF attributes; the first of a field's rows is what it is written as.
constexpr std::pair<const char*, const char*> kAsfNames[] = {
    {"TITLE", "Title"},
    {"ARTIST", "Author"},
    {"ALBUM", "WM/AlbumTitle"},
    {"DATE", "WM/Year"},
    {"GENRE", "WM/Genre"},
    {"COMMENT", "Description"},
    {"TRACKNUMBER", "WM/TrackNumber"},
    {"DISCNUMBER", "WM/PartOfSet"},
    {"TRACKTOTAL", "TotalTracks"},
    {"DISCTOTAL", "TotalDiscs"},
    {"ALBUMARTIST", "WM/AlbumArtist"},
    {"ARTISTS", "WM/ARTISTS"},
    {"ORIGINALDATE", "WM/OriginalReleaseTime"},
    {"ORIGINALYEAR", "WM/OriginalReleaseYear"},
    {"COMPOSER", "WM/Composer"},
    {"LYRICIST", "WM/Writer"},
    {"CONDUCTOR", "WM/Conductor"},
    {"REMIXER", "WM/ModifiedBy"},
    {"PRODUCER", "WM/Producer"},
    {"LYRICS", "WM/Lyrics"},
    {"ISRC", "WM/ISRC"},
    {"BARCODE", "WM/Barcode"},
    {"CATALOGNUMBER", "WM/CatalogNo"},
    {"LABEL", "WM/Publisher"},
    {"COMPILATION", "WM/IsCompilation"},
    {"BPM", "WM/BeatsPerMinute"},
    {"ARTISTSORT", "WM/ArtistSortOrder"},
    {"ALBUMARTISTSORT", "WM/AlbumArtistSortOrder"},
    {"ALBUMSORT", "WM/AlbumSortOrder"},
    {"TITLESORT", "WM/TitleSortOrder"},
    {"COMPOSERSORT", "WM/ComposerSortOrder"},
    {"GROUPING", "WM/ContentGroupDescription"},
    {"SUBTITLE", "WM/SubTitle"},
    {"DISCSUBTITLE", "WM/SetSubTitle"},
    {"MEDIA", "WM/Media"},
    {"COPYRIGHT", "Copyright"},
    {"ENCODEDBY", "WM/EncodedBy"},
    {"KEY", "WM/InitialKey"},
    {"MOOD", "WM/Mood"},
    {"LANGUAGE", "WM/Language"},
    {"SCRIPT", "WM/Script"},
    {"WEBSITE", "WM/AuthorURL"},
    {"ASIN", "ASIN"},
    {"RELEASECOUNTRY", "MusicBrainz/Album Release Country"},
    {"RELEASETYPE", "MusicBrainz/Album Type"},
    {"RELEASESTATUS", "MusicBrainz/Album Status"},
    {"MUSICBRAINZ_TRACKID", "MusicBrainz/Track Id"},
    {"MUSICBRAINZ_RELEASETRACKID", "MusicBrainz/Release Track Id"},
    {"MUSICBRAINZ_ALBUMID", "MusicBrainz/Album Id"},
    {"MUSICBRAINZ_ARTISTID", "MusicBrainz/Artist Id"},
    {"MUSICBRAINZ_ALBUMARTISTID", "MusicBrainz/Album Artist Id"},
    {"MUSICBRAINZ_RELEASEGROUPID", "MusicBrainz/Release Group Id"},
    {"MUSICBRAINZ_WORKID", "MusicBrainz/Work Id"},
    {"MUSICBRAINZ_DISCID", "MusicBrainz/Disc Id"},
    {"ACOUSTID_ID", "Acoustid/Id"},
};
// Names other writers (and ours before) gave ReplayGain, read as the standard ones.
constexpr std::pair<const char*, const char*> kAsfOtherNames[] = {
    {"REPLAYGAIN_TRACK_GAIN", "ReplayGain/Track"},
    {"REPLAYGAIN_TRACK_PEAK", "ReplayGain/Track Peak"},
    {"REPLAYGAIN_ALBUM_GAIN", "ReplayGain/Album"},
    {"REPLAYGAIN_ALBUM_PEAK", "ReplayGain/Album Peak"},
};

// MP4 items of their own type.
constexpr std::pair<const char*, const char*> kMp4Atoms[] = {
    {"\xA9nam", "TITLE"},        {"\xA9" "ART", "ARTIST"},    {"\xA9" "alb", "ALBUM"},
    {"\xA9" "day", "DATE"},      {"\xA9gen", "GENRE"},        {"\xA9" "cmt", "COMMENT"},
    {"aART", "ALBUMARTIST"},     {"\xA9wrt", "COMPOSER"},     {"\xA9grp", "GROUPING"},
    {"\xA9lyr", "LYRICS"},       {"soar", "ARTISTSORT"},      {"soal", "ALBUMSORT"},
    {"sonm", "TITLESORT"},       {"soaa", "ALBUMARTISTSORT"}, {"soco", "COMPOSERSORT"},
    {"cprt", "COPYRIGHT"},       {"\xA9too", "ENCODEDBY"},    {"tmpo", "BPM"},
    {"cpil", "COMPILATION"},
};

// "----" items of com.apple.iTunes whose name is not the field's own.
constexpr std::pair<std::string_view, const char*> kMp4Freeform[] = {
    {"INITIALKEY", "KEY"},
    {"MUSICBRAINZ TRACK ID", "MUSICBRAINZ_TRACKID"},
    {"MUSICBRAINZ RELEASE TRACK ID", "MUSICBRAINZ_RELEASETRACKID"},
    {"MUSICBRAINZ ALBUM ID", "MUSICBRAINZ_ALBUMID"},
    {"MUSICBRAINZ ARTIST ID", "MUSICBRAINZ_ARTISTID"},
    {"MUSICBRAINZ ALBUM ARTIST ID", "MUSICBRAINZ_ALBUMARTISTID"},
    {"MUSICBRAINZ RELEASE GROUP ID", "MUSICBRAINZ_RELEASEGROUPID"},
    {"MUSICBRAINZ WORK ID", "MUSICBRAINZ_WORKID"},
    {"MUSICBRAINZ DISC ID", "MUSICBRAINZ_DISCID"},
    {"MUSICBRAINZ ALBUM TYPE", "RELEASETYPE"},
    {"MUSICBRAINZ ALBUM STATUS", "RELEASESTATUS"},
    {"MUSICBRAINZ ALBUM RELEASE COUNTRY", "RELEASECOUNTRY"},
    {"ACOUSTID ID", "ACOUSTID_ID"},
};

// RIFF INFO ids; the first of a field's rows is what it is written as.
constexpr std::pair<const char*, const char*> kRiffInfo[] = {
    {"INAM", "TITLE"},     {"IART", "ARTIST"},    {"IPRD", "ALBUM"},     {"ICRD", "DATE"},
    {"IGNR", "GENRE"},     {"ICMT", "COMMENT"},   {"IPRT", "TRACKNUMBER"}, {"ITRK", "TRACKNUMBER"},
    {"ICOP", "COPYRIGHT"}, {"ITCH", "ENCODEDBY"}, {"ILNG", "LANGUAGE"},  {"IMUS", "COMPOSER"},
    {"IWRI", "LYRICIST"},  {"IENG", "ENGINEER"},  {"IBPM", "BPM"},
};

// Vorbis names other taggers give a few fields.
constexpr std::pair<std::string_view, const char*> kVorbisOtherNames[] = {
    {"TOTALTRACKS", "TRACKTOTAL"}, {"TOTALDISCS", "DISCTOTAL"},    {"ALBUM ARTIST", "ALBUMARTIST"},
    {"ORGANIZATION", "LABEL"},     {"ENCODED-BY", "ENCODEDBY"},    {"INITIALKEY", "KEY"},
};

// Upper case, "_", "/" and " " alike: descriptions are written all ways.
char KeyChar(char c) {
  // Only ASCII letters are folded, whatever the locale; the bytes of a multi-byte UTF-8 character
  // pass through as they are.
  if (c >= 'a' && c <= 'z') return char(c - 'a' + 'A');
  // A hyphen isn't folded, so names that differ in "-" against " " stay different keys.
  return c == '_' || c == '/' ? ' ' : c;
}
// The common form for lookups: "MusicBrainz/Album Id" and " musicbrainz_album_id " both give
// "MUSICBRAINZ ALBUM ID". kID3v2OtherDescriptions and kMp4Freeform are compared with a key by
// plain ==, so their left column must already be in this form; an entry with "_" or a small letter
// there would never match.
std::string Key(const std::string& name) {
  std::string key = TrimText(name);
  for (char& c : key) c = KeyChar(c);
  return key;
}
// `key` (a Key) against a table's name, without making the name's key: every
// attribute and description of every probed file asks.
bool SameKey(std::string_view key, std::string_view name) {
  // Folding turns one byte into one byte, so names of different lengths can't match; the test also
  // keeps name[i] below within bounds.
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (key[i] != KeyChar(name[i])) return false;
  return true;
}
}  // namespace

// Different names can end up the same, as characters are dropped and not replaced: "a=b" and "ab"
// both give "AB". Trimming comes before the dropping, so a space that stood behind a dropped
// character stays: "= x" gives " X".
std::string CommentNameOf(const std::string& name) {
  std::string out;
  // The range ends at 0x7D, so "~" is dropped along with control characters and every byte of a
  // non-ASCII character.
  for (char c : UpperAscii(TrimText(name)))
    if (uint8_t(c) >= 0x20 && uint8_t(c) <= 0x7D && c != '=') out += c;
  return out;
}

// The match is exact, so `field` must be in the upper case form of the table. The pointer leads
// into the static table: it stays valid for the whole run and isn't the caller's to free.
const TID3v2Name* ID3v2NameOfField(const std::string& field) {
  // `row` has to be a reference, since its address is returned; the address of a copy would
  // dangle.
  for (const TID3v2Name& row : kID3v2Names)
    if (field == row.Field) return &row;
  return nullptr;
}

// `id` is compared as raw bytes and needs no terminating NUL, but 4 bytes (3 with `v22`) must be
// readable. Without `v22` the names of versions 3 and 4 are both accepted, whichever version the
// tag has: "TYER" and "TDRC" both give DATE.
const char* FieldOfID3v2Frame(const char* id, bool v22) {
  // Every frame id starts with a capital letter or a digit.
  if (!((id[0] >= 'A' && id[0] <= 'Z') || (id[0] >= '0' && id[0] <= '9'))) return nullptr;
  for (const TID3v2Name& row : kID3v2Names) {
    // A cheap first-letter test before the full compare. It looks only at the version 4 and 3
    // names, so a row's version 2 name must share its first letter with one of them: "IPL" is
    // found through "IPLS", not "TMCL". A new row that breaks this would never be found with
    // `v22`.
    if (id[0] != row.Frame24[0] && (!row.Frame23 || id[0] != row.Frame23[0])) continue;
    // The rows with a description all share TXXX; without this skip every user text would be taken
    // for the first of them, ARTISTS. FieldOfID3v2Description tells them apart.
    if (row.Description) continue;
    // The test of *row.Frame22 comes first because some rows hold "" there, and comparing 3 bytes
    // would read past the end of that literal. Frame23 is likewise tested for nullptr before it is
    // compared.
    if (v22 ? *row.Frame22 && std::memcmp(id, row.Frame22, 3) == 0
            : std::memcmp(id, row.Frame24, 4) == 0 || (row.Frame23 && std::memcmp(id, row.Frame23, 4) == 0))
      return row.Field;
  }
  return nullptr;
}

// The table's own descriptions are tried before those of other writers: "musicbrainz_album_type"
// gives RELEASETYPE from the first loop, "TotalTracks" gives TRACKTOTAL from the second.
std::string FieldOfID3v2Description(const std::string& description) {
  const std::string key = Key(description);
  for (const TID3v2Name& row : kID3v2Names)
    if (row.Description && SameKey(key, row.Description)) return row.Field;
  for (const auto& [other, field] : kID3v2OtherDescriptions)
    if (key == other) return field;
  // Made from the description and not from the key, which has lost its underscores: "my_tag" must
  // come back as "MY_TAG", not "MY TAG".
  return CommentNameOf(description);
}

std::string ID3v2DescriptionOf(const std::string& field) {
  const TID3v2Name* row = ID3v2NameOfField(field);
  // A field with a frame of its own has a row but no description, so it too gets its own name:
  // TITLE gives "TITLE", RELEASETYPE gives "MusicBrainz Album Type".
  return row && row->Description ? row->Description : field;
}

// Outer blanks and case don't matter, but unlike a Key nothing else is folded: " dj-MIX " gives
// DJMIXER, "DJ mix" gives nullptr. The caller must test for nullptr before making a string of the
// result.
const char* FieldOfInvolvementRole(const std::string& role) {
  for (const auto& [r, field] : kInvolvementRoles)
    if (SameIgnoringAsciiCase(TrimText(role), r)) return field;
  return nullptr;
}

const char* InvolvementRoleOf(const std::string& field) {
  for (const auto& [role, f] : kInvolvementRoles)
    if (field == f) return role;
  return nullptr;
}

// An empty result means that the attribute stands for no field, so callers have to check for it
// before storing a value.
std::string FieldOfAsfAttribute(const std::string& attribute) {
  const std::string key = Key(attribute);
  // These rows hold the field first and the name on disk second, the reverse of the MP4 and RIFF
  // tables.
  for (const auto& [field, name] : kAsfNames)
    if (SameKey(key, name)) return field;
  for (const auto& [field, name] : kAsfOtherNames)
    if (SameKey(key, name)) return field;
  // The other WM/ attributes are the player's and the encoder's own bookkeeping.
  if (key.compare(0, 3, "WM ") == 0) return std::string();
  return CommentNameOf(attribute);
}

// Only kAsfNames is searched: a ReplayGain field is thus written under its own name, and the
// spellings in kAsfOtherNames are only ever read.
std::string AsfAttributeOf(const std::string& field) {
  for (const auto& [f, name] : kAsfNames)
    if (field == f) return name;
  return field;
}

// `type` is 4 raw bytes, compared with case and without need of a NUL. In the table "\xA9" is
// split from a following a to f, as in "\xA9" "day", because a hex escape would otherwise swallow
// those letters as further digits.
const char* FieldOfMp4Atom(const char* type) {
  for (const auto& [atom, field] : kMp4Atoms)
    if (std::memcmp(type, atom, 4) == 0) return field;
  return nullptr;
}

// "initialkey" gives KEY through the table; a name outside it is built from `name` itself, so that
// its underscores survive.
std::string FieldOfMp4Freeform(const std::string& name) {
  const std::string key = Key(name);
  for (const auto& [other, field] : kMp4Freeform)
    if (key == other) return field;
  return CommentNameOf(name);
}

// Several ids may lead to one field: "IPRT" and "ITRK" both give TRACKNUMBER. The compare is
// exact, so "inam" isn't taken for "INAM".
const char* FieldOfRiffInfo(const char* id) {
  for (const auto& [info, field] : kRiffInfo)
    if (std::memcmp(id, info, 4) == 0) return field;
  return nullptr;
}

// The first row with the field wins, so the order of kRiffInfo decides what is written:
// TRACKNUMBER goes out as "IPRT". Swapping the two rows would change the files written, not what
// is read.
const char* RiffInfoOf(const std::string& field) {
  for (const auto& [info, f] : kRiffInfo)
    if (field == f) return info;
  return nullptr;
}

// Takes the name over and may hand its buffer back as the result, so the caller must not use
// `name` afterwards. The other taggers' names are matched without folding "_": "Album Artist"
// gives ALBUMARTIST, "ALBUM_ARTIST" stays itself.
std::string FieldOfVorbisName(std::string&& name) {
  for (const auto& [other, field] : kVorbisOtherNames)
    if (SameIgnoringAsciiCase(name, other)) return field;
  // Most names are upper case comment names already: they stay as they are.
  for (char c : name)
    if (uint8_t(c) < 0x21 || uint8_t(c) > 0x7D || c == '=' || (c >= 'a' && c <= 'z')) return CommentNameOf(name);
  // Reached only when no character needs changing, so the string is passed on without a copy; an
  // empty name comes back empty.
  return std::move(name);
}
