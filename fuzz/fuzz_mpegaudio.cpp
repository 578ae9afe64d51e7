// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry point: TMPEGaudio over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "tags/ByteSource.h"
#include "tags/MPEGaudio.h"
#include "fuzz/FuzzTouch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemorySource source(data, size);
  TMPEGaudio reader;
  // Pictures read, then only noted as the probe reads them.
  for (TPictureBytes pictures : {TPictureBytes::Read, TPictureBytes::Note}) {
    reader.Load(source, pictures);
    Touch(reader);
  }
  return 0;
}
