// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry point: TID3v1 over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "tags/ByteSource.h"
#include "tags/ID3v1.h"
#include "fuzz/FuzzTouch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemorySource source(data, size);
  TID3v1 reader;
  reader.Load(source);
  Touch(reader);
  return 0;
}
