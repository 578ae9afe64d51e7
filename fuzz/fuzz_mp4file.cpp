// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry point: TMP4file over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "tags/ByteSource.h"
#include "tags/MP4file.h"
#include "fuzz/FuzzTouchFields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemorySource source(data, size);
  TMP4file reader;
  // Pictures read, then only noted as the probe reads them.
  for (TPictureBytes pictures : {TPictureBytes::Read, TPictureBytes::Note}) {
    reader.Load(source, pictures);
    TouchFields(reader);
  }
  return 0;
}
