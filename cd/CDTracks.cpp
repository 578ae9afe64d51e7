// SPDX-License-Identifier: GPL-3.0-or-later
#include "cd/CDTracks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QUrl>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <stdexcept>

#include "app/Platform.h"
#include "app/ExtraSettings.h"
#include "app/HttpClient.h"
#include "app/common.h"
#include "audio/BASSCD.h"
#include "cd/CDDBConnect.h"
#include "cd/CDInfo.h"
#include "cd/CoverArt.h"
#include "cd/MusicBrainz.h"
#include "tags/TagText.h"

namespace {
// The desktop names an inserted audio CD by a URL: cdda://sr0/ is the device
// /dev/sr0, a file: URL a path. Anything else is kept as it was given.
std::string DrivePathOfUrl(const std::string& drive) {
  const std::string cdda = "cdda://";
  if (drive.compare(0, cdda.size(), cdda) == 0) {
    const std::string host = drive.substr(cdda.size(), drive.find('/', cdda.size()) - cdda.size());
    bool plain = !host.empty();
    // One character outside letters, digits, "_" and "-" refuses the whole host. A dot is refused
    // too, so ".." cannot make a path that leaves /dev; the URL then goes back unchanged.
    for (char c : host) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
    return plain ? "/dev/" + host : drive;
  }
  if (drive.compare(0, 5, "file:") == 0) {
    const QUrl url(QString::fromStdString(drive));
    // toLocalFile undoes the percent-encoding of the URL, and encodeName gives the bytes the file
    // system uses for the name. A file: URL that is not local falls through and is returned as
    // given.
    if (url.isLocalFile()) return QFile::encodeName(url.toLocalFile()).toStdString();
  }
  return drive;
}
}  // namespace

int FindCDDrive(const std::string& given) {
  const std::string drive = DrivePathOfUrl(given);
  if (drive.empty()) {
    Platform().ShowMessage("No valid CD drive was specified.");
    return -1;
  }
  // A Linux user names a disc device or an image by its path; a letter alone,
  // or with a colon, stays a drive letter even when a file has that name.
  bool letterOnly = drive.size() == 1 || (drive.size() == 2 && drive[1] == ':');
  struct stat st;
  // A text led by "/" or "." is taken as a path without asking whether it exists. Other texts must
  // name an existing file, and "D" or "D:" does not get as far as stat.
  if (drive[0] == '/' || drive[0] == '.' || (!letterOnly && stat(drive.c_str(), &st) == 0))
    return CDDriveOfPath(drive);
  // toupper is undefined for negative values, which a plain char can hold, hence the cast. The
  // first character alone decides from here on: "e:" and "E" both look for 'E'.
  int letter = std::toupper(static_cast<unsigned char>(drive[0]));
  // BASS_CD_GetDriveLetter counts letters from 0 for A, so the drive at 'E' is the index that
  // yields 4. The first index that matches wins.
  for (int index = 0; index <= 30; ++index)
    if ('A' + BASS_CD_GetDriveLetter(uint32_t(index)) == letter) return index;
  return -1;
}

int CDTrackNumber(int track) { return track == int(kCDHiddenTrack) ? 0 : track + 1; }

// The caption counts from 1 and FileName from 0: index 4 gives "Track 05" and "4". FileName is the
// item's key to its track, which IsTrackListed compares and the lookup turns back into a number,
// so its form must stay a plain index.
TListItem CDTrackItem(int drive, int track, int64_t lengthBytes) {
  int64_t seconds = lengthBytes / kCDBytesPerSecond;
  char text[32];
  TListItem item;
  std::snprintf(text, sizeof text, "Track %.2d", CDTrackNumber(track));
  item.Title = text;
  // Duration is in minutes, taken from whole seconds: 225 seconds give 3.75.
  item.Duration = float(double(seconds) / 60);
  item.FileName = std::to_string(track);
  item.GenreIndex = -1;
  item.SampleRate = 44100;
  item.CDDrive = drive;
  return item;
}

// Changes the first entry with this exact name in place and leaves later ones of the same name
// alone. SetExtraTags is the one to use for a tag that can hold several entries.
void SetExtraTag(TListItem& item, const std::string& name, const std::string& value) {
  for (auto it = item.Extras.begin(); it != item.Extras.end(); ++it)
    if (it->first == name) {
      // erase invalidates the iterator, so the return below must follow before the loop could
      // advance it.
      if (value.empty()) item.Extras.erase(it);
      else it->second = value;
      return;
    }
  if (!value.empty()) item.Extras.emplace_back(name, value);
}

// Drops all entries of the name, then appends the new ones at the end. Empty values are skipped,
// so a list holding one empty string removes the tag; callers use that to clear it.
void SetExtraTags(TListItem& item, const std::string& name, const std::vector<std::string>& values) {
  TTagExtras kept;
  // The strings are moved out of item.Extras, which holds emptied entries until it is replaced at
  // the end.
  for (auto& extra : item.Extras)
    if (extra.first != name) kept.push_back(std::move(extra));
  for (const std::string& value : values)
    if (!value.empty()) kept.emplace_back(name, value);
  item.Extras = std::move(kept);
}

bool IsEan13(const std::string& code) {
  if (code.size() != 13) return false;
  int sum = 0;
  for (size_t i = 0; i < 13; ++i) {
    if (code[i] < '0' || code[i] > '9') return false;
    // Weights run 1, 3, 1, 3 from the left. For 1234567890128 the first twelve digits sum to 92,
    // and 10 - 2 gives the last digit, 8.
    if (i < 12) sum += (code[i] - '0') * (i % 2 ? 3 : 1);
  }
  // The outer % 10 is for a sum that ends in 0: 10 - 0 would be 10, where the check digit is 0.
  return (10 - sum % 10) % 10 == code[12] - '0';
}

// All three tags are rewritten on each call, so codes of an earlier disc go away, and at most one
// of BARCODE and CATALOGNUMBER remains. A track of -1, as the callers pass for the hidden sound,
// or one beyond the ISRC list gets no ISRC but still the disc's code.
void SetDiscCodeTags(TListItem& item, const TCDDiscCodes& codes, int track) {
  const bool own = track >= 0 && size_t(track) < codes.Isrc.size();
  SetExtraTags(item, "ISRC", {own ? codes.Isrc[size_t(track)] : std::string()});
  const bool barcode = IsEan13(codes.Catalog);
  SetExtraTags(item, "BARCODE", {barcode ? codes.Catalog : std::string()});
  SetExtraTags(item, "CATALOGNUMBER", {barcode ? std::string() : codes.Catalog});
}

void NameFromCDText(TListItem& item, const TCDText& text, int track) {
  const TDiscNames none;
  // A track without names of its own, -1 included, uses the empty set: its title stays as listed
  // and its artist is the disc's performer.
  const TDiscNames& names = track >= 0 && size_t(track) < text.Tracks.size() ? text.Tracks[size_t(track)] : none;
  if (IsUsableTitle(names.Title)) item.Title = TrimText(names.Title);
  item.Album = TrimText(text.Disc.Title);
  item.Artist = TrimText(names.Performer.empty() ? text.Disc.Performer : names.Performer);
  SetExtraTag(item, "ALBUMARTIST", TrimText(text.Disc.Performer));
  SetExtraTag(item, "COMPOSER", TrimText(names.Songwriter));
}

bool IsTrackListed(const TCDItemList& list, int drive, int track) {
  std::string trackText = std::to_string(track);
  for (int i = 0; i < list.ItemCount(); ++i) {
    // Item hands out a copy. Both drive and index must agree, since another drive's disc has the
    // same indices.
    TListItem item = list.Item(i);
    if (item.CDDrive == drive && item.FileName == trackText) return true;
  }
  return false;
}

void ListCDTracks(TCDItemList& list, int drive, const TCDDBWaiting& waiting) {
  // FindCDDrive reports a missing drive as -1; the device is then not asked, and the message
  // carries no further reason.
  int count = drive < 0 ? -1 : BASS_CD_GetTracks(uint32_t(drive));
  if (count < 1) {
    const std::string problem = drive < 0 ? std::string() : CDDriveProblem(uint32_t(drive));
    Platform().ShowMessage("No audio CD was found. Please check your CD drive." +
                           (problem.empty() ? std::string() : "\n\n" + problem));
    return;
  }
  int audioTracks = 0;
  TCDText text;
  const bool named = CDReadText(uint32_t(drive), text);
  const std::string discId = CDDBDiscIdOf(drive);
  TCDDiscCodes codes;
  CDReadDiscCodes(uint32_t(drive), codes);
  // The total counts the disc's audio tracks: a data track has no number among them.
  int audioTotal = 0;
  // A length of -1 marks a track without sound. Twelve tracks with a data track among them give a
  // total of 11.
  for (int track = 0; track < count; ++track)
    audioTotal += BASS_CD_GetTrackLength(uint32_t(drive), uint32_t(track)) == -1 ? 0 : 1;
  // Sound hidden before the first track comes first, as "Track 00".
  const int hidden = int(kCDHiddenTrack);
  // The list is checked first, so a hidden track that is already listed is not probed again.
  const bool hiddenSound = !IsTrackListed(list, drive, hidden) && CDHiddenTrackAudible(uint32_t(drive));
  // The loop starts at -1 to give the hidden sound a turn before index 0. `track` stays -1 for it
  // while `index` holds kCDHiddenTrack, which is what the audio layer and the item need.
  for (int track = hiddenSound ? -1 : 0; track < count; ++track) {
    const int index = track < 0 ? hidden : track;
    int64_t length = BASS_CD_GetTrackLength(uint32_t(drive), uint32_t(index));
    if (length == -1) continue;
    // Counted before the check for listed tracks, so a disc that is listed already is not reported
    // as one without sound. The hidden sound does not count here.
    if (track >= 0) ++audioTracks;
    if (IsTrackListed(list, drive, index)) continue;
    TListItem item = CDTrackItem(drive, index, length);
    item.TrackNumber = uint16_t(CDTrackNumber(index));
    SetExtraTag(item, "TRACKTOTAL", std::to_string(audioTotal));
    SetExtraTag(item, "CDDB_DISCID", discId);
    // Takes `track`, not `index`: the -1 of the hidden sound selects no ISRC, and below no CD-Text
    // names.
    SetDiscCodeTags(item, codes, track);
    if (named) NameFromCDText(item, text, track);
    list.AddItem(item);
  }
  if (audioTracks == 0) {
    Platform().ShowMessage("No sound tracks were found. Please change CD");
    return;
  }
  // Comes after the loop because the lookup names the items it finds in the list, those listed
  // earlier for this drive included.
  if (Flag(Settings().CDDBAccess)) LookupCDDB(list, drive, waiting);
}

std::string CDDBDiscIdOf(int drive) {
  if (drive < 0) return std::string();
  try {
    // The reader ignores the letter it is handed and reads the drive by its index, so the id does
    // not depend on a drive letter. A refusal by the device becomes an empty id, which SetExtraTag
    // treats as no tag.
    TCDInfo info([drive](char, TCDToc& toc) { return CDReadToc(uint32_t(drive), toc); });
    info.OpenDrive('D');  // the reader above names the drive
    return info.GetDiscIdText();
  } catch (const ECDError&) {
    return std::string();
  }
}

namespace {
// What a MusicBrainz release gives beyond a CDDB entry: a CDDB entry clears them.
const char* const kReleaseTags[] = {"DISCNUMBER",          "DISCTOTAL",
                                    "MUSICBRAINZ_ALBUMID", "MUSICBRAINZ_RELEASEGROUPID",
                                    "MUSICBRAINZ_ALBUMARTISTID", "MUSICBRAINZ_TRACKID",
                                    "MUSICBRAINZ_ARTISTID", "MUSICBRAINZ_DISCID",
                                    "BARCODE"};
}  // namespace

// Tracks are matched by Position, which counts from 1, against CDTrackNumber: index 4 takes the
// entry at position 5. Without a match the item keeps its title and number, while album, year and
// release tags are still set.
void NameFromRelease(TListItem& item, const TMusicBrainzRelease& release, int track, const std::string& discId) {
  const TMusicBrainzTrack* own = nullptr;
  for (const TMusicBrainzTrack& t : release.Tracks)
    if (t.Position == CDTrackNumber(track)) own = &t;
  if (own) {
    // The item made here, with length 0, serves for its "Track NN" caption alone. Falling back to
    // it, and not to the present title, removes a name left by an earlier lookup.
    item.Title = IsUsableTitle(own->Title) ? own->Title : CDTrackItem(item.CDDrive, track, 0).Title;
    item.TrackNumber = uint16_t(own->Position);
  }
  item.Album = release.Title;
  item.Artist = own ? own->Artist : release.Artist;
  item.Year = release.FirstYear;
  if (release.TrackTotal > 0) SetExtraTags(item, "TRACKTOTAL", {std::to_string(release.TrackTotal)});
  // A release of one disc gets neither number: the empty strings below remove both tags, also
  // those an earlier lookup set.
  const bool several = release.DiscTotal > 1;
  SetExtraTags(item, "DISCNUMBER", {several ? std::to_string(release.DiscNumber) : ""});
  SetExtraTags(item, "DISCTOTAL", {several ? std::to_string(release.DiscTotal) : ""});
  SetExtraTags(item, "ALBUMARTIST", {release.Artist});
  SetExtraTags(item, "MUSICBRAINZ_ALBUMID", {release.Id});
  SetExtraTags(item, "MUSICBRAINZ_RELEASEGROUPID", {release.ReleaseGroupId});
  SetExtraTags(item, "MUSICBRAINZ_ALBUMARTISTID", release.ArtistIds);
  SetExtraTags(item, "MUSICBRAINZ_TRACKID", {own ? own->RecordingId : ""});
  SetExtraTags(item, "MUSICBRAINZ_ARTISTID", own ? own->ArtistIds : release.ArtistIds);
  SetExtraTags(item, "MUSICBRAINZ_DISCID", {discId});
  SetExtraTags(item, "BARCODE", {release.Barcode});
}

TCDLookup CDLookupService() {
  // The value is cut, trimmed and put in capitals before the comparison, so " MusicBrainz " counts
  // as the service's word.
  const std::string word = UpperAscii(TrimText(CutText(ReadExtraSetting(kCDLookupKey), 32)));
  return word == "MUSICBRAINZ" ? TCDLookup::MusicBrainz : word == "CDDB" ? TCDLookup::CDDB : TCDLookup::Both;
}

const char* CDLookupWord(TCDLookup service) {
  return service == TCDLookup::MusicBrainz ? "musicbrainz" : service == TCDLookup::CDDB ? "cddb" : "both";
}

void ApplyLookupSettings(TMusicBrainzClient& client) {
  client.Server = ServerBase("WAVEMILL_MUSICBRAINZ_SERVER", kDefaultMusicBrainzServer);
}

std::string LocalComputerName() {
  // gethostname need not end a name that it cuts short. The array starts as zeros and one byte
  // less is offered, so the last byte stays 0.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "Unknown";
  return CutText(name, 15);
}

// `user` and `host` are written only once all checks have passed; after false they hold what they
// held before.
bool SplitEmailAddress(const std::string& address, std::string& user, std::string& host) {
  std::string a = TrimText(address);
  size_t at = a.find('@');
  // Refuses an address without "@", with an empty user part, with a user part over 64 characters
  // or with a second "@".
  if (at == std::string::npos || at == 0 || at > 64 || a.find('@', at + 1) != std::string::npos) return false;
  std::string u = a.substr(0, at), h = a.substr(at + 1);
  if (h.empty() || h.size() > 253 || h.find('.') == std::string::npos || h.front() == '.' ||
      h.back() == '.' || h.find("..") != std::string::npos)
    return false;
  // Read as unsigned, the bytes of non-ASCII letters are 0x80 and above and fail the 0x7F test; as
  // signed values they would be negative.
  for (unsigned char c : u)
    if (c <= ' ' || c >= 0x7F || c == '(' || c == ')' || c == ',' || c == ';' || c == '<' || c == '>' ||
        c == '"' || c == '\\' || c == '[' || c == ']' || c == ':')
      return false;
  for (unsigned char c : h)
    if (!std::isalnum(c) && c != '-' && c != '.') return false;
  user = u;
  host = h;
  return true;
}

std::string CDDBEmailAddress() { return CutText(ReadExtraSetting(kCDDBEmailKey), 254); }

void ApplyLookupSettings(TCDDBConnect& client) {
  client.Server = kDefaultCDDBServer;
  client.Port = 80;
  const char* env = std::getenv("WAVEMILL_CDDB_SERVER");
  if (env && *env) {
    std::string server = env;
    while (!server.empty() && server.back() == '/') server.pop_back();
    QUrl url(QString::fromStdString(server));
    client.Server = server;
    // A port written in the URL wins, else the scheme decides: 443 for https, 80 for others. A
    // base ending in ":8080/" gives Port 8080 and a Server without the slash.
    client.Port = url.port(url.scheme() == "https" ? 443 : 80);
  }
  client.ClientName = "WVM2003";
  // Set first as the fallback. A valid e-mail address replaces it below together with the user
  // name, so the two parts of the greeting come from the same address.
  client.HostName = LocalComputerName();
  // The server asks for its user's address: user part, then host part.
  std::string user, host;
  if (SplitEmailAddress(CDDBEmailAddress(), user, host)) {
    client.UserName = user;
    client.HostName = host;
  }
}

namespace {

// One flag for all lookups, atomic because the window's thread sets it while the thread of an
// exchange reads it through Progress.
std::atomic<bool>& LookupCancelled() {
  static std::atomic<bool> cancelled{false};
  return cancelled;
}

// The lookup; a cancellation passes out as ECDDBCancelled.
void RunLookup(TCDItemList& list, int drive, const TCDDBWaiting& waiting) {
  TCDDBConnect client;
  ApplyLookupSettings(client);
  // Returning false asks the transport to stop. The MusicBrainz client and the cover fetch are
  // given the same function, so one flag ends whichever exchange is running.
  client.Http().Progress = [] { return !LookupCancelled(); };
  auto exchange = [&](const std::function<void()>& step) {
    // The window repaints meanwhile, and Escape or Cancel can end the exchange,
    // which then stops within a few hundredths of a second.
    RunOffTheWindowThread(step);
    // A cancellation can arrive when the step has already finished normally; its results are then
    // dropped here, before they reach an item.
    if (LookupCancelled()) throw ECDDBCancelled("The CDDB lookup was cancelled.");
  };
  std::vector<std::string> titles;
  // Shown for the exchanges only: taken down on every way out, and before a message.
  struct TWaiting {
    const TCDDBWaiting& W;
    bool Shown = false;
    explicit TWaiting(const TCDDBWaiting& w) : W(w) { Show(true); }
    ~TWaiting() { Show(false); }
    void Show(bool on) {
      // The callback runs only when the state changes, so the destructor does not report the end a
      // second time after a Show(false). An empty callback is skipped.
      if (W && Shown != on) W(on);
      Shown = on;
    }
  } shown(waiting);

  TCDDiscCodes codes;  // the disc in the drive now
  CDReadDiscCodes(uint32_t(drive), codes);
  const TCDLookup service = CDLookupService();
  if (service != TCDLookup::CDDB) {
    TMusicBrainzClient musicBrainz;
    ApplyLookupSettings(musicBrainz);
    musicBrainz.Http().Progress = client.Http().Progress;
    std::vector<TMusicBrainzRelease> releases;
    std::string cddbId;
    try {
      // The table of contents is read on the exchange's thread too, as a drive can be slow.
      // ECDError is not an ECDDBError, so an unreadable disc passes both handlers below and ends
      // the lookup; CDDB is not asked.
      exchange([&] {
        TCDToc toc;
        if (CDReadToc(uint32_t(drive), toc) != TCDTocResult::Ok)
          throw ECDError(TCDAudioDevice::ErrorText(TCDAudioDevice::errNotReady));
        releases = musicBrainz.LookupDisc(toc);
        cddbId = CDDBDiscIdOf(drive);
      });
    } catch (const ECDDBCancelled&) {
      // Must stand before the next handler: ECDDBCancelled derives from ECDDBError and would
      // otherwise be reported as a failure, after which CDDB would be asked.
      throw;
    } catch (const ECDDBError& e) {
      if (service == TCDLookup::MusicBrainz) throw;
      shown.Show(false);
      Platform().ShowMessage(std::string("The MusicBrainz lookup failed: ") + e.what() +
                             "\n\nThe CDDB server is asked instead.");
      shown.Show(true);
    }
    if (!releases.empty()) {
      size_t pick = 0;
      if (releases.size() > 1) {
        std::vector<std::string> shownReleases;
        for (const TMusicBrainzRelease& r : releases) shownReleases.push_back(MusicBrainzReleaseTitle(r));
        shown.Show(false);
        const int chosen = Platform().ChooseOne("Several releases in MusicBrainz hold this disc. Pick one:", shownReleases);
        // Without a choice the items stay as they are, and CDDB is not asked either.
        if (chosen < 0 || size_t(chosen) >= releases.size()) return;
        pick = size_t(chosen);
      }
      // The release's front, for every track and the rip's cover.jpg; what came of it for the rip's log.
      const TMusicBrainzRelease& release = releases[pick];
      TDiscCover cover;
      cover.DiscId = musicBrainz.DiscId();
      if (!release.HasFront) {
        cover.Line = "Cover: none (the release has no front cover in the Cover Art Archive)";
      } else {
        const int size = CoverSizeSetting();
        std::string error;
        TCoverFetch got = TCoverFetch::Failed;
        // Runs before the loop that renames, so a cancellation during the cover's download leaves
        // the items untouched. A cover that is missing or fails only changes the log line; the
        // naming goes on.
        exchange([&] {
          got = FetchFrontCover(release.Id, size, musicBrainz.Http().UserAgent, cover.Picture, error,
                                client.Http().Progress);
        });
        if (got == TCoverFetch::Found)
          cover.Line = "Cover: the release's front from the Cover Art Archive, " + std::to_string(size) + " pixels (" +
                       std::to_string(cover.Picture.Data.size()) + " bytes), in every track";
        else if (got == TCoverFetch::NotFound)
          cover.Line = "Cover: none (the Cover Art Archive has no front of release " + release.Id + ")";
        else
          cover.Line = "Cover: none (the Cover Art Archive could not be reached: " + error + ")";
      }
      NoteDiscCover(cover);
      for (int i = 0; i < list.ItemCount(); ++i) {
        TListItem item = list.Item(i);
        int track = -1;
        // TextToInt must come before the test of `track`, which it fills.
        if (item.CDDrive != drive || !TextToInt(item.FileName, track) || track < 0) continue;
        NameFromRelease(item, releases[pick], track, musicBrainz.DiscId());
        if (!cover.Picture.Empty()) item.Picture = cover.Picture;
        // Follows NameFromRelease, which has just removed BARCODE for a release without one; the
        // code read from the disc takes its place.
        if (releases[pick].Barcode.empty()) SetDiscCodeTags(item, codes, track);  // the disc's own, then
        SetExtraTag(item, "CDDB_DISCID", cddbId);  // the disc in the drive now
        list.SetItem(i, item);
      }
      return;
    }
    if (service == TCDLookup::MusicBrainz) {
      shown.Show(false);
      Platform().ShowMessage("No matching info was found. ");
      return;
    }
  }

  int code = 0;
  std::string answer;
  const char letter = char('A' + BASS_CD_GetDriveLetter(uint32_t(drive)));
  // On code 200 QueryDisc has already read the entry as well, so the client then holds the titles,
  // and its last code is that of the read.
  exchange([&] { client.QueryDisc(letter, code, answer); });
  // Several exact matches, or matches that come close: the user picks the
  // entry (without a user, the first).
  std::vector<std::string> matches = code == 210 || code == 211 ? CDDBMatches(answer) : std::vector<std::string>();
  if (!matches.empty()) {
    std::vector<std::string> shownMatches;
    for (const std::string& m : matches) shownMatches.push_back(CDDBMatchTitle(m));
    shown.Show(false);
    int pick = Platform().ChooseOne(code == 210 ? "Several CDs in the CDDB match this disc. Pick one:"
                                                : "No CD in the CDDB matches this disc exactly. These come close; pick one:",
                                    shownMatches);
    if (pick < 0 || size_t(pick) >= matches.size()) return;
    shown.Show(true);
    exchange([&] { client.ReadEntry(matches[size_t(pick)]); });
    // The picked entry now takes the same path as a single exact match; whether its read succeeded
    // is judged by LastCode below.
    code = 200;
  }
  if (code == 202 || code == 210 || code == 211) {  // no match, or a list without a match in it
    shown.Show(false);
    Platform().ShowMessage("No matching info was found. ");
    return;
  }
  if (code != 200) {
    shown.Show(false);
    Platform().ShowMessage("The CDDB server did not look the disc up. It answered: " + CDDBStatusLine(answer) +
                           (code == 409 ? "\n\nThe server wants your e-mail address: set it with \"E-mail...\" "
                                          "in the \"Other\" group of the settings."
                                        : ""));
    return;
  }
  // The same number means two things: 210 from the query is a list of matches, handled above,
  // while 210 from the read says that the entry follows.
  if (client.LastCode() != 210) {
    shown.Show(false);
    Platform().ShowMessage("The CDDB entry of this disc could not be read. The server answered: " +
                           CDDBStatusLine(client.ReadAnswer()));
    return;
  }
  std::string album = TrimText(client.GetAlbum());
  std::string category = client.GetCategory();
  std::string artist = client.GetArtist();
  client.GetTrackTitles(titles);
  // DGENRE names the genre, as one of ours or as its own text; without it the category may.
  const std::string genreText = CutText(client.GetGenre(), kInfoTextMax);
  const int genreIndex = GenreIndex(genreText);
  // A DGENRE text that the table lacks gives -1 and is kept as text further down. The category is
  // consulted only when DGENRE is empty.
  const int genre = genreIndex >= 0 || !genreText.empty() ? genreIndex : GenreIndex(category);
  std::string year = client.GetYear();
  // A compilation names each track "Artist / Title" under the disc artist
  // "Various": each track then has its own artist.
  const bool various = SameIgnoringAsciiCase(artist, "Various") || SameIgnoringAsciiCase(artist, "Various Artists");
  // Starts false for an empty list, as the loop below would otherwise leave it true without having
  // seen a title.
  bool allSplit = !titles.empty();
  for (const std::string& t : titles) allSplit = allSplit && t.find(" / ") != std::string::npos;

  for (int i = 0; i < list.ItemCount(); ++i) {
    TListItem item = list.Item(i);
    if (item.CDDrive != drive) continue;
    int track = -1;
    const bool hidden = TextToInt(item.FileName, track) && track == int(kCDHiddenTrack);
    // The hidden sound is exempt, since its index does not count into the entry's titles.
    if (!hidden && (track < 0 || size_t(track) >= titles.size()))
      throw std::out_of_range("List index out of bounds (" + item.FileName +
                              "): the CDDB entry has fewer titles than the disc has tracks.");
    // A title without a letter would name a hidden or empty file: the listing's name stays.
    // The entry names no hidden track: it keeps "Track 00".
    std::string title = hidden ? std::string() : titles[size_t(track)];
    std::string trackArtist = artist;
    const size_t split = title.find(" / ");
    // On other discs one title with " / " stays whole unless all titles have it. The first
    // separator splits: "A / B / C" becomes artist "A" and title "B / C", the 3 being the
    // separator's length.
    if ((various || allSplit) && split != std::string::npos) {
      trackArtist = TrimText(title.substr(0, split));
      title = TrimText(title.substr(split + 3));
    }
    item.Title = IsUsableTitle(title) ? title : CDTrackItem(drive, track, 0).Title;
    SetExtraTag(item, "ALBUMARTIST", artist);
    SetExtraTag(item, "CDDB_DISCID", client.DiscIdText());  // the disc in the drive now
    // Must come before SetDiscCodeTags: BARCODE is among these names, and clearing it afterwards
    // would remove the disc's own code.
    for (const char* name : kReleaseTags) SetExtraTags(item, name, {});  // of an earlier disc's release
    SetDiscCodeTags(item, codes, hidden ? -1 : track);
    item.Album = album;
    item.Artist = trackArtist;
    item.Comment.clear();
    item.SetGenre(genre);
    // After SetGenre, so that the entry's own text is what remains in Genre when the table has no
    // index for it.
    if (genre < 0 && !genreText.empty()) item.Genre = genreText;
    item.Year = year;
    item.BitRate = 0;
    item.SampleRate = 44100;
    list.SetItem(i, item);
  }
}

}  // namespace

// Sets the flag and returns at once. The lookup ends when the transport next calls Progress, or
// after the step that is running.
void CancelCDDBLookup() { LookupCancelled() = true; }

void LookupCDDB(TCDItemList& list, int drive, const TCDDBWaiting& waiting) {
  // Clears what an earlier cancellation left; otherwise each later lookup would end at its first
  // exchange.
  LookupCancelled() = false;
  try {
    RunLookup(list, drive, waiting);
  } catch (const ECDDBCancelled&) {
    // The user ended it, or the program is ending: the items stay as listed.
  }
}
