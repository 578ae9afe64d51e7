// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/OutputRecord.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "app/StateFile.h"
#include "app/common.h"

std::atomic<bool> OutputAttributesOff{false};

namespace {

// Attributes: the source an output was made from (the only one an output
// made whole carries), and what else is known: "cut", or
// "pending PID new|replace NAME" on a temporary file that takes the name NAME.
constexpr const char* kSourceAttribute = "user.wavemill.source";
constexpr const char* kStateAttribute = "user.wavemill.state";
// A record file larger than this is no record of ours.
constexpr off_t kMaxRecordFileBytes = 64 << 20;

bool NoAttributes(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Running(long pid) {
  if (pid <= 0) return true;  // no writer named: not ours to judge
  return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

std::string PendingText(const TOutputRecord& r) {
  return "pending " + std::to_string(r.Pid) + (r.Replaces ? " replace " : " new ") + r.Target;
}

// "pending PID new|replace NAME" into `r`; false when it is no such text.
bool ParsePending(const std::string& text, TOutputRecord& r) {
  if (text.compare(0, 8, "pending ") != 0) return false;
  size_t at = 8, end = text.find(' ', at);
  if (end == std::string::npos) return false;
  long pid = 0;
  for (size_t i = at; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9' || pid > 1000000000L) return false;
    pid = pid * 10 + (text[i] - '0');
  }
  at = end + 1;
  end = text.find(' ', at);
  if (end == std::string::npos) return false;
  const std::string kind = text.substr(at, end - at);
  if (kind != "new" && kind != "replace") return false;
  r.State = TOutputState::Pending;
  r.Pid = pid;
  r.Replaces = kind == "replace";
  r.Target = text.substr(end + 1);
  return true;
}

// ---- The record file of a folder without attributes ------------------------------
// One line an event, appended in one write, the last line of a name counting:
//   STATE TAB NAME TAB VALUE LF
// STATE is W (whole), C (cut), P (pending; VALUE as the pending attribute) or
// N (forgotten); W and C have the source as VALUE. Tab, CR, LF and "%" in NAME
// and VALUE are written as %09, %0D, %0A, %25. A last line without its LF (a
// write cut short) counts for nothing.

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
      static const char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[uint8_t(c) >> 4];
      out += kHex[uint8_t(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct TFolderRecords {
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = -1;
  timespec Time{};
  std::map<std::string, TOutputRecord> Names;
};

std::mutex RecordsLock;
std::map<std::string, TFolderRecords> RecordCache;

std::string LineOf(const std::string& name, const TOutputRecord& r) {
  char state = 'N';
  std::string value;
  switch (r.State) {
    case TOutputState::Whole: state = 'W', value = r.Source; break;
    case TOutputState::Cut: state = 'C', value = r.Source; break;
    case TOutputState::Pending: state = 'P', value = PendingText(r); break;
    case TOutputState::None: break;
  }
  return std::string(1, state) + "\t" + Escape(name) + "\t" + Escape(value) + "\n";
}

void ParseRecords(const std::string& bytes, std::map<std::string, TOutputRecord>& names, size_t& lines) {
  size_t at = 0;
  for (size_t end; (end = bytes.find('\n', at)) != std::string::npos; at = end + 1) {
    ++lines;
    const std::string line = bytes.substr(at, end - at);
    const size_t tab1 = line.find('\t'), tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab1 != 1 || tab2 == std::string::npos) continue;
    const std::string name = Unescape(line.substr(2, tab2 - 2)), value = Unescape(line.substr(tab2 + 1));
    TOutputRecord r;
    switch (line[0]) {
      case 'W': r.State = TOutputState::Whole, r.Source = value; break;
      case 'C': r.State = TOutputState::Cut, r.Source = value; break;
      case 'P':
        if (!ParsePending(value, r)) continue;
        break;
      case 'N': names.erase(name); continue;
      default: continue;
    }
    names[name] = r;
  }
}

// The records of `folder`, read again when its record file changed; under RecordsLock.
TFolderRecords& FolderRecords(const std::string& folder) {
  TFolderRecords& cached = RecordCache[folder];
  const std::string file = folder + "/" + kRecordFileName;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    cached = TFolderRecords();
    return cached;
  }
  if (st.st_dev == cached.Dev && st.st_ino == cached.Ino && st.st_size == cached.Size &&
      st.st_mtim.tv_sec == cached.Time.tv_sec && st.st_mtim.tv_nsec == cached.Time.tv_nsec)
    return cached;
  cached = TFolderRecords();
  if (st.st_size > kMaxRecordFileBytes) return cached;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return cached;
  std::string bytes;
  char buffer[65536];
  for (ssize_t n; bytes.size() <= size_t(kMaxRecordFileBytes) && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bytes.append(buffer, size_t(n));
  }
  struct stat now {};
  const bool same = ::fstat(fd, &now) == 0 && now.st_ino == st.st_ino;
  ::close(fd);
  if (!same) return cached;
  size_t lines = 0;
  ParseRecords(bytes, cached.Names, lines);
  // Mostly lines of names since forgotten or written again: written anew, whole.
  if (lines > 2 * cached.Names.size() + 256) {
    std::string text, error;
    for (const auto& [name, r] : cached.Names) text += LineOf(name, r);
    if (WriteStateFile(file, text, error) && ::lstat(file.c_str(), &now) == 0) st = now;
  }
  cached.Dev = st.st_dev;
  cached.Ino = st.st_ino;
  cached.Size = st.st_size;
  cached.Time = st.st_mtim;
  return cached;
}

bool AppendRecord(const std::string& path, const TOutputRecord& r) {
  const std::string folder = FolderOf(path), name = NameOf(path), file = folder + "/" + kRecordFileName;
  std::lock_guard<std::mutex> guard(RecordsLock);
  TFolderRecords& records = FolderRecords(folder);
  const auto known = records.Names.find(name);
  if (r.State == TOutputState::None && known == records.Names.end()) return true;
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat st {};
  const std::string line = LineOf(name, r);
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Our own line lands at the end whatever came before; what came from
  // another writer meanwhile is read at the next change.
  const bool current = ok && st.st_ino == records.Ino && st.st_size == records.Size;
  ok = ok && ::write(fd, line.data(), line.size()) == ssize_t(line.size());
  if (ok && ::fstat(fd, &st) == 0 && (current || records.Size < 0)) {
    records.Dev = st.st_dev;
    records.Ino = st.st_ino;
    records.Size = st.st_size;
    records.Time = st.st_mtim;
  }
  ::close(fd);
  if (!ok) return false;
  if (r.State == TOutputState::None)
    records.Names.erase(name);
  else
    records.Names[name] = r;
  return true;
}

TOutputRecord FileRecord(const std::string& path) {
  std::lock_guard<std::mutex> guard(RecordsLock);
  const TFolderRecords& records = FolderRecords(FolderOf(path));
  const auto found = records.Names.find(NameOf(path));
  return found == records.Names.end() ? TOutputRecord() : found->second;
}

// An attribute's value; `error` is set when there is none.
std::string Attribute(const std::string& path, const char* name, int& error) {
  char value[8192];
  const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
  error = n < 0 ? errno : 0;
  return n < 0 ? std::string() : std::string(value, size_t(n));
}

}  // namespace

TOutputRecord ReadOutputRecord(const std::string& path) {
  if (OutputAttributesOff) return FileRecord(path);
  TOutputRecord r;
  int error = 0;
  const std::string state = Attribute(path, kStateAttribute, error);
  if (NoAttributes(error)) return FileRecord(path);
  if (!error && ParsePending(state, r)) return r;
  int sourceError = 0;
  const std::string source = Attribute(path, kSourceAttribute, sourceError);
  // A value longer than any path names no source of ours.
  if (sourceError == ERANGE) {
    r.State = TOutputState::Whole;
    r.Source = std::string(1, '\0');
    return r;
  }
  if (sourceError) return r;
  r.Source = source;
  r.State = !error && state == "cut" ? TOutputState::Cut : TOutputState::Whole;
  return r;
}

bool WriteOutputRecord(const std::string& path, const TOutputRecord& r) {
  if (OutputAttributesOff) return AppendRecord(path, r);
  const char* p = path.c_str();
  int rc = 0;
  switch (r.State) {
    case TOutputState::Whole:
      rc = ::lsetxattr(p, kSourceAttribute, r.Source.data(), r.Source.size(), 0);
      if (rc == 0 && ::lremovexattr(p, kStateAttribute) != 0 && errno != ENODATA) rc = -1;
      break;
    case TOutputState::Cut:
      rc = ::lsetxattr(p, kSourceAttribute, r.Source.data(), r.Source.size(), 0);
      if (rc == 0) rc = ::lsetxattr(p, kStateAttribute, "cut", 3, 0);
      break;
    case TOutputState::Pending: {
      const std::string text = PendingText(r);
      rc = ::lsetxattr(p, kStateAttribute, text.data(), text.size(), 0);
      break;
    }
    case TOutputState::None:
      if (::lremovexattr(p, kStateAttribute) != 0 && errno != ENODATA) rc = -1;
      if (rc == 0 && ::lremovexattr(p, kSourceAttribute) != 0 && errno != ENODATA) rc = -1;
      break;
  }
  if (rc == 0) return true;
  return NoAttributes(errno) ? AppendRecord(path, r) : false;
}

void MoveOutputRecord(const std::string& from, const std::string& to) {
  // Attributes went with the file; a record file names files by name.
  int error = 0;
  if (!OutputAttributesOff) {
    Attribute(to, kSourceAttribute, error);
    if (!NoAttributes(error)) return;
  }
  const TOutputRecord r = FileRecord(from);
  AppendRecord(to, r);
  if (r.State != TOutputState::None) AppendRecord(from, TOutputRecord());
}

std::string StagingName(const std::string& path) {
  const std::string folder = FolderOf(path), name = NameOf(path);
  std::string stem = name;
  // Room for the dot and ".part": a long name loses bytes at its end, whole
  // UTF-8 characters; the record names the file it takes.
  constexpr size_t kRoom = 255 - 6;
  if (stem.size() > kRoom) {
    size_t cut = kRoom;
    while (cut > 0 && (uint8_t(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return folder + "/." + stem + ".part";
}

void RemoveLeftovers(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> staged;
  while (const dirent* e = ::readdir(dir)) {
    const size_t n = std::strlen(e->d_name);
    if (n > 6 && e->d_name[0] == '.' && std::strcmp(e->d_name + n - 5, ".part") == 0) staged.push_back(e->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : staged) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const TOutputRecord r = ReadOutputRecord(path);
    if (r.State != TOutputState::Pending || Running(r.Pid)) continue;
    if (::unlink(path.c_str()) == 0) WriteOutputRecord(path, TOutputRecord());
    // The empty name it had reserved, when that is still the one reserved.
    if (r.Replaces || r.Target.empty() || r.Target.find('/') != std::string::npos || r.Target == "." ||
        r.Target == "..")
      continue;
    const std::string target = folder + "/" + r.Target;
    const TOutputRecord t = ReadOutputRecord(target);
    if (t.State == TOutputState::Pending && t.Pid == r.Pid && ::lstat(target.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode) && st.st_size == 0 && ::unlink(target.c_str()) == 0)
      WriteOutputRecord(target, TOutputRecord());
  }
}
