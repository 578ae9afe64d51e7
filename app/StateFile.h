// SPDX-License-Identifier: GPL-3.0-or-later
// Small files the program keeps for itself (wvm.cfg, the playlist): written
// whole or not at all, so a full disk or a failed write never empties them.
#pragma once

#include <string>

// Writes `bytes` to a temporary file beside `path`, checking every write and the
// flush, and renames it into place. When no temporary file can be made there but
// `path` itself is writable, `path` is written in place. False, with the reason
// in `error`, when the file could not be written; the old file then stays as it was
// (in place: as far as the write got).
bool WriteStateFile(const std::string& path, const std::string& bytes, std::string& error);
