// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ExtraSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <QTemporaryFile>
#include <cstdio>
#include <stdexcept>

#include "app/common.h"

namespace {
// QSettings reads the whole file with a blocking open: only a regular file of a
// sane size is handed to it; anything else (a pipe, a device, a huge file) means defaults.
constexpr off_t kMaxExtraSettingsSize = 1 << 20;

bool Readable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxExtraSettingsSize;
}
}  // namespace

std::string ExtraSettingsFileName() { return ConfigFolder() + "wavemill.conf"; }

std::string ReadExtraSetting(const std::string& key, const std::string& fallback) {
  if (!Readable(ExtraSettingsFileName())) return fallback;
  QSettings file(QString::fromStdString(ExtraSettingsFileName()), QSettings::IniFormat);
  QVariant value = file.value(QString::fromStdString(key));
  return value.isValid() ? value.toString().toStdString() : fallback;
}

void WriteExtraSetting(const std::string& key, const std::string& value) {
  const QString path = QString::fromStdString(ExtraSettingsFileName());
  const QString name = QString::fromStdString(key), text = QString::fromStdString(value);
  auto failed = [&](const char* why) {
    return std::runtime_error("The settings file " + ExtraSettingsFileName() + " could not be written (" + why + ").");
  };
  QTemporaryFile temp(path + ".XXXXXX");
  if (!temp.open()) throw failed("no file can be made beside it");
  temp.close();
  {
    QSettings next(temp.fileName(), QSettings::IniFormat);
    if (Readable(ExtraSettingsFileName())) {
      QSettings old(path, QSettings::IniFormat);
      for (const QString& k : old.allKeys()) next.setValue(k, old.value(k));
    }
    next.setValue(name, text);
    next.sync();
    if (next.status() != QSettings::NoError) throw failed("write error");
  }
  // Qt's buffered writes can report success on a full disk and leave the file
  // empty: only a file that reads back is put in place.
  QSettings check(temp.fileName(), QSettings::IniFormat);
  if (check.value(name).toString() != text) throw failed("the written file does not read back");
  if (std::rename(temp.fileName().toLocal8Bit().constData(), path.toLocal8Bit().constData()) != 0)
    throw failed("it cannot be replaced");
}

bool ReadExtraFlag(const std::string& key, bool fallback) {
  const std::string value = ReadExtraSetting(key);
  if (value == "true") return true;
  if (value == "false") return false;
  return fallback;
}
