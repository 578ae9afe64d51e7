// SPDX-License-Identifier: GPL-3.0-or-later
// Services that the core asks of whatever shows it: message boxes, the taskbar
// title and letting pending window messages run. The windows plug in their own;
// headless runs and tests use the default or a recording one.
#pragma once

#include <functional>
#include <string>
#include <vector>

class TPlatform {
public:
  virtual ~TPlatform() = default;
  // Modal notice, caption "Wavemill 2003", information icon.
  virtual void ShowMessage(const std::string& text) = 0;
  // Yes/No question, caption "Wavemill 2003", question icon; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // The application's general error report.
  virtual void ShowError(const std::string& text) = 0;
  virtual void SetApplicationTitle(const std::string& title) = 0;
  virtual void ProcessMessages() = 0;
  // Lets the user pick one of `items`, the first preselected: its index, or -1
  // when the user declines. Without a user the first is taken.
  virtual int ChooseOne(const std::string& text, const std::vector<std::string>& items) {
    return items.empty() ? -1 : 0;
  }
};

// Headless default: messages go to standard error, questions answer Yes.
class TConsolePlatform : public TPlatform {
public:
  void ShowMessage(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void ShowError(const std::string& text) override;
  void SetApplicationTitle(const std::string& title) override;
  void ProcessMessages() override;
  int ChooseOne(const std::string& text, const std::vector<std::string>& items) override;
};

TPlatform& Platform();
// Installs `p` (not owned); nullptr restores the console default.
void SetPlatform(TPlatform* p);
// Installs `p` (not owned) for the calling thread alone, over the one of
// SetPlatform; nullptr removes it. The worker threads of a batch report
// through their own, which hands everything to the user-interface thread.
void SetThreadPlatform(TPlatform* p);

constexpr const char* kAppTitle = "Wavemill 2003";
// The program's version ("2.1"), set by the build: --version, the about box
// and the package all show this one.
const char* ProgramVersion();

// Runs `step` on a thread of its own while the calling (window) thread goes on:
// each turn runs `turn`, or lets pending window messages run when none is
// given, until the step ends. The step's error passes on.
void RunOffTheWindowThread(const std::function<void()>& step, const std::function<void()>& turn = {});
