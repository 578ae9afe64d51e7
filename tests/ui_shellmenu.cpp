// SPDX-License-Identifier: GPL-3.0-or-later
// The per-user file-manager entries: none for an installed program, entries of
// their own for a build folder's, and stale ones of ours removed at a start
// while everything else in the data folder stays.
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

#include "app/common.h"
#include "tests/TestSupport.h"
#include "ui/ShellMenu.h"

namespace {

class ShellMenuTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::Run("mkdir -p " + Quote(data) + " " + Quote(build) + " " + Quote(prefix + "/bin") + " " +
        Quote(prefix + "/share/applications"));
    for (const std::string& script : {build + "wavemill-shell", build + "wavemill", prefix + "/bin/wavemill-shell"})
      ::Run("printf '#!/bin/sh\\n' > " + Quote(script) + " && chmod +x " + Quote(script));
    WriteFileText(prefix + "/share/applications/example.wavemill.Wavemill.desktop", "[Desktop Entry]\n");
  }

  std::string Text(const std::string& name) {
    std::vector<uint8_t> bytes = ReadFileBytes(data + "/" + name);
    return std::string(bytes.begin(), bytes.end());
  }
  bool Has(const std::string& name) { return QFileInfo::exists(QString::fromStdString(data + "/" + name)); }
  std::string Files() { return Capture("cd " + Quote(data) + " && find . -type f -o -type p | sort"); }

  TTempHome home;
  const std::string data = home / "data";
  // A build folder with a quote, a dollar sign and a percent sign in its name.
  const std::string build = home / "my \"mill\" $HOME 100%/";
  const std::string prefix = home / "usr";
};

TEST_F(ShellMenuTest, AnInstalledProgramWritesNoEntriesABuildOneItsOwn) {
  EXPECT_TRUE(IsInstalledProgram(prefix + "/bin/"));
  EXPECT_FALSE(IsInstalledProgram(build));
  for (const TSourceExtension& t : ShellMenuTypes()) AddShellMenuKeys(t.Extension, prefix + "/bin/");
  EXPECT_EQ(Files(), "");

  for (const TSourceExtension& t : ShellMenuTypes()) AddShellMenuKeys(t.Extension, build);
  const std::string entry = Text("applications/wavemill-build.desktop");
  EXPECT_NE(entry.find("\nName=Wavemill 2003 (build)\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nTryExec=" + build + "wavemill-shell\n"), std::string::npos) << entry;
  // "Open with" claims the audio and playlist types; the actions take folders
  // and the video containers whose sound is read as well.
  EXPECT_NE(entry.find("\nMimeType=audio/x-wav;audio/mpeg;audio/x-ms-wma;audio/ogg;audio/x-vorbis+ogg;"
                       "audio/x-flac+ogg;audio/x-opus+ogg;audio/flac;audio/mp4;audio/x-m4b;"
                       "audio/x-aiff;audio/x-aifc;audio/x-mpegurl;\n"),
            std::string::npos)
      << entry;
  // The window's class and the start's feedback tie the window to the entry.
  EXPECT_NE(entry.find("\nStartupNotify=true\nStartupWMClass=wavemill\n"), std::string::npos) << entry;
  const std::string menu = Text("kio/servicemenus/wavemill-build.desktop");
  EXPECT_NE(menu.find("\nX-KDE-Submenu=Wavemill 2003 (build)\n"), std::string::npos) << menu;
  EXPECT_NE(menu.find("video/mp4;audio/x-m4b;video/3gpp2;"), std::string::npos) << menu;
  EXPECT_NE(menu.find(";audio/x-mpegurl;inode/directory;\n"), std::string::npos) << menu;
  // An inserted audio CD opens the window with its tracks.
  const std::string cd = Text("applications/wavemill-build-audiocd.desktop");
  // The folder quoted as in every Exec line: \" and \$ escaped, then each
  // backslash doubled, % doubled.
  const std::string quoted = Replaced(Replaced(Replaced(build, "\"", "\\\\\""), "$", "\\\\$"), "%", "%%");
  EXPECT_NE(cd.find("\nExec=\"" + quoted + "wavemill\" r %u\n"), std::string::npos) << cd;
  EXPECT_NE(cd.find("\nMimeType=x-content/audio-cdda;\n"), std::string::npos) << cd;
  EXPECT_TRUE(QFileInfo(QString::fromStdString(data + "/kio/servicemenus/wavemill-build.desktop")).isExecutable());
  // Nemo splits Exec as a shell would: the folder in single quotes, % doubled.
  const std::string nemo = Text("nemo/actions/wavemill-build-flac.nemo_action");
  EXPECT_NE(nemo.find("\nName=Convert to FLAC (build)\n"), std::string::npos) << nemo;
  EXPECT_NE(nemo.find("\nExec='" + Replaced(build, "%", "%%") + "wavemill-shell' c FLAC %F\n"), std::string::npos)
      << nemo;
  EXPECT_NE(nemo.find("\nDependencies=" + build + "wavemill-shell;\n"), std::string::npos) << nemo;
  EXPECT_FALSE(Has("applications/wavemill.desktop"));
  EXPECT_FALSE(Has("kio/servicemenus/wavemill.desktop"));
}

TEST_F(ShellMenuTest, AStartRemovesOnlyStaleEntriesOfOurs) {
  const std::string gone = home / "deleted clone/";
  for (const TSourceExtension& t : ShellMenuTypes()) AddShellMenuKeys(t.Extension, gone);
  const std::string nemoOfGone = "nemo/actions/wavemill-build-wav.nemo_action";
  ASSERT_TRUE(Has(nemoOfGone));
  // What earlier versions wrote: no TryExec, the script quoted in Exec only.
  const std::string oldInstalled = "[Desktop Entry]\nType=Application\nName=Wavemill 2003\n"
                                   "Exec=\"" + prefix + "/bin/wavemill-shell\" a NA %F\n";
  WriteFileText(data + "/applications/wavemill.desktop", oldInstalled);
  WriteFileText(data + "/kio/servicemenus/wavemill.desktop",
                "[Desktop Entry]\nType=Service\n\n[Desktop Action wavemill-wav]\nName=Convert to WAV\n"
                "Exec=\"/gone/100%% \\\\\"x\\\\\"/wavemill-shell\" c WAV %F\n");
  // Not ours: another script, or not a regular file.
  WriteFileText(data + "/applications/wavemill-notes.desktop", "[Desktop Entry]\nExec=/gone/notes %F\n");
  ::Run("mkfifo " + Quote(data + "/nemo/actions/wavemill-pipe.nemo_action"));
  ::Run("ln -s /gone/wavemill-shell " + Quote(data + "/applications/wavemill-link.desktop"));

  // A build run keeps the installed program's entries while their script is there.
  RemoveStaleShellEntries(build);
  EXPECT_FALSE(Has(nemoOfGone));
  EXPECT_FALSE(Has("applications/wavemill-build.desktop"));
  EXPECT_FALSE(Has("applications/wavemill-build-audiocd.desktop"));
  EXPECT_EQ(Text("applications/wavemill.desktop"), oldInstalled);
  EXPECT_FALSE(Has("kio/servicemenus/wavemill.desktop"));
  EXPECT_TRUE(Has("applications/wavemill-notes.desktop"));
  EXPECT_TRUE(Has("nemo/actions/wavemill-pipe.nemo_action"));
  EXPECT_TRUE(QFileInfo(QString::fromStdString(data + "/applications/wavemill-link.desktop")).isSymLink());

  // The build keeps its own; the installed program drops its old per-user copy,
  // which would outlive the package.
  for (const TSourceExtension& t : ShellMenuTypes()) AddShellMenuKeys(t.Extension, build);
  RemoveStaleShellEntries(build);
  RemoveStaleShellEntries(prefix + "/bin/");
  EXPECT_FALSE(Has("applications/wavemill.desktop"));
  EXPECT_TRUE(Has("applications/wavemill-build.desktop"));
  EXPECT_TRUE(Has("applications/wavemill-build-audiocd.desktop"));
  EXPECT_TRUE(Has("kio/servicemenus/wavemill-build.desktop"));
  EXPECT_TRUE(Has("nemo/actions/wavemill-build-opus.nemo_action"));

  // The build's own earlier copy under the installed name goes at its next start.
  WriteFileText(data + "/applications/wavemill.desktop",
                "[Desktop Entry]\nExec=\"" + Replaced(build, "\"", "\\\\\"") + "wavemill-shell\" a NA %F\n");
  RemoveStaleShellEntries(build);
  EXPECT_FALSE(Has("applications/wavemill.desktop"));
  EXPECT_TRUE(Has("applications/wavemill-build.desktop"));
}

// The menus offer each kind the readers read, by every extension it is read
// under, and nothing else: the types the entries list are those of the table,
// and the table says what this machine's MIME database says of each extension,
// less the types the program does not read.
TEST_F(ShellMenuTest, TheMenusOfferExactlyTheKindsRead) {
  for (const TSourceExtension& t : ShellMenuTypes()) AddShellMenuKeys(t.Extension, build);
  auto typesOf = [](const std::string& entry, const std::string& key = "MimeType") {
    const size_t line = entry.find("\n" + key + "=");
    EXPECT_NE(line, std::string::npos) << entry;
    if (line == std::string::npos) return QStringList();
    const size_t from = line + key.size() + 2;
    return QString::fromStdString(entry.substr(from, entry.find('\n', from) - from)).split(';', Qt::SkipEmptyParts);
  };
  const QStringList linked = typesOf(Text("kio/servicemenus/wavemill-build.desktop"));
  QStringList tabled;
  QMimeDatabase db;
  for (const TSourceExtension& t : ShellMenuTypes()) {
    const QStringList ours = QString(t.MimeTypes).split(';');
    tabled += ours;
    for (const QMimeType& type : db.mimeTypesForFileName(QString("x") + t.Extension)) {
      const QString name = type.name();
      if (name.contains("speex") || name.contains("theora") || name == "video/ogg" || name.startsWith("application/"))
        continue;
      EXPECT_TRUE(ours.contains(name)) << t.Extension << " " << name.toStdString();
    }
  }
  tabled.removeDuplicates();
  EXPECT_EQ(linked, tabled);
  // "Open with" takes the audio types alone, each Nemo action all of them.
  EXPECT_EQ(typesOf(Text("applications/wavemill-build.desktop")), tabled.filter(QRegularExpression("^audio/")));
  EXPECT_EQ(typesOf(Text("nemo/actions/wavemill-build-add.nemo_action"), "Mimetypes"), tabled);

  for (int kind = 0; kind < kAudioKindCount; ++kind) {
    if (kind == akOther) continue;
    const TSourceKindInfo* k = SourceKindOf(TAudioKind(kind));
    ASSERT_NE(k, nullptr) << "kind " << kind;
    ASSERT_NE(k->Extensions[0].Extension, nullptr) << k->Name;
    for (const TSourceExtension& e : k->Extensions) {
      if (!e.Extension) continue;
      EXPECT_EQ(AudioKindOf(std::string("X") + e.Extension), kind) << e.Extension;
      EXPECT_TRUE(std::any_of(ShellMenuTypes().begin(), ShellMenuTypes().end(),
                              [&](const TSourceExtension& t) { return std::string(t.Extension) == e.Extension; }))
          << e.Extension << " is not offered";
      for (const QString& type : QString(e.MimeTypes).split(';'))
        EXPECT_TRUE(linked.contains(type)) << e.Extension << " " << type.toStdString();
    }
  }
  // Nothing is offered that is not read: each linked extension is a kind's,
  // the playlists' or the folders'.
  for (const TSourceExtension& t : ShellMenuTypes()) {
    const std::string ext = t.Extension;
    if (ext == "/") continue;
    EXPECT_TRUE(AudioKindOf("x" + ext) != akOther || IsPlaylistName("x" + ext)) << ext;
  }
}

}  // namespace
