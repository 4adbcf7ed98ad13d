// The bridge's side of NPAPI: it loads the module file and offers it the
// browser function table a browser offered, with memory, identifiers and
// objects accounted so that every allocation and reference the module takes
// is seen to come back. Script values cross as JSON. One browser a process
// (the module's calls carry no browser context); every call on one thread.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/npapi/np_api.h"

namespace bridge {

using Json = nlohmann::json;

// What a browser keeps of one plug-in element: the NPP, the window object of
// its page (NPNVWindowNPObject answers it) and the element's script object.
struct Element {
  NPP_t npp{};
  NPObject* window = nullptr;      // not owned: the page's
  NPObject* scriptable = nullptr;  // one reference, from NPP_GetValue
  bool alive = false;
};

class NpBrowser {
 public:
  // Loads the module and calls its entry points; null with the reason.
  static std::unique_ptr<NpBrowser> Load(const std::string& modulePath, std::string* error);
  ~NpBrowser();  // NP_Shutdown, unload
  NpBrowser(const NpBrowser&) = delete;
  NpBrowser& operator=(const NpBrowser&) = delete;

  // A page's window object with location.href; the caller holds its one
  // reference and drops it with ReleaseObject.
  NPObject* NewWindow(const std::string& href);
  // The window's own property (a copy; an object result is retained).
  bool WindowProperty(NPObject* window, std::string_view name, NPVariant& out);

  // NPP_New for the element, then its script object. False when the module
  // refuses; the element is then not alive.
  bool CreateElement(Element& element, NPObject* window);
  // Drops the script object, then NPP_Destroy.
  void DestroyElement(Element& element);

  // Script operations on an object: the answer as the page sees it,
  // {"ok":true,"value":...} (no value for undefined, {"object":true} for an
  // object) or {"ok":false,"error":...} where the page would get an exception.
  Json Invoke(NPObject* obj, std::string_view name, const Json& args);
  Json InvokeDefault(NPObject* obj, const Json& args);
  Json GetProperty(NPObject* obj, std::string_view name);
  Json SetProperty(NPObject* obj, std::string_view name, const Json& value);
  Json HasMethod(NPObject* obj, std::string_view name);
  Json HasProperty(NPObject* obj, std::string_view name);

  // Accounting: leaks, double frees and over-releases found, empty when all
  // balanced (read once every page is closed).
  std::string Problems() const;
  std::size_t LiveAllocations() const { return m_allocations.size(); }
  std::size_t LiveObjects() const { return m_objects.size(); }

  void SetUserAgent(std::string ua) { m_userAgent = std::move(ua); }

  // The table's functions (public for the C entries behind the table).
  void* MemAlloc(std::uint32_t size);
  void MemFree(void* p);
  NPObject* CreateObject(NPP npp, NPClass* cls);
  NPObject* RetainObject(NPObject* obj);
  void ReleaseObject(NPObject* obj);
  void ReleaseVariantValue(NPVariant* v);
  // A name the module (or the bridge itself) interns: kept for the
  // process's life, as the module may keep its identifier.
  NPIdentifier Identifier(std::string_view name);
  bool IsIdentifier(NPIdentifier id) const;
  bool HasIdentifier(std::string_view name) const { return m_identifiers.find(name) != m_identifiers.end(); }
  std::size_t IdentifierCount() const { return m_identifiers.size(); }
  // Names pages bring: held while a page uses them, dropped with the last
  // such page unless the module interned them too.
  bool IsModuleName(std::string_view name) const;
  void AddNameUser(std::string_view name);
  void DropNameUser(std::string_view name);
  bool IsLive(NPObject* obj) const { return m_objects.count(obj) != 0; }
  const char* UserAgent() const { return m_userAgent.c_str(); }
  void Problem(std::string what) { m_problems.push_back(std::move(what)); }
  NPVariant CopyToBrowserMemory(const NPVariant& v);

 private:
  NpBrowser() = default;

  void* m_module = nullptr;
  NP_ShutdownFunc m_shutdown = nullptr;
  NPPluginFuncs m_plugin{};
  std::string m_userAgent;
  std::map<void*, std::uint32_t> m_allocations;
  std::set<NPObject*> m_objects;
  struct Name {
    bool module = false;
    std::uint32_t pages = 0;
  };
  // An identifier is the address of its map key, which never moves.
  NPIdentifier Intern(std::string_view name, bool module);
  std::map<std::string, Name, std::less<>> m_identifiers;
  std::set<const void*> m_identifierSet;
  std::vector<std::string> m_problems;
};

}  // namespace bridge
