#include "audio/BASSWMA.h"

// FFmpeg's asf demuxer and wma decoders read WMA like any other file; a file
// they cannot decode (a protected one among them) gives 0.
HSTREAM BASS_WMA_StreamCreateFile(bool mem, const char* file, uint64_t offset, uint64_t length,
                                  uint32_t flags) {
  return BASS_StreamCreateFile(mem, file, offset, length, flags);
}
