#include <dlfcn.h>

#include "platform/platform.h"

namespace plat {

LibraryHandle LoadLibraryByName(const char* fileName) {
  return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(LibraryHandle library, const char* name) {
  return library ? dlsym(library, name) : nullptr;
}

void FreeLibraryHandle(LibraryHandle library) {
  if (library) dlclose(library);
}

}  // namespace plat
