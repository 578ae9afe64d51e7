#include "app/common.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "app/StateFile.h"
#include "tags/AIFFfile.h"
#include "tags/ByteSource.h"
#include "tags/FLACfile.h"
#include "tags/ID3v1.h"
#include "tags/MP4file.h"
#include "tags/MPEGaudio.h"
#include "tags/OggOpus.h"
#include "tags/OggVorbis.h"
#include "tags/WAVfile.h"
#include "tags/TagText.h"
#include "tags/WMAfile.h"

// ---- Settings -------------------------------------------------------------

TSettings& Settings() {
  static TSettings settings{};
  return settings;
}

std::string GetShortText(const uint8_t* field) {
  return CutAtNul(std::string(reinterpret_cast<const char*>(field + 1), field[0]));
}

void SetShortText(uint8_t* field, const std::string& text) {
  std::string cut = CutText(text, 255);
  field[0] = uint8_t(cut.size());
  std::memset(field + 1, 0, 255);
  std::memcpy(field + 1, cut.data(), cut.size());
}

const int QualityBitRates[15] = {8, 16, 24, 32, 40, 48, 64, 80, 96, 112, 128, 160, 192, 256, 320};

int QualityBitRate(int level) {
  // A stored level outside the slider's range would index past the table.
  if (level < 1) level = 1;
  if (level > 15) level = 15;
  return QualityBitRates[level - 1];
}

int WantedBitRate(int itemBitRate) {
  if (Settings().QualityMode == 0 && itemBitRate != 0) return itemBitRate;
  return QualityBitRate(Settings().QualityLevel);
}

namespace {
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}
}  // namespace

std::string ProgramFolder() {
  if (QCoreApplication::instance())
    return WithSlash(QCoreApplication::applicationDirPath().toStdString());
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  buf[n] = 0;
  return ExtractFolder(buf);
}

std::string ShippedFile(const std::string& name, const char* installedFolder) {
  const std::string beside = ProgramFolder() + name;
  if (access(beside.c_str(), F_OK) == 0) return beside;
  const std::string installed = ProgramFolder() + installedFolder + name;
  return access(installed.c_str(), F_OK) == 0 ? installed : beside;
}

std::string ConfigFolder() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::string(home) + "/.config";
  else
    base = "/tmp";
  std::string folder = WithSlash(base) + "wavemill/";
  ForceFolders(folder);
  return folder;
}

std::string DocumentsFolder() {
  // The user's music folder stands where "My Documents/My Music" stood, so the
  // program's own folder is this one followed by "WVM2003".
  QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  if (music.isEmpty()) music = QDir::homePath() + "/Music";
  return WithSlash(music.toStdString());
}

std::string OutputDefaultFolder() { return DocumentsFolder() + "WVM2003"; }
std::string SettingsFileName() { return ConfigFolder() + "wvm.cfg"; }
std::string JobListFileName() { return ConfigFolder() + "fns"; }
std::string PlaylistFileName() { return OutputDefaultFolder() + "/wvm2003.m3u"; }

namespace {
void SetDefaults(TSettings& s) {
  std::memset(&s, 0, sizeof s);
  s.QualityMode = 0;
  s.QualityLevel = 10;
  s.OutputMode = 1;
  s.TargetFormat = 0;
  s.CDDriveIndex = 0;
  s.MakePlaylist = 0;
  s.CDDBAccess = 1;
  s.MouseSound = 1;
}
}  // namespace

bool ParseSettingsRecord(const uint8_t* data, size_t size, TSettings& settings) {
  if (size < sizeof settings) return false;
  std::memcpy(&settings, data, sizeof settings);
  if (settings.OutputMode != 0) settings.OutputMode = 1;
  return true;
}

void LoadSettings() {
  TSettings& s = Settings();
  TFileSource file;
  uint8_t bytes[sizeof(TSettings)];
  if (file.Open(SettingsFileName()) && file.ReadExact(0, bytes, sizeof bytes) &&
      ParseSettingsRecord(bytes, sizeof bytes, s)) {
    if (TrimText(GetShortText(s.OutputFolder)).empty()) EnsureOutputFolder();
    return;
  }
  SetDefaults(s);
  WriteSettingsFile();
}

void EnsureOutputFolder() {
  TSettings& s = Settings();
  if (TrimText(GetShortText(s.OutputFolder)).empty()) SetShortText(s.OutputFolder, OutputDefaultFolder());
  ForceFolders(GetShortText(s.OutputFolder));
}

void WriteSettingsFile() {
  const TSettings& s = Settings();
  std::string error;
  if (!WriteStateFile(SettingsFileName(), std::string(reinterpret_cast<const char*>(&s), sizeof s), error))
    throw std::runtime_error("Cannot write the settings file " + SettingsFileName() + ": " + error);
}

// ---- Paths ----------------------------------------------------------------

std::string FileNamePart(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFolder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool ForceFolders(const std::string& path) {
  if (path.empty()) return false;
  return QDir().mkpath(QString::fromStdString(path));
}

TEntryKind EntryKind(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return TEntryKind::Missing;
  return S_ISREG(st.st_mode) ? TEntryKind::File : S_ISDIR(st.st_mode) ? TEntryKind::Folder : TEntryKind::Other;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string rest = path;
  while (rest.compare(0, 2, "./") == 0) rest.erase(0, 2);
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return path;
  return WithSlash(buf) + rest;
}

// ---- Lists read from files ----------------------------------------------------

TListRead ReadListFile(const std::string& path, std::string& text, std::string& error) {
  text.clear();
  TFileSource file;
  if (!file.Open(path)) {
    error = file.Error();
    return TListRead::Unreadable;
  }
  if (file.Size() > kMaxListFileSize) {
    error = "larger than 16 MB";
    return TListRead::TooLarge;
  }
  text.resize(size_t(file.Size()));
  // A file that shrank meanwhile gives what is left; one that grew, what it had.
  text.resize(file.ReadAt(0, text.data(), text.size()));
  return TListRead::Read;
}

// ---- Audio information ----------------------------------------------------

void CutInfoTexts(TAInfo& info) {
  for (std::string* t : {&info.Title, &info.Album, &info.Artist, &info.Comment, &info.Year, &info.Genre})
    *t = FirstCharacters(*t, kInfoTextMax);
}

TAudioKind AudioKindOf(const std::string& fileName) {
  std::string name = FileNamePart(fileName);
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return akOther;
  std::string ext = TrimText(name.substr(dot));
  for (char& c : ext) c = char(std::tolower(uint8_t(c)));
  if (ext == ".wav") return akWAV;
  if (ext == ".mp3") return akMP3;
  if (ext == ".wma") return akWMA;
  if (ext == ".ogg" || ext == ".oga") return akOGG;
  if (ext == ".flac") return akFLAC;
  if (ext == ".opus") return akOpus;
  if (ext == ".m4a" || ext == ".mp4") return akMP4;
  if (ext == ".aif" || ext == ".aiff" || ext == ".aifc") return akAIFF;
  return akOther;
}

std::string GenreName(int index) {
  if (index < 0 || index >= kGenreCount) return std::string();
  return GenreTable[index];
}

namespace {
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}
}  // namespace

int GenreIndex(const std::string& name) {
  if (name.empty()) return -1;
  std::string wanted = LowerAscii(name);
  for (int i = 0; i < kGenreCount; ++i)
    if (LowerAscii(GenreTable[i]) == wanted) return i;
  return -1;
}

std::string MinutesToText(float minutes) {
  int whole = int(minutes);
  int seconds = int((minutes - float(whole)) * 60);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2d:%.2d", whole, seconds);
  return buf;
}

std::string SanitizeFileName(const std::string& text) {
  std::string out = CutAtNul(text);
  for (char& c : out)
    if (std::strchr("\"*/:<>?\\|", c) || uint8_t(c) < 32 || c == 127) c = '_';
  return out;
}

namespace {
// The newer readers answer alike: a playing time, an average bit rate, a sample
// rate and six texts, taken only from a valid file.
template <class TReader>
bool TakeReader(const TReader& reader, TAInfo& info) {
  if (!reader.IsValid()) return false;
  info.Duration = float(reader.Duration() / 60);
  info.BitRate = reader.BitRate();
  info.SampleRate = int32_t(reader.SampleRate());
  const TTagFields& tags = reader.Tags();
  info.Title = tags.Title;
  info.Album = tags.Album;
  info.Artist = tags.Artist;
  info.Comment = tags.Comment;
  info.Year = tags.Year;
  info.GenreIndex = GenreIndex(tags.Genre);
  info.Genre = tags.Genre;
  info.TrackNumber = tags.TrackNumber;
  info.Extras = tags.Extras;
  info.Picture = tags.Picture;
  return true;
}

template <class TReader>
bool ProbeWith(TByteSource& file, TAInfo& info) {
  TReader reader;
  reader.Load(file);
  return TakeReader(reader, info);
}
}  // namespace

bool ProbeAudioFile(const std::string& path, TAInfo& info) {
  info.CDDrive = -1;
  info.FileName = path;
  std::string name = FileNamePart(path);
  const TAudioKind kind = AudioKindOf(path);
  if (kind > akOther) {
    // The newer kinds have extensions of 3 to 4 letters: the title loses all of it.
    name = name.substr(0, name.find_last_of('.'));
  } else {
    name = name.size() > 4 ? name.substr(0, name.size() - 4) : std::string();
  }

  // One non-blocking open of a regular file for every reader: a pipe, device or
  // folder bearing an audio name is never waited on or read without end.
  TFileSource file;
  const bool opened = kind != akOther && file.Open(path);
  switch (opened ? kind : akOther) {
    case akMP3: {
      TMPEGaudio mpeg;
      mpeg.Load(file);
      if (!mpeg.IsValid()) break;
      info.Duration = float(mpeg.Duration() / 60);
      info.BitRate = mpeg.BitRate();
      info.SampleRate = mpeg.SampleRate();
      // ID3v1 wins over ID3v2 when a file carries both.
      const TID3v1& v1 = mpeg.ID3v1Tag();
      const TID3v2& v2 = mpeg.ID3v2Tag();
      if (v1.HasTag()) {
        // Where the ID3v1 text is what an ID3v1 tag keeps of the ID3v2 one (its
        // first 30 characters in ISO-8859-1), it is the same text: the whole one is taken.
        TID3v1 kept;
        kept.SetTitle(v2.Title());
        kept.SetAlbum(v2.Album());
        kept.SetArtist(v2.Artist());
        kept.SetComment(v2.Comment());
        kept.SetYear(v2.Year());
        uint8_t bytes[TID3v1::kTagSize];
        kept.Build(bytes);
        kept.Parse(bytes);
        const auto pick = [&](const std::string& one, const std::string& keptTwo, const std::string& two) {
          return v2.HasTag() && !two.empty() && one == keptTwo ? two : one;
        };
        info.Title = pick(v1.Title(), kept.Title(), v2.Title());
        info.Album = pick(v1.Album(), kept.Album(), v2.Album());
        info.Artist = pick(v1.Artist(), kept.Artist(), v2.Artist());
        info.Comment = pick(v1.Comment(), kept.Comment(), v2.Comment());
        info.Year = pick(v1.Year(), kept.Year(), v2.Year());
        info.GenreIndex = GenreIndex(v1.GenreText());
        info.Genre = v1.GenreText();
        info.TrackNumber = v1.TrackNumber() ? v1.TrackNumber() : v2.HasTag() ? v2.TrackNumber() : 0;
      } else if (v2.HasTag()) {
        info.Title = v2.Title();
        info.Album = v2.Album();
        info.Artist = v2.Artist();
        info.Comment = v2.Comment();
        info.Year = v2.Year();
        info.GenreIndex = GenreIndex(v2.Genre());
        info.Genre = v2.Genre();
        info.TrackNumber = v2.TrackNumber();
      }
      break;
    }
    case akWMA: {
      TWMAfile wma;
      wma.Load(file);
      if (!wma.IsValid()) break;
      info.Duration = float(wma.Duration() / 60);
      info.BitRate = wma.BitRate();
      info.SampleRate = wma.SampleRate();
      info.Title = wma.Title();
      info.Album = wma.Album();
      info.Artist = wma.Artist();
      info.Comment = wma.Comment();
      info.Year = wma.Year();
      info.GenreIndex = GenreIndex(wma.Genre());
      info.Genre = wma.Genre();
      if (wma.TrackNumber() > 0 && wma.TrackNumber() <= 0xFFFF) info.TrackNumber = uint16_t(wma.TrackNumber());
      break;
    }
    case akOGG: {
      TOggVorbis ogg;
      ogg.Load(file);
      // An Ogg file may carry Opus or FLAC instead of Vorbis.
      if (!ogg.IsValid()) {
        ProbeWith<TOggOpus>(file, info) || ProbeWith<TFLACfile>(file, info);
        break;
      }
      info.Duration = float(ogg.Duration() / 60);
      info.BitRate = ogg.BitRate();  // the average, not the nominal rate
      info.SampleRate = int32_t(ogg.SampleRate());
      info.Title = ogg.Title();
      info.Album = ogg.Album();
      info.Artist = ogg.Artist();
      info.Comment = ogg.Comment();
      info.Year = ogg.Date();
      info.GenreIndex = GenreIndex(ogg.Genre());
      info.Genre = ogg.Genre();
      info.TrackNumber = ogg.TrackNumber();
      break;
    }
    case akWAV: {
      TWAVfile wav;
      wav.Load(file);
      if (wav.IsValid()) {
        info.Duration = float(wav.Duration() / 60);
        info.SampleRate = wav.SampleRate();
        info.Title = name;
      }
      break;
    }
    case akFLAC:
      ProbeWith<TFLACfile>(file, info);
      break;
    case akOpus:
      ProbeWith<TOggOpus>(file, info);
      break;
    case akMP4:
      ProbeWith<TMP4file>(file, info);
      break;
    case akAIFF:
      ProbeWith<TAIFFfile>(file, info);
      break;
    default:
      break;
  }

  info.FileName = TrimText(info.FileName);
  for (std::string* t : {&info.Title, &info.Album, &info.Artist, &info.Comment, &info.Year, &info.Genre})
    *t = TrimText(*t);
  if (info.Title.empty()) info.Title = name;
  CutInfoTexts(info);
  return opened;
}
