// SPDX-License-Identifier: GPL-3.0-or-later
// One program per user. The first start that shows the main window holds
// instance.lock in the per-user runtime folder ($XDG_RUNTIME_DIR/wavemill/, mode
// 0700) and listens on a local socket beside it; a later start hands its mode
// and files to it there and ends with the status it answers. Batches, of mode c
// and of the window's convert button, run one after the other under batch.lock.
#pragma once

#include <functional>
#include <string>
#include <vector>

// $XDG_RUNTIME_DIR/wavemill/ with a trailing "/", created 0700 when missing;
// empty when there is no runtime folder of this user's own.
std::string RuntimeFolder();

// What a later start hands over: its mode letter ('w' for the window alone, 'a'
// add, 'r' list a drive) and its arguments (the paths to add, or the drive).
struct TLaunch {
  char Mode = 'w';
  std::vector<std::string> Args;
};
std::string EncodeLaunch(const TLaunch& launch);
// False when the bytes are no launch.
bool DecodeLaunch(const std::string& bytes, TLaunch& launch);

enum class THandResult { Handed, NoWindow, NoAnswer, Ended };
// How long a later start waits for the running window to take its launch:
// longer than a slow peer may hold the window (3 s).
constexpr int kHandTimeoutMs = 8000;

class TInstance {
public:
  TInstance() = default;
  ~TInstance();
  TInstance(const TInstance&) = delete;
  TInstance& operator=(const TInstance&) = delete;
  // Takes instance.lock and listens: true when this start is the one that runs.
  // Without a runtime folder every start runs on its own.
  bool BecomePrimary();
  // Descriptor to watch for later starts (non-blocking), -1 when none.
  int ListenFd() const { return Listen; }
  // Takes one waiting launch from a peer of this user and tells it so at once;
  // gives the connection, open until Answer(), or -1 when none could be read.
  int Accept(TLaunch& launch);
  void Answer(int peer, int status);
  // A later start: hands `launch` to the running one and gives its answer
  // (Handed, `status` set). NoWindow: no running start took it (none listens,
  // or it ended meanwhile). NoAnswer: one listens but did not take it within
  // kHandTimeoutMs (stopped or hung). Ended: `goOn`, asked between waits,
  // said to stop (a signal).
  THandResult Hand(const TLaunch& launch, int& status, const std::function<bool()>& goOn);

private:
  int LockFd = -1;
  int Listen = -1;
  std::vector<int> Peers;
};

// One batch's turn: batch.lock in the config folder, held while it lives.
class TBatchTurn {
public:
  TBatchTurn() = default;
  ~TBatchTurn();
  TBatchTurn(const TBatchTurn&) = delete;
  TBatchTurn& operator=(const TBatchTurn&) = delete;
  // Waits until no other batch runs, calling `waiting` between tries; false
  // when `waiting` says to stop.
  bool Wait(const std::function<bool()>& waiting);

private:
  int Fd = -1;
};

// Mode c: TBatchTurn::Wait, the turn then held until the process ends.
bool WaitForBatchTurn(bool (*waiting)());
