// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry point: an output folder's record file (for file systems
// without extended attributes) as arbitrary bytes, read for a few names and
// acted on by the removal of leftovers, in a folder of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "app/OutputRecord.h"
#include "fuzz/FuzzTouch.h"

namespace {

std::string Folder;

void Put(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) __builtin_trap();
  if (size && ::write(fd, data, size) != ssize_t(size)) __builtin_trap();
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (Folder.empty()) {
    char name[] = "/tmp/wavemill-fuzz-records-XXXXXX";
    if (!::mkdtemp(name)) __builtin_trap();
    Folder = name;
    OutputAttributesOff = true;
    std::atexit([] {
      for (const char* file : {kRecordFileName, "records", ".a.part", "a"}) ::unlink((Folder + "/" + file).c_str());
      ::rmdir(Folder.c_str());
    });
  }
  const std::string& folder = Folder;
  // Written beside and renamed over the last one: a new file, never one the
  // reader's cache takes as unchanged.
  Put(folder + "/records", data, size);
  if (::rename((folder + "/records").c_str(), (folder + "/" + kRecordFileName).c_str()) != 0) __builtin_trap();
  // A leftover and the empty name it reserved, as a killed run leaves them.
  Put(folder + "/.a.part", nullptr, 0);
  Put(folder + "/a", nullptr, 0);
  for (const char* name : {"a", ".a.part", "b"}) {
    const TOutputRecord r = ReadOutputRecord(folder + "/" + name);
    Use(r.Source + r.Target);
    Use(double(r.Pid) + double(r.State) + double(r.Replaces));
  }
  RemoveLeftovers(folder);
  return 0;
}
