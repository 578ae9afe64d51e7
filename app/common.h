// SPDX-License-Identifier: GPL-3.0-or-later
// Shared unit of the program: the settings record and its file, the folders,
// the per-item audio information record, its probe and the small helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tags/AudioFile.h"
#include "tags/TagFields.h"
#include "tags/TagText.h"

// The text helpers (CutText, TrimText, TextToInt, ...) live with the readers,
// below this unit, so that the readers depend on nothing above them.

// ---- Settings -------------------------------------------------------------

#pragma pack(push, 1)
// Stored byte for byte in wvm.cfg (536 bytes, little-endian).
struct TSettings {
  int32_t QualityMode;         // 0 match source quality, 1 set quality
  int32_t QualityLevel;        // 1..15, index into QualityBitRates
  int32_t OutputMode;          // 0 store in OutputFolder, 1 store with source files
  uint8_t OutputFolder[256];   // length byte + 255 characters
  int32_t TargetFormat;        // 0 WAV, 1 MP3, 2 WMA, 3 OGG; beyond them 4 FLAC, 5 Opus
  int32_t CDDriveIndex;
  uint8_t OpenFolder[256];     // length byte + 255 characters
  uint8_t MakePlaylist;
  uint8_t CDDBAccess;
  uint8_t MouseSound;
  uint8_t Padding;
};
#pragma pack(pop)
static_assert(sizeof(TSettings) == 536, "wvm.cfg record is 536 bytes");

// The one settings record of the program.
TSettings& Settings();

std::string GetShortText(const uint8_t* field);                   // length-prefixed field, cut at a NUL
void SetShortText(uint8_t* field, const std::string& text);       // cut to 255 bytes
inline bool Flag(uint8_t b) { return b != 0; }

extern const int QualityBitRates[15];
// Bit rate in kbit/s of a quality level; levels outside 1..15 are brought into range.
int QualityBitRate(int level);
// The rule shared by the MP3, Ogg and WMA outputs: the source's own rate when asked
// to match it and it is known, else the slider's.
int WantedBitRate(int itemBitRate);
int WantedBitRate(int itemBitRate, const TSettings& settings);

// Folders always end in "/".
std::string ProgramFolder();   // folder of the executable
// A file that ships with the program: beside it in a build tree, else where an
// install puts it, `installedFolder` relative to the program's folder (bin/).
// When neither exists, the path beside the program.
std::string ShippedFile(const std::string& name, const char* installedFolder);
constexpr const char* kInstalledLibFolder = "../lib/wavemill/";    // private libraries
constexpr const char* kInstalledDataFolder = "../share/wavemill/"; // the help page
// The account's home folder: $HOME, else the password database's entry; empty
// when neither names one.
std::string HomeFolder();
// Per-user folder of wvm.cfg and fns, created when missing. Throws
// std::runtime_error when the account has no home folder: state files never go
// to a folder that other users can write.
std::string ConfigFolder();
std::string DocumentsFolder(); // the user's music folder
std::string OutputDefaultFolder(); // DocumentsFolder() + "WVM2003", the program's own music folder
std::string SettingsFileName();
std::string JobListFileName();
std::string PlaylistFileName();

// Takes the record from the bytes of wvm.cfg; false when they are fewer than 536.
// An OutputMode other than 0 or 1 counts as 1, "Store with source files".
bool ParseSettingsRecord(const uint8_t* data, size_t size, TSettings& settings);
// Throws std::runtime_error, with the defaults in memory, when wvm.cfg is there
// but cannot be read (it is left as it is) or the defaults cannot be written.
void LoadSettings();
// An OutputFolder of blanks counts as empty.
void EnsureOutputFolder();
// Writes the record whole through WriteStateFile: a failed write keeps the old
// file. Throws std::runtime_error, naming the file and the reason, when it fails.
void WriteSettingsFile();

// ---- Audio information ----------------------------------------------------

// TAudioKind, the kind of a file by its extension, is tags/AudioFile.h's: the
// readers are chosen by it.

// One extension the program reads, with what the desktop's MIME database
// (shared-mime-info) calls its files, ";"-separated: the file manager offers
// the program's menu for these types. An Ogg extension lists each codec the
// program reads inside, by which the database names such files too.
struct TSourceExtension {
  const char* Extension;  // lower case, with the dot
  const char* MimeTypes;
};

// The source kinds: one row each, read by the probe, the list, its add-files
// dialog, the job list, the file-manager menus and wavemill-info. Rows in the
// dialog's order.
struct TSourceKindInfo {
  TAudioKind Kind;
  const char* Name;                   // as wavemill-info names it
  TSourceExtension Extensions[4];     // unused ones {nullptr, nullptr}
  const char* Picture;                // the list's picture of its items
  const char* DialogName;             // the add-files dialog's filter of the kind:
  const char* DialogShown;            //   "DialogName (DialogShown)|DialogPatterns"
  const char* DialogPatterns;
};
extern const TSourceKindInfo kSourceKinds[8];
// Playlists are read for their entries: no kind of audio of their own.
extern const TSourceExtension kPlaylistExtension;
// The row of a kind; nullptr for akOther.
const TSourceKindInfo* SourceKindOf(TAudioKind kind);

// The item's metadata is the tag record the readers fill (TTagFields: Title,
// Artist, Album, Year, Comment, Genre, TrackNumber, Extras, the pictures), the
// list holds (TListItem) and the outputs write; TAInfo adds the source's facts.
struct TAInfo : TTagFields {
  std::string FileName;  // path, or the zero-based track index of a CD track
  float Duration = 0;    // minutes
  int32_t CDDrive = -1;
  int32_t BitRate = 0;   // kbit/s
  int32_t SampleRate = 0;
  // The genre's place in GenreTable; Genre (the record's) is the text the file
  // names, which may be one GenreTable lacks. The texts are at most 250
  // characters each; Year is the whole date the source gives, or its year.
  int32_t GenreIndex = 12;
  int32_t Channels = 0;  // of the source as it is stored; 0 unknown
};
constexpr size_t kInfoTextMax = 250;  // characters, however many bytes they take
// Stores the texts (the five and the genre) as UTF-8 (NameText), cut to their width.
void CutInfoTexts(TAInfo& info);
// `bytes` as UTF-8: valid UTF-8 sequences stay, every other byte is read as
// Windows-1252 (names and texts written on other systems).
std::string NameText(const std::string& bytes);

// Opens the file once, without blocking and only when it is a regular file, and
// hands it to the reader of its kind. False when it is not one of the four kinds
// or could not be opened; `info` then keeps its reset values and the name's title.
// A file without a picture of its own takes the cover beside it (CoverBeside).
// Pictures are noted only (TTagPicture::File): PictureWithBytes reads them.
bool ProbeAudioFile(const std::string& path, TAInfo& info);
// The same, handing out the whole reading too (wavemill-info prints it).
bool ProbeAudioFile(const std::string& path, TAInfo& info, TAudioFile& read);
// A picture with its bytes: as it is when it holds them, else read from where
// the probe left it (the source's reader gives its front cover anew, a picture
// file is read whole, at most kTagPictureMax bytes). Empty when it is no longer
// there.
TTagPicture PictureWithBytes(const TTagPicture& picture);
// Every picture of the item with its bytes, the front cover first: those the
// probe noted in the source read from it again at once.
TTagPictures PicturesWithBytes(const TAInfo& info);
TAudioKind AudioKindOf(const std::string& fileName);
std::string GenreName(int index);
int GenreIndex(const std::string& name);
std::string MinutesToText(float minutes);
// Cut at a NUL; the nine characters a file name may not hold and control
// characters become "_".
std::string SanitizeFileName(const std::string& text);

// Path helpers ("/" separated).
std::string FileNamePart(const std::string& path);
std::string ExtractFolder(const std::string& path);  // with trailing "/"
bool EntryExists(const std::string& path);
bool ForceFolders(const std::string& path);
// What a name leads to, symlinks followed.
enum class TEntryKind { Missing, File, Folder, Other };
TEntryKind EntryKind(const std::string& path);
// `path` made absolute against the current folder (leading "./" steps dropped).
std::string AbsolutePath(const std::string& path);

// ---- Lists read from files ----------------------------------------------------

// Job lists and playlists are read whole; larger ones are refused.
constexpr int64_t kMaxListFileSize = 16 << 20;
// NotRemovable: a job list that was read but could not be moved out of the way,
// so that the next start would take it again.
enum class TListRead { Read, Unreadable, TooLarge, NotRemovable };
// Reads a job list or playlist: a regular file only, opened without blocking,
// at most kMaxListFileSize bytes; otherwise the reason is in `error`.
TListRead ReadListFile(const std::string& path, std::string& text, std::string& error);

// How many processors this process may use at once: those of its CPU
// affinity, fewer when its cgroup's CPU quota allows less; at least 1.
int UsableProcessors();

// Splits text into lines (CR, LF or CR LF; no empty last line).
std::vector<std::string> SplitLines(const std::string& text);
// The entries of M3U playlist text: every line cut at a NUL, then empty lines
// and "#" lines dropped; a relative entry is taken in `folder`, the playlist's own.
std::vector<std::string> PlaylistEntries(const std::string& text, const std::string& folder);
bool IsPlaylistName(const std::string& path);  // ends in the playlist extension, any case
// The entries of playlist text (as PlaylistEntries) that name an existing
// entry, in order; the others are added to `missing`. Every way of adding a
// playlist leaves those out and names them once (MissingEntriesNote).
std::vector<std::string> ExistingPlaylistEntries(const std::string& text, const std::string& folder,
                                                 std::vector<std::string>& missing);
// The message that names playlist entries not found; empty when there are none.
std::string MissingEntriesNote(const std::vector<std::string>& missing);

// A job list: a line "DestFormat=" and the target format, then one path a line.
struct TJobList {
  bool HasLines = false;    // the file held at least one line
  bool HasHeader = false;   // one of them was the DestFormat line
  std::string TargetName;   // value of the first DestFormat line, trimmed, as written
  std::vector<std::string> Paths;
  // Entries of listed playlists that were not found, left out of Paths
  // (filled by TTakenJobList::Take).
  std::vector<std::string> MissingEntries;
};
// Parses job-list text as tools write it: a UTF-8 or UTF-16 byte-order mark,
// blanks around the name and the "=", the name in any case. The first DestFormat
// line is the header wherever it stands (without one, the first line is dropped,
// whatever it holds); every other line that is not blank is a path, used byte for
// byte up to a NUL; a file:// URI is percent-decoded and "~/" is the home folder.
TJobList ParseJobList(const std::string& text);
// Job-list text as UTF-8: a byte-order mark dropped, UTF-16 converted.
std::string JobListText(const std::string& bytes);

// ---- Target formats ----------------------------------------------------------

// The target formats: one row each, read by the batch, the main window's format
// buttons, the job list, the file-manager menus, wavemill-shell and
// wavemill-info. Defined with the output paths, in convert/Targets.cpp.
class TConverter;

struct TTargetFormat {
  int Code;               // TargetFormat in wvm.cfg and the batch's format number
  const char* Word;       // the job list's DestFormat word
  const char* Name;       // the format button's caption
  const char* Extension;  // of the outputs
  const char* Picture;    // what the conversion window shows while an item of it runs
  const char* MenuName;   // the file-manager action
  void (TConverter::*Convert)(TAInfo info);  // the output path
};

// In the order of their codes: 0 WAV, 1 MP3, 2 WMA, 3 OGG, 4 FLAC, 5 Opus.
constexpr int kTargetCount = 6;
extern const TTargetFormat kTargetFormats[kTargetCount];

// The row of a code; nullptr when none.
const TTargetFormat* TargetOfCode(int code);

// Target format of a job list's DestFormat value, a target's word in any letter
// case; kNoTarget for "NA" or none, kUnknownTarget else.
constexpr int kNoTarget = -1, kUnknownTarget = -2;
int JobTargetFormat(const std::string& name);

// The job list fns of one launch. Launches may write and start at once: the
// list is moved aside under the lock that writers take too (fns.lock), so each
// list is taken by exactly one start and none is overwritten or removed unread.
// Set by wavemill-shell for the start it makes: the name (fns.launch.PID, in
// the job list's folder) of the list it placed for that start alone.
constexpr const char* kLaunchListVariable = "WAVEMILL_JOB_LIST";
class TTakenJobList {
public:
  // A list neither removed nor kept stays taken (fns.taken.PID): never lost.
  TTakenJobList() = default;
  TTakenJobList(const TTakenJobList&) = delete;
  TTakenJobList& operator=(const TTakenJobList&) = delete;
  // Takes fns and reads it; relative paths are made absolute and each playlist
  // line gives the playlist's entries. Error names the file and the reason.
  TListRead Take();
  TJobList List;
  std::string Error;
  // Done with it: the taken file is removed.
  void Remove();
  // Nothing was done with it: it is kept beside fns under a free name
  // ("fns.kept", "fns.kept1", ...). Gives the text that names it for a
  // message, empty when it could not be kept.
  std::string Keep();
  // Lists that earlier starts placed or took and left undone when they ended
  // (killed, crashed), kept aside by Take(); and the message that names them.
  std::vector<std::string> Orphans;
  std::string OrphansNote() const;

private:
  std::string TakenPath;
};
// Shown when fns is refused for its size.
constexpr const char* kJobListTooLarge = "File list is larger than 16 MB. Can not continue.";
