// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DesktopNotice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

#include "app/Platform.h"

namespace {
const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
// A service that is started on demand answers within this; one that hangs
// must not hold the finished batch for long.
constexpr int kAnswerMs = 3000;

QDBusMessage Call(const QString& method, const QVariantList& args) {
  QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, method);
  m.setArguments(args);
  return QDBusConnection::sessionBus().call(m, QDBus::Block, kAnswerMs);
}
}  // namespace

bool ShowDesktopNotice(const QString& body) {
  if (!QDBusConnection::sessionBus().isConnected()) return false;
  const QDBusMessage caps = Call("GetCapabilities", {});
  if (caps.type() != QDBusMessage::ReplyMessage) return false;
  // A service that reads markup would take "<" and "&" of file names for it.
  const bool markup = !caps.arguments().isEmpty() && caps.arguments()[0].toStringList().contains("body-markup");
  QVariantMap hints;
  hints["desktop-entry"] = QGuiApplication::desktopFileName();
  const QDBusMessage answer =
      Call("Notify", {QString(kAppTitle), uint(0), QString("wavemill"), QString(kAppTitle),
                      markup ? body.toHtmlEscaped() : body, QStringList(), hints, int(-1)});
  return answer.type() == QDBusMessage::ReplyMessage;
}
