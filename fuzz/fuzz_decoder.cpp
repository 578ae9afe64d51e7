// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry point: the decoding layer over arbitrary bytes in a file whose
// name gives the kind the first byte picks. The whole file is decoded (in the
// source's own format when the second byte is odd, else 16-bit stereo), then
// read again from a position the second byte picks.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio/Bass.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char* kinds[] = {".wav", ".mp3", ".ogg", ".wma", ".flac", ".opus", ".m4a", ".aiff"};
  const std::string path = "/tmp/wavemill-fuzz-decoder-" + std::to_string(getpid()) + kinds[data[0] % 8];
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 2, 1, size - 2, f);
  std::fclose(f);
  if (std::unique_ptr<TDecodeStream> stream = OpenDecodedFile(path, data[1] & 1)) {
    std::vector<uint8_t> buf(4096);
    // Every read gives at least a byte or ends: bounded by what a file this
    // small can decode to, plus room for resampling.
    for (int reads = 0; reads < 100000 && stream->Read(buf.data(), uint32_t(buf.size())) > 0; ++reads) {
    }
    stream->CutShort();
    if (stream->Seek(stream->Length() / 256 * data[1] / 4 * 4))
      for (int reads = 0; reads < 100000 && stream->Read(buf.data(), uint32_t(buf.size())) > 0; ++reads) {
      }
  }
  std::remove(path.c_str());
  return 0;
}
