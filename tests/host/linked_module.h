// The module's entry points when the browser glue is linked into a test
// (with the headless platform) instead of loaded from the module file.
#pragma once
#include "tests/host/np_host.h"

extern "C" {
NPError NP_OSCALL NP_GetEntryPoints(NPPluginFuncs* pFuncs);
#if defined(_WIN32)
NPError NP_OSCALL NP_Initialize(NPNetscapeFuncs* bFuncs);
#else
NPError NP_Initialize(NPNetscapeFuncs* bFuncs, NPPluginFuncs* pFuncs);
#endif
NPError NP_OSCALL NP_Shutdown();
}

namespace nphost {

inline EntryPoints LinkedEntryPoints() { return {NP_GetEntryPoints, NP_Initialize, NP_Shutdown}; }

}  // namespace nphost
