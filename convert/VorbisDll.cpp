// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/VorbisDll.h"

#include <dlfcn.h>

#include <mutex>

#include "app/common.h"

namespace {

struct TLoaded {
  void* Handle = nullptr;
  TVorbisLibrary Entries;
  std::string File = kVorbisLibraryFile;
  std::string Error;

  void Release() {
    if (Handle) dlclose(Handle);
    Handle = nullptr;
    Entries = TVorbisLibrary();
  }
  ~TLoaded() { Release(); }
};

TLoaded& Loaded() {
  static TLoaded loaded;
  return loaded;
}
// The first OGG items of a batch may ask for the library at the same time.
std::mutex LoadLock;

template <typename T>
void Find(void* handle, const char* name, T& entry) {
  entry = reinterpret_cast<T>(dlsym(handle, name));
}

}  // namespace

bool LoadVorbisLibrary() {
  std::lock_guard<std::mutex> guard(LoadLock);
  TLoaded& l = Loaded();
  if (l.Handle) return true;
  // The copy that ships with the program wins over one installed elsewhere.
  // The copy in the program folder is the one meant: when it is there but cannot
  // be loaded (damaged, wrong architecture, a missing dependency), its error is
  // the one that tells why, not the search path's "not found" that follows it.
  const std::string own = ShippedFile(l.File, kInstalledLibFolder);
  l.Handle = dlopen(own.c_str(), RTLD_NOW | RTLD_LOCAL);
  const char* err = l.Handle ? nullptr : dlerror();
  std::string firstError = err ? err : "";
  if (!l.Handle) l.Handle = dlopen(l.File.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!l.Handle) {
    err = dlerror();
    std::string lastError = err ? err : l.File + ": cannot be loaded";
    l.Error = EntryExists(own) && !firstError.empty() ? firstError : lastError;
    return false;
  }
  TVorbisLibrary& e = l.Entries;
  Find(l.Handle, "vbEncOpen", e.vbEncOpen);
  Find(l.Handle, "vbEncWrite", e.vbEncWrite);
  Find(l.Handle, "vbEncWriteFloat", e.vbEncWriteFloat);
  Find(l.Handle, "vbEncClose", e.vbEncClose);
  Find(l.Handle, "vbDecOpen", e.vbDecOpen);
  Find(l.Handle, "vbDecRead", e.vbDecRead);
  Find(l.Handle, "vbDecSeek", e.vbDecSeek);
  Find(l.Handle, "vbDecClose", e.vbDecClose);
  Find(l.Handle, "vbVersion", e.vbVersion);
  l.Error.clear();
  return true;
}

const TVorbisLibrary& VorbisLibrary() { return Loaded().Entries; }

std::string VorbisLibraryError() {
  std::lock_guard<std::mutex> guard(LoadLock);
  return Loaded().Error;
}

void SetVorbisLibraryFile(const std::string& file) {
  std::lock_guard<std::mutex> guard(LoadLock);
  Loaded().Release();
  Loaded().File = file;
}
