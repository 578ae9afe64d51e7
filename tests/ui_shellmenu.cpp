// SPDX-License-Identifier: GPL-3.0-or-later
// The per-user file-manager entries: none for an installed program, entries of
// their own for a build folder's, and stale ones of ours removed at a start
// while everything else in the data folder stays.
#include <QFileInfo>
#include <QMimeDatabase>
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
    for (const std::string& script : {build + "wavemill-shell", prefix + "/bin/wavemill-shell"})
      ::Run("printf '#!/bin/sh\\n' > " + Quote(script) + " && chmod +x " + Quote(script));
    WriteFileText(prefix + "/share/applications/example.wavemill.Wavemill.desktop", "[Desktop Entry]\n");
  }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }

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
  for (const TShellMenuType& t : kShellMenuTypes) AddShellMenuKeys(t.Extension, prefix + "/bin/");
  EXPECT_EQ(Files(), "");

  for (const TShellMenuType& t : kShellMenuTypes) AddShellMenuKeys(t.Extension, build);
  const std::string entry = Text("applications/wavemill-build.desktop");
  EXPECT_NE(entry.find("\nName=Wavemill 2003 (build)\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nTryExec=" + build + "wavemill-shell\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=audio/x-wav;audio/mpeg;audio/x-ms-wma;audio/ogg;audio/x-vorbis+ogg;"
                       "audio/x-flac+ogg;audio/x-opus+ogg;audio/flac;audio/mp4;audio/x-aiff;audio/x-aifc;"
                       "audio/x-mpegurl;inode/directory;\n"),
            std::string::npos)
      << entry;
  const std::string menu = Text("kio/servicemenus/wavemill-build.desktop");
  EXPECT_NE(menu.find("\nX-KDE-Submenu=Wavemill 2003 (build)\n"), std::string::npos) << menu;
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
  for (const TShellMenuType& t : kShellMenuTypes) AddShellMenuKeys(t.Extension, gone);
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
  EXPECT_EQ(Text("applications/wavemill.desktop"), oldInstalled);
  EXPECT_FALSE(Has("kio/servicemenus/wavemill.desktop"));
  EXPECT_TRUE(Has("applications/wavemill-notes.desktop"));
  EXPECT_TRUE(Has("nemo/actions/wavemill-pipe.nemo_action"));
  EXPECT_TRUE(QFileInfo(QString::fromStdString(data + "/applications/wavemill-link.desktop")).isSymLink());

  // The build keeps its own; the installed program drops its old per-user copy,
  // which would outlive the package.
  for (const TShellMenuType& t : kShellMenuTypes) AddShellMenuKeys(t.Extension, build);
  RemoveStaleShellEntries(build);
  RemoveStaleShellEntries(prefix + "/bin/");
  EXPECT_FALSE(Has("applications/wavemill.desktop"));
  EXPECT_TRUE(Has("applications/wavemill-build.desktop"));
  EXPECT_TRUE(Has("kio/servicemenus/wavemill-build.desktop"));
  EXPECT_TRUE(Has("nemo/actions/wavemill-build-opus.nemo_action"));

  // The build's own earlier copy under the installed name goes at its next start.
  WriteFileText(data + "/applications/wavemill.desktop",
                "[Desktop Entry]\nExec=\"" + Replaced(build, "\"", "\\\\\"") + "wavemill-shell\" a NA %F\n");
  RemoveStaleShellEntries(build);
  EXPECT_FALSE(Has("applications/wavemill.desktop"));
  EXPECT_TRUE(Has("applications/wavemill-build.desktop"));
}

// The fixed table says what this machine's MIME database says of each
// extension, less what the program does not read.
TEST_F(ShellMenuTest, TheTypesAreThoseOfTheKindsRead) {
  QMimeDatabase db;
  for (const TShellMenuType& t : kShellMenuTypes) {
    const QStringList ours = QString(t.Types).split(';');
    for (const QMimeType& type : db.mimeTypesForFileName(QString("x") + t.Extension)) {
      if (type.name().startsWith("video/") || type.name().contains("speex") || type.name().startsWith("application/"))
        continue;
      EXPECT_TRUE(ours.contains(type.name())) << t.Extension << " " << type.name().toStdString();
    }
    if (std::string(t.Extension) != ".m3u" && std::string(t.Extension) != "/") {
      EXPECT_NE(AudioKindOf(std::string("x") + t.Extension), akOther) << t.Extension;
    }
  }
}

}  // namespace
