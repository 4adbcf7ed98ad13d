// The module's copy of the browser's function table and thin wrappers over
// the entries the plug-in calls.
#pragma once
#include "plugin/npapi/np_api.h"

namespace plugin {

extern NPNetscapeFuncs g_browserFuncs;

// Copies size, version and the entries geturl through setexception.
void CopyBrowserFuncs(const NPNetscapeFuncs& from);

const char* NPN_UserAgent(NPP instance);
void* NPN_MemAlloc(std::uint32_t size);
void NPN_MemFree(void* ptr);
NPError NPN_GetValue(NPP instance, NPNVariable variable, void* value);
NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name);
NPObject* NPN_CreateObject(NPP npp, NPClass* aClass);
NPObject* NPN_RetainObject(NPObject* obj);
void NPN_ReleaseObject(NPObject* obj);
bool NPN_GetProperty(NPP npp, NPObject* obj, NPIdentifier name, NPVariant* result);
bool NPN_SetProperty(NPP npp, NPObject* obj, NPIdentifier name, const NPVariant* value);
void NPN_ReleaseVariantValue(NPVariant* variant);

}  // namespace plugin
