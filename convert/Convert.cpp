// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/Convert.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "app/ExtraSettings.h"
#include "app/FolderWalk.h"
#include "app/OutputRecord.h"
#include "app/Platform.h"
#include "app/StateFile.h"
#include "audio/Bass.h"
#include "audio/BASSCD.h"
#include "audio/BASSWMA.h"
#include "convert/OutputTags.h"
#include "convert/Pump.h"
#include "tags/ByteSource.h"

namespace {


void PutLE(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The taskbar title of a running batch: "%.2d%% - %.2d%%." of the two gauges.
std::string ProgressTitle(int filePercent, int totalPercent) {
  char title[32];
  std::snprintf(title, sizeof title, "%.2d%% - %.2d%%.", filePercent, totalPercent);
  return title;
}

}  // namespace

std::string ItemName(const TAInfo& info) { return info.CDDrive != -1 ? info.Title : info.FileName; }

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

// Where the extension of the file-name part of `path` starts (its end when none).
size_t ExtensionAt(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
  return dot;
}

std::runtime_error NameTooLong(const std::string& path) {
  return std::runtime_error("Cannot create " + path + ": " + SystemErrorText(ENAMETOOLONG));
}

// `path` with its file-name part cut to the longest name the system takes,
// keeping the extension and the last `keep` bytes of the stem (the "1"s that
// numbering added): whole UTF-8 characters leave the stem's end before them.
// Throws when even the extension leaves no room.
std::string FitFileName(const std::string& path, size_t keep) {
  const size_t start = path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1;
  if (path.size() - start <= kMaxNameBytes) return path;
  const size_t dot = ExtensionAt(path);
  const size_t ext = path.size() - dot, stem = dot - start;
  if (ext + keep + 1 > kMaxNameBytes || keep >= stem) throw NameTooLong(path);
  size_t cut = start + (kMaxNameBytes - ext - keep);  // the stem's bytes before `cut` stay
  while (cut > start && (uint8_t(path[cut]) & 0xC0) == 0x80) --cut;
  if (cut == start) throw NameTooLong(path);
  return path.substr(0, cut) + path.substr(dot - keep);
}

// `path` with "1" inserted before the extension of its file-name part, cut to
// fit as FitFileName does: every name made so is new, the run of "1"s grows.
std::string NextOutputName(const std::string& path) {
  const size_t dot = ExtensionAt(path);
  size_t ones = 0;
  while (ones < dot && path[dot - ones - 1] == '1') ++ones;
  return FitFileName(path.substr(0, dot) + '1' + path.substr(dot), ones + 1);
}

std::runtime_error NoFreeName(const std::string& path) {
  return std::runtime_error("Cannot create " + path + ": no free name after " + std::to_string(kMaxNameTries) +
                            " tries");
}

}  // namespace

std::string UniqueOutputName(const std::string& path) {
  std::string name = FitFileName(path, 0);
  for (int tries = 0; NameTaken(name); ++tries) {
    if (tries == kMaxNameTries) throw NoFreeName(path);
    name = NextOutputName(name);
  }
  return name;
}

int CreateOutputFile(std::string& path) {
  // The system would take the name only up to a NUL: another file than the one named.
  if (path.find('\0') != std::string::npos) throw std::runtime_error("Cannot create " + path + ": NUL in the name");
  std::string name = FitFileName(path, 0);
  for (int tries = 0; tries < kMaxNameTries;) {
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      path = name;
      return fd;
    }
    if (errno == EINTR) continue;
    // A name the system refuses belongs to this item; any other failure (the
    // folder gone, no space, no permission) meets every later output too.
    if (errno == ENAMETOOLONG) throw NameTooLong(name);
    if (errno != EEXIST) throw EBatchStop("Cannot create " + name + ": " + SystemErrorText(errno));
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

TLibraryOptions ReadLibraryOptions() {
  TLibraryOptions options;
  options.KeepFolders = ReadExtraFlag(kKeepFoldersKey);
  options.SkipUpToDate = ReadExtraFlag(kSkipUpToDateKey);
  options.CopyCovers = ReadExtraFlag(kCopyCoversKey);
  return options;
}

namespace {
// The folders of `relative` ("a/b/c.flac" gives "a/b/"), made of clean
// components only: no empty, "." or ".." step, so the result stays below
// the folder it is put under.
std::string CleanFolders(const std::string& relative) {
  std::string kept;
  size_t at = 0;
  for (size_t slash; (slash = relative.find('/', at)) != std::string::npos; at = slash + 1) {
    const std::string step = relative.substr(at, slash - at);
    if (!step.empty() && step != "." && step != "..") kept += step + "/";
  }
  return kept;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool Newer(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec != b.st_mtim.tv_sec ? a.st_mtim.tv_sec > b.st_mtim.tv_sec
                                              : a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

// What the record of an output says of it, for the source asked about.
enum class TRecord {
  None,    // nothing recorded: made before records were kept, or not ours
  Source,  // made whole from the source asked about
  Cut,     // made from that source, but not whole (an abort, a source that ended early)
  Gone,    // made from a source that is no longer there
  Other,   // made from another source, or still being written
};

TRecord RecordOf(const std::string& output, const std::string& source) {
  const TOutputRecord r = ReadOutputRecord(output);
  switch (r.State) {
    case TOutputState::None: return TRecord::None;
    case TOutputState::Pending: return TRecord::Other;
    case TOutputState::Whole:
    case TOutputState::Cut:
      break;
  }
  if (r.Source == source) return r.State == TOutputState::Whole ? TRecord::Source : TRecord::Cut;
  return r.Source.find('\0') == std::string::npos && EntryKind(r.Source) == TEntryKind::Missing ? TRecord::Gone
                                                                                              : TRecord::Other;
}
}  // namespace

std::string TConverter::PlannedOutputPath(const TAInfo& info, const std::string& ext) const {
  std::string path;
  if (info.CDDrive != -1) {
    // An empty title would leave the extension alone: a hidden name.
    const std::string stem = SanitizeFileName(info.Title);
    path = TargetFolder + (stem.empty() ? "_" : stem) + ext;
  } else if (UsedSettings().OutputMode != 0) {
    path = ChangeFileExt(info.FileName, ext);
  } else if (Library.KeepFolders && !AddedFrom.empty() &&
             info.FileName.compare(0, AddedFrom.size(), AddedFrom) == 0) {
    path = TargetFolder + CleanFolders(info.FileName.substr(AddedFrom.size())) +
           ChangeFileExt(FileNamePart(info.FileName), ext);
  } else {
    path = TargetFolder + ChangeFileExt(FileNamePart(info.FileName), ext);
  }
  return AbsolutePath(path);
}

std::string TConverter::EarlierOutput(const TAInfo& info, const std::string& planned, bool& whole) {
  struct stat source;
  const bool sourceThere = ::stat(info.FileName.c_str(), &source) == 0;
  const std::string self = AbsolutePath(info.FileName);
  std::string unrecorded;
  whole = false;
  try {
    std::string name = FitFileName(planned, 0);
    for (int tries = 0; tries < kMaxNameTries; ++tries, name = NextOutputName(name)) {
      struct stat out;
      // Numbered names are given one after the other: the first free one ends them.
      if (::lstat(name.c_str(), &out) != 0) break;
      if (!S_ISREG(out.st_mode) || (sourceThere && SameFile(out, source)) || MadeThisBatch(name)) continue;
      const TRecord record = RecordOf(name, self);
      if (record == TRecord::Source || record == TRecord::Cut) {
        whole = record == TRecord::Source;
        return name;
      }
      // Without a record to tell, only the planned name itself is replaced, as
      // it was before records were kept: a numbered one may be another source's.
      if (tries == 0 && (record == TRecord::None || record == TRecord::Gone)) unrecorded = name;
    }
  } catch (const std::runtime_error&) {
    // A name longer than the system takes: no output has it.
  }
  return unrecorded;
}

void TConverter::RecordSource(const std::string& output, const TAInfo& info, bool whole) {
  // Best effort: a file system that keeps neither attributes nor the folder's
  // record file leaves the output unrecorded, converted again next time.
  TOutputRecord record;
  record.State = whole ? TOutputState::Whole : TOutputState::Cut;
  record.Source = AbsolutePath(info.FileName);
  WriteOutputRecord(output, record);
}

bool TConverter::OutputUpToDate(int format, const TAInfo& info) {
  const TTargetFormat* target = TargetOfCode(format);
  if (!Library.SkipUpToDate || !target || info.CDDrive != -1) return false;
  const std::string planned = PlannedOutputPath(info, target->Extension);
  CleanFolder(ExtractFolder(planned));
  bool whole;
  const std::string earlier = EarlierOutput(info, planned, whole);
  struct stat out, source;
  // Only an output recorded as made whole from this source counts: a cut one,
  // or one of unknown making, is converted again.
  if (earlier.empty() || !whole || ::lstat(earlier.c_str(), &out) != 0 ||
      ::stat(info.FileName.c_str(), &source) != 0 || !Newer(out, source))
    return false;
  KeepOutput(earlier);
  OutputPath = earlier;
  return true;
}

void TConverter::MakeOutputPath(const TAInfo& info, const std::string& ext) {
  const std::string planned = PlannedOutputPath(info, ext);
  ReplaceTarget.clear();
  StagingPath.clear();
  if (info.CDDrive == -1 && UsedSettings().OutputMode == 0 && Library.KeepFolders) ForceFolders(ExtractFolder(planned));
  CleanFolder(ExtractFolder(planned));
  bool whole;
  const std::string earlier =
      Library.SkipUpToDate && info.CDDrive == -1 ? EarlierOutput(info, planned, whole) : std::string();
  if (!earlier.empty()) {
    // Its source changed: the new output is written beside the old one and
    // takes its place only when whole, so a failure leaves the old one.
    KeepOutput(earlier);
    ReplaceTarget = earlier;
    OutputPath = UniqueOutputName(StagingName(earlier));
  } else {
    OutputPath = UniqueOutputName(planned);
  }
  OutputCreated = false;
  const std::string& shown = ReplaceTarget.empty() ? OutputPath : ReplaceTarget;
  if (View) View->ShowOutputName(FileNamePart(shown), shown);
}

namespace {
TOutputRecord PendingRecord(bool replaces, const std::string& target) {
  TOutputRecord record;
  record.State = TOutputState::Pending;
  record.Pid = long(::getpid());
  record.Replaces = replaces;
  record.Target = FileNamePart(target);
  return record;
}

// `path` names the file `id` was taken of: nobody removed or replaced it.
bool StillSame(const std::string& path, const struct stat& id) {
  struct stat now {};
  return ::lstat(path.c_str(), &now) == 0 && SameFile(now, id);
}
}  // namespace

int TConverter::CreateStagedOutput(std::string& path) {
  const int fd = CreateNamedOutput(path);
  if (!ReplaceTarget.empty()) {
    // Already a temporary name beside the output it replaces.
    WriteOutputRecord(path, PendingRecord(true, ReplaceTarget));
    return fd;
  }
  // The name stays taken, empty, while the output is written beside it under a
  // temporary name, and the whole file takes its place at the end: a run that
  // is killed leaves no output that looks finished.
  ::fstat(fd, &Reserved);
  ::close(fd);
  WriteOutputRecord(path, PendingRecord(false, path));
  std::string staging = StagingName(path);
  int staged = -1;
  try {
    staged = CreateOutputFile(staging);
  } catch (...) {
    if (StillSame(path, Reserved)) std::remove(path.c_str());
    throw;
  }
  WriteOutputRecord(staging, PendingRecord(false, path));
  StagingPath = staging;
  return staged;
}

void TConverter::DiscardStaging() {
  if (StagingPath.empty()) return;
  DiscardOutput();
}

void TConverter::DiscardOutput() {
  if (!StagingPath.empty()) {
    std::remove(StagingPath.c_str());
    // The reserved name is removed only while it is still the one reserved.
    if (OutputCreated && StillSame(OutputPath, Reserved)) std::remove(OutputPath.c_str());
    StagingPath.clear();
  } else if (OutputCreated) {
    std::remove(OutputPath.c_str());
  }
  OutputCreated = false;
}

void TConverter::PutInPlace(const TAInfo& info) {
  if (!OutputCreated) {
    if (!StagingPath.empty()) DiscardOutput();
    return;
  }
  const bool replacing = !ReplaceTarget.empty();
  if (!replacing && StagingPath.empty()) return;
  if (replacing && AbortRequested) {
    DiscardOutput();
    return;
  }
  const std::string from = replacing ? OutputPath : StagingPath, to = replacing ? ReplaceTarget : OutputPath;
  // Recorded before it is renamed: the output's name shows it whole, or cut,
  // with its record, or not at all.
  const bool whole = !AbortRequested && (CutShortOutputs.empty() || CutShortOutputs.back() != OutputPath);
  if (Library.SkipUpToDate && info.CDDrive == -1) {
    RecordSource(from, info, whole);
  } else {
    WriteOutputRecord(from, TOutputRecord());
  }
  // A name taken by another file meanwhile is never written over.
  const bool taken = !replacing && !StillSame(to, Reserved) && EntryKind(to) != TEntryKind::Missing;
  if (taken || std::rename(from.c_str(), to.c_str()) != 0) {
    const int error = taken ? EEXIST : errno;
    const bool folderGone = EntryKind(ExtractFolder(to)) != TEntryKind::Folder;
    const std::string cause = folderGone ? "its folder was removed while it was written"
                              : error == ENOENT ? "it was removed while it was written"
                                                : std::string(SystemErrorText(error));
    if (replacing) {
      std::remove(from.c_str());
      OutputCreated = false;
      if (folderGone) throw EBatchStop("Cannot replace " + to + ": " + cause);
      throw std::runtime_error("Cannot replace " + to + ": " + cause);
    }
    DiscardOutput();
    // The folder gone meets every later output there too, as a full disk does.
    if (folderGone) throw EBatchStop(WriteErrorText(to, cause));
    throw std::runtime_error(WriteErrorText(to, cause));
  }
  MoveOutputRecord(from, to);
  for (auto* list : {&CutShortOutputs, &PicturesLeftOut})
    std::replace(list->begin(), list->end(), OutputPath, to);
  OutputPath = to;
  ReplaceTarget.clear();
  StagingPath.clear();
}

int TConverter::CreateOutput() {
  const std::string shown = OutputPath;
  int fd = CreateStagedOutput(OutputPath);
  OutputCreated = true;
  if (View && OutputPath != shown) View->ShowOutputName(FileNamePart(OutputPath), OutputPath);
  return fd;
}

// ---- Progress -------------------------------------------------------------------

void TConverter::SetProgress(int percent) {
  int fp = std::clamp(percent, 0, 100);
  int tp = ItemCount > 0 ? std::clamp((percent + CurrentItem * 100) / ItemCount, 0, 100) : 0;
  if (View) View->ShowProgress(fp, tp);
  Platform().SetApplicationTitle(ProgressTitle(fp, tp));
}

int TConverter::BitRateFor(const TAInfo& info) const { return WantedBitRate(info.BitRate, UsedSettings()); }

void TConverter::SetActiveEncoder(TCancellable* encoder) {
  std::lock_guard<std::mutex> guard(EncoderLock);
  ActiveEncoder = encoder;
}


// ---- Opening a source ---------------------------------------------------------

HSTREAM OpenItemSource(const TAInfo& info) {
  return OpenSource(info.FileName, info.CDDrive, info.CDDrive != -1 ? ItemTrackIndex(info) : 0);
}

int ItemTrackIndex(const TAInfo& info) {
  std::string digits;
  for (char c : info.FileName)
    if (uint8_t(c) > 32) digits += c;
  int track = -1;
  return TextToInt(digits, track) && track >= 0 ? track : -1;
}

FILE* OpenOutputStream(int fd, const std::string& path) {
  FILE* out = ::fdopen(fd, "wb");
  if (!out) {
    const int error = errno;
    ::close(fd);
    throw std::runtime_error("Cannot create " + path + ": " + SystemErrorText(error));
  }
  return out;
}

int PercentOf(uint64_t done, uint64_t length) {
  return length ? int(std::min<uint64_t>(done * 100 / length, 100)) : 0;
}

// ---- WAV output -------------------------------------------------------------------

// The RIFF header of a WAV file; its sizes are those of no data until the data
// is written. 16-bit or narrower PCM of one or two channels has the plain
// 44-byte header; more channels, more bits or float samples need
// WAVE_FORMAT_EXTENSIBLE (68 bytes), which states the speaker of each channel
// and the bits that carry the value. Gives the header's size.
int BuildWavHeader(uint8_t* h, const TPcmFormat& format) {
  const bool extensible =
      format.Channels > 2 || format.SampleBytes() > 2 || format.ValidBits() != format.SampleBytes() * 8;
  const int size = extensible ? 68 : 44, fmtSize = extensible ? 40 : 16;
  std::memset(h, 0, size_t(size));
  std::memcpy(h, "RIFF", 4);
  PutLE(h + 4, uint32_t(size - 8), 4);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  PutLE(h + 16, uint32_t(fmtSize), 4);
  PutLE(h + 20, extensible ? 0xFFFE : 1, 2);
  PutLE(h + 22, uint32_t(format.Channels), 2);
  PutLE(h + 24, format.Rate, 4);
  const uint32_t align = uint32_t(format.FrameBytes());
  PutLE(h + 28, align * format.Rate, 4);
  PutLE(h + 32, align, 2);
  PutLE(h + 34, uint32_t(format.SampleBytes() * 8), 2);
  if (extensible) {
    PutLE(h + 36, 22, 2);
    PutLE(h + 38, uint32_t(format.ValidBits()), 2);
    // Speaker bits beyond the 18 that WAVE names are left out.
    PutLE(h + 40, uint32_t(LayoutOf(format) & 0x3FFFF), 4);
    // The sub-format GUID: PCM (1) or IEEE float (3) in the base GUID of audio formats.
    static const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    PutLE(h + 44, format.Sample == TSampleFormat::F32 ? 3 : 1, 2);
    std::memcpy(h + 46, kGuidTail, sizeof kGuidTail);
  }
  std::memcpy(h + size - 8, "data", 4);
  return size;
}

namespace {

// PCM as it comes, behind a header whose sizes are set when the file closes.
class TWavOutput : public TOutput {
public:
  explicit TWavOutput(uint64_t maxDataBytes) : Limit(std::min(maxDataBytes, kMaxWavDataBytes)) {}
  ~TWavOutput() override {
    if (Out) std::fclose(Out);
  }
  // The source's own samples: 24-bit and 20-bit ones in three bytes, 32-bit
  // and float ones in four.
  TPcmFormat Accepts(const TPcmFormat& source) const override {
    TPcmFormat taken = source;
    if (source.Sample == TSampleFormat::S32 && source.ValidBits() <= 24) taken.Sample = TSampleFormat::S24;
    return taken;
  }
  bool Open(const TPcmFormat& format, const TAInfo& info, int fd, const std::string& path) override {
    Out = OpenOutputStream(fd, path);
    HeaderBytes = BuildWavHeader(Header, format);
    // The tags follow the data, so the header keeps its place and size.
    Tags = WavTagChunks(info);
    // The 32-bit sizes end the data at the largest size they can state: never a
    // wrapped size that readers take for a short file.
    Limit = std::min<uint64_t>(Limit, 0xFFFFFFFFull - uint64_t(HeaderBytes - 8) - Tags.size() - 1);
    Limit -= Limit % uint64_t(format.FrameBytes());
    return Put(Header, size_t(HeaderBytes));
  }
  uint32_t BlockBytes() const override { return 10240; }
  bool Write(const uint8_t* pcm, uint32_t bytes) override {
    if (!Put(pcm, bytes)) return false;
    Total += bytes;
    return true;
  }
  uint64_t Room() const override { return Limit - Total; }
  bool Close() override {
    // The sizes match what was written, whichever way the writing ended; the
    // tag chunks only follow data written whole (an odd size padded first).
    const int dataSize = HeaderBytes - 4;
    bool ok = Error().empty();
    uint64_t after = 0;
    if (ok && !Tags.empty()) {
      const std::string pad(Total & 1, '\0');
      if (!Put(pad.data(), pad.size()) || !Put(Tags.data(), Tags.size())) ok = false;
      else after = pad.size() + Tags.size();
    }
    PutLE(Header + 4, uint32_t(uint64_t(dataSize - 4) + Total + after), 4);
    PutLE(Header + dataSize, uint32_t(Total), 4);
    if (ok && std::fflush(Out) != 0) ok = FailSystem(errno);
    if (ok && (std::fseek(Out, 4, SEEK_SET) != 0 || std::fwrite(Header + 4, 1, 4, Out) != 4 ||
               std::fseek(Out, dataSize, SEEK_SET) != 0 || std::fwrite(Header + dataSize, 1, 4, Out) != 4))
      ok = FailSystem(errno ? errno : EIO);
    FILE* out = Out;
    Out = nullptr;
    if (std::fclose(out) != 0 && ok) ok = FailSystem(errno);
    return ok;
  }

private:
  bool Put(const void* data, size_t n) {
    return std::fwrite(data, 1, n, Out) == n || FailSystem(errno ? errno : EIO);
  }
  FILE* Out = nullptr;
  uint8_t Header[68];
  int HeaderBytes = 44;
  std::string Tags;
  uint64_t Limit;
  uint64_t Total = 0;
};

}  // namespace

void TConverter::ConvertToWav(TAInfo info) {
  ShowFormatImage(kTargetFormats[0].Picture);
  MakeOutputPath(info, kTargetFormats[0].Extension);
  TWavOutput output(MaxWavDataBytes);
  if (!PumpItem(info, output)) NoteUnreadable(info);
}

bool TConverter::PumpItem(const TAInfo& info, TOutput& output) {
  TPumpSource source(OpenItemSource(info));
  if (!source.Handle) return false;
  // A CD track is always 44100 Hz 16-bit stereo.
  if (info.CDDrive != -1) source.Format = TPcmFormat{44100, 2, 0, TSampleFormat::S16};
  // A rip's checksums see every sample, the first read to look for audio too.
  TTap* rip = info.CDDrive != -1 && CDRips ? CDRips->StartTrack(info) : nullptr;
  if (rip) source.AddTap(rip);
  // Without a single sample there is nothing to make: an Opus file of no audio
  // would not even play.
  if (!source.HasAudio()) throw std::runtime_error(kNoAudio);
  TPump pump(source, output);
  if (!pump.Prepare()) throw std::runtime_error("Cannot convert the sample rate of " + ItemName(info));
  const int fd = CreateOutput();
  if (!output.Open(pump.OutputFormat(), info, fd, OutputPath)) {
    output.Close();
    if (output.ErrorCode()) FailWrite(output.Error());
    // Refused: an encoder that cannot take this source. Nothing playable was written.
    DiscardOutput();
    throw std::runtime_error(output.Error());
  }
  pump.Progress = [this](int percent) { SetProgress(percent); };
  pump.Stopped = [this] { return AbortRequested.load(); };
  const TPumpResult result = pump.Run();
  // A system error (a full disk) ends the batch; an encoder's refusal, this item.
  if (result.Failed) FailWrite(output.Error(), output.ErrorCode() != 0);
  // A track whose output was removed goes into no record of the rip.
  if (rip) CDRips->EndTrack(info, rip, OutputPath);
  if (result.CutShort) NoteCutShort();
  PutInPlace(info);
  return true;
}

void TConverter::NoteUnreadable(const TAInfo& info) { UnreadableSources.push_back(ItemName(info)); }

void TConverter::NoteCutShort() { CutShortOutputs.push_back(OutputPath); }

std::string WriteErrorText(const std::string& path, const std::string& cause) {
  return "Cannot write " + path + ": " + cause + ". The incomplete file was removed.";
}

std::string WriteErrorText(const std::string& path, int error) {
  return WriteErrorText(path, std::string(SystemErrorText(error)));
}

void TConverter::FailWrite(int error) { FailWrite(std::string(SystemErrorText(error))); }

void TConverter::FailWrite(const std::string& cause, bool stop) {
  DiscardOutput();
  if (stop) throw EBatchStop(WriteErrorText(OutputPath, cause));
  throw std::runtime_error(WriteErrorText(OutputPath, cause));
}

// ---- The batch ------------------------------------------------------------------

bool TConverter::ConvertItem(int format, const TAInfo& info) {
  const TTargetFormat* target = TargetOfCode(format);
  if (!target) return false;
  (this->*target->Convert)(info);
  return true;
}

std::string PlaylistLine(const std::string& path) {
  if (path.find_first_of("\r\n") == std::string::npos) return path;
  // A line break would split the entry: such a path is written as a file URI,
  // which players take, every byte but the unreserved ones percent-encoded.
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (char c : path) {
    const uint8_t b = uint8_t(c);
    if (std::isalnum(b) || std::strchr("-._~/", c)) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[b >> 4];
      uri += kHex[b & 15];
    }
  }
  return uri;
}

std::string TConverter::WritePlaylist(const std::vector<std::string>& playlist) {
  ForceFolders(OutputDefaultFolder());
  std::string text, error;
  for (const std::string& line : playlist) text += PlaylistLine(line) + "\r\n";
  if (WriteStateFile(PlaylistFileName(), text, error))
    return "\nPlaylist has been generated here:\n" + PlaylistFileName();
  PlaylistFailed = true;
  return "\nPlaylist could not be written (" + error + "); the earlier one is kept:\n" + PlaylistFileName();
}

namespace {

// A heading and the first ten names; a long list would make a box taller than the screen.
std::string ListNote(const std::string& heading, const std::vector<std::string>& names) {
  constexpr size_t kShown = 10;
  if (names.empty()) return std::string();
  std::string note = "\n" + heading;
  for (size_t i = 0; i < names.size() && i < kShown; ++i) note += "\n" + names[i];
  if (names.size() > kShown) note += "\nand " + std::to_string(names.size() - kShown) + " more";
  return note;
}

// The outputs an abort left as far as they got: valid files, but not whole.
std::string AbortNote(const std::vector<std::string>& outputs) {
  return ListNote("These outputs were left incomplete by the abort:", outputs);
}

}  // namespace

std::string TConverter::ItemsNote() const {
  return ListNote("These sources could not be read and were skipped:", UnreadableSources) +
         ListNote("These outputs were cut short (the source ended early or failed while read, or the "
                  "file reached its largest size):",
                  CutShortOutputs) +
         ListNote("These items could not be converted and were skipped:", FailedItems) +
         ListNote("These outputs were written without the cover, too large for their format:", PicturesLeftOut);
}

// ---- Running the items of a batch ---------------------------------------------------
// Each item gets a converter of its own. With one item at a time it runs on the
// driver's thread and talks to the window directly, as a batch always did. With
// more, each runs on a worker thread: its converter reports to a TItemView, its
// messages go through a TWorkerPlatform, and the driver's thread shows the
// oldest running item, the work done over all items and lets window messages run.

namespace {

// "File n of N." for item `index` (from 0) of `count`.
std::string ItemLabelText(int index, int count) {
  return "File " + std::to_string(index + 1) + " of " + std::to_string(count) + ".";
}

// What an item on a worker shows, kept for the driver's thread.
class TItemView : public TConvertView {
public:
  void ShowFormatImage(const std::string& name) override {
    std::lock_guard<std::mutex> guard(Lock);
    Format = name;
  }
  void ShowOutputName(const std::string& name, const std::string& fullPath) override {
    std::lock_guard<std::mutex> guard(Lock);
    Name = name;
    FullPath = fullPath;
    ++NameChanges;
  }
  void ShowItemLabel(const std::string&) override {}
  void ShowProgress(int filePercent, int) override { Percent = filePercent; }

  std::mutex Lock;
  std::string Format, Name, FullPath;
  int NameChanges = 0;
  std::atomic<int> Percent{0};
};

}  // namespace

class TBatchRun {
public:
  TBatchRun(TConverter& owner, size_t count, int format);
  ~TBatchRun();
  TBatchRun(const TBatchRun&) = delete;
  TBatchRun& operator=(const TBatchRun&) = delete;

  // Lets window messages run and shows the progress until item `index` may
  // start: fewer items run than the batch takes at once, none reads from the
  // CD drive `drive` (-1: the item is a file), and no running item writes the
  // file `source` (a list may name an earlier item's output, which one at a
  // time would read whole). False when the batch stops instead: aborted, or
  // an item failed.
  bool WaitForRoom(size_t index, int drive, const std::string& source);
  // Starts item `index` with the owner's target folder; `probePath`, when not
  // empty, is probed into `info` on the item's own thread first. `addedFrom`:
  // the folder the source was added from.
  void Start(size_t index, const TAInfo& info, const std::string& probePath,
             const std::string& addedFrom = std::string());
  // An item the driver passed over: it counts as done and names no output;
  // `unreadable`, when not empty, is named among the sources that could not be read.
  void Skip(size_t index, const std::string& unreadable = std::string());
  // Waits for every started item. When one stopped the batch (EBatchStop), the
  // items after it in the list (which one at a time would never have started)
  // were stopped, their outputs are removed, and its error is thrown.
  void Finish();
  void AbortAll();
  // Items run on worker threads; the window then follows the oldest running one.
  bool OnWorkers() const { return Parallel > 1; }

  // Outputs made, in list order; sources that could not be read, in list order;
  // outputs cut short, in list order; items left out with a message of their own.
  std::vector<std::string> Outputs() const;
  std::vector<std::string> Unreadable() const;
  std::vector<std::string> CutShort() const { return Gathered(&TConverter::CutShortOutputs); }
  std::vector<std::string> FailedItems() const { return Gathered(&TConverter::FailedItems); }
  std::vector<std::string> PicturesLeftOut() const { return Gathered(&TConverter::PicturesLeftOut); }
  // A list of every item's converter, in list order.
  std::vector<std::string> Gathered(std::vector<std::string> TConverter::*list) const;
  // Items whose output was up to date; cover pictures that were not copied.
  int UpToDate() const;
  std::vector<std::string> CoverNotes() const;
  // Cover pictures that could not be copied (not those kept beside another).
  int CoverErrorCount() const {
    std::lock_guard<std::mutex> guard(Lock);
    return int(CoverErrors);
  }
  // Outputs of the items the abort stopped while they ran, in list order.
  std::vector<std::string> Interrupted() const;
  // After an abort: removes the outputs it stopped that hold less than a
  // second, nothing worth keeping.
  void RemoveShortInterrupted();
  // After an abort: the outputs it left incomplete, those removed, and the
  // counts of the items whose outputs were made whole, those whose outputs
  // were cut short (by the abort or their source), those never started.
  std::string AbortText() const;
  int LeftOut() const;

  // Naming in list order (TConverter::CreateNamedOutput): item `index` creates
  // `path` as CreateOutputFile does once every earlier item has created its
  // output or passed its turn.
  int CreateInTurn(int index, std::string& path);
  void PassTurn(int index);
  // Waits for the naming turn of item `index`; true when an earlier item of
  // this batch created, kept or replaces `path` (two sources of one name in
  // one folder): that output is no old one of this item's.
  bool MadeEarlier(int index, const std::string& path);
  // Item `index`, in its naming turn, keeps or replaces the old output `path`.
  void Keep(int index, const std::string& path);
  // Removes what killed runs left in `folder` the first time an item names it.
  void CleanOnce(const std::string& folder);

  TConverter& Owner;

private:
  struct TItem {
    explicit TItem(TConvertView* ownerView, bool worker) : Converter(worker ? &View : ownerView) {}
    TItemView View;  // before Converter, which may report to it
    TConverter Converter;
    // The CD drive it reads (-1: a file): read by the driver under Lock, while
    // Info is the item's own thread's, which the probe fills in.
    int Drive = -1;
    TAInfo Info;
    std::string ProbePath;
    std::thread Worker;
    bool Finished = false;
    std::exception_ptr Error;
  };

  // Messages of a worker's item are shown by the driver's thread, which waits
  // for nothing else; the worker waits for the answer as it would on its own.
  class TWorkerPlatform : public TPlatform {
  public:
    explicit TWorkerPlatform(TBatchRun& batch) : Batch(batch) {}
    void ShowMessage(const std::string& text) override {
      Batch.CallOnDriver([&] { Platform().ShowMessage(text); });
    }
    bool AskYesNo(const std::string& text) override {
      bool yes = false;
      Batch.CallOnDriver([&] { yes = Platform().AskYesNo(text); });
      return yes;
    }
    void ShowError(const std::string& text) override {
      Batch.CallOnDriver([&] { Platform().ShowError(text); });
    }
    // The driver's thread sets the title and lets the window messages run.
    void SetApplicationTitle(const std::string&) override {}
    void ProcessMessages() override {}

  private:
    TBatchRun& Batch;
  };

  struct TCall {
    const std::function<void()>* Call;
    bool Done;
  };

  void Run(TItem& item, size_t index);
  // Copies the cover pictures of the source folder of `c`'s item into its
  // output's folder, once a folder a batch.
  void CopyCovers(const TConverter& c, const TAInfo& info);
  void CallOnDriver(const std::function<void()>& call);
  // Driver's thread: runs the workers' calls, shows the progress, lets window messages run.
  void Pump();
  void RunCalls();
  void ShowProgress();
  // Waits for every started item to end, running the workers' calls meanwhile
  // and, when `show`, showing progress and letting window messages run.
  void WaitForAll(bool show);
  // Joins the workers of finished items; under Lock.
  void Reap(std::unique_lock<std::mutex>& lock);
  // Item `index` has created its output or will create none; under Lock.
  void MarkNamed(size_t index);
  // Whether an item before `index` may still write `source`; under Lock.
  bool BeingWritten(size_t index, const std::string& source) const;
  size_t RunningCount() const;

  const size_t Count;
  const int Format;
  size_t Parallel;
  TWorkerPlatform WorkerPlatform{*this};
  std::vector<std::unique_ptr<TItem>> Items;
  std::vector<std::string> SkippedUnreadable;
  std::vector<bool> Passed;  // by Skip
  std::vector<std::string> Removed;  // by RemoveShortInterrupted

  mutable std::mutex Lock;
  std::condition_variable Changed;
  std::vector<bool> Named;
  std::vector<std::string> Created;
  // Every path created or kept, with the first item that did so.
  std::unordered_map<std::string, size_t> Claimed;
  std::set<std::string> Cleaned;
  // Items started and not finished, in list order; finished ones not joined yet.
  std::set<size_t> Running;
  std::vector<size_t> Unjoined;
  long LastStarted = -1;
  size_t NextToName = 0;
  size_t Done = 0;  // items ended or passed over
  long FirstFailed = -1;
  std::vector<TCall*> Calls;
  std::vector<std::string> CoveredFolders;  // sorted
  std::vector<std::string> CoverFailures;
  size_t CoverErrors = 0;

  // What the window shows, to tell changes.
  std::string ShownFormat;
  long ShownItem = -1;
  int ShownNameChanges = -1;
  int ShownFile = -1, ShownTotal = -1;
};

TBatchRun::TBatchRun(TConverter& owner, size_t count, int format)
    : Owner(owner), Count(count), Format(format), Items(count), SkippedUnreadable(count), Passed(count, false), Named(count, false), Created(count) {
  int n = owner.Parallel > 0 ? owner.Parallel : UsableProcessors();
  Parallel = size_t(std::clamp(n, 1, 64));
  Owner.RunningBatch = this;
}

TBatchRun::~TBatchRun() {
  // Left early by an error of the driver itself: nothing may outlive the batch.
  AbortAll();
  try {
    WaitForAll(false);
  } catch (...) {
  }
  Owner.RunningBatch = nullptr;
}

size_t TBatchRun::RunningCount() const { return Running.size(); }

void TBatchRun::Reap(std::unique_lock<std::mutex>& lock) {
  std::vector<std::thread*> ended;
  for (size_t i : Unjoined)
    if (Items[i]->Worker.joinable()) ended.push_back(&Items[i]->Worker);
  Unjoined.clear();
  lock.unlock();
  for (std::thread* t : ended) t->join();
  lock.lock();
}

bool TBatchRun::BeingWritten(size_t index, const std::string& source) const {
  if (source.empty()) return false;
  struct stat wanted {};
  // A source not there yet may be the output an earlier item is about to create.
  if (stat(source.c_str(), &wanted) != 0) return NextToName < index;
  for (size_t i : Running) {
    if (i >= index) break;
    struct stat made {};
    if (!Created[i].empty() && stat(Created[i].c_str(), &made) == 0 &&
        made.st_dev == wanted.st_dev && made.st_ino == wanted.st_ino)
      return true;
  }
  return false;
}

bool TBatchRun::WaitForRoom(size_t index, int drive, const std::string& source) {
  std::unique_lock<std::mutex> lock(Lock);
  while (true) {
    Reap(lock);
    if (Owner.AbortRequested || FirstFailed >= 0) return false;
    bool driveBusy = false;
    if (drive != -1)
      for (size_t i : Running)
        if (Items[i]->Drive == drive) driveBusy = true;
    if (RunningCount() < Parallel && !driveBusy && !BeingWritten(index, source)) return true;
    lock.unlock();
    Pump();
    lock.lock();
    Changed.wait_for(lock, std::chrono::milliseconds(20));
  }
}

void TBatchRun::Start(size_t index, const TAInfo& info, const std::string& probePath,
                      const std::string& addedFrom) {
  const bool worker = Parallel > 1;
  auto item = std::make_unique<TItem>(Owner.View, worker);
  TConverter& c = item->Converter;
  c.Batch = this;
  c.BatchIndex = int(index);
  c.ItemCount = int(Count);
  c.CurrentItem = int(index);
  c.TargetFolder = Owner.TargetFolder;
  c.MaxWavDataBytes = Owner.MaxWavDataBytes;
  c.CDRips = Owner.CDRips;
  c.Snapshot = Owner.UsedSettings();
  c.Library = Owner.Library;
  c.AddedFrom = addedFrom;
  item->Drive = info.CDDrive;
  item->Info = info;
  item->ProbePath = probePath;
  TItem& started = *item;
  bool refused;
  {
    std::lock_guard<std::mutex> guard(Lock);
    refused = FirstFailed >= 0 || Owner.AbortRequested;
    if (!refused) {
      Items[index] = std::move(item);
      Running.insert(index);
      LastStarted = long(index);
    }
  }
  if (refused) {
    PassTurn(int(index));
    return;
  }
  if (worker)
    started.Worker = std::thread([this, &started, index] { Run(started, index); });
  else
    Run(started, index);
}

namespace {
// An MP3 by its name that neither our reader (`read`, when it has read the
// file) nor a decoder that conceals no damage takes for one: random bytes
// hold chance frame headers, which a tolerant decoder would turn into noise.
bool NoAudioOfItsKind(const TAInfo& info, const TAudioFile* read) {
  if (info.CDDrive != -1 || AudioKindOf(info.FileName) != akMP3) return false;
  if (read) {
    if (read->Valid) return false;
  } else {
    TFileSource file;
    // What cannot be opened is told by the conversion itself.
    if (!file.Open(info.FileName) || ReadAudioFile(file, akMP3, TPictureBytes::Note).Valid) return false;
  }
  return !DecodesStrictly(info.FileName);
}
}  // namespace

void TBatchRun::Run(TItem& item, size_t index) {
  const bool worker = Parallel > 1;
  if (worker) SetThreadPlatform(&WorkerPlatform);
  std::exception_ptr error;
  TConverter& c = item.Converter;
  try {
    // Whether an output is up to date needs only the source's name: such an
    // item is never probed.
    if (!item.ProbePath.empty()) {
      item.Info.CDDrive = -1;
      item.Info.FileName = item.ProbePath;
    }
    const bool upToDate = c.OutputUpToDate(Format, item.Info);
    TAudioFile read;
    const bool probed = !upToDate && !item.ProbePath.empty();
    if (probed) ProbeAudioFile(item.ProbePath, item.Info, read);
    if (upToDate) {
      c.UpToDate = true;
    } else if (NoAudioOfItsKind(item.Info, probed ? &read : nullptr)) {
      c.UnreadableSources.push_back(ItemName(item.Info) + " (no MP3 audio in it)");
    } else {
      c.ConvertItem(Format, item.Info);
    }
    if (c.UpToDate || c.OutputCreated) CopyCovers(c, item.Info);
  } catch (const EBatchStop&) {
    error = std::current_exception();
    c.DiscardStaging();
  } catch (const std::exception& e) {
    // This item's own failure: it is skipped and named, its output removed, and
    // the batch goes on.
    c.DiscardOutput();
    const std::string name = ItemName(item.Info).empty() ? item.ProbePath : ItemName(item.Info);
    c.FailedItems.push_back(name + " (" + e.what() + ")");
  } catch (...) {
    error = std::current_exception();
    c.DiscardStaging();
  }
  // An item that made no output lets the next one name its own.
  PassTurn(int(index));
  if (worker) SetThreadPlatform(nullptr);
  std::lock_guard<std::mutex> guard(Lock);
  item.Error = error;
  item.Finished = true;
  Running.erase(index);
  Unjoined.push_back(index);
  ++Done;
  if (error && (FirstFailed < 0 || long(index) < FirstFailed)) {
    FirstFailed = long(index);
    for (auto i = Running.upper_bound(index); i != Running.end(); ++i) Items[*i]->Converter.Abort();
  }
  Changed.notify_all();
}

void TBatchRun::Skip(size_t index, const std::string& unreadable) {
  PassTurn(int(index));
  std::lock_guard<std::mutex> guard(Lock);
  SkippedUnreadable[index] = unreadable;
  Passed[index] = true;
  ++Done;
}

void TBatchRun::AbortAll() {
  std::lock_guard<std::mutex> guard(Lock);
  for (size_t i : Running) Items[i]->Converter.Abort();
}

void TBatchRun::WaitForAll(bool show) {
  std::unique_lock<std::mutex> lock(Lock);
  while (RunningCount() > 0) {
    lock.unlock();
    if (show)
      Pump();
    else
      RunCalls();
    lock.lock();
    Changed.wait_for(lock, std::chrono::milliseconds(20));
  }
  Reap(lock);
}

void TBatchRun::Finish() {
  WaitForAll(true);
  // Items can all end before the wait first lets events run; the window still
  // gets its turn to show the last item's progress and answer what came meanwhile.
  if (Parallel > 1) Pump();
  // The owner's output is that of the last item, as after one at a time.
  const size_t last = FirstFailed >= 0 ? size_t(FirstFailed) + 1 : Count;
  for (size_t i = last; i-- > 0;)
    if (Items[i]) {
      Owner.OutputPath = Items[i]->Converter.OutputPath;
      Owner.OutputCreated = Items[i]->Converter.OutputCreated;
      break;
    }
  if (FirstFailed < 0) return;
  for (size_t i = size_t(FirstFailed) + 1; i < Count; ++i)
    if (Items[i]) Items[i]->Converter.DiscardOutput();
  std::rethrow_exception(Items[size_t(FirstFailed)]->Error);
}

std::vector<std::string> TBatchRun::Outputs() const {
  std::vector<std::string> outputs;
  for (const auto& item : Items)
    if (item && (item->Converter.OutputCreated || item->Converter.UpToDate)) outputs.push_back(item->Converter.OutputPath);
  return outputs;
}

int TBatchRun::UpToDate() const {
  int count = 0;
  for (const auto& item : Items)
    if (item && item->Converter.UpToDate) ++count;
  return count;
}

std::vector<std::string> TBatchRun::CoverNotes() const {
  std::lock_guard<std::mutex> guard(Lock);
  return CoverFailures;
}

void TBatchRun::CopyCovers(const TConverter& c, const TAInfo& info) {
  if (!c.Library.CopyCovers || !c.Library.KeepFolders || c.AddedFrom.empty() || info.CDDrive != -1 ||
      c.UsedSettings().OutputMode != 0)
    return;
  const std::string from = ExtractFolder(AbsolutePath(info.FileName)), to = ExtractFolder(c.OutputPath);
  {
    std::lock_guard<std::mutex> guard(Lock);
    const auto at = std::lower_bound(CoveredFolders.begin(), CoveredFolders.end(), to);
    if (at != CoveredFolders.end() && *at == to) return;
    CoveredFolders.insert(at, to);
  }
  size_t failed = 0;
  std::vector<std::string> notes = CopyCoverPictures(from, to, failed);
  std::lock_guard<std::mutex> guard(Lock);
  CoverFailures.insert(CoverFailures.end(), notes.begin(), notes.end());
  CoverErrors += failed;
}

std::vector<std::string> TBatchRun::Gathered(std::vector<std::string> TConverter::*list) const {
  std::vector<std::string> all;
  for (const auto& item : Items)
    if (item) all.insert(all.end(), (item->Converter.*list).begin(), (item->Converter.*list).end());
  return all;
}

std::vector<std::string> TBatchRun::Interrupted() const {
  std::vector<std::string> outputs;
  for (const auto& item : Items)
    if (item && item->Converter.AbortRequested && item->Converter.OutputCreated)
      outputs.push_back(item->Converter.OutputPath);
  return outputs;
}

namespace {
// Seconds of audio a file holds as our decoder reads it; 0 when it reads none.
double HeldSeconds(const std::string& path) {
  const std::unique_ptr<TDecodeStream> stream = OpenDecodedFile(path);
  if (!stream) return 0;
  const TPcmFormat format = stream->Format();
  const int frameBytes = format.FrameBytes();
  return format.Rate && frameBytes > 0 ? double(stream->Length()) / frameBytes / format.Rate : 0;
}
}  // namespace

void TBatchRun::RemoveShortInterrupted() {
  for (const auto& item : Items) {
    if (!item) continue;
    TConverter& c = item->Converter;
    if (!c.AbortRequested || !c.OutputCreated || HeldSeconds(c.OutputPath) >= 1) continue;
    Removed.push_back(c.OutputPath);
    c.DiscardOutput();
  }
}

std::string TBatchRun::AbortText() const {
  int converted = 0, cut = 0, notStarted = 0;
  for (size_t i = 0; i < Count; ++i) {
    if (!Items[i]) {
      if (!Passed[i]) ++notStarted;
      continue;
    }
    const TConverter& c = Items[i]->Converter;
    if (!c.OutputCreated) continue;
    if (c.AbortRequested || !c.CutShortOutputs.empty())
      ++cut;
    else
      ++converted;
  }
  std::string text = AbortNote(Interrupted()) +
                     ListNote("These outputs held less than a second and were removed:", Removed);
  for (auto [n, what] : {std::pair<int, const char*>{converted, " converted"}, {cut, " cut short"},
                         {notStarted, " not started"}})
    if (n) text += "\n" + std::to_string(n) + what;
  return text;
}

int TBatchRun::LeftOut() const {
  int count = 0;
  for (const auto& item : Items)
    if (item) count += item->Converter.ItemsLeftOut;
  return count;
}

std::vector<std::string> TBatchRun::Unreadable() const {
  std::vector<std::string> sources;
  for (size_t i = 0; i < Count; ++i) {
    if (!SkippedUnreadable[i].empty()) sources.push_back(SkippedUnreadable[i]);
    if (Items[i])
      sources.insert(sources.end(), Items[i]->Converter.UnreadableSources.begin(),
                     Items[i]->Converter.UnreadableSources.end());
  }
  return sources;
}

int TBatchRun::CreateInTurn(int index, std::string& path) {
  std::unique_lock<std::mutex> lock(Lock);
  Changed.wait(lock, [&] { return NextToName >= size_t(index); });
  // Created and recorded under the lock: the driver never sees the file
  // without knowing which item writes it.
  int fd = -1;
  try {
    fd = CreateOutputFile(path);
    Created[size_t(index)] = path;
    Claimed.emplace(path, size_t(index));
  } catch (...) {
    MarkNamed(size_t(index));
    throw;
  }
  MarkNamed(size_t(index));
  return fd;
}

bool TBatchRun::MadeEarlier(int index, const std::string& path) {
  std::unique_lock<std::mutex> lock(Lock);
  Changed.wait(lock, [&] { return NextToName >= size_t(index); });
  const auto claimed = Claimed.find(path);
  return claimed != Claimed.end() && claimed->second < size_t(index);
}

void TBatchRun::Keep(int index, const std::string& path) {
  std::lock_guard<std::mutex> guard(Lock);
  auto [at, added] = Claimed.emplace(path, size_t(index));
  if (!added) at->second = std::min(at->second, size_t(index));
}

void TBatchRun::CleanOnce(const std::string& folder) {
  std::lock_guard<std::mutex> guard(Lock);
  if (Cleaned.insert(folder).second) RemoveLeftovers(folder);
}

void TBatchRun::PassTurn(int index) {
  std::lock_guard<std::mutex> guard(Lock);
  MarkNamed(size_t(index));
}

void TBatchRun::MarkNamed(size_t index) {
  Named[index] = true;
  while (NextToName < Count && Named[NextToName]) ++NextToName;
  Changed.notify_all();
}

void TBatchRun::CallOnDriver(const std::function<void()>& call) {
  TCall pending{&call, false};
  std::unique_lock<std::mutex> lock(Lock);
  Calls.push_back(&pending);
  Changed.notify_all();
  Changed.wait(lock, [&] { return pending.Done; });
}

void TBatchRun::RunCalls() {
  std::vector<TCall*> calls;
  {
    std::lock_guard<std::mutex> guard(Lock);
    calls.swap(Calls);
  }
  for (TCall* c : calls) {
    try {
      (*c->Call)();
    } catch (...) {
      // A message that cannot be shown must not leave its worker waiting.
    }
    std::lock_guard<std::mutex> guard(Lock);
    c->Done = true;
    Changed.notify_all();
  }
}

void TBatchRun::Pump() {
  RunCalls();
  ShowProgress();
  Platform().ProcessMessages();
}

void TBatchRun::ShowProgress() {
  long followed = -1;
  int percent = 0, sum = 0, nameChanges = 0;
  std::string format, name, fullPath;
  {
    std::lock_guard<std::mutex> guard(Lock);
    sum = int(Done) * 100;
    // The oldest running item, or the last one started when none runs.
    for (size_t i : Running) sum += std::clamp(Items[i]->View.Percent.load(), 0, 100);
    followed = Running.empty() ? LastStarted : long(*Running.begin());
    if (followed < 0) return;
    TItem& item = *Items[size_t(followed)];
    percent = std::clamp(item.View.Percent.load(), 0, 100);
    std::lock_guard<std::mutex> viewGuard(item.View.Lock);
    format = item.View.Format;
    name = item.View.Name;
    fullPath = item.View.FullPath;
    nameChanges = item.View.NameChanges;
  }
  const int total = Count ? std::clamp(sum / int(Count), 0, 100) : 0;
  TConvertView* view = Owner.View;
  if (view && !format.empty() && format != ShownFormat) view->ShowFormatImage(format);
  ShownFormat = format;
  // The item number changes with the output name, to the item it names: an
  // item that has no name yet leaves both to the one before.
  if (nameChanges > 0 && (followed != ShownItem || nameChanges != ShownNameChanges)) {
    if (view && followed != ShownItem) view->ShowItemLabel(ItemLabelText(int(followed), int(Count)));
    if (view) view->ShowOutputName(name, fullPath);
    ShownItem = followed;
    ShownNameChanges = nameChanges;
  }
  if (percent == ShownFile && total == ShownTotal) return;
  ShownFile = percent;
  ShownTotal = total;
  if (view) view->ShowProgress(percent, total);
  Platform().SetApplicationTitle(ProgressTitle(percent, total));
}

void TConverter::Abort() {
  AbortRequested = true;
  if (RunningBatch) RunningBatch->AbortAll();
  std::lock_guard<std::mutex> guard(EncoderLock);
  if (ActiveEncoder) ActiveEncoder->CancelEncoding();
}

bool TConverter::FirstVorbisMissingReport() {
  return !(Batch ? Batch->Owner : *this).VorbisMissingReported.exchange(true);
}

void TConverter::CleanFolder(const std::string& folder) {
  if (Batch)
    Batch->CleanOnce(folder);
  else
    RemoveLeftovers(folder);
}

bool TConverter::MadeThisBatch(const std::string& path) { return Batch && Batch->MadeEarlier(BatchIndex, path); }

void TConverter::KeepOutput(const std::string& path) {
  if (Batch) Batch->Keep(BatchIndex, path);
}

int TConverter::CreateNamedOutput(std::string& path) {
  return Batch ? Batch->CreateInTurn(BatchIndex, path) : CreateOutputFile(path);
}

namespace {
// A batch's settings snapshot, from its start to its end.
struct TSettingsScope {
  explicit TSettingsScope(TConverter& c) : Converter(c) { Converter.Snapshot = Settings(); }
  ~TSettingsScope() { Converter.Snapshot.reset(); }
  TConverter& Converter;
};
}  // namespace

namespace {
// The items whose outputs were up to date, and the cover pictures not copied.
std::string LibraryNote(const TBatchRun& run) {
  const int upToDate = run.UpToDate();
  return (upToDate ? "\n" + std::to_string(upToDate) + " up to date" : std::string()) +
         ListNote("These cover pictures were not copied:", run.CoverNotes());
}
}  // namespace

TBatchResult TConverter::ConvertList(const std::vector<TListItem>& items, int targetFormat) {
  TSettingsScope settings(*this);
  Library = ReadLibraryOptions();
  const bool makePlaylist = Flag(UsedSettings().MakePlaylist);
  std::vector<std::string> playlist;
  if (makePlaylist) playlist.push_back("#EXTM3U");
  ItemCount = int(items.size());
  UnreadableSources.clear();
  CutShortOutputs.clear();
  FailedItems.clear();
  PicturesLeftOut.clear();
  ItemsLeftOut = 0;
  PlaylistFailed = false;
  bool rippedCD = false;
  try {
    TBatchRun run(*this, items.size(), targetFormat);
    for (size_t i = 0; i < items.size() && !AbortRequested; ++i) {
      TAInfo info = InfoFromListItem(items[i]);
      // One drive serves one reader well: its tracks are read one after the other.
      if (!run.WaitForRoom(i, info.CDDrive, info.CDDrive == -1 ? info.FileName : std::string())) break;
      CurrentItem = int(i);
      if (View && !run.OnWorkers()) View->ShowItemLabel(ItemLabel());
      if (info.CDDrive != -1 && !BASS_CD_IsReady(uint32_t(info.CDDrive))) {
        int track = 0;
        TextToInt(TrimText(info.FileName), track);
        Platform().ShowMessage("CD is not ready. Track No." + std::to_string(track + 1) +
                               " will be skipped.");
        ++ItemsLeftOut;
        run.Skip(i);
        continue;
      }
      if (info.CDDrive != -1) rippedCD = true;
      if (UsedSettings().OutputMode == 0 || info.CDDrive != -1) {
        TargetFolder = CheckTargetFolder(GetShortText(UsedSettings().OutputFolder));
        if (TargetFolder.empty()) break;
      }
      run.Start(i, info, std::string(), items[i].AddedFrom);
    }
    run.Finish();
    if (AbortRequested) run.RemoveShortInterrupted();
    for (const std::string& output : run.Outputs()) playlist.push_back(output);
    UnreadableSources = run.Unreadable();
    CutShortOutputs = run.CutShort();
    FailedItems = run.FailedItems();
    PicturesLeftOut = run.PicturesLeftOut();
    ItemsLeftOut += run.LeftOut() + run.CoverErrorCount();
    std::string text = AbortRequested ? "Conversion Aborted." : "Conversion Completed.";
    if (AbortRequested) text += run.AbortText();
    text += LibraryNote(run);
    if (rippedCD) text += "\nRipped CD tracks are stored here:\n" + TargetFolder;
    if (rippedCD && CDRips) text += CDRips->BatchDone(AbortRequested, [this] { return !AbortRequested; });
    if (makePlaylist && playlist.size() > 1) text += WritePlaylist(playlist);
    return Finish(text);
  } catch (const std::exception& e) {
    Platform().ShowError(e.what());
    return TBatchResult::Failed;
  }
}

TBatchResult TConverter::Finish(const std::string& text) {
  // A job list is taken by the start that reads it; another one that stands
  // now belongs to a later start and is not ours to remove.
  const std::string message = text + ItemsNote();
  if (!View || !View->TellBatchEnd(message)) Platform().ShowMessage(message);
  if (AbortRequested) return TBatchResult::Aborted;
  const bool inFull =
      UnreadableSources.empty() && CutShortOutputs.empty() && FailedItems.empty() && ItemsLeftOut == 0 &&
      !PlaylistFailed;
  return inFull ? TBatchResult::Completed : TBatchResult::Incomplete;
}

std::string TConverter::ItemLabel() const { return ItemLabelText(CurrentItem, ItemCount); }

TBatchResult TConverter::ConvertJobFile() {
  TTakenJobList taken;
  return ConvertJobList(taken, taken.Take());
}

TBatchResult TConverter::ConvertJobList(TTakenJobList& taken, TListRead read) {
  switch (read) {
    case TListRead::Unreadable:
      Platform().ShowMessage("File list is lost. Can not continue.\n" + taken.Error);
      return TBatchResult::Failed;
    case TListRead::TooLarge:
      Platform().ShowMessage(std::string(kJobListTooLarge) + "\n" + taken.Error + taken.Keep());
      return TBatchResult::Failed;
    case TListRead::NotRemovable:
      // Converting it would convert it again at the next start.
      Platform().ShowMessage("File list is lost. Can not continue.\n" + taken.Error);
      return TBatchResult::Failed;
    case TListRead::Read:
      break;
  }
  // A folder named in the list stands for the audio files under it.
  TFolderWalk walk;
  walk.OutputFolder = OutputFolderOf(Settings());
  walk.Limit = MaxWalkFiles;
  const TWalkResult found = walk.Walk(taken.List.Paths);
  JobList.clear();
  JobAddedFrom.clear();
  for (const TFoundFile& file : found.Files) {
    JobList.push_back(file.Path);
    JobAddedFrom.push_back(file.AddedFrom);
  }
  // Files beyond the bound were not converted: not everything was done.
  const int beyondBound = found.Bounded ? 1 : 0;
  std::string WalkNote = found.Bounded ? "Only the first " + std::to_string(MaxWalkFiles) +
                                             " files were converted; the folders hold more."
                                       : std::string();
  for (const std::string& loop : found.Loops) WalkNote += (WalkNote.empty() ? "" : "\n") + ("Skipped: " + loop);
  const std::string& targetName = taken.List.TargetName;
  ItemCount = int(JobList.size());
  const int format = JobTargetFormat(targetName);
  // A list that cannot be done is kept for the user, not removed.
  if (ItemCount == 0 || format == kNoTarget) {
    Platform().ShowMessage("File list is empty or invalid." + taken.Keep());
    return TBatchResult::Failed;
  }
  if (format == kUnknownTarget) {
    Platform().ShowMessage("File list names an unknown target format: " + targetName + taken.Keep());
    return TBatchResult::Failed;
  }

  TSettingsScope settings(*this);
  Library = ReadLibraryOptions();
  const bool makePlaylist = Flag(UsedSettings().MakePlaylist);
  std::vector<std::string> playlist;
  if (makePlaylist) playlist.push_back("#EXTM3U");
  UnreadableSources.clear();
  CutShortOutputs.clear();
  FailedItems.clear();
  PicturesLeftOut.clear();
  ItemsLeftOut = 0;
  PlaylistFailed = false;
  try {
    TBatchRun run(*this, JobList.size(), format);
    bool noTargetFolder = false;
    size_t started = 0;
    for (size_t i = 0; i < JobList.size() && !AbortRequested; ++i) {
      if (!run.WaitForRoom(i, -1, JobList[i])) break;
      if (UsedSettings().OutputMode == 0) {
        TargetFolder = CheckTargetFolder(GetShortText(UsedSettings().OutputFolder));
        if (TargetFolder.empty()) {
          noTargetFolder = true;
          break;
        }
      }
      CurrentItem = int(i);
      if (View && !run.OnWorkers()) View->ShowItemLabel(ItemLabel());
      // A folder, pipe or device is no source: never opened, named as skipped.
      const TEntryKind kind = EntryKind(JobList[i]);
      if (kind == TEntryKind::Folder || kind == TEntryKind::Other) {
        run.Skip(i, JobList[i]);
        continue;
      }
      // The probe runs with the item, on its thread.
      run.Start(i, TAInfo(), JobList[i], i < JobAddedFrom.size() ? JobAddedFrom[i] : std::string());
      ++started;
    }
    run.Finish();
    if (AbortRequested) run.RemoveShortInterrupted();
    // The folder was refused before anything was done: the run failed, and
    // the list stays for a run with a better folder.
    if (noTargetFolder) {
      if (started == 0) {
        const std::string kept = taken.Keep();
        if (!kept.empty()) Platform().ShowMessage(kept.substr(1));
      } else {
        taken.Remove();
      }
      return TBatchResult::Failed;
    }
    if (makePlaylist)
      for (const std::string& output : run.Outputs()) playlist.push_back(output);
    UnreadableSources = run.Unreadable();
    // Folders the walk could not enter were not converted either.
    UnreadableSources.insert(UnreadableSources.end(), found.Unreadable.begin(), found.Unreadable.end());
    CutShortOutputs = run.CutShort();
    FailedItems = run.FailedItems();
    PicturesLeftOut = run.PicturesLeftOut();
    ItemsLeftOut += run.LeftOut() + run.CoverErrorCount() + beyondBound;
    std::string text = AbortRequested ? "Conversion Aborted." : "Conversion Completed.";
    Platform().SetApplicationTitle(text);
    if (AbortRequested) text += run.AbortText();
    text += LibraryNote(run) + (WalkNote.empty() ? std::string() : "\n" + WalkNote);
    if (makePlaylist) text += WritePlaylist(playlist);
    taken.Remove();
    return Finish(text);
  } catch (const std::exception& e) {
    Platform().ShowError(e.what());
    taken.Remove();
    return TBatchResult::Failed;
  }
}
