// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the system-wide desktop entry and file-manager menu of an install, with
// the same code that writes the per-user ones, so both list the same types and
// actions: write_entries DATA_FOLDER/ PROGRAM_FOLDER/
#include <QCoreApplication>
#include <cstdio>
#include <stdexcept>

#include "ui/ShellMenu.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATA_FOLDER/ PROGRAM_FOLDER/\n", argv[0]);
    return 2;
  }
  try {
    WriteSystemShellEntries(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
