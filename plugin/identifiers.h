// The module-wide identifier table: every name the script objects know,
// interned once per instance, and the map from identifier to method row.
#pragma once
#include "plugin/npapi/np_api.h"
#include "script/methods.h"

namespace plugin {

struct PropertyIds {
  NPIdentifier location = nullptr;
  NPIdentifier href = nullptr;
  NPIdentifier foof = nullptr;
  NPIdentifier pluginobj = nullptr;
  NPIdentifier bar = nullptr;
  NPIdentifier pluginType = nullptr;
};

// Refills the table through NPN_GetStringIdentifier.
void FillIdentifierTable();

const PropertyIds& Properties();

// The method row for an identifier into method; false for every name without
// an operation. (An out-parameter: the optional it replaces was stored and
// reloaded in parts on every call.)
bool MethodForIdentifier(NPIdentifier id, script::MethodId& method);

}  // namespace plugin
