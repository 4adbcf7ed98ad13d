// The Linux module carries its resources as data: the build embeds each file
// in lumo_resources.inc as { id, type, bytes }.
#include <cstring>
#include <iterator>

#include "platform/resources.h"

namespace plat {
namespace {

#include "lumo_resources.inc"

}  // namespace

bool FindModuleResource(int id, const char* type, const std::uint8_t*& data, std::size_t& size) {
  for (const auto& r : kResources) {
    // Type names compare as Windows compares them: without regard to case.
    if (r.id == id && type != nullptr && strcasecmp(r.type, type) == 0) {
      data = r.bytes;
      size = r.size;
      return true;
    }
  }
  return false;
}

}  // namespace plat
