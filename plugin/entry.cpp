// The module's exports and the NPP callbacks behind them.
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "plugin_registration.h"
#include "plugin/browser.h"
#include "plugin/instance.h"
#include "plugin/npapi/np_api.h"

// The one place where the platform's form of the exports is chosen.
#if defined(_WIN32)
#define NP_EXPORT(type) type NP_OSCALL  // exported through the module definition file
#else
#define NP_EXPORT(type) __attribute__((visibility("default"))) type
#endif

namespace plugin {
namespace {

constexpr char kPluginName[] = LUMO_PLUGIN_NAME;
constexpr char kPluginDescription[] = LUMO_PLUGIN_DESCRIPTION;
constexpr char kMimeDescription[] = LUMO_PLUGIN_MIME_TYPE ":" LUMO_PLUGIN_SUFFIXES ":" LUMO_PLUGIN_TYPE_DESCRIPTION;

// The registration strings both GetValue entries answer; null for others.
const char* RegistrationString(NPPVariable variable) {
  switch (variable) {
    case NPPVpluginNameString: return kPluginName;
    case NPPVpluginDescriptionString: return kPluginDescription;
    default: return nullptr;
  }
}

PluginInstance* InstanceOf(NPP instance) { return static_cast<PluginInstance*>(instance->pdata); }

NPError NP_CALLBACK New(NPMIMEType, NPP instance, std::uint16_t, std::int16_t, char*[], char*[], NPSavedData*) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  PluginInstance* created = nullptr;
  try {
    created = new PluginInstance(instance);
  } catch (...) {
    return NPERR_OUT_OF_MEMORY_ERROR;
  }
  instance->pdata = created;
  return NPERR_NO_ERROR;
}

NPError NP_CALLBACK Destroy(NPP instance, NPSavedData** save) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  if (PluginInstance* pi = InstanceOf(instance)) {
    pi->Detach();
    delete pi;
    instance->pdata = nullptr;
  }
  if (save != nullptr) *save = nullptr;
  return NPERR_NO_ERROR;
}

NPError NP_CALLBACK SetWindow(NPP instance, NPWindow* window) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  if (window == nullptr) return NPERR_GENERIC_ERROR;
  PluginInstance* pi = InstanceOf(instance);
  if (pi == nullptr) return NPERR_GENERIC_ERROR;
  if (!pi->Attached() && window->window != nullptr) pi->Attach(window);
  return NPERR_NO_ERROR;
}

NPError NP_CALLBACK NewStream(NPP instance, NPMIMEType, NPStream*, NPBool, std::uint16_t*) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : NPERR_NO_ERROR;
}

NPError NP_CALLBACK DestroyStream(NPP instance, NPStream*, NPReason) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : NPERR_NO_ERROR;
}

void NP_CALLBACK StreamAsFile(NPP, NPStream*, const char*) {}

std::int32_t NP_CALLBACK WriteReady(NPP instance, NPStream*) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : 0x0FFFFFFF;
}

std::int32_t NP_CALLBACK Write(NPP instance, NPStream*, std::int32_t, std::int32_t len, void*) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : len;
}

void NP_CALLBACK Print(NPP, NPPrint*) {}

std::int16_t NP_CALLBACK HandleEvent(NPP, void*) { return 0; }

void NP_CALLBACK UrlNotify(NPP, const char*, NPReason, void*) {}

NPError NP_CALLBACK GetValue(NPP instance, NPPVariable variable, void* value) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  PluginInstance* pi = InstanceOf(instance);
  if (pi == nullptr) return NPERR_GENERIC_ERROR;
  if (const char* text = RegistrationString(variable)) {
    *static_cast<const char**>(value) = text;
    return NPERR_NO_ERROR;
  }
  if (variable == NPPVpluginNeedsXEmbed && plat::WindowIsXEmbedSocket()) {
    *static_cast<NPBool*>(value) = 1;
    return NPERR_NO_ERROR;
  }
  if (variable != NPPVpluginScriptableNPObject) return NPERR_GENERIC_ERROR;
  NPObject* obj = pi->AcquireScriptableObject();
  if (obj == nullptr) return NPERR_OUT_OF_MEMORY_ERROR;
  *static_cast<NPObject**>(value) = obj;
  return NPERR_NO_ERROR;
}

NPError NP_CALLBACK SetValue(NPP instance, NPNVariable, void*) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : NPERR_NO_ERROR;
}

NPError FillPluginFuncs(NPPluginFuncs* funcs) {
  if (funcs == nullptr || funcs->size < kMinPluginFuncsSize) return NPERR_INVALID_FUNCTABLE_ERROR;
  funcs->version = static_cast<std::uint16_t>(NP_VERSION_MAJOR << 8 | NP_VERSION_MINOR);
  funcs->newp = New;
  funcs->destroy = Destroy;
  funcs->setwindow = SetWindow;
  funcs->newstream = NewStream;
  funcs->destroystream = DestroyStream;
  funcs->asfile = StreamAsFile;
  funcs->writeready = WriteReady;
  funcs->write = Write;
  funcs->print = Print;
  funcs->event = HandleEvent;
  funcs->urlnotify = UrlNotify;
  funcs->javaClass = nullptr;
  funcs->getvalue = GetValue;
  funcs->setvalue = SetValue;
  return NPERR_NO_ERROR;
}

NPError TakeBrowserFuncs(NPNetscapeFuncs* funcs) {
  if (funcs == nullptr) return NPERR_INVALID_FUNCTABLE_ERROR;
  if ((funcs->version >> 8) > NP_VERSION_MAJOR) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  if (funcs->size < kMinNetscapeFuncsSize) return NPERR_INVALID_FUNCTABLE_ERROR;
  CopyBrowserFuncs(*funcs);
  return NPERR_NO_ERROR;
}

}  // namespace
}  // namespace plugin

extern "C" {

NP_EXPORT(NPError) NP_GetEntryPoints(NPPluginFuncs* pFuncs) { return plugin::FillPluginFuncs(pFuncs); }

#if defined(_WIN32)
NP_EXPORT(NPError) NP_Initialize(NPNetscapeFuncs* bFuncs) { return plugin::TakeBrowserFuncs(bFuncs); }
#else
NP_EXPORT(NPError) NP_Initialize(NPNetscapeFuncs* bFuncs, NPPluginFuncs* pFuncs) {
  const NPError err = plugin::TakeBrowserFuncs(bFuncs);
  return err != NPERR_NO_ERROR ? err : plugin::FillPluginFuncs(pFuncs);
}

NP_EXPORT(const char*) NP_GetMIMEDescription() { return plugin::kMimeDescription; }

NP_EXPORT(NPError) NP_GetValue(void*, NPPVariable variable, void* value) {
  const char* text = plugin::RegistrationString(variable);
  if (value == nullptr || text == nullptr) return NPERR_INVALID_PARAM;
  *static_cast<const char**>(value) = text;
  return NPERR_NO_ERROR;
}
#endif

NP_EXPORT(NPError) NP_Shutdown() { return NPERR_NO_ERROR; }

}  // extern "C"
