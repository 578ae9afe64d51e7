#include "convert/Convert.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "app/Platform.h"
#include "app/StateFile.h"
#include "audio/Bass.h"
#include "audio/BASSCD.h"
#include "audio/BASSWMA.h"

namespace {

constexpr uint32_t kConvertFlags = BASS_STREAM_DECODE | BASS_STREAM_PRESCAN;
constexpr uint32_t kCDConvertFlags = BASS_STREAM_DECODE | 0x10000;
constexpr size_t kBlockSize = 10240;

int ColumnInt(const std::string& text) {
  int v = 0;
  return TextToInt(text, v) ? v : 0;
}

void PutLE(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

}  // namespace

// ---- Items and job lists ----------------------------------------------------

TAInfo InfoFromListItem(const TListItem& item) {
  TAInfo info;
  info.Title = item.Caption;
  info.FileName = item.Columns[1];
  info.Album = item.Columns[2];
  info.Artist = item.Columns[3];
  info.Comment = item.Columns[4];
  info.GenreIndex = ColumnInt(item.Columns[5]);
  info.Year = item.Columns[6];
  info.BitRate = ColumnInt(item.Columns[7]);
  info.SampleRate = ColumnInt(item.Columns[8]);
  info.CDDrive = ColumnInt(item.Columns[9]);
  CutInfoTexts(info);
  return info;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string::npos) {
      lines.push_back(text.substr(i));
      break;
    }
    lines.push_back(text.substr(i, end - i));
    i = end + 1;
    if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
  return lines;
}

TJobList ParseJobList(const std::string& text) {
  TJobList list;
  std::vector<std::string> lines = SplitLines(text);
  for (std::string& line : lines) line = CutAtNul(line);
  list.HasLines = !lines.empty();
  for (const std::string& line : lines) {
    size_t eq = line.find('=');
    if (eq != std::string::npos && LowerAscii(line.substr(0, eq)) == "destformat") {
      list.TargetName = TrimText(line.substr(eq + 1));
      break;
    }
  }
  for (size_t i = 1; i < lines.size(); ++i)
    if (!TrimText(lines[i]).empty()) list.Paths.push_back(lines[i]);
  return list;
}

TListRead ReadJobList(TJobList& list) {
  std::string text, error;
  TListRead read = ReadListFile(JobListFileName(), text, error);
  list = ParseJobList(text);
  for (std::string& path : list.Paths) path = AbsolutePath(path);
  return read;
}

std::vector<std::string> PlaylistEntries(const std::string& text, const std::string& folder) {
  std::vector<std::string> entries;
  for (std::string line : SplitLines(text)) {
    line = CutAtNul(line);
    if (line.empty() || line[0] == '#') continue;
    entries.push_back(line[0] == '/' ? line : folder + line);
  }
  return entries;
}

// ---- Naming -------------------------------------------------------------------

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return path + ext;
  return path.substr(0, dot) + ext;
}

namespace {

bool NameTaken(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// `path` with "1" inserted before the extension of its file-name part.
std::string NextOutputName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
  return path.substr(0, dot) + '1' + path.substr(dot);
}

std::runtime_error NoFreeName(const std::string& path) {
  return std::runtime_error("Cannot create " + path + ": no free name after " + std::to_string(kMaxNameTries) +
                            " tries");
}

}  // namespace

std::string UniqueOutputName(const std::string& path) {
  std::string name = path;
  for (int tries = 0; NameTaken(name); ++tries) {
    if (tries == kMaxNameTries) throw NoFreeName(path);
    name = NextOutputName(name);
  }
  return name;
}

int CreateOutputFile(std::string& path) {
  // The system would take the name only up to a NUL: another file than the one named.
  if (path.find('\0') != std::string::npos) throw std::runtime_error("Cannot create " + path + ": NUL in the name");
  std::string name = path;
  for (int tries = 0; tries < kMaxNameTries;) {
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      path = name;
      return fd;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) throw std::runtime_error("Cannot create " + name + ": " + std::strerror(errno));
    name = NextOutputName(name);
    ++tries;
  }
  throw NoFreeName(path);
}

TConverter::TConverter(TConvertView* view) : View(view) {}

void TConverter::ShowFormatImage(const std::string& name) {
  if (View) View->ShowFormatImage(name);
}

std::string TConverter::CheckTargetFolder(const std::string& folder) {
  // Blanks name no folder; a relative name is taken in the current folder, so
  // outputs and playlist lines are always absolute.
  const std::string name = TrimText(folder).empty() ? std::string() : AbsolutePath(folder);
  if (!name.empty() && (EntryKind(name) == TEntryKind::Folder || (EntryKind(name) == TEntryKind::Missing &&
                                                                  ForceFolders(name) &&
                                                                  EntryKind(name) == TEntryKind::Folder)))
    return name.back() == '/' ? name : name + '/';
  Platform().ShowMessage("Target folder is not valid. Please specify another.");
  return std::string();
}

void TConverter::MakeOutputPath(const TAInfo& info, const std::string& ext) {
  if (info.CDDrive != -1)
    OutputPath = TargetFolder + SanitizeFileName(info.Title) + ext;
  else if (Settings().OutputMode != 0)
    OutputPath = ChangeFileExt(info.FileName, ext);
  else
    OutputPath = TargetFolder + ChangeFileExt(FileNamePart(info.FileName), ext);
  OutputPath = UniqueOutputName(AbsolutePath(OutputPath));
  OutputCreated = false;
  if (View) View->ShowOutputName(FileNamePart(OutputPath), OutputPath);
}

int TConverter::CreateOutput() {
  const std::string shown = OutputPath;
  int fd = CreateOutputFile(OutputPath);
  OutputCreated = true;
  if (View && OutputPath != shown) View->ShowOutputName(FileNamePart(OutputPath), OutputPath);
  return fd;
}

// ---- Progress -------------------------------------------------------------------

void TConverter::SetProgress(int percent) {
  int fp = std::clamp(percent, 0, 100);
  int tp = ItemCount > 0 ? std::clamp((percent + CurrentItem * 100) / ItemCount, 0, 100) : 0;
  if (View) View->ShowProgress(fp, tp);
  char title[32];
  std::snprintf(title, sizeof title, "%.2d%% - %.2d%%.", fp, tp);
  Platform().SetApplicationTitle(title);
}

void TConverter::Abort() {
  AbortRequested = true;
  if (ActiveEncoder) ActiveEncoder->CancelEncoding();
}

// ---- Opening a source ---------------------------------------------------------

HSTREAM OpenItemSource(const TAInfo& info) {
  if (info.CDDrive != -1) {
    int track = ItemTrackIndex(info);
    if (track < 0) return 0;
    return BASS_CD_StreamCreate(uint32_t(info.CDDrive), uint32_t(track), kCDConvertFlags);
  }
  if (AudioKindOf(info.FileName) == akWMA)
    return BASS_WMA_StreamCreateFile(false, info.FileName.c_str(), 0, 0, kConvertFlags);
  return BASS_StreamCreateFile(false, info.FileName.c_str(), 0, 0, kConvertFlags);
}

TSourceFormat ReadSourceFormat(HSTREAM stream, const TAInfo& info) {
  TSourceFormat f;
  f.Length = BASS_StreamGetLength(stream);
  uint32_t flags = BASS_ChannelGetFlags(stream);
  f.Channels = (flags & BASS_SAMPLE_MONO) ? 1 : 2;
  f.EightBit = (flags & BASS_SAMPLE_8BITS) != 0;
  uint32_t rate = 0;
  BASS_ChannelGetAttributes(stream, &rate, nullptr, nullptr);
  f.SampleRate = rate;
  if (info.CDDrive != -1) {
    f.SampleRate = 44100;
    f.Channels = 2;
    f.EightBit = false;
  }
  return f;
}

int ItemTrackIndex(const TAInfo& info) {
  std::string digits;
  for (char c : info.FileName)
    if (uint8_t(c) > 32) digits += c;
  int track = -1;
  return TextToInt(digits, track) && track >= 0 ? track : -1;
}

int32_t ReadPcm16(HSTREAM stream, bool eightBit, uint8_t* buffer, uint32_t bytes) {
  if (!eightBit) return BASS_ChannelGetData(stream, buffer, bytes);
  // The 8-bit samples land in the upper half and widen forward in place: sample i
  // is read before bytes 2i and 2i+1 are written, and those never pass it.
  const uint32_t half = bytes / 2;
  uint8_t* src = buffer + half;
  int32_t got = BASS_ChannelGetData(stream, src, half);
  if (got <= 0) return got;
  for (int32_t i = 0; i < got; ++i) {
    int16_t v = int16_t((int(src[i]) - 128) * 256);
    buffer[2 * i] = uint8_t(v & 0xFF);
    buffer[2 * i + 1] = uint8_t(uint16_t(v) >> 8);
  }
  return got * 2;
}

FILE* OpenOutputStream(int fd, const std::string& path) {
  FILE* out = ::fdopen(fd, "wb");
  if (!out) {
    const int error = errno;
    ::close(fd);
    throw std::runtime_error("Cannot create " + path + ": " + std::strerror(error));
  }
  return out;
}

int PercentOf(uint64_t done, uint64_t length) {
  return length ? int(std::min<uint64_t>(done * 100 / length, 100)) : 0;
}

// ---- WAV output -------------------------------------------------------------------

// 44-byte RIFF header; sizes are 36 and 0 until the data is written.
void BuildWavHeader(uint8_t* h, int channels, uint32_t rate, int bits) {
  std::memset(h, 0, 44);
  std::memcpy(h, "RIFF", 4);
  PutLE(h + 4, 36, 4);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  PutLE(h + 16, 16, 4);
  PutLE(h + 20, 1, 2);
  PutLE(h + 22, uint32_t(channels), 2);
  PutLE(h + 24, rate, 4);
  uint32_t align = uint32_t(bits / 8 * channels);
  PutLE(h + 28, align * rate, 4);
  PutLE(h + 32, align, 2);
  PutLE(h + 34, uint32_t(bits), 2);
  std::memcpy(h + 36, "data", 4);
}

void TConverter::ConvertToWav(TAInfo info) {
  ShowFormatImage("WAV");
  MakeOutputPath(info, ".wav");
  BASS_Init(-2, 44100, 0, nullptr);
  TSourceGuard source(OpenItemSource(info));
  if (!source.Handle) {
    NoteUnreadable(info);
    return;
  }
  TSourceFormat format = ReadSourceFormat(source.Handle, info);
  int bits = format.EightBit ? 8 : 16;

  FILE* out = OpenOutputStream(CreateOutput(), OutputPath);
  std::vector<uint8_t> buffer(kBlockSize);
  uint8_t header[44];
  BuildWavHeader(header, format.Channels, format.SampleRate, bits);
  bool written = std::fwrite(header, 1, 44, out) == 44;
  uint64_t total = 0;
  while (written) {
    int32_t got = BASS_ChannelGetData(source.Handle, buffer.data(), kBlockSize);
    if (got <= 0) break;
    written = std::fwrite(buffer.data(), 1, size_t(got), out) == size_t(got);
    total += uint64_t(got);
    SetProgress(PercentOf(total, format.Length));
    Platform().ProcessMessages();
    if (AbortRequested) break;
  }
  // The sizes match what was written, whichever way the loop ended.
  long size = std::ftell(out);
  if (size >= 44) {
    PutLE(header + 4, uint32_t(size - 8), 4);
    PutLE(header + 40, uint32_t(size - 44), 4);
    std::fseek(out, 4, SEEK_SET);
    std::fwrite(header + 4, 1, 4, out);
    std::fseek(out, 40, SEEK_SET);
    std::fwrite(header + 40, 1, 4, out);
  }
  bool closed = std::fclose(out) == 0;
  if (!written || !closed)
    throw std::runtime_error("Cannot write " + OutputPath + ": " + std::strerror(errno));
}

void TConverter::NoteUnreadable(const TAInfo& info) {
  UnreadableSources.push_back(info.CDDrive != -1 ? info.Title : info.FileName);
}

// ---- The batch ------------------------------------------------------------------

bool TConverter::ConvertItem(int format, const TAInfo& info) {
  switch (format) {
    case 0:
      ConvertToWav(info);
      return true;
    case 1:
      ConvertToMp3(info);
      return true;
    case 2:
      ConvertToWma(info);
      return true;
    case 3:
      ConvertToOgg(info);
      return true;
    default:
      return false;
  }
}

std::string TConverter::WritePlaylist(const std::vector<std::string>& playlist) {
  ForceFolders(OutputDefaultFolder());
  std::string text, error;
  for (const std::string& line : playlist) text += line + "\r\n";
  if (WriteStateFile(PlaylistFileName(), text, error))
    return "\nPlaylist has been generated here:\n" + PlaylistFileName();
  return "\nPlaylist could not be written (" + error + "); the earlier one is kept:\n" + PlaylistFileName();
}

std::string TConverter::UnreadableNote() const {
  if (UnreadableSources.empty()) return std::string();
  std::string note = "\nThese sources could not be read and were skipped:";
  for (const std::string& s : UnreadableSources) note += "\n" + s;
  return note;
}

TBatchResult TConverter::ConvertList(const std::vector<TListItem>& items, int targetFormat) {
  const bool makePlaylist = Flag(Settings().MakePlaylist);
  std::vector<std::string> playlist;
  if (makePlaylist) playlist.push_back("#EXTM3U");
  ItemCount = int(items.size());
  UnreadableSources.clear();
  bool rippedCD = false;
  try {
    for (size_t i = 0; i < items.size() && !AbortRequested; ++i) {
      CurrentItem = int(i);
      if (View) View->ShowItemLabel(ItemLabel());
      TAInfo info = InfoFromListItem(items[i]);
      if (info.CDDrive != -1 && !BASS_CD_IsReady(uint32_t(info.CDDrive))) {
        int track = 0;
        TextToInt(TrimText(info.FileName), track);
        Platform().ShowMessage("CD is not ready. Track No." + std::to_string(track + 1) +
                               " will be skipped.");
        continue;
      }
      if (info.CDDrive != -1) rippedCD = true;
      if (Settings().OutputMode == 0 || info.CDDrive != -1) {
        TargetFolder = CheckTargetFolder(GetShortText(Settings().OutputFolder));
        if (TargetFolder.empty()) break;
      }
      OutputPath.clear();
      OutputCreated = false;
      if (ConvertItem(targetFormat, info) && makePlaylist && OutputCreated)
        playlist.push_back(OutputPath);
    }
    std::string text = AbortRequested ? "Conversion Aborted." : "Conversion Completed.";
    if (rippedCD) text += "\nRipped CD tracks are stored here:\n" + TargetFolder;
    if (makePlaylist && playlist.size() > 1) text += WritePlaylist(playlist);
    return Finish(text);
  } catch (const std::exception& e) {
    Platform().ShowError(e.what());
    return TBatchResult::Failed;
  }
}

TBatchResult TConverter::Finish(const std::string& text) {
  Platform().ShowMessage(text + UnreadableNote());
  // A job list left by an add-mode start, or the one just done.
  std::remove(JobListFileName().c_str());
  return AbortRequested ? TBatchResult::Aborted : TBatchResult::Completed;
}

std::string TConverter::ItemLabel() const {
  return "File " + std::to_string(CurrentItem + 1) + " of " + std::to_string(ItemCount) + ".";
}

TBatchResult TConverter::ConvertJobFile() {
  TJobList list;
  switch (ReadJobList(list)) {
    case TListRead::Unreadable:
      Platform().ShowMessage("File list is lost. Can not continue.");
      return TBatchResult::Failed;
    case TListRead::TooLarge:
      Platform().ShowMessage(kJobListTooLarge);
      return TBatchResult::Failed;
    case TListRead::Read:
      break;
  }
  JobList = list.Paths;
  const std::string& targetName = list.TargetName;
  ItemCount = int(JobList.size());
  if (ItemCount == 0 || targetName == "NA" || targetName.empty()) {
    Platform().ShowMessage("File list is empty or invalid.");
    return TBatchResult::Failed;
  }
  int format = targetName == "WAV" ? 0 : targetName == "MP3" ? 1 : targetName == "WMA" ? 2
             : targetName == "OGG" ? 3 : -1;

  const bool makePlaylist = Flag(Settings().MakePlaylist);
  std::vector<std::string> playlist;
  if (makePlaylist) playlist.push_back("#EXTM3U");
  UnreadableSources.clear();
  try {
    for (size_t i = 0; i < JobList.size() && !AbortRequested; ++i) {
      if (Settings().OutputMode == 0) {
        TargetFolder = CheckTargetFolder(GetShortText(Settings().OutputFolder));
        if (TargetFolder.empty()) break;
      }
      CurrentItem = int(i);
      if (View) View->ShowItemLabel(ItemLabel());
      TAInfo info;
      OutputPath.clear();
      OutputCreated = false;
      // A folder, pipe or device is no source: never opened, named as skipped.
      const TEntryKind kind = EntryKind(JobList[i]);
      if (kind == TEntryKind::Folder || kind == TEntryKind::Other) {
        info.FileName = JobList[i];
        if (format >= 0) NoteUnreadable(info);
        continue;
      }
      ProbeAudioFile(JobList[i], info);
      if (ConvertItem(format, info) && makePlaylist && OutputCreated)
        playlist.push_back(OutputPath);
    }
    std::string text = AbortRequested ? "Conversion Aborted." : "Conversion Completed.";
    Platform().SetApplicationTitle(text);
    if (makePlaylist) text += WritePlaylist(playlist);
    return Finish(text);
  } catch (const std::exception& e) {
    Platform().ShowError(e.what());
    return TBatchResult::Failed;
  }
}
