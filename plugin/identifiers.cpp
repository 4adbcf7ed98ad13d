#include "plugin/identifiers.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <string>

#include "plugin/browser.h"
#include "script/names.h"

namespace plugin {
namespace {

PropertyIds g_properties;
// Every invoke looks its method up here: an open-addressed table of the
// method identifiers, most found at the first slot they hash to.
struct MethodSlot {
  NPIdentifier id = nullptr;
  script::MethodId method = 0;
};
constexpr std::size_t kMethodSlots = 256;  // a power of two, well above the methods
std::array<MethodSlot, kMethodSlots> g_methodIds{};

std::size_t Home(NPIdentifier id) {
  const auto bits = reinterpret_cast<std::uintptr_t>(id);
  return static_cast<std::size_t>((bits >> 4) ^ (bits >> 12)) & (kMethodSlots - 1);
}

void AddMethod(NPIdentifier id, script::MethodId method) {
  for (std::size_t i = Home(id);; i = (i + 1) & (kMethodSlots - 1)) {
    if (g_methodIds[i].id == nullptr || g_methodIds[i].id == id) {
      g_methodIds[i] = {id, method};
      return;
    }
  }
}

NPIdentifier Intern(std::string_view name) {
  const std::string z(name);
  return NPN_GetStringIdentifier(z.c_str());
}

}  // namespace

void FillIdentifierTable() {
  g_methodIds = {};
  static_assert(std::size(script::kMethodIndex) < kMethodSlots / 2);
  for (std::string_view name : script::kMethodIndex) {
    const NPIdentifier id = Intern(name);
    if (const auto row = script::FindMethod(name); row && id) AddMethod(id, *row);
  }
  for (std::string_view name : script::kNamesWithoutOperation) Intern(name);
  g_properties.location = Intern(script::kNameLocation);
  g_properties.href = Intern(script::kNameHref);
  g_properties.foof = Intern(script::kNameFoof);
  g_properties.pluginobj = Intern(script::kNamePluginObj);
  g_properties.bar = Intern(script::kNameBar);
  g_properties.pluginType = Intern(script::kNamePluginType);
}

const PropertyIds& Properties() { return g_properties; }

bool MethodForIdentifier(NPIdentifier id, script::MethodId& method) {
  if (id == nullptr) return false;
  for (std::size_t i = Home(id);; i = (i + 1) & (kMethodSlots - 1)) {
    if (g_methodIds[i].id == id) {
      method = g_methodIds[i].method;
      return true;
    }
    if (g_methodIds[i].id == nullptr) return false;
  }
}

}  // namespace plugin
