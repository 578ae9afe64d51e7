// File-manager integration: links an audio file type to the program, so that
// a right click on such files offers "Convert to ..." and "Add to the list".
// Writes, under the user's own data folder ($XDG_DATA_HOME or ~/.local/share):
//   applications/wavemill.desktop        "Open with" and the desktop's launcher actions
//   kio/servicemenus/wavemill.desktop    context menu actions of KDE's file manager
// Both call the companion script wavemill-shell beside the program, which writes
// the job list and starts the program with the mode letter.
//
// An install ships the same two files system-wide under the same names: a
// per-user file then overrides the system one of its name, so the menu, Open With
// and the file manager's submenu show the program once.
#pragma once

#include <string>

// The file types linked, one extension each. The entries' MimeType lists, the
// installed ones included, come from this list alone.
// MP4 is linked as .m4a only: ".mp4" would offer the program for every video.
inline constexpr const char* kShellMenuExtensions[] = {".wav", ".mp3", ".wma", ".ogg", ".oga", ".flac",
                                                       ".opus", ".m4a", ".aif", ".aiff", ".aifc"};

// Adds the MIME types of `ext` (".wav", ...) to both files. Nothing is written
// when the data folder does not exist or the extension has no known type; an
// unchanged file is left alone, so repeated starts change nothing. Throws
// std::runtime_error("Error creating system registry entry") when a file
// cannot be written.
void AddShellMenuKeys(const std::string& ext, const std::string& programFolder);

// The data folder the files go to, ending in "/"; empty when it does not exist.
std::string ShellDataFolder();

// Writes both files for every type of kShellMenuExtensions under `dataFolder`
// (ending in "/"), for the program installed in `programFolder`: the system-wide
// entries of an install. Throws std::runtime_error as AddShellMenuKeys does.
void WriteSystemShellEntries(const std::string& dataFolder, const std::string& programFolder);
