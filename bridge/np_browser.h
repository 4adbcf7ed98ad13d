// The bridge's side of NPAPI: it loads the module file and offers it the
// browser function table a browser offered (NpCore: memory, identifiers and
// objects accounted). Script values cross as JSON. One browser a process
// (the module's calls carry no browser context); every call on one thread.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/np_core.h"
#include "plugin/npapi/np_api.h"

namespace bridge {

using Json = nlohmann::json;

class NpBrowser : public NpCore {
 public:
  // Loads the module and calls its entry points; null with the reason.
  static std::unique_ptr<NpBrowser> Load(const std::string& modulePath, std::string* error);
  ~NpBrowser();  // NP_Shutdown, unload
  NpBrowser(const NpBrowser&) = delete;
  NpBrowser& operator=(const NpBrowser&) = delete;

  // A page's window object with location.href (see NpCore::NewWindow).
  NPObject* NewWindow(const std::string& href) { return NpCore::NewWindow(&href); }

  // NPP_New for the element, then its script object. False when the module
  // refuses; the element is then not alive.
  bool CreateElement(Element& element, NPObject* window);
  // Drops the script object, then NPP_Destroy.
  void DestroyElement(Element& element);
  // NPP_GetValue of a live element (its name, description...).
  NPError ElementValue(Element& element, NPPVariable variable, void* value);
  // A symbol the module exports, or null.
  void* Export(const char* name) const;

  // Script operations on an object: the answer as the page sees it,
  // {"ok":true,"value":...} (no value for undefined, {"object":true} for an
  // object) or {"ok":false,"error":...} where the page would get an exception.
  Json Invoke(NPObject* obj, std::string_view name, const Json& args);
  Json InvokeDefault(NPObject* obj, const Json& args);
  Json GetProperty(NPObject* obj, std::string_view name);
  Json SetProperty(NPObject* obj, std::string_view name, const Json& value);
  Json HasMethod(NPObject* obj, std::string_view name);
  Json HasProperty(NPObject* obj, std::string_view name);

 private:
  NpBrowser() : NpCore("Mozilla/5.0 (compatible; webatm-bridge/1.0)") {}

  void* m_module = nullptr;
  NP_ShutdownFunc m_shutdown = nullptr;
  NPPluginFuncs m_plugin{};
};

}  // namespace bridge
