#include "app/Platform.h"

#include <QCoreApplication>
#include <cstdio>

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

void TConsolePlatform::SetApplicationTitle(const std::string&) {}

void TConsolePlatform::ProcessMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

namespace {
TConsolePlatform consolePlatform;
TPlatform* current = &consolePlatform;
}  // namespace

TPlatform& Platform() { return *current; }
void SetPlatform(TPlatform* p) { current = p ? p : &consolePlatform; }
