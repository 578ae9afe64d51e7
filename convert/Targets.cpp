// SPDX-License-Identifier: GPL-3.0-or-later
// The table of target formats (app/common.h), here beside the output paths it names.
#include "app/common.h"
#include "convert/Convert.h"

// Maps each target code to its names, file extension and the TConverter method that converts to
// it. TargetOfCode uses the code as the index, so a row's first number must equal its position.
const TTargetFormat kTargetFormats[kTargetCount] = {
    {0, "WAV", "WAV", ".wav", "WAV", "Convert to WAV", &TConverter::ConvertToWav},
    {1, "MP3", "MP3", ".mp3", "MP3", "Convert to MP3", &TConverter::ConvertToMp3},
    {2, "WMA", "WMA", ".wma", "WMA", "Convert to WMA", &TConverter::ConvertToWma},
    {3, "OGG", "OGG", ".ogg", "OGG", "Convert to OGG", &TConverter::ConvertToOgg},
    {4, "FLAC", "FLAC", ".flac", "FLAC", "Convert to FLAC", &TConverter::ConvertToFlac},
    {5, "OPUS", "OPUS", ".opus", "OPUS", "Convert to Opus", &TConverter::ConvertToOpus},
};

const TTargetFormat* TargetOfCode(int code) {
  // Both -1 and kTargetCount fall outside the table and give null.
  return code >= 0 && code < kTargetCount ? &kTargetFormats[code] : nullptr;
}
