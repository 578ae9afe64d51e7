// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FolderWalk.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <sys/stat.h>
#include <thread>

#include "app/OutputRecord.h"
#include "audio/FdOutput.h"
#include "tags/ByteSource.h"
#include "tags/TagExtras.h"
#include "tags/TagText.h"

namespace {
// Turns the names a user gives into an ordered list of audio files, probes such a list on several
// threads, and copies cover pictures between folders. Walk hands folders to WalkFolder, which
// sorts the entries with NaturalLess, calls itself for subfolders and passes files to Add, where
// the limit is kept. Seen lasts for a whole walk and keeps a folder from being listed twice, while
// the path argument holds just the folders now being walked and so shows loops. Walk and Run look
// at the atomic Stop between items and return what they have by then.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Without a language (the C locale) the collator would compare code points
// and numbers digit by digit: digit runs by value, ASCII letters without case.
bool AsciiNaturalLess(const std::string& a, const std::string& b) {
  // Both names are read in step, a digit run or one character at a time. "track2" and "track10"
  // match up to the runs "2" and "10", whose lengths 1 and 2 put "track2" first.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Compared by value: leading zeros dropped, then the longer run is larger.
      size_t si = i, sj = j;
      while (si < a.size() && a[si] == '0') ++si;
      while (sj < b.size() && b[sj] == '0') ++sj;
      size_t ei = si, ej = sj;
      while (ei < a.size() && IsDigit(a[ei])) ++ei;
      while (ej < b.size() && IsDigit(b[ej])) ++ej;
      if (ei - si != ej - sj) return ei - si < ej - sj;
      // Runs of equal length compare as text, never as numbers, so a run of any length cannot
      // overflow. "007" and "7" both leave "7" and the comparison goes on behind them.
      const int c = a.compare(si, ei - si, b, sj, ej - sj);
      if (c != 0) return c < 0;
      i = ei;
      j = ej;
      continue;
    }
    const char x = LowerAscii(a[i]), y = LowerAscii(b[j]);
    // Compared unsigned, since char may be signed: bytes of UTF-8 sequences then sort after ASCII.
    if (x != y) return uint8_t(x) < uint8_t(y);
    ++i;
    ++j;
  }
  // One name ended first: the shorter one is the lesser, "disc" before "disc 2".
  if (i < a.size() || j < b.size()) return j < b.size();
  return a < b;  // equal but for case or leading zeros: still one order
}

// One collator a thread: the walk sorts on several at once.
const QCollator* CollatorOf(const QLocale& locale) {
  if (locale.language() == QLocale::C) return nullptr;
  // Kept between calls, as a sort compares many times. The pointer given out belongs to this
  // thread and holds until it asks for another locale.
  thread_local std::unique_ptr<QCollator> collator;
  if (!collator || collator->locale() != locale) {
    collator = std::make_unique<QCollator>(locale);
    collator->setNumericMode(true);
  }
  return collator.get();
}
}  // namespace

bool NaturalLess(const std::string& a, const std::string& b, const QLocale& locale) {
  if (const QCollator* collator = CollatorOf(locale)) {
    const int c = collator->compare(QString::fromUtf8(a.data(), qsizetype(a.size())),
                                    QString::fromUtf8(b.data(), qsizetype(b.size())));
    if (c != 0) return c < 0;
  }
  // Names the language calls equal (or bytes that are no UTF-8) still have one order.
  return AsciiNaturalLess(a, b);
}

bool NaturalLess(const std::string& a, const std::string& b) { return NaturalLess(a, b, QLocale()); }

std::string TWalkResult::Note() const {
  std::string note;
  if (Bounded)
    note += "Only the first " + std::to_string(kMaxWalkFiles) + " files were added; the folder holds more.";
  // Unreadable folders come before loops, so they are the first to be shown. Of 12 skipped
  // folders, ten are named and "and 2 more" follows.
  std::vector<std::string> skipped = Unreadable;
  skipped.insert(skipped.end(), Loops.begin(), Loops.end());
  if (!skipped.empty()) {
    constexpr size_t kShown = 10;
    note += std::string(note.empty() ? "" : "\n") + "These folders were skipped:";
    for (size_t i = 0; i < skipped.size() && i < kShown; ++i) note += "\n" + skipped[i];
    if (skipped.size() > kShown) note += "\nand " + std::to_string(skipped.size() - kShown) + " more";
  }
  return note;
}

TWalkResult TFolderWalk::Walk(const std::vector<std::string>& names) {
  TWalkResult result;
  // Seen and Found start afresh for each walk; Stop does not, so one set beforehand ends the walk
  // at its first name.
  Seen.clear();
  Found = 0;
  struct stat out {};
  // The output folder is known by device and inode, so it is recognised under another spelling or
  // through a link. When it does not exist, HasOutputs keeps the zero id from being compared.
  HasOutputs = !OutputFolder.empty() && ::stat(OutputFolder.c_str(), &out) == 0 && S_ISDIR(out.st_mode);
  Outputs = {(unsigned long long)out.st_dev, (unsigned long long)out.st_ino};
  for (const std::string& name : names) {
    if (Stop || result.Bounded) break;
    if (EntryKind(name) != TEntryKind::Folder) {
      Add(result, {name, std::string()});
      continue;
    }
    // Ends in exactly one "/", because WalkFolder appends entry names directly: "music//" becomes
    // "music/", and "/" stays.
    std::string root = name;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    root += root == "/" ? "" : "/";
    // A folder walked already, as part of one named before it: its files are listed.
    struct stat st {};
    // Checked here although WalkFolder checks Seen too: it would return without adding files, and
    // the name would then be listed below as a folder without music.
    if (::stat(root.c_str(), &st) == 0) {
      const TFolderId id{(unsigned long long)st.st_dev, (unsigned long long)st.st_ino};
      const auto at = std::lower_bound(Seen.begin(), Seen.end(), id);
      if (at != Seen.end() && at->Dev == id.Dev && at->Ino == id.Ino) continue;
    }
    std::vector<TFolderId> path;
    const size_t before = result.Files.size();
    WalkFolder(root, root, path, result);
    // A folder without music stays as it was named, for the caller to skip and name.
    if (result.Files.size() == before && !Stop && !result.Bounded) result.Files.push_back({name, std::string()});
  }
  result.Stopped = Stop;
  return result;
}

void TFolderWalk::Add(TWalkResult& result, TFoundFile file) {
  // Bounded is set by the first file too many, not by the last that fits: with a Limit of 3, three
  // files leave it false and a fourth sets it.
  if (result.Files.size() >= Limit) {
    result.Bounded = true;
    return;
  }
  result.Files.push_back(std::move(file));
  ++Found;
  if (OnFound) OnFound(*this);
}

void TFolderWalk::WalkFolder(const std::string& folder, const std::string& root, std::vector<TFolderId>& path,
                             TWalkResult& result) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    result.Unreadable.push_back(folder + " (" + SystemErrorText(errno) + ")");
    return;
  }
  const TFolderId id{(unsigned long long)st.st_dev, (unsigned long long)st.st_ino};
  const auto same = [&](const TFolderId& p) { return p.Dev == id.Dev && p.Ino == id.Ino; };
  // Must come before the look into Seen, which holds the folders of path as well: a loop would
  // otherwise be dropped there without being named.
  if (std::any_of(path.begin(), path.end(), same)) {
    result.Loops.push_back(folder + " (a symbolic link back to a folder that holds it)");
    return;
  }
  // The root is exempt: an output folder that the user names is walked.
  if (HasOutputs && folder != root && same(Outputs)) return;
  const auto at = std::lower_bound(Seen.begin(), Seen.end(), id);
  if (at != Seen.end() && same(*at)) return;  // walked already, through another name
  Seen.insert(at, id);

  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    result.Unreadable.push_back(folder + " (" + SystemErrorText(errno) + ")");
    return;
  }
  struct TEntry {
    std::string Name;
    bool Folder;
  };
  std::vector<TEntry> entries;
  // readdir gives null both at the end and on an error, and errno alone tells them apart. It is
  // cleared again after each entry, as the calls made for one may set it.
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string full = folder + name;
    // The type from the directory entry spares a further look at the file; EntryKind is asked only
    // for links and where the file system gives no type.
    bool isFolder = e->d_type == DT_DIR;
    bool isFile = e->d_type == DT_REG;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      // Links are followed: a linked album is part of the library.
      const TEntryKind kind = EntryKind(full);
      isFolder = kind == TEntryKind::Folder;
      isFile = kind == TEntryKind::File;
    }
    if (isFolder || (isFile && AudioKindOf(name) != akOther)) entries.push_back({name, isFolder});
    errno = 0;
  }
  // Saved before closedir can change it. The entries read before the error are still walked.
  const int readError = errno;
  ::closedir(dir);
  if (readError) result.Unreadable.push_back(folder + " (" + SystemErrorText(readError) + ")");
  std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return NaturalLess(a.Name, b.Name); });

  // No return stands between this and pop_back, so path is the same again for the caller; Stop and
  // Bounded leave the loop by break for that reason.
  path.push_back(id);
  for (const TEntry& e : entries) {
    if (Stop) break;
    if (e.Folder)
      WalkFolder(folder + e.Name + "/", root, path, result);
    else if (ReadOutputRecord(folder + e.Name).State == TOutputState::None)
      Add(result, {folder + e.Name, root});
    if (result.Bounded) break;
  }
  path.pop_back();
}

std::string OutputFolderOf(const TSettings& settings) {
  return settings.OutputMode == 0 ? GetShortText(settings.OutputFolder) : std::string();
}

std::vector<TAInfo> TProbeAll::Run(const std::vector<std::string>& paths, int threads) {
  // Sized once before the threads start: each index is written by one thread only, so the records
  // need no lock.
  std::vector<TAInfo> infos(paths.size());
  Done = 0;
  int n = UsableProcessors();
  if (threads > 0) n = std::min(n, threads);
  n = std::clamp(n, 1, 64);
  // No more threads than files: 8 processors and 3 paths give 3. An empty list gives 1, whose loop
  // ends at once.
  n = int(std::min<size_t>(size_t(n), std::max<size_t>(paths.size(), 1)));
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic increment hands each index out once. Stop is tested before an index is taken, so
    // a probe already begun is finished.
    for (size_t i; !Stop && (i = next++) < paths.size();) {
      ProbeAudioFile(paths[i], infos[i]);
      ++Done;
    }
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread does a share of the work itself.
  for (int t = 1; t < n; ++t) pool.emplace_back(work);
  work();
  // The threads use infos, next and paths by reference, so all must have ended before the return.
  for (std::thread& t : pool) t.join();
  return infos;
}

namespace {
bool ReadWhole(const std::string& path, std::string& bytes, std::string& why) {
  TFileSource file;
  if (!file.Open(path)) {
    why = file.Error();
    return false;
  }
  // Tested before the resize, so that the file's size cannot ask for more memory than the cap.
  if (file.Size() > kTagPictureMax) {
    why = "larger than 16 MB";
    return false;
  }
  bytes.resize(size_t(file.Size()));
  if (file.ReadAt(0, bytes.data(), bytes.size()) != bytes.size()) {
    why = "a read error";
    return false;
  }
  return true;
}
}  // namespace

std::vector<std::string> CopyCoverPictures(const std::string& from, const std::string& to, size_t& failed) {
  std::vector<std::string> notes;
  for (const char* name : kCoverFileNames) {
    const std::string source = from + name, target = to + name;
    if (EntryKind(source) == TEntryKind::Missing) continue;
    std::string bytes, why;
    if (!ReadWhole(source, bytes, why)) {
      notes.push_back(source + " (" + why + ")");
      ++failed;
      continue;
    }
    struct stat st;
    // lstat does not follow links: even a link that leads nowhere counts as a file standing there.
    if (::lstat(target.c_str(), &st) == 0) {
      std::string there, ignored;
      // A target that cannot be read counts as different. It is noted but not added to failed,
      // since nothing was to be written.
      if (!S_ISREG(st.st_mode) || !ReadWhole(target, there, ignored) || there != bytes)
        notes.push_back(target + " (another file of that name is there and was kept)");
      continue;
    }
    // Written under a name of its own, then put in place only where no file
    // stands meanwhile: never over one.
    const std::string part = to + "." + name + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      notes.push_back(target + " (" + SystemErrorText(errno) + ")");
      ++failed;
      continue;
    }
    // The first error is kept: close may report a late write failure, but does not hide an earlier
    // one.
    int error = WriteFdAt(fd, 0, bytes.data(), bytes.size()) ? 0 : errno;
    if (::close(fd) != 0 && !error) error = errno;
    // A file that appeared since the lstat makes this fail with EEXIST and stays untouched.
    if (!error && ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
      error = errno;
    if (error) {
      ::unlink(part.c_str());
      notes.push_back(target + " (" + SystemErrorText(error) + ")");
      ++failed;
    }
  }
  return notes;
}
