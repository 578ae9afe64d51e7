// SPDX-License-Identifier: GPL-3.0-or-later
// A library added at once: the audio files under the folders a user names
// (menu, drop, job list, mode a, wavemill-shell), found by one walk, and their
// probes run on all cores. Knows no widgets: the window shows the counts and
// sets Stop, mode c walks without one.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/common.h"

class QLocale;

// The walk ends after this many files, with a message.
constexpr size_t kMaxWalkFiles = 100000;

// One source found: its path, and the folder it was added from (with a
// trailing "/"; empty for a file named by itself), which the tree kept under
// the output folder starts from.
struct TFoundFile {
  std::string Path;
  std::string AddedFrom;
};

struct TWalkResult {
  std::vector<TFoundFile> Files;
  // Folders left out, each with its reason: those that cannot be read (their
  // music is missed), and links back to a folder that holds them (their music
  // is reached all the same).
  std::vector<std::string> Unreadable;
  std::vector<std::string> Loops;
  bool Bounded = false;  // kMaxWalkFiles was reached
  bool Stopped = false;  // Stop was set
  // The folders and the bound as a message; empty when nothing is to be said.
  std::string Note() const;
};

class TFolderWalk {
public:
  // Each name in order: a folder gives the files of the source kinds under it,
  // recursively, in natural name order per folder (entries of a folder in
  // that order, a subfolder walked where it stands); any other name stays as it
  // is, with no AddedFrom, and so does a folder that holds no music (callers
  // skip it as before). A folder reached a second time (through a link) is
  // walked once; a link back to a folder being walked is a loop and is named.
  TWalkResult Walk(const std::vector<std::string>& names);
  std::atomic<bool> Stop{false};
  std::atomic<size_t> Found{0};  // files found so far, for progress
  // The folder outputs go to (empty: none): never walked into below a named
  // folder, so a batch's outputs are no sources of the next. Files recorded
  // as our outputs (app/OutputRecord) are left out below a named folder too.
  std::string OutputFolder;
  // Files found at most; lowered by tests.
  size_t Limit = kMaxWalkFiles;
  // Called on the walk's thread after each file found, Found counting it;
  // Stop is looked at only after it returns.
  std::function<void(TFolderWalk&)> OnFound;

private:
  // Adds `file`, or marks the result Bounded when it is full.
  void Add(TWalkResult& result, TFoundFile file);
  struct TFolderId {
    unsigned long long Dev, Ino;
    bool operator<(const TFolderId& o) const { return Dev != o.Dev ? Dev < o.Dev : Ino < o.Ino; }
  };
  void WalkFolder(const std::string& folder, const std::string& root, std::vector<TFolderId>& path,
                  TWalkResult& result);
  std::vector<TFolderId> Seen;  // sorted
  TFolderId Outputs{0, 0};
  bool HasOutputs = false;
};

// The output folder of `settings` for TFolderWalk::OutputFolder: that of
// "Store in this folder", empty when outputs go beside their sources.
std::string OutputFolderOf(const TSettings& settings);

// Natural order of names, as the user's file manager sorts them: by the
// collation of the locale (QLocale(), from LC_ALL or LANG: "Äpfel" beside
// "apple" under German) with runs of digits by their value ("2" before "10");
// in the C locale digit runs by value and ASCII letters without case. Names
// equal so far go by that ASCII order, then bytewise.
bool NaturalLess(const std::string& a, const std::string& b, const QLocale& locale);
bool NaturalLess(const std::string& a, const std::string& b);

// Probes each file into its own record, on as many threads as the machine has
// cores (at most `threads` when that is above 0). Records of files not reached
// before Stop was set keep their reset values; Done counts the probed ones.
class TProbeAll {
public:
  std::vector<TAInfo> Run(const std::vector<std::string>& paths, int threads = 0);
  std::atomic<bool> Stop{false};
  std::atomic<size_t> Done{0};
};

// Copies the cover pictures of folder `from` into folder `to` (both with a
// trailing "/"), the names a source takes its cover from (kCoverFileNames):
// regular files of at most kTagPictureMax bytes. A file of the name
// already in `to` is never replaced: the same bytes are left as they are,
// other bytes are kept and named. Gives what was not copied, with the reason.
// `failed` counts the pictures that could not be copied (a read or write
// error), as against those kept because another file stands there.
std::vector<std::string> CopyCoverPictures(const std::string& from, const std::string& to, size_t& failed);
