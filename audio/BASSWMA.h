// WMA add-on of the audio layer: decoding of WMA files.
#pragma once

#include "audio/Bass.h"

HSTREAM BASS_WMA_StreamCreateFile(bool mem, const char* file, uint64_t offset, uint64_t length,
                                  uint32_t flags);
