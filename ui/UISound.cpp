// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/UISound.h"

#include <QByteArray>
#include <QFile>
#include <map>

#include "audio/Bass.h"

namespace {
// Function-local, so the observer is constructed on first use, whatever the order of static
// initialisation.
std::function<void(const std::string&)>& Observer() {
  static std::function<void(const std::string&)> o;
  return o;
}
}  // namespace

void PlayUISound(const char* name) {
  if (Observer()) Observer()(name);
  static std::map<std::string, QByteArray> cache;
  auto it = cache.find(name);
  // A sound that cannot be opened is cached as empty bytes, so it stays silent and its resource is
  // tried once.
  if (it == cache.end()) {
    QFile f(QString(":/sounds/%1.wav").arg(name));
    it = cache.emplace(name, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray()).first;
  }
  if (!it->second.isEmpty()) PlayInterfaceSound(it->second.constData(), uint32_t(it->second.size()));
}

void SetSoundObserver(std::function<void(const std::string&)> observer) { Observer() = std::move(observer); }
