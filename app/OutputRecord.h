// SPDX-License-Identifier: GPL-3.0-or-later
// What the batch knows of the files it writes: which source an output was
// made from, whether it is whole or was cut by an abort, and which process is
// still writing a temporary file. Kept in extended attributes of the file, or,
// on a file system that keeps none (FAT, some network shares), in one small
// record file of the output folder. Skip-up-to-date trusts only these records.
#pragma once

#include <atomic>
#include <string>
#include <vector>

enum class TOutputState {
  None,     // nothing recorded: not known as ours
  Whole,    // finished whole from Source
  Cut,      // made from Source but left as far as it got (abort, source ended early)
  Pending,  // being written by process Pid (a temporary file, or the name it takes)
};

struct TOutputRecord {
  TOutputState State = TOutputState::None;
  std::string Source;
  long Pid = 0;
  // Pending only: the temporary file replaces an older output (which is kept
  // when the writer dies), rather than a name reserved empty for it.
  bool Replaces = false;
  // Pending only: the name (in the same folder) the file is written for.
  std::string Target;
};

TOutputRecord ReadOutputRecord(const std::string& path);
// Best effort: false when neither an attribute nor the folder's record file took it.
bool WriteOutputRecord(const std::string& path, const TOutputRecord& record);
// The record of `from` moves to `to` (a rename of the file): attributes move
// with the file, the folder's record file needs telling.
void MoveOutputRecord(const std::string& from, const std::string& to);

// The temporary file an output named `path` is written into: ".NAME.part" beside it.
std::string StagingName(const std::string& path);
// Removes what killed runs of ours left in `folder`: temporary files whose
// writer is no longer running, and the empty names they had reserved.
// Anything not named and recorded so is left alone.
void RemoveLeftovers(const std::string& folder);

// The record file's name in an output folder without extended attributes.
constexpr const char* kRecordFileName = ".wavemill-outputs";
// Set by tests: every file system is taken as one without extended attributes.
extern std::atomic<bool> OutputAttributesOff;
