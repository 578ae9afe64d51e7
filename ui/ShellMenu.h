// File-manager integration: links an audio file type to the program, so that
// a right click on such files offers "Convert to ..." and "Add to the list".
// Writes, under the user's own data folder ($XDG_DATA_HOME or ~/.local/share):
//   applications/wavemill.desktop        "Open with" and the desktop's launcher actions
//   kio/servicemenus/wavemill.desktop    context menu actions of KDE's file manager
// Both call the companion script wavemill-shell beside the program, which writes
// the job list and starts the program with the mode letter.
#pragma once

#include <string>

// Adds the MIME types of `ext` (".wav", ...) to both files. Nothing is written
// when the data folder does not exist or the extension has no known type; an
// unchanged file is left alone, so repeated starts change nothing. Throws
// std::runtime_error("Error creating system registry entry") when a file
// cannot be written.
void AddShellMenuKeys(const std::string& ext, const std::string& programFolder);

// The data folder the files go to, ending in "/"; empty when it does not exist.
std::string ShellDataFolder();
