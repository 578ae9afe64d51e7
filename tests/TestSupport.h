// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the tests: a private home per test, fixtures made with
// independent tools, a platform that records messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/Platform.h"
#include "convert/ListItem.h"

// A fresh folder under the system's temporary folder, removed on destruction.
// While it lives, HOME and the XDG folders point into it (config, data, cache
// and a runtime folder of mode 0700; data and cache are left for the program
// to make), so settings, job lists, menu entries, caches, the instance socket
// and the music folder of a test never touch the user's; the destructor puts
// back what they were. The tests' mains hold one for the whole run.
class TTempHome {
public:
  TTempHome();
  ~TTempHome();
  TTempHome(const TTempHome&) = delete;
  TTempHome& operator=(const TTempHome&) = delete;
  const std::string& Path() const { return Dir; }
  std::string operator/(const std::string& name) const { return Dir + "/" + name; }

private:
  std::string Dir;
  struct TSaved {
    std::string Name, Value;
    bool Set;
  };
  std::vector<TSaved> Saved;
};

// The tests' CDDB and AccurateRip server (tests/cddb_server.py) on 127.0.0.1,
// answering from the folder `state`; stopped on destruction.
class TTestServer {
public:
  explicit TTestServer(const std::string& state);
  ~TTestServer();
  TTestServer(const TTestServer&) = delete;
  TTestServer& operator=(const TTestServer&) = delete;
  int Port = 0;  // 0 when it did not start
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(Port); }

private:
  int Pid = -1;
};

// Checks `done` every 10 ms until it holds, for `limitMs` at most (generous: a
// loaded machine is slow); whether it held.
bool WaitUntil(const std::function<bool()>& done, int limitMs = 30000);

// Runs a shell command; true when it exits 0.
bool Run(const std::string& command);
// Standard output of a shell command.
std::string Capture(const std::string& command);
std::string Quote(const std::string& s);
// `text` with every `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFileText(const std::string& path, const std::string& text);
int64_t FileSize(const std::string& path);

// Makes a test tone of `seconds` with ffmpeg; extra arguments pick the codec.
void MakeTone(const std::string& path, double seconds, const std::string& codecArgs);
// The kept lossy source `name` of tests/data/lossy (see its README) at `path`,
// its packets copied by ffmpeg with `args` (tags, another container) when given.
// Lossy sources are never encoded at test time: the bytes an encoder gives, and
// all decoded from them, follow the processor's vector units.
void LossySource(const std::string& name, const std::string& path, const std::string& args = "");
// A long MP3 at `path`: the kept CBR stream without an Info frame (s44-noinfo.mp3,
// 1.28 s of frames) `times` over, whose frames join as one stream.
void LongMp3Source(const std::string& path, int times);
// A small music library under `root`: nested folders, files of every source
// kind and of others, cover pictures, a symbolic link back up (a loop) and a
// folder nobody may read (mode 000). Gives the audio files in the order a walk
// adds them (natural name order per folder); LockedFolder is the unreadable one.
std::vector<std::string> MakeLibraryTree(const std::string& root);
std::string LockedFolder(const std::string& root);

// Decodes a file with ffmpeg to raw PCM of the given sample format (s16le, u8).
std::vector<uint8_t> FfmpegDecode(const std::string& path, const std::string& sampleFormat);
// One stream property as ffprobe reports it.
std::string Probe(const std::string& path, const std::string& entry);

// Files may grow to `bytes` at most while it lives: writes past that fail as on
// a full disk (EFBIG instead of ENOSPC), without root or a mount.
class TFileSizeLimit {
public:
  explicit TFileSizeLimit(uint64_t bytes);
  ~TFileSizeLimit();
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
  uint64_t OldSoft, OldHard;
  void (*OldHandler)(int);
};

// The lines of a text file; none when it is missing.
std::vector<std::string> FileLines(const std::string& path);
// The items of the CD drives' tracks, listed in turn with the lookup off.
std::vector<TListItem> ListDrivesWithoutLookup(const std::vector<int>& drives);

// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);

// A list item as the list holds one: a file named `source`, or with `drive` a
// CD track whose source is its zero-based track index; bit and sample rate 0.
TListItem TestItem(const std::string& caption, const std::string& source, int genreIndex = 12, int drive = -1);

class TRecordingPlatform : public TPlatform {
public:
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
  bool AskYesNo(const std::string& text) override {
    Questions.push_back(text);
    return Answer;
  }
  void ShowError(const std::string& text) override { Errors.push_back(text); }
  void SetApplicationTitle(const std::string& title) override { Title = title; }
  void ProcessMessages() override { ++Processed; }
  int ChooseOne(const std::string& text, const std::vector<std::string>& items) override {
    Choices.push_back(text);
    ChoiceItems = items;
    return Choice;
  }

  std::vector<std::string> Messages, Questions, Errors, Choices, ChoiceItems;
  std::string Title;
  bool Answer = true;
  int Choice = 0;  // what ChooseOne answers
  int Processed = 0;
};

// Installs a recording platform for the lifetime of the object.
class TPlatformScope {
public:
  TPlatformScope() { SetPlatform(&Recorder); }
  ~TPlatformScope() { SetPlatform(nullptr); }
  TRecordingPlatform Recorder;
};
