#include "plugin/browser.h"

#include <cstring>

namespace plugin {

NPNetscapeFuncs g_browserFuncs{};

void CopyBrowserFuncs(const NPNetscapeFuncs& from) {
  g_browserFuncs = NPNetscapeFuncs{};
  g_browserFuncs.size = from.size;
  g_browserFuncs.version = from.version;
  // geturl .. setexception: 40 entries, contiguous in the published layout.
  const auto first = offsetof(NPNetscapeFuncs, geturl);
  const auto end = offsetof(NPNetscapeFuncs, setexception) + sizeof(from.setexception);
  std::memcpy(reinterpret_cast<char*>(&g_browserFuncs) + first, reinterpret_cast<const char*>(&from) + first,
              end - first);
}

const char* NPN_UserAgent(NPP instance) { return g_browserFuncs.uagent(instance); }
void* NPN_MemAlloc(std::uint32_t size) { return g_browserFuncs.memalloc(size); }
void NPN_MemFree(void* ptr) { g_browserFuncs.memfree(ptr); }
NPError NPN_GetValue(NPP instance, NPNVariable variable, void* value) {
  return g_browserFuncs.getvalue(instance, variable, value);
}
NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name) {
  return g_browserFuncs.getstringidentifier ? g_browserFuncs.getstringidentifier(name) : nullptr;
}
NPObject* NPN_CreateObject(NPP npp, NPClass* aClass) { return g_browserFuncs.createobject(npp, aClass); }
NPObject* NPN_RetainObject(NPObject* obj) { return g_browserFuncs.retainobject(obj); }
void NPN_ReleaseObject(NPObject* obj) { g_browserFuncs.releaseobject(obj); }
bool NPN_GetProperty(NPP npp, NPObject* obj, NPIdentifier name, NPVariant* result) {
  return g_browserFuncs.getproperty(npp, obj, name, result);
}
bool NPN_SetProperty(NPP npp, NPObject* obj, NPIdentifier name, const NPVariant* value) {
  return g_browserFuncs.setproperty(npp, obj, name, value);
}
void NPN_ReleaseVariantValue(NPVariant* variant) { g_browserFuncs.releasevariantvalue(variant); }

}  // namespace plugin
