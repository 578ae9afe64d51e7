// SPDX-License-Identifier: GPL-3.0-or-later
// Settings beyond the 536-byte record of wvm.cfg, which stays as it is: an INI
// file, wavemill.conf, beside it. A missing or damaged file means defaults.
#pragma once

#include <string>

std::string ExtraSettingsFileName();
// The value of `key` ("group/name"), or `fallback` when there is none.
std::string ReadExtraSetting(const std::string& key, const std::string& fallback = std::string());
// Stores one value. The new file is written beside the old one, read back and
// only then put in its place, so a failed write (a full disk) keeps the old
// file whole; it throws std::runtime_error then.
void WriteExtraSetting(const std::string& key, const std::string& value);

// Keys of the library settings (true or false, default false).
constexpr const char* kKeepFoldersKey = "output/keepFolders";
constexpr const char* kSkipUpToDateKey = "output/skipUpToDate";
constexpr const char* kCopyCoversKey = "output/copyCovers";
// A true/false value; anything else is `fallback`.
bool ReadExtraFlag(const std::string& key, bool fallback = false);
