// Resources from the resource section of the module that holds this code:
// the plug-in's DLL, or a test program that links the same resources.
#include <windows.h>

#include "platform/resources.h"

namespace plat {

bool FindModuleResource(int id, const char* type, const std::uint8_t*& data, std::size_t& size) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&FindModuleResource), &module))
    return false;
  HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(id), type);
  if (info == nullptr) return false;
  HGLOBAL block = LoadResource(module, info);
  const void* bytes = block ? LockResource(block) : nullptr;
  if (bytes == nullptr) return false;
  data = static_cast<const std::uint8_t*>(bytes);
  size = SizeofResource(module, info);
  return true;
}

}  // namespace plat
