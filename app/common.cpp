// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/common.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <thread>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/StateFile.h"
#include "tags/AIFFfile.h"
#include "tags/ByteSource.h"
#include "tags/TagExtras.h"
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

int WantedBitRate(int itemBitRate) { return WantedBitRate(itemBitRate, Settings()); }

int WantedBitRate(int itemBitRate, const TSettings& settings) {
  if (settings.QualityMode == 0 && itemBitRate != 0) return itemBitRate;
  return QualityBitRate(settings.QualityLevel);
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

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &entry, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return std::string();
}

std::string ConfigFolder() {
  std::string base;
  // A relative folder would move with the current one.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
    base = xdg;
  else if (const std::string home = HomeFolder(); !home.empty())
    base = home + "/.config";
  else
    throw std::runtime_error("No home folder is known for this account: set HOME or XDG_CONFIG_HOME.");
  std::string folder = WithSlash(base) + "wavemill/";
  ForceFolders(folder);
  return folder;
}

std::string DocumentsFolder() {
  // Without HOME the system's paths would be those of the root folder: the
  // music folder is then one of ours, in the configuration folder.
  if (const char* home = std::getenv("HOME"); !home || home[0] != '/') return ConfigFolder() + "Music/";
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
  const bool opened = file.Open(SettingsFileName());
  if (opened && file.ReadExact(0, bytes, sizeof bytes) && ParseSettingsRecord(bytes, sizeof bytes, s)) {
    if (TrimText(GetShortText(s.OutputFolder)).empty()) EnsureOutputFolder();
    return;
  }
  SetDefaults(s);
  // A file that is there but cannot be read (no access, a folder, a read
  // error) is the user's: it is named, and not replaced by the defaults.
  const bool damaged = opened && file.Size() < int64_t(sizeof bytes);
  if (!damaged && EntryExists(SettingsFileName())) {
    const std::string why = opened ? "a read error" : file.Error();
    throw std::runtime_error("Cannot read the settings file " + SettingsFileName() + ": " + why +
                             ". The default settings are used.");
  }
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

namespace {
// The start of a small kernel file (/proc, /sys); empty when it cannot be read.
std::string KernelFileText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string();
  struct stat st;
  char buffer[4096];
  ssize_t n = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// Whole processors that a quota of `quota` in each `period` gives; 0 for none set.
int QuotaProcessors(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return int(std::min<long long>(1 << 16, std::max(1LL, (quota + period - 1) / period)));
}

// The quota of the cgroup at `path` (below the hierarchy's mount) or of one
// above it, the smallest found; 0 for none. cgroup v2's cpu.max ("max" or
// "<quota> <period>"), or v1's cpu.cfs_quota_us and cpu.cfs_period_us.
int CgroupQuota(const std::string& mount, std::string path, bool v2) {
  int smallest = 0;
  if (path.find("..") != std::string::npos) return 0;  // the file names no folder outside the tree
  for (;;) {
    const std::string folder = mount + (path == "/" ? std::string() : path);
    long long quota = 0, period = 0;
    if (v2) {
      if (std::sscanf(KernelFileText(folder + "/cpu.max").c_str(), "%lld %lld", &quota, &period) != 2) quota = 0;
    } else if (std::sscanf(KernelFileText(folder + "/cpu.cfs_quota_us").c_str(), "%lld", &quota) != 1 ||
               std::sscanf(KernelFileText(folder + "/cpu.cfs_period_us").c_str(), "%lld", &period) != 1) {
      quota = 0;
    }
    if (const int n = QuotaProcessors(quota, period); n > 0) smallest = smallest ? std::min(smallest, n) : n;
    if (path.size() <= 1) break;
    const size_t slash = path.rfind('/');
    path.erase(slash == 0 ? 1 : slash);
  }
  return smallest;
}
}  // namespace

int UsableProcessors() {
  int count = std::max(1, int(std::thread::hardware_concurrency()));
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) count = CPU_COUNT(&set);
  for (const std::string& line : SplitLines(KernelFileText("/proc/self/cgroup"))) {
    // "<id>:<controllers>:<path>"; id 0 with no controllers is the unified (v2) tree.
    const size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos || line.compare(second + 1, 1, "/") != 0) continue;
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    const std::string path = line.substr(second + 1);
    int quota = 0;
    if (line.compare(0, 3, "0::") == 0) quota = CgroupQuota("/sys/fs/cgroup", path, true);
    else if (controllers.find(",cpu,") != std::string::npos)
      for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"})
        if (const int q = CgroupQuota(mount, path, false); q > 0) quota = quota ? std::min(quota, q) : q;
    if (quota > 0) count = std::min(count, quota);
  }
  return count;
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

std::vector<std::string> ExistingPlaylistEntries(const std::string& text, const std::string& folder,
                                                 std::vector<std::string>& missing) {
  std::vector<std::string> found;
  for (std::string& entry : PlaylistEntries(text, folder))
    (EntryExists(entry) ? found : missing).push_back(std::move(entry));
  return found;
}

std::string MissingEntriesNote(const std::vector<std::string>& missing) {
  if (missing.empty()) return std::string();
  constexpr size_t kNamed = 10;
  std::string note = missing.size() == 1 ? "This playlist entry was not found and is not added:"
                                         : "These playlist entries were not found and are not added:";
  for (size_t i = 0; i < missing.size() && i < kNamed; ++i) note += "\n" + missing[i];
  if (missing.size() > kNamed) note += "\nand " + std::to_string(missing.size() - kNamed) + " more.";
  return note;
}

bool IsPlaylistName(const std::string& path) {
  const std::string name = FileNamePart(path);
  const std::string ext = kPlaylistExtension.Extension;
  return name.size() > ext.size() && UpperAscii(name.substr(name.size() - ext.size())) == UpperAscii(ext);
}

std::string JobListText(const std::string& bytes) {
  const auto starts = [&](const char* mark, size_t n) { return bytes.compare(0, n, mark, n) == 0; };
  if (starts("\xEF\xBB\xBF", 3)) return bytes.substr(3);
  const bool little = starts("\xFF\xFE", 2), big = starts("\xFE\xFF", 2);
  if (!little && !big) return bytes;
  std::vector<uint16_t> units((bytes.size() - 2) / 2);
  for (size_t i = 0; i < units.size(); ++i) {
    const uint8_t a = uint8_t(bytes[2 + 2 * i]), b = uint8_t(bytes[3 + 2 * i]);
    units[i] = little ? uint16_t(a | b << 8) : uint16_t(a << 8 | b);
  }
  return Utf16ToUtf8(units.data(), units.size());
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "file:///a%20b" and "file://localhost/a%20b" name /a b. A URI of another
// host, or one whose decoding would hold a NUL, stays as written (and names no file).
std::string PathOfLine(const std::string& line) {
  if (line.size() > 7 && UpperAscii(line.substr(0, 7)) == "FILE://") {
    std::string rest = line.substr(7);
    if (UpperAscii(rest.substr(0, 10)) == "LOCALHOST/") rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/') return line;
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
      int hi, lo;
      if (rest[i] == '%' && i + 2 < rest.size() && (hi = HexDigit(rest[i + 1])) >= 0 &&
          (lo = HexDigit(rest[i + 2])) >= 0) {
        path += char(hi << 4 | lo);
        i += 2;
      } else {
        path += rest[i];
      }
    }
    return path.find('\0') == std::string::npos ? path : line;
  }
  if (line.compare(0, 2, "~/") == 0) {
    const std::string home = HomeFolder();
    if (!home.empty()) return WithSlash(home) + line.substr(2);
  }
  return line;
}

bool IsHeaderLine(const std::string& line) {
  const size_t eq = line.find('=');
  return eq != std::string::npos && UpperAscii(TrimText(line.substr(0, eq))) == "DESTFORMAT";
}
}  // namespace

TJobList ParseJobList(const std::string& text) {
  TJobList list;
  std::vector<std::string> lines = SplitLines(JobListText(text));
  for (std::string& line : lines) line = CutAtNul(line);
  list.HasLines = !lines.empty();
  size_t header = 0;  // without a DestFormat line, the first line stands in its place
  for (size_t i = 0; i < lines.size(); ++i)
    if (IsHeaderLine(lines[i])) {
      list.HasHeader = true;
      list.TargetName = TrimText(lines[i].substr(lines[i].find('=') + 1));
      header = i;
      break;
    }
  for (size_t i = 0; i < lines.size(); ++i)
    if (i != header && !TrimText(lines[i]).empty()) list.Paths.push_back(PathOfLine(lines[i]));
  return list;
}

int JobTargetFormat(const std::string& name) {
  const std::string upper = UpperAscii(name);
  if (upper.empty() || upper == "NA") return kNoTarget;
  for (const TTargetFormat& t : kTargetFormats)
    if (upper == t.Word) return t.Code;
  return kUnknownTarget;
}

namespace {
// The lock that writers of fns (wavemill-shell) and the starts taking it share;
// held while it lives. Without a lock file (a read-only folder) nobody can write
// fns either, so going on unlocked loses nothing.
class TJobListLock {
public:
  TJobListLock() {
    Fd = ::open((JobListFileName() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (Fd >= 0)
      while (::flock(Fd, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~TJobListLock() {
    if (Fd >= 0) ::close(Fd);
  }

private:
  int Fd = -1;
};
}  // namespace

namespace {
// "fns.launch.PID" and "fns.taken.PID": the list a launch placed for the start
// it made (the same process), and a list a start took; PID when it is one.
long ListOwner(const std::string& name, const char* kind) {
  const std::string prefix = std::string("fns.") + kind + ".";
  if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size() || name.size() > prefix.size() + 9)
    return -1;
  long pid = 0;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid > 0 ? pid : -1;
}

// Moves `from` to the first free name fns.kept, fns.kept1, ...; the name, or empty.
std::string KeepAside(const std::string& from) {
  const std::string base = JobListFileName() + ".kept";
  for (int i = 0; i < 1000; ++i) {
    const std::string name = base + (i ? std::to_string(i) : std::string());
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return name;
    if (errno != EEXIST) break;
  }
  return std::string();
}

// Lists placed or taken by starts that ended without doing them (killed, or
// crashed before they took theirs): kept aside, so that none is lost unseen.
// Under the job list's lock.
std::vector<std::string> KeepOrphanedLists() {
  std::vector<std::string> kept;
  const std::string folder = ConfigFolder();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return kept;
  std::vector<std::string> orphans;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    long pid = ListOwner(name, "launch");
    if (pid < 0) pid = ListOwner(name, "taken");
    if (pid < 0 || pid == long(::getpid())) continue;
    if (::kill(pid_t(pid), 0) == 0 || errno == EPERM) continue;  // its start still runs
    orphans.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : orphans) {
    struct stat st {};
    if (::lstat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string to = KeepAside(folder + name);
    if (!to.empty()) kept.push_back(to);
  }
  return kept;
}
}  // namespace

std::string TTakenJobList::OrphansNote() const {
  if (Orphans.empty()) return std::string();
  std::string note = "These file lists of earlier starts were not done; they are kept as:";
  for (const std::string& name : Orphans) note += "\n" + name;
  return note;
}

TListRead TTakenJobList::Take() {
  std::string path = JobListFileName();
  // wavemill-shell names the list it placed for this start: its own, whatever
  // other list stands.
  if (const char* own = std::getenv(kLaunchListVariable)) {
    if (ListOwner(own, "launch") > 0) path = ConfigFolder() + own;
    // Taken once: nothing this process starts later is that launch's.
    ::unsetenv(kLaunchListVariable);
  }
  List = TJobList();
  std::string text, reason;
  {
    TJobListLock lock;
    Orphans = KeepOrphanedLists();
    const TListRead read = ReadListFile(path, text, reason);
    if (read == TListRead::Unreadable) {
      Error = path + ": " + reason;
      return read;
    }
    // Moved aside under the lock: the next writer finds no fns and may write its own.
    const std::string taken = path + ".taken." + std::to_string(::getpid());
    if (std::rename(path.c_str(), taken.c_str()) != 0) {
      Error = path + " can not be removed: " + std::strerror(errno);
      return TListRead::NotRemovable;
    }
    TakenPath = taken;
    if (read == TListRead::TooLarge) {
      Error = path + ": " + reason;
      return read;
    }
  }
  List = ParseJobList(text);
  std::vector<std::string> paths;
  for (std::string& line : List.Paths) {
    const std::string path = AbsolutePath(line);
    std::string playlist, error;
    // One level: a playlist listed in a playlist is an item like any other.
    if (IsPlaylistName(path) && ReadListFile(path, playlist, error) == TListRead::Read) {
      for (std::string& entry : ExistingPlaylistEntries(playlist, ExtractFolder(path), List.MissingEntries))
        paths.push_back(std::move(entry));
    } else {
      paths.push_back(path);
    }
  }
  List.Paths = std::move(paths);
  return TListRead::Read;
}

void TTakenJobList::Remove() {
  if (!TakenPath.empty()) std::remove(TakenPath.c_str());
  TakenPath.clear();
}

std::string TTakenJobList::Keep() {
  if (TakenPath.empty()) return std::string();
  const std::string name = KeepAside(TakenPath);
  if (name.empty()) return std::string();
  TakenPath.clear();
  return "\nThe file list is kept as " + name + ".";
}

// ---- Audio information ----------------------------------------------------

std::string NameText(const std::string& bytes) {
  if (ValidUtf8Prefix(bytes) == bytes.size()) return bytes;
  std::string out;
  size_t at = 0;
  while (at < bytes.size()) {
    // A window of one sequence's greatest length keeps the walk linear.
    const size_t valid = ValidUtf8Prefix(bytes.substr(at, 4));
    if (valid) {
      out.append(bytes, at, valid);
      at += valid;
      continue;
    }
    AppendUtf8(out, Windows1252CodePoint(uint8_t(bytes[at++])));
  }
  return out;
}

void CutInfoTexts(TAInfo& info) {
  // Every output gets UTF-8 from here: a title made from a file name that is
  // no UTF-8 (or any such text) reads the same in every target.
  for (std::string* t : {&info.Title, &info.Album, &info.Artist, &info.Comment, &info.Year, &info.Genre})
    if (t->size() > kInfoTextMax || ValidUtf8Prefix(*t) != t->size()) *t = FirstCharacters(NameText(*t), kInfoTextMax);
}

const TSourceKindInfo kSourceKinds[8] = {
    {akMP3, "MP3", {{".mp3", "audio/mpeg"}}, "LISTMP3", "MP3 Files", "*.mp3", "*.mp3"},
    {akWAV, "WAV", {{".wav", "audio/x-wav"}}, "LISTWAV", "WAV Files", "*.wav", "*.wav"},
    {akWMA, "WMA", {{".wma", "audio/x-ms-wma"}}, "LISTWMA", "WMA Files", "*.wma", "*.wma"},
    {akOGG, "OGG",
     {{".ogg", "audio/ogg;audio/x-vorbis+ogg;audio/x-flac+ogg;audio/x-opus+ogg"},
      {".oga", "audio/ogg;audio/x-vorbis+ogg;audio/x-flac+ogg;audio/x-opus+ogg"}},
     "LISTOGG", "OGG FIles", "*.ogg", "*.ogg"},
    {akFLAC, "FLAC", {{".flac", "audio/flac"}}, "LISTFLAC", "FLAC Files", "*.flac", "*.flac"},
    {akOpus, "Opus", {{".opus", "audio/x-opus+ogg;audio/ogg"}}, "LISTOPUS", "Opus Files", "*.opus", "*.opus"},
    // The database calls .mp4 and .3g2 files video: their sound track is what is read.
    {akMP4, "MP4",
     {{".m4a", "audio/mp4"}, {".mp4", "video/mp4"}, {".m4b", "audio/x-m4b"}, {".3g2", "video/3gpp2"}},
     "LISTM4A", "M4A Files", "*.m4a", "*.m4a;*.mp4;*.m4b;*.3g2"},
    {akAIFF, "AIFF", {{".aif", "audio/x-aiff"}, {".aiff", "audio/x-aiff"}, {".aifc", "audio/x-aifc"}},
     "LISTAIFF", "AIFF Files", "*.aiff", "*.aif;*.aiff;*.aifc"},
};
const TSourceExtension kPlaylistExtension = {".m3u", "audio/x-mpegurl"};

const TSourceKindInfo* SourceKindOf(TAudioKind kind) {
  for (const TSourceKindInfo& k : kSourceKinds)
    if (k.Kind == kind) return &k;
  return nullptr;
}

TAudioKind AudioKindOf(const std::string& fileName) {
  // The name's last dot, not a folder's: every probed file asks, so no copy of the name.
  const size_t dot = fileName.find_last_of("./");
  if (dot == std::string::npos || fileName[dot] != '.') return akOther;
  // Its trailing blanks left out and its case too.
  size_t end = fileName.size();
  while (end > dot && uint8_t(fileName[end - 1]) <= 32) --end;
  const std::string_view ext(fileName.data() + dot, end - dot);
  for (const TSourceKindInfo& k : kSourceKinds)
    for (const TSourceExtension& known : k.Extensions)
      if (known.Extension && SameIgnoringAsciiCase(ext, known.Extension)) return k.Kind;
  return akOther;
}

std::string GenreName(int index) {
  if (index < 0 || index >= kGenreCount) return std::string();
  return GenreTable[index];
}

// Compared in place: every probed file with a genre asks, and the table is long.
int GenreIndex(const std::string& name) {
  if (name.empty()) return -1;
  for (int i = 0; i < kGenreCount; ++i) {
    const char* g = GenreTable[i];
    size_t k = 0;
    while (k < name.size() && g[k] && LowerAscii(g[k]) == LowerAscii(name[k])) ++k;
    if (k == name.size() && !g[k]) return i;
  }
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
  const std::string cut = CutAtNul(text);
  std::string out;
  for (size_t i = 0; i < cut.size(); ++i) {
    const uint8_t c = uint8_t(cut[i]);
    // The controls that turn the text's direction (U+202A-U+202E, U+2066-U+2069)
    // would show a name other than the one on disk.
    if (c == 0xE2 && i + 2 < cut.size() &&
        ((uint8_t(cut[i + 1]) == 0x80 && uint8_t(cut[i + 2]) >= 0xAA && uint8_t(cut[i + 2]) <= 0xAE) ||
         (uint8_t(cut[i + 1]) == 0x81 && uint8_t(cut[i + 2]) >= 0xA6 && uint8_t(cut[i + 2]) <= 0xA9))) {
      out += '_';
      i += 2;
    } else {
      out += std::strchr("\"*/:<>?\\|", char(c)) || c < 32 || c == 127 ? '_' : char(c);
    }
  }
  // A name that starts with a dot is hidden.
  if (!out.empty() && out[0] == '.') out.insert(out.begin(), '_');
  return out;
}

bool ProbeAudioFile(const std::string& path, TAInfo& info) {
  TAudioFile read;
  return ProbeAudioFile(path, info, read);
}

bool ProbeAudioFile(const std::string& path, TAInfo& info, TAudioFile& read) {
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
  // Pictures are noted, not read: a list of many files keeps no picture bytes.
  read = opened ? ReadAudioFile(file, kind, TPictureBytes::Note) : TAudioFile();
  if (read.Valid) {
    info.Duration = float(read.Duration / 60);
    if (kind != akWAV) info.BitRate = read.BitRate;  // a WAV's stays as it was
    info.SampleRate = int32_t(read.SampleRate);
    info.Channels = read.Channels;
    // The tag record moves into the item: the reading keeps its facts, not its tags.
    const bool genre = read.HasTag || (kind != akMP3 && kind != akWAV);
    static_cast<TTagFields&>(info) = std::move(read.Tags);
    // MP3 and WAV files keep "Other" without a tag; the other kinds take what
    // their header gives, no genre included. A genre outside the list stays as
    // its text, which outputs write while the user leaves the genre alone.
    if (genre) info.GenreIndex = GenreIndex(info.Genre);
    else info.Genre.clear();
    if (!info.Picture.Empty()) info.Picture.File = path;
    for (TTagPicture& picture : info.MorePictures) picture.File = path;
  }
  if (opened && info.Picture.Empty()) {
    TTagPicture cover = CoverBeside(path);
    if (!cover.Empty() || !info.Picture.RefusedBytes) info.Picture = std::move(cover);
  }

  // The path stays as given: trimmed, it could name another file than the one read.
  for (std::string* t : {&info.Title, &info.Album, &info.Artist, &info.Comment, &info.Year, &info.Genre})
    if (!t->empty() && (uint8_t(t->front()) <= 32 || uint8_t(t->back()) <= 32)) *t = TrimText(*t);
  if (info.Title.empty()) info.Title = name;
  CutInfoTexts(info);
  return opened;
}

TTagPicture PictureWithBytes(const TTagPicture& picture) {
  if (!picture.Data.empty() || picture.File.empty()) return picture;
  TFileSource file;
  if (!file.Open(picture.File)) return TTagPicture();
  const TAudioKind kind = AudioKindOf(picture.File);
  if (kind != akOther) return ReadAudioFile(file, kind).Tags.Picture;
  // A picture file beside the source.
  TTagPicture read = picture;
  read.File.clear();
  read.FileBytes = 0;
  if (file.Size() > kTagPictureMax || !TakePictureBytes(file, 0, file.Size(), read, TPictureBytes::Read))
    return TTagPicture();
  read.MimeType = PictureMimeOf(read.Data);
  return read.MimeType.empty() ? TTagPicture() : read;
}

TTagPictures PicturesWithBytes(const TAInfo& info) {
  TTagPictures all;
  // Pictures noted in the source are read from it again, all at one reading.
  const bool inSource = !info.Picture.File.empty() && info.Picture.Data.empty() &&
                        AudioKindOf(info.Picture.File) != akOther;
  TFileSource file;
  if (inSource && file.Open(info.Picture.File)) {
    TTagFields read = ReadAudioFile(file, AudioKindOf(info.Picture.File)).Tags;
    if (!read.Picture.Empty()) all.push_back(std::move(read.Picture));
    for (TTagPicture& picture : read.MorePictures) all.push_back(std::move(picture));
    return all;
  }
  if (TTagPicture front = PictureWithBytes(info.Picture); !front.Empty()) all.push_back(std::move(front));
  for (const TTagPicture& picture : info.MorePictures)
    if (!picture.Data.empty()) all.push_back(picture);
  return all;
}
