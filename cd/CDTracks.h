// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's CD operations without the window: finding a drive by its
// letter, listing a disc's audio tracks as list items and naming them from CDDB.
// The window hands in its list through TCDItemList and shows the waiting picture
// and the hourglass cursor when asked through the lookup's callback.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "audio/BASSCD.h"
#include "convert/Convert.h"

// The file list as these operations see it.
class TCDItemList {
public:
  virtual ~TCDItemList() = default;
  virtual int ItemCount() const = 0;
  virtual TListItem Item(int index) const = 0;
  virtual void SetItem(int index, const TListItem& item) = 0;
  // Appends a CD track item (the window gives it the CD picture).
  virtual void AddItem(const TListItem& item) = 0;
};

// A list kept in a vector (tests, and windows that keep their own model).
class TVectorItemList : public TCDItemList {
public:
  explicit TVectorItemList(std::vector<TListItem>& items) : Items(items) {}
  int ItemCount() const override { return int(Items.size()); }
  TListItem Item(int index) const override { return Items[size_t(index)]; }
  void SetItem(int index, const TListItem& item) override { Items[size_t(index)] = item; }
  void AddItem(const TListItem& item) override { Items.push_back(item); }

private:
  std::vector<TListItem>& Items;
};

// Called with true before the CDDB exchanges (show the waiting picture and the
// hourglass, repaint) and with false after them, also when they failed.
using TCDDBWaiting = std::function<void(bool waiting)>;

// Drive index of the drive whose letter is the first character of `drive`
// (any case), or -1. An empty text is reported as "No valid CD drive was specified.".
// A text beginning with "/" or ".", or naming an existing file (a letter alone
// or with a colon excepted), is the path of a disc device or image instead
// (CDDriveOfPath). The URL the desktop passes for an inserted audio CD
// (cdda://sr0/, or a file: URL) stands for its device or path.
int FindCDDrive(const std::string& drive);

// The number a track index is known by: index + 1, and 0 for the sound hidden
// before the first track (kCDHiddenTrack).
int CDTrackNumber(int track);
// The item of track `track` (counted from 0) of a drive, as listing makes it.
TListItem CDTrackItem(int drive, int track, int64_t lengthBytes);
// A further tag of an item set (an empty value removes it).
void SetExtraTag(TListItem& item, const std::string& name, const std::string& value);
// A further tag with one entry per value (none removes it), in place of what it held.
void SetExtraTags(TListItem& item, const std::string& name, const std::vector<std::string>& values);
// The disc's own codes in the further tags of its track `track`: the track's
// ISRC, and the disc's catalogue number as BARCODE when it is an EAN-13 (or a
// UPC-A led by 0: its check digit holds), else as CATALOGNUMBER.
void SetDiscCodeTags(TListItem& item, const TCDDiscCodes& codes, int track);
// A 13-digit code whose last digit is the EAN-13 check digit of the others.
bool IsEan13(const std::string& code);
// The names of a track from the CD-Text of its disc: its title as the caption
// (when it is one that names a file), the disc's title as the album, the
// track's performer (else the disc's) as the artist; the disc's performer and
// the track's songwriter are kept as its ALBUMARTIST and COMPOSER.
void NameFromCDText(TListItem& item, const TCDText& text, int track);
// True when some item holds this drive in column 9 and this track in column 1.
bool IsTrackListed(const TCDItemList& list, int drive, int track);
// Appends the drive's audio tracks that are not listed yet, reports an empty
// drive or a disc without audio, and runs LookupCDDB when CDDB access is on.
// Errors of the lookup pass to the caller.
void ListCDTracks(TCDItemList& list, int drive, const TCDDBWaiting& waiting = nullptr);

// Names every item of the drive from the service of the setting kCDLookupKey:
// MusicBrainz, CDDB, or (the default) MusicBrainz first and CDDB when it finds
// nothing or fails (its failure is reported first). When several releases or
// entries match, the user picks one (Platform().ChooseOne). Titles that are
// empty, blank or dots only leave the "Track NN" caption. Throws the errors of
// the table of contents and of the exchange (ECDError, ECDDBError), and, from
// a CDDB entry, std::out_of_range at an item whose track has no title, after
// renaming the items before it.
void LookupCDDB(TCDItemList& list, int drive, const TCDDBWaiting& waiting = nullptr);

// The service that names listed tracks, in wavemill.conf under this key:
// "musicbrainz", "cddb" or "both" (any other value is "both").
constexpr const char* kCDLookupKey = "cd/lookup";
enum class TCDLookup { Both, MusicBrainz, CDDB };
TCDLookup CDLookupService();
const char* CDLookupWord(TCDLookup service);

struct TMusicBrainzRelease;
// The names of a track from a MusicBrainz release (the medium that holds the
// disc): title, artist, album, year, track and disc numbers, and the ids and
// barcode as further tags. An item whose track the medium lacks takes the
// release's values alone.
void NameFromRelease(TListItem& item, const TMusicBrainzRelease& release, int track, const std::string& discId);
class TMusicBrainzClient;
// The server (WAVEMILL_MUSICBRAINZ_SERVER replaces it) of a MusicBrainz lookup.
void ApplyLookupSettings(TMusicBrainzClient& client);
// The disc's CDDB id ("%8.8x") from its table of contents, kept with each
// listed track as its further tag CDDB_DISCID; empty when it cannot be read.
std::string CDDBDiscIdOf(int drive);

// The lookup's exchanges run on a thread of their own while the window goes
// on (Platform().ProcessMessages): this ends the running lookup at once, as the
// window's Escape and Cancel and the program's end do. The items stay as they
// were and nothing is reported.
void CancelCDDBLookup();

class TCDDBConnect;
// The lookup's client settings: server and port (WAVEMILL_CDDB_SERVER, a base URL
// with its port when not 80, replaces both), client name and the computer's name;
// with a valid e-mail address in the settings, its user and host parts greet instead.
void ApplyLookupSettings(TCDDBConnect& client);
// The e-mail address sent to the CDDB server, in wavemill.conf under this key.
constexpr const char* kCDDBEmailKey = "cddb/email";
std::string CDDBEmailAddress();
// An address the server accepts: one "@", a user part of visible ASCII without
// blanks or specials, a host of letters, digits, "-" and dots with at least one dot.
bool SplitEmailAddress(const std::string& address, std::string& user, std::string& host);
// The computer's name, at most 15 characters; "Unknown" when it cannot be read.
std::string LocalComputerName();
