#include "ui/ShellMenu.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QStringList>
#include <stdexcept>

namespace {

const char* const kError = "Error creating system registry entry";

struct TAction {
  const char* Id;
  const char* Name;
  const char* Mode;
  const char* Format;
};
const TAction kActions[] = {
    {"wavemill-add", "Add to Wavemill 2003", "a", "NA"},
    {"wavemill-wav", "Convert to WAV", "c", "WAV"},
    {"wavemill-mp3", "Convert to MP3", "c", "MP3"},
    {"wavemill-wma", "Convert to WMA", "c", "WMA"},
    {"wavemill-ogg", "Convert to OGG", "c", "OGG"},
    {"wavemill-flac", "Convert to FLAC", "c", "FLAC"},
    {"wavemill-opus", "Convert to Opus", "c", "OPUS"},
};

// An argument of an Exec line: quoted, with the characters that are special
// inside quotes escaped, then every backslash doubled for the file's own
// string escaping, and "%" doubled so it is no field code.
QString ExecArgument(const QString& arg) {
  QString quoted;
  for (QChar c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted = "\"" + quoted + "\"";
  return quoted.replace("\\", "\\\\").replace("%", "%%");
}

QString ExecLine(const QString& script, const TAction& a) {
  return ExecArgument(script) + " " + a.Mode + " " + a.Format + " %F";
}

// The picture beside the program in a build tree; once installed, the icon
// of that name in the desktop's theme.
QString IconOf(const QString& folder) {
  const QString beside = folder + "wavemill.png";
  return QFileInfo::exists(beside) ? beside : QString("wavemill");
}

QString ApplicationEntry(const QString& folder, const QStringList& types) {
  const QString script = folder + "wavemill-shell";
  QString text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Wavemill 2003\n"
      "Comment=Convert audio files to WAV, MP3, WMA, Ogg Vorbis, FLAC or Opus\n"
      "Exec=" + ExecLine(script, kActions[0]) + "\n"
      "Icon=" + IconOf(folder) + "\n"
      "Terminal=false\n"
      "Categories=AudioVideo;Audio;\n"
      "Keywords=convert;converter;audio;music;MP3;WAV;WMA;OGG;Vorbis;CD;\n"
      "MimeType=" + types.join(';') + ";\n"
      "Actions=";
  for (size_t i = 1; i < std::size(kActions); ++i) text += QString(kActions[i].Id) + ";";
  text += "\n";
  for (size_t i = 1; i < std::size(kActions); ++i)
    text += QString("\n[Desktop Action %1]\nName=%2\nExec=%3\n")
                .arg(kActions[i].Id, kActions[i].Name, ExecLine(script, kActions[i]));
  return text;
}

QString ServiceMenu(const QString& folder, const QStringList& types) {
  const QString script = folder + "wavemill-shell";
  QString text =
      "[Desktop Entry]\n"
      "Type=Service\n"
      "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
      "MimeType=" + types.join(';') + ";\n"
      "X-KDE-Submenu=Wavemill 2003\n"
      "Actions=";
  for (const TAction& a : kActions) text += QString(a.Id) + ";";
  text += "\n";
  for (const TAction& a : kActions)
    text += QString("\n[Desktop Action %1]\nName=%2\nIcon=%3\nExec=%4\n")
                .arg(a.Id, a.Name, IconOf(folder), ExecLine(script, a));
  return text;
}

// The MIME types already linked, read back from the application entry.
QStringList LinkedTypes(const QString& entry) {
  QFile f(entry);
  if (!f.open(QIODevice::ReadOnly)) return {};
  while (!f.atEnd()) {
    QString line = QString::fromUtf8(f.readLine()).trimmed();
    if (line.startsWith("MimeType=")) return line.mid(9).split(';', Qt::SkipEmptyParts);
  }
  return {};
}

void WriteIfChanged(const QString& path, const QString& text, bool executable) {
  const QByteArray bytes = text.toUtf8();
  QFile old(path);
  if (old.open(QIODevice::ReadOnly) && old.readAll() == bytes) return;
  old.close();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) throw std::runtime_error(kError);
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
    throw std::runtime_error(kError);
  // KDE runs local service menus only when they are executable.
  if (executable)
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

QStringList TypesOf(const std::string& ext) {
  QStringList types;
  for (const QMimeType& t : QMimeDatabase().mimeTypesForFileName("x" + QString::fromStdString(ext)))
    if (!t.isDefault()) types << t.name();
  return types;
}

// Writes both files under `data` unless the program's folder cannot stand in a key.
void WriteEntries(const std::string& data, const std::string& programFolder, const QStringList& types,
                  bool executableMenu) {
  const QString base = QFile::decodeName(QByteArray::fromStdString(data));
  const QString folder = QFile::decodeName(QByteArray::fromStdString(programFolder));
  // A line break in the folder would end the key and start a line of its own.
  if (folder.contains('\n') || folder.contains('\r')) return;
  WriteIfChanged(base + "applications/wavemill.desktop", ApplicationEntry(folder, types), false);
  WriteIfChanged(base + "kio/servicemenus/wavemill.desktop", ServiceMenu(folder, types), executableMenu);
}

}  // namespace

std::string ShellDataFolder() {
  QString dir = qEnvironmentVariable("XDG_DATA_HOME");
  if (dir.isEmpty() || !QDir::isAbsolutePath(dir)) dir = QDir::homePath() + "/.local/share";
  if (!QFileInfo(dir).isDir()) return std::string();
  return QFile::encodeName(dir + "/").toStdString();
}

void AddShellMenuKeys(const std::string& ext, const std::string& programFolder) {
  const std::string data = ShellDataFolder();
  if (data.empty()) return;
  const QStringList wanted = TypesOf(ext);
  if (wanted.isEmpty()) return;
  QStringList types =
      LinkedTypes(QFile::decodeName(QByteArray::fromStdString(data)) + "applications/wavemill.desktop");
  for (const QString& t : wanted)
    if (!types.contains(t)) types << t;
  WriteEntries(data, programFolder, types, true);
}

void WriteSystemShellEntries(const std::string& dataFolder, const std::string& programFolder) {
  QStringList types;
  for (const char* ext : kShellMenuExtensions)
    for (const QString& t : TypesOf(ext))
      if (!types.contains(t)) types << t;
  WriteEntries(dataFolder, programFolder, types, false);
}
