// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StateFile.h"

#include <QFile>
#include <QSaveFile>

bool WriteStateFile(const std::string& path, const std::string& bytes, std::string& error) {
  QSaveFile file(QFile::decodeName(QByteArray::fromStdString(path)));
  file.setDirectWriteFallback(true);
  // A buffered write reports success before the bytes reach the disk, and
  // commit() ignores the failure of its own flush: flush and check first.
  bool ok = file.open(QIODevice::WriteOnly) &&
            file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()) && file.flush();
  if (ok) ok = file.commit();
  if (!ok) {
    error = file.errorString().toStdString();
    file.cancelWriting();
  }
  return ok;
}
