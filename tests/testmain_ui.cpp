// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <gtest/gtest.h>

#include "tests/TestSupport.h"

int main(int argc, char** argv) {
  // A test without a home of its own still keeps off the user's folders.
  TTempHome home;
  // The tests drive Qt's own file dialogs, whatever desktop they run under.
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
