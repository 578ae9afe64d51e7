// SPDX-License-Identifier: GPL-3.0-or-later
// A notice through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), for what ends while the
// program's windows are out of sight.
#pragma once

#include <QString>

// Shows `body` under the title "Wavemill 2003", with the program's icon and
// menu entry. False when there is no session bus or no service answers, so
// that the caller tells it another way.
bool ShowDesktopNotice(const QString& body);
