// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ShellMenu.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <stdexcept>
#include <vector>

#include "app/common.h"

#include "tags/ByteSource.h"

namespace {

const char* const kError = "Error creating system registry entry";
const char* const kScript = "wavemill-shell";
// Larger files are none of ours: the tidy-up reads no further.
const int64_t kMaxEntrySize = 64 * 1024;

struct TAction {
  QString Key;  // the Nemo file's name after the id, and the desktop action's after "wavemill-"
  QString Name;
  const char* Mode;
  QString Format;
};
// Adding to the list, then converting to each target (keyed by its extension).
const std::vector<TAction>& Actions() {
  static const std::vector<TAction> actions = [] {
    std::vector<TAction> made{{"add", "Add to Wavemill 2003", "a", "NA"}};
    for (const TTargetFormat& t : kTargetFormats) made.push_back({t.Extension + 1, t.MenuName, "c", t.Word});
    return made;
  }();
  return actions;
}

// The entries of one program: the installed program's are the system ones; a
// build folder's have their own id and name, so they never hide those.
// The installed application entry's id is the AppStream component's.
struct TEntryNames {
  QString AppId;
  QString CDId;  // the entry the desktop offers when an audio CD is inserted
  QString Id;
  QString Name;
  QString NemoSuffix;  // after each Nemo action's name: Nemo shows them without a submenu
};
const TEntryNames kInstalledNames{"example.wavemill.Wavemill", "example.wavemill.Wavemill.AudioCD", "wavemill",
                                  "Wavemill 2003", ""};
const TEntryNames kBuildNames{"wavemill-build", "wavemill-build-audiocd", "wavemill-build", "Wavemill 2003 (build)",
                              " (build)"};
const char* const kProgram = "wavemill";
// The window's WM_CLASS (the application name main() sets): docks match the
// window to the entry by it.
const char* const kWindowClass = "wavemill";

QString ApplicationFile(const TEntryNames& n) { return "applications/" + n.AppId + ".desktop"; }
QString CDHandlerFile(const TEntryNames& n) { return "applications/" + n.CDId + ".desktop"; }
QString ServiceMenuFile(const TEntryNames& n) { return "kio/servicemenus/" + n.Id + ".desktop"; }
QString NemoFile(const TEntryNames& n, const TAction& a) {
  return "nemo/actions/" + n.Id + "-" + a.Key + ".nemo_action";
}

QString FromLocal(const std::string& s) { return QFile::decodeName(QByteArray::fromStdString(s)); }

// A string value of a key file: backslashes doubled.
QString KeyString(const QString& s) { return QString(s).replace("\\", "\\\\"); }

// An argument of a desktop entry's Exec line: quoted, with the characters that
// are special inside quotes escaped, then every backslash doubled for the file's
// own string escaping, and "%" doubled so it is no field code.
QString ExecArgument(const QString& arg) {
  QString quoted;
  for (QChar c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return KeyString("\"" + quoted + "\"").replace("%", "%%");
}

QString ExecLine(const QString& script, const TAction& a) {
  return ExecArgument(script) + " " + a.Mode + " " + a.Format + " %F";
}

// Nemo splits its Exec line as a shell would, without running one: the script
// in single quotes, "%" doubled; the selected paths it passes safely itself.
QString NemoExecLine(const QString& script, const TAction& a) {
  const QString quoted = "'" + QString(script).replace("'", "'\\''") + "'";
  return KeyString(quoted).replace("%", "%%") + " " + a.Mode + " " + a.Format + " %F";
}

// The picture beside the program in a build tree; once installed, the icon
// of that name in the desktop's theme.
QString IconOf(const QString& folder) {
  const QString beside = folder + "wavemill.png";
  return QFileInfo::exists(beside) ? beside : QString("wavemill");
}

QString ActionList(size_t first) {
  QString list;
  for (size_t i = first; i < Actions().size(); ++i) list += QString("wavemill-%1;").arg(Actions()[i].Key);
  return list;
}

// The application entry claims the audio and playlist types alone: it is what
// the desktop offers to open such files with. Folders and the video containers
// whose sound is read stay with the file managers' actions, which open nothing.
QStringList OpenedTypes(const QStringList& types) {
  QStringList opened;
  for (const QString& t : types)
    if (t.startsWith("audio/")) opened << t;
  return opened;
}

QString ApplicationEntry(const TEntryNames& n, const QString& folder, const QStringList& types) {
  const QString script = folder + kScript;
  QString text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" + n.Name + "\n"
      "GenericName=Audio Converter\n"
      "Comment=Convert audio files to WAV, MP3, WMA, Ogg Vorbis, FLAC or Opus\n"
      "TryExec=" + KeyString(script) + "\n"
      "Exec=" + ExecLine(script, Actions()[0]) + "\n"
      "Icon=" + KeyString(IconOf(folder)) + "\n"
      "Terminal=false\n"
      "StartupNotify=true\n"
      "StartupWMClass=" + kWindowClass + "\n"
      "Categories=AudioVideo;Audio;\n"
      "Keywords=convert;converter;audio;music;CD;WAV;MP3;WMA;OGG;Vorbis;FLAC;Opus;AAC;ALAC;AIFF;\n"
      "MimeType=" + OpenedTypes(types).join(';') + ";\n"
      "Actions=" + ActionList(1) + "\n";
  for (size_t i = 1; i < Actions().size(); ++i)
    text += QString("\n[Desktop Action wavemill-%1]\nName=%2\nExec=%3\n")
                .arg(Actions()[i].Key, Actions()[i].Name, ExecLine(script, Actions()[i]));
  return text;
}

// Offered when an audio CD is inserted: the main window with the disc's
// tracks. The desktop passes the disc as a URL (cdda://sr0/), which the
// program takes for its device. Hidden from the menus, which list the
// application entry already.
QString CDHandlerEntry(const TEntryNames& n, const QString& folder) {
  const QString program = folder + kProgram;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + n.Name + "\n"
         "Comment=List the tracks of an audio CD to convert them\n"
         "TryExec=" + KeyString(program) + "\n"
         "Exec=" + ExecArgument(program) + " r %u\n"
         "Icon=" + KeyString(IconOf(folder)) + "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "StartupNotify=true\n"
         "StartupWMClass=" + kWindowClass + "\n"
         "MimeType=x-content/audio-cdda;\n";
}

// KDE's file manager reads the actions of the desktop entries in
// kio/servicemenus. As an application entry that is never displayed it also
// passes desktop-file-validate, which a Type=Service entry with MimeType and
// Actions does not.
QString ServiceMenu(const TEntryNames& n, const QString& folder, const QStringList& types) {
  const QString script = folder + kScript;
  const QString icon = KeyString(IconOf(folder));
  QString text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" + n.Name + "\n"
      "TryExec=" + KeyString(script) + "\n"
      "Exec=" + ExecLine(script, Actions()[0]) + "\n"
      "Icon=" + icon + "\n"
      "NoDisplay=true\n"
      "MimeType=" + types.join(';') + ";\n"
      "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
      "X-KDE-Submenu=" + n.Name + "\n"
      "Actions=" + ActionList(0) + "\n";
  for (const TAction& a : Actions())
    text += QString("\n[Desktop Action wavemill-%1]\nName=%2\nIcon=%3\nExec=%4\n")
                .arg(a.Key, a.Name, icon, ExecLine(script, a));
  return text;
}

QString NemoAction(const TEntryNames& n, const QString& folder, const QStringList& types, const TAction& a) {
  const QString script = folder + kScript;
  return "[Nemo Action]\n"
         "Name=" + QString(a.Name) + n.NemoSuffix + "\n"
         "Comment=" + n.Name + "\n"
         "Exec=" + NemoExecLine(script, a) + "\n"
         "Icon-Name=wavemill\n"
         "Selection=notnone\n"
         "Mimetypes=" + types.join(';') + ";\n"
         // Nemo's TryExec: the action is hidden while the script is missing.
         "Dependencies=" + KeyString(script).replace(";", "\\;") + ";\n";
}

// The bytes of a small regular file, opened without blocking; false for
// anything else.
bool ReadEntry(const QString& path, QByteArray& bytes) {
  TFileSource f;
  if (!f.Open(QFile::encodeName(path).toStdString()) || f.Size() > kMaxEntrySize) return false;
  bytes.resize(qsizetype(f.Size()));
  return f.ReadExact(0, bytes.data(), size_t(bytes.size()));
}

// The value of the first line "key=..." as written, escapes kept; empty when none.
QString KeyValue(const QStringList& lines, const QString& key) {
  for (const QString& line : lines)
    if (line.startsWith(key + "=")) return line.mid(key.size() + 1).trimmed();
  return QString();
}

// Undoes a key file's string escapes; a list stops at its first unescaped ";".
QString Unescape(const QString& v, bool list) {
  QString out;
  for (qsizetype i = 0; i < v.size(); ++i) {
    QChar c = v[i];
    if (c == ';' && list) break;
    if (c == '\\' && i + 1 < v.size()) {
      c = v[++i];
      c = c == 's' ? QChar(' ') : c == 'n' ? QChar('\n') : c == 't' ? QChar('\t') : c == 'r' ? QChar('\r') : c;
    }
    out += c;
  }
  return out;
}

// The program an entry starts: its TryExec, Nemo's Dependencies, or else (the
// entries of earlier versions) the first argument of its Exec line.
QString ProgramOfEntry(const QByteArray& bytes) {
  const QStringList lines = QString::fromUtf8(bytes).split('\n');
  QString program = Unescape(KeyValue(lines, "TryExec"), false);
  if (program.isEmpty()) program = Unescape(KeyValue(lines, "Dependencies"), true);
  if (!program.isEmpty()) return program;
  const QString exec = Unescape(KeyValue(lines, "Exec"), false);
  if (!exec.startsWith('"')) return exec.section(' ', 0, 0).replace("%%", "%");
  for (qsizetype i = 1; i < exec.size(); ++i) {
    if (exec[i] == '"') break;
    if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
    program += exec[i];
  }
  return program.replace("%%", "%");
}

// The types an entry lists: the service menu's are all of those linked.
QStringList LinkedTypes(const QString& entry) {
  QByteArray bytes;
  if (!ReadEntry(entry, bytes)) return {};
  return KeyValue(QString::fromUtf8(bytes).split('\n'), "MimeType").split(';', Qt::SkipEmptyParts);
}

void WriteIfChanged(const QString& path, const QString& text, bool executable) {
  const QByteArray bytes = text.toUtf8();
  QByteArray old;
  if (ReadEntry(path, old) && old == bytes) return;
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) throw std::runtime_error(kError);
  QSaveFile f(path);
  // Unbuffered, so that a full disk fails the write instead of leaving an empty file.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || f.write(bytes) != bytes.size() || !f.commit())
    throw std::runtime_error(kError);
  // KDE runs local service menus only when they are executable.
  if (executable)
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

QStringList TypesOf(const std::string& ext) {
  for (const TSourceExtension& t : ShellMenuTypes())
    if (ext == t.Extension) return QString(t.MimeTypes).split(';', Qt::SkipEmptyParts);
  return {};
}

// All types of the table in its order, less those not in `only` when given.
QStringList OrderedTypes(const QStringList* only) {
  QStringList types;
  for (const TSourceExtension& t : ShellMenuTypes())
    for (const QString& type : TypesOf(t.Extension))
      if (!types.contains(type) && (!only || only->contains(type))) types << type;
  return types;
}

// Writes every entry under `data` unless the program's folder cannot stand in a key.
void WriteEntries(const QString& data, const TEntryNames& n, const QString& folder, const QStringList& types,
                  bool perUser) {
  // A line break in the folder would end the key and start a line of its own.
  if (folder.contains('\n') || folder.contains('\r')) return;
  WriteIfChanged(data + ApplicationFile(n), ApplicationEntry(n, folder, types), false);
  WriteIfChanged(data + CDHandlerFile(n), CDHandlerEntry(n, folder), false);
  WriteIfChanged(data + ServiceMenuFile(n), ServiceMenu(n, folder, types), perUser);
  for (const TAction& a : Actions()) WriteIfChanged(data + NemoFile(n, a), NemoAction(n, folder, types, a), false);
}

}  // namespace

const std::vector<TSourceExtension>& ShellMenuTypes() {
  static const std::vector<TSourceExtension> types = [] {
    std::vector<TSourceExtension> made;
    // By kind number: the first version's four kinds come first, in its order.
    for (int kind = 0; kind < kAudioKindCount; ++kind)
      if (const TSourceKindInfo* k = SourceKindOf(TAudioKind(kind)))
        for (const TSourceExtension& e : k->Extensions)
          if (e.Extension) made.push_back(e);
    made.push_back(kPlaylistExtension);
    made.push_back({"/", "inode/directory"});
    return made;
  }();
  return types;
}

bool IsInstalledProgram(const std::string& programFolder) {
  return QFileInfo(FromLocal(programFolder) + "../share/" + ApplicationFile(kInstalledNames)).isFile();
}

std::string DesktopEntryId(const std::string& programFolder) {
  return (IsInstalledProgram(programFolder) ? kInstalledNames : kBuildNames).AppId.toStdString();
}

std::string ShellDataFolder() {
  QString dir = qEnvironmentVariable("XDG_DATA_HOME");
  if (dir.isEmpty() || !QDir::isAbsolutePath(dir)) dir = QDir::homePath() + "/.local/share";
  if (!QFileInfo(dir).isDir()) return std::string();
  return QFile::encodeName(dir + "/").toStdString();
}

void AddShellMenuKeys(const std::string& ext, const std::string& programFolder) {
  if (IsInstalledProgram(programFolder)) return;
  const QString data = FromLocal(ShellDataFolder());
  if (data.isEmpty()) return;
  const QStringList wanted = TypesOf(ext);
  if (wanted.isEmpty()) return;
  QStringList linked = LinkedTypes(data + ServiceMenuFile(kBuildNames));
  linked += wanted;
  WriteEntries(data, kBuildNames, FromLocal(programFolder), OrderedTypes(&linked), true);
}

void RemoveStaleShellEntries(const std::string& programFolder) {
  const QString data = FromLocal(ShellDataFolder());
  if (data.isEmpty()) return;
  const QStringList own = {QFileInfo(FromLocal(programFolder) + kScript).canonicalFilePath(),
                           QFileInfo(FromLocal(programFolder) + kProgram).canonicalFilePath()};
  QStringList written;
  if (!IsInstalledProgram(programFolder)) {
    written << ApplicationFile(kBuildNames) << CDHandlerFile(kBuildNames) << ServiceMenuFile(kBuildNames);
    for (const TAction& a : Actions()) written << NemoFile(kBuildNames, a);
  }
  const struct {
    const char* Folder;
    const char* Pattern;
  } places[] = {{"applications/", "wavemill*.desktop"},
                {"kio/servicemenus/", "wavemill*.desktop"},
                {"nemo/actions/", "wavemill*.nemo_action"}};
  for (const auto& place : places) {
    const QDir dir(data + place.Folder);
    for (const QString& name : dir.entryList({place.Pattern}, QDir::Files | QDir::NoSymLinks | QDir::Hidden)) {
      QByteArray bytes;
      if (!ReadEntry(dir.filePath(name), bytes)) continue;
      const QString program = ProgramOfEntry(bytes);
      // Ours start our script or program by its full path; anything else is left alone.
      if (!QDir::isAbsolutePath(program) ||
          !(program.endsWith(QString("/") + kScript) || program.endsWith(QString("/") + kProgram)))
        continue;
      const QFileInfo target(program);
      const bool gone = !target.isFile() || !target.isExecutable();
      const QString canonical = target.canonicalFilePath();
      const bool oldCopy = !canonical.isEmpty() && own.contains(canonical) && !written.contains(place.Folder + name);
      if (gone || oldCopy) QFile::remove(dir.filePath(name));
    }
  }
}

void WriteSystemShellEntries(const std::string& dataFolder, const std::string& programFolder) {
  WriteEntries(FromLocal(dataFolder), kInstalledNames, FromLocal(programFolder), OrderedTypes(nullptr), false);
}
