// The module's own resources (the dialog's picture and the like), found by
// number and type name: the resource section of the Windows module, and data
// compiled into the Linux module.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// False when the module has no such resource; the bytes stay valid as long as
// the module is loaded.
bool FindModuleResource(int id, const char* type, const std::uint8_t*& data, std::size_t& size);

}  // namespace plat
