// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Platform.h"

#include <QCoreApplication>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

// Carries the core's messages and questions to whichever TPlatform is installed, and keeps the
// calling thread responsive during a long step. Platform() prefers the calling thread's own
// object, then the shared one, which falls back to the console.
const char* ProgramVersion() { return WAVEMILL_VERSION; }

void TConsolePlatform::ShowMessage(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kAppTitle, text.c_str());
}

bool TConsolePlatform::AskYesNo(const std::string& text) {
  std::fprintf(stderr, "%s: %s [Yes]\n", kAppTitle, text.c_str());
  return true;
}

void TConsolePlatform::ShowError(const std::string& text) {
  std::fprintf(stderr, "%s: error: %s\n", kAppTitle, text.c_str());
}

int TConsolePlatform::ChooseOne(const std::string& text, const std::vector<std::string>& items) {
  if (items.empty()) return -1;
  std::fprintf(stderr, "%s: %s [%s]\n", kAppTitle, text.c_str(), items[0].c_str());
  return 0;
}

void TConsolePlatform::SetApplicationTitle(const std::string&) {}

void TConsolePlatform::ProcessMessages() {
  // Without a Qt application object there is no event queue to serve.
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

namespace {
TConsolePlatform consolePlatform;
TPlatform* current = &consolePlatform;
// Starts null in every new thread, so a worker uses the shared platform until it installs its own.
thread_local TPlatform* threadPlatform = nullptr;
}  // namespace

TPlatform& Platform() { return threadPlatform ? *threadPlatform : *current; }
void SetThreadPlatform(TPlatform* p) { threadPlatform = p; }
void SetPlatform(TPlatform* p) { current = p ? p : &consolePlatform; }

void RunOffTheWindowThread(const std::function<void()>& step, const std::function<void()>& turn) {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      step();
    } catch (...) {
      // An exception leaving a thread function would terminate the program, so it is carried over
      // to the caller.
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> guard(lock);
    done = true;
    ended.notify_one();
  });
  for (;;) {
    if (turn)
      turn();
    else
      Platform().ProcessMessages();
    // Woken as soon as the step ends, so a quick step costs no idle wait.
    std::unique_lock<std::mutex> guard(lock);
    // The predicate also catches a step that ended before this wait began; otherwise another turn
    // follows after 10 ms.
    if (ended.wait_for(guard, std::chrono::milliseconds(10), [&] { return done; })) break;
  }
  // The worker uses these locals by reference, so it must have ended before error is read or the
  // function returns.
  worker.join();
  if (error) std::rethrow_exception(error);
}
