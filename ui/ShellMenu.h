// SPDX-License-Identifier: GPL-3.0-or-later
// File-manager integration: links the audio file types to the program, so that
// a right click on such files offers "Convert to ..." and "Add to the list".
// The entries, under a data folder ($XDG_DATA_HOME or ~/.local/share for a user,
// share/ of an install for the system):
//   applications/APPID.desktop       "Open with" (audio and playlist types) and the
//                                    desktop's launcher actions
//   applications/CDID.desktop        what an inserted audio CD offers: `wavemill r URL`
//   kio/servicemenus/ID.desktop      the submenu of KDE's file manager
//   nemo/actions/ID-KEY.nemo_action  one action each for Nemo, which has no submenus
// They call the companion script wavemill-shell beside the program, which writes
// the job list and starts the program with the mode letter.
//
// An installed program is served by the entries its install ships (APPID
// "example.wavemill.Wavemill", the AppStream id; ID "wavemill") and writes no
// per-user copy, so nothing of it outlives a removal
// of the package. A program run from its build folder writes per-user entries
// under an id and name of its own ("wavemill-build", "Wavemill 2003 (build)"),
// which never hide the installed ones. Every entry names its script in TryExec
// (Nemo: Dependencies), and a start removes the per-user entries of ours whose
// script is gone.
#pragma once

#include <string>
#include <vector>

#include "app/common.h"

// The file types linked, in the order the main window links them: the
// extensions of the source kinds (app/common.h) by the kinds' numbers, the
// playlists', then "/" for folders, which add or convert the music under them.
// The file managers' actions take all of them; the application entry only the
// audio/ ones, so that the desktop never opens folders or videos with it.
// Fixed tables, so that an install lists the same types whatever the building
// machine's MIME database holds.
const std::vector<TSourceExtension>& ShellMenuTypes();

// For a program run from its build folder, adds the MIME types of `ext` to its
// per-user entries; an installed program writes nothing. Nothing is written
// when the data folder does not exist or the extension has no types; an
// unchanged file is left alone, so repeated starts change nothing. Throws
// std::runtime_error("Error creating system registry entry") when a file
// cannot be written.
void AddShellMenuKeys(const std::string& ext, const std::string& programFolder);

// Removes the per-user entries of ours whose script no longer exists, and those
// naming this program's own script under a name it does not write (copies an
// earlier version made). Entries of other programs are left alone, and so is
// anything that is not a small regular file.
void RemoveStaleShellEntries(const std::string& programFolder);

// True when the program in `programFolder` is an installed one: the system
// entry of its install lies beside it
// (../share/applications/example.wavemill.Wavemill.desktop).
bool IsInstalledProgram(const std::string& programFolder);

// The id of the application entry of the program in `programFolder`:
// "example.wavemill.Wavemill" installed, "wavemill-build" in a build folder.
std::string DesktopEntryId(const std::string& programFolder);

// The data folder the per-user entries go to, ending in "/"; empty when it does
// not exist.
std::string ShellDataFolder();

// Writes every entry for all types under `dataFolder` (ending in "/"), for the
// program installed in `programFolder`: the system-wide entries of an install.
// Throws std::runtime_error as AddShellMenuKeys does.
void WriteSystemShellEntries(const std::string& dataFolder, const std::string& programFolder);
