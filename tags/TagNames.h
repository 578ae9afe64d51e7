// SPDX-License-Identifier: GPL-3.0-or-later
// The name every tag format gives each field, one table per format, read by
// that format's reader and its writer alike: what a writer puts under a name,
// the reader takes back as the same field. Fields are named as Vorbis comments
// name them (upper case: TITLE, ALBUMARTIST, MUSICBRAINZ_ALBUMID, ...), which is
// how the tag record holds them. A name outside a table travels as a free-form
// name of its format (TXXX, ----:com.apple.iTunes:, an ASF attribute of its own
// name, a Vorbis comment) and comes back as itself, in upper case.
#pragma once

#include <string>

// ---- ID3v2 --------------------------------------------------------------------

// A field with a frame of its own (a text frame, or COMM, USLT, WOAR, UFID,
// TMCL/IPLS), or a TXXX description.
struct TID3v2Name {
  const char* Field;
  const char* Frame24;      // version 4; "TXXX" for a user text
  const char* Frame23;      // version 3 where it differs from version 4, else nullptr
  const char* Frame22;      // version 2; "" where it has none
  const char* Description;  // of the TXXX frame; nullptr for a frame of its own
};
// The row of a field; nullptr when the field travels as TXXX of its own name.
const TID3v2Name* ID3v2NameOfField(const std::string& field);
// The field of a frame `id` (4 bytes; 3 with `v22`) that holds the field alone;
// nullptr for TXXX, APIC, an unknown frame, and frames read by their own rules.
const char* FieldOfID3v2Frame(const char* id, bool v22);
// The field a TXXX description stands for: the table's, else the description
// itself upper-cased (only characters a Vorbis comment name may hold).
std::string FieldOfID3v2Description(const std::string& description);
// The TXXX description a field is written under (its own name outside the table).
std::string ID3v2DescriptionOf(const std::string& field);

// Roles of the people lists (TIPL in version 4, IPLS in version 3) that stand
// for fields; any other role of a list is a performer's instrument.
const char* FieldOfInvolvementRole(const std::string& role);
const char* InvolvementRoleOf(const std::string& field);

// ---- ASF (WMA) -------------------------------------------------------------------

// The field an attribute stands for; the attribute upper-cased when outside the
// table, empty for the player's own bookkeeping (WM/ names outside it).
std::string FieldOfAsfAttribute(const std::string& attribute);
// The attribute a field is written as (its own name outside the table).
std::string AsfAttributeOf(const std::string& field);

// ---- MP4 -------------------------------------------------------------------------

// The field of an ilst item of its own type (4 bytes: "\xA9nam", "aART", ...);
// nullptr when none.
const char* FieldOfMp4Atom(const char* type);
// The field of a "----" item of com.apple.iTunes named `name`: the table's, else
// the name upper-cased.
std::string FieldOfMp4Freeform(const std::string& name);

// ---- RIFF INFO -------------------------------------------------------------------

// The field of a LIST/INFO chunk id (4 bytes); nullptr when none.
const char* FieldOfRiffInfo(const char* id);
// The chunk id a field is written as; nullptr for a field INFO has no id for.
const char* RiffInfoOf(const std::string& field);

// ---- Vorbis comments -------------------------------------------------------------

// The field a comment name stands for: other taggers' names of a few fields
// (TOTALTRACKS, ALBUM ARTIST, ...) as the table's, else the name upper-cased.
std::string FieldOfVorbisName(std::string&& name);

// A name as a Vorbis comment name may hold it: printable ASCII without "=",
// upper-cased; empty when nothing of it is.
std::string CommentNameOf(const std::string& name);
