#include "plugin/identifiers.h"

#include <string>
#include <unordered_map>

#include "plugin/browser.h"
#include "script/names.h"

namespace plugin {
namespace {

PropertyIds g_properties;
std::unordered_map<NPIdentifier, script::MethodId> g_methodIds;

NPIdentifier Intern(std::string_view name) {
  const std::string z(name);
  return NPN_GetStringIdentifier(z.c_str());
}

}  // namespace

void FillIdentifierTable() {
  g_methodIds.clear();
  for (std::string_view name : script::kMethodIndex) {
    const NPIdentifier id = Intern(name);
    if (const auto row = script::FindMethod(name); row && id) g_methodIds[id] = *row;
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

std::optional<script::MethodId> MethodForIdentifier(NPIdentifier id) {
  if (id == nullptr) return std::nullopt;
  const auto it = g_methodIds.find(id);
  if (it == g_methodIds.end()) return std::nullopt;
  return it->second;
}

}  // namespace plugin
