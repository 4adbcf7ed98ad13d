#include <windows.h>

#include "platform/platform.h"

namespace plat {

LibraryHandle LoadLibraryByName(const char* fileName) {
  return reinterpret_cast<LibraryHandle>(LoadLibraryA(fileName));
}

void* FindSymbol(LibraryHandle library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeLibraryHandle(LibraryHandle library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace plat
