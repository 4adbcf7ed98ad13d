#include "bridge/np_browser.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "crypto/secret.h"
#include "platform/platform.h"

namespace bridge {
namespace {

NpBrowser* g_browser = nullptr;
NpBrowser& B() { return *g_browser; }

// The browser's own objects: a page's window and its location, each a plain
// property store, as the module expects of them.
struct HostObject : NPObject {
  std::map<NPIdentifier, NPVariant> props;
};

NPObject* HostAllocate(NPP, NPClass*) { return new HostObject; }
void HostDeallocate(NPObject* o) {
  auto* h = static_cast<HostObject*>(o);
  for (auto& [id, v] : h->props) B().ReleaseVariantValue(&v);
  delete h;
}
bool HostHasProperty(NPObject* o, NPIdentifier id) { return static_cast<HostObject*>(o)->props.count(id) != 0; }
bool HostGetProperty(NPObject* o, NPIdentifier id, NPVariant* result) {
  auto* h = static_cast<HostObject*>(o);
  const auto it = h->props.find(id);
  if (it == h->props.end()) {
    result->type = NPVariantType_Void;
    return false;
  }
  *result = B().CopyToBrowserMemory(it->second);
  return true;
}
bool HostSetProperty(NPObject* o, NPIdentifier id, const NPVariant* value) {
  auto* h = static_cast<HostObject*>(o);
  NPVariant copy = B().CopyToBrowserMemory(*value);
  const auto it = h->props.find(id);
  if (it != h->props.end()) {
    B().ReleaseVariantValue(&it->second);
    it->second = copy;
  } else {
    h->props.emplace(id, copy);
  }
  return true;
}
bool HostRemoveProperty(NPObject* o, NPIdentifier id) {
  auto* h = static_cast<HostObject*>(o);
  const auto it = h->props.find(id);
  if (it == h->props.end()) return false;
  B().ReleaseVariantValue(&it->second);
  h->props.erase(it);
  return true;
}

NPClass g_hostClass = {NP_CLASS_STRUCT_VERSION_CTOR, HostAllocate, HostDeallocate, nullptr, nullptr, nullptr,
                       nullptr, HostHasProperty, HostGetProperty, HostSetProperty, HostRemoveProperty,
                       nullptr, nullptr};

bool Live(NPObject* o, const char* what) {
  if (o != nullptr && B().IsLive(o)) return true;
  B().Problem(std::string(what) + " on an object that is not alive");
  return false;
}

// The entries of the table.
const char* NP_CALLBACK UserAgent(NPP) { return B().UserAgent(); }
void* NP_CALLBACK MemAlloc(std::uint32_t size) { return B().MemAlloc(size); }
void NP_CALLBACK MemFree(void* p) { B().MemFree(p); }
NPError NP_CALLBACK GetValue(NPP npp, NPNVariable variable, void* value) {
  if (npp == nullptr || value == nullptr) return NPERR_INVALID_PARAM;
  if (variable == NPNVWindowNPObject) {
    auto* element = static_cast<Element*>(npp->ndata);
    NPObject* window = element ? element->window : nullptr;
    *static_cast<NPObject**>(value) = window ? B().RetainObject(window) : nullptr;
    return window ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
  }
  return NPERR_GENERIC_ERROR;
}
NPError NP_CALLBACK SetValue(NPP, NPPVariable, void*) { return NPERR_GENERIC_ERROR; }
NPIdentifier NP_CALLBACK GetStringIdentifier(const NPUTF8* name) { return name ? B().Identifier(name) : nullptr; }
void NP_CALLBACK GetStringIdentifiers(const NPUTF8** names, std::int32_t count, NPIdentifier* ids) {
  for (std::int32_t i = 0; i < count; ++i) ids[i] = GetStringIdentifier(names[i]);
}
bool NP_CALLBACK IdentifierIsString(NPIdentifier id) { return B().IsIdentifier(id); }
NPUTF8* NP_CALLBACK Utf8FromIdentifier(NPIdentifier id) {
  if (!B().IsIdentifier(id)) return nullptr;
  const auto* s = static_cast<const std::string*>(id);
  auto* buf = static_cast<char*>(B().MemAlloc(static_cast<std::uint32_t>(s->size() + 1)));
  if (buf) std::memcpy(buf, s->c_str(), s->size() + 1);
  return buf;
}
NPObject* NP_CALLBACK CreateObject(NPP npp, NPClass* cls) { return B().CreateObject(npp, cls); }
NPObject* NP_CALLBACK RetainObject(NPObject* o) { return B().RetainObject(o); }
void NP_CALLBACK ReleaseObject(NPObject* o) { B().ReleaseObject(o); }
bool NP_CALLBACK Invoke(NPP, NPObject* o, NPIdentifier id, const NPVariant* a, std::uint32_t n, NPVariant* r) {
  return Live(o, "Invoke") && o->_class->invoke ? o->_class->invoke(o, id, a, n, r) : false;
}
bool NP_CALLBACK InvokeDefault(NPP, NPObject* o, const NPVariant* a, std::uint32_t n, NPVariant* r) {
  return Live(o, "InvokeDefault") && o->_class->invokeDefault ? o->_class->invokeDefault(o, a, n, r) : false;
}
// Pages' scripts never run inside the bridge.
bool NP_CALLBACK Evaluate(NPP, NPObject*, NPString*, NPVariant*) { return false; }
bool NP_CALLBACK GetProperty(NPP, NPObject* o, NPIdentifier id, NPVariant* r) {
  return Live(o, "GetProperty") && o->_class->getProperty ? o->_class->getProperty(o, id, r) : false;
}
bool NP_CALLBACK SetProperty(NPP, NPObject* o, NPIdentifier id, const NPVariant* v) {
  return Live(o, "SetProperty") && o->_class->setProperty ? o->_class->setProperty(o, id, v) : false;
}
bool NP_CALLBACK RemoveProperty(NPP, NPObject* o, NPIdentifier id) {
  return Live(o, "RemoveProperty") && o->_class->removeProperty ? o->_class->removeProperty(o, id) : false;
}
bool NP_CALLBACK HasProperty(NPP, NPObject* o, NPIdentifier id) {
  return Live(o, "HasProperty") && o->_class->hasProperty ? o->_class->hasProperty(o, id) : false;
}
bool NP_CALLBACK HasMethod(NPP, NPObject* o, NPIdentifier id) {
  return Live(o, "HasMethod") && o->_class->hasMethod ? o->_class->hasMethod(o, id) : false;
}
void NP_CALLBACK ReleaseVariantValue(NPVariant* v) { B().ReleaseVariantValue(v); }
void NP_CALLBACK SetException(NPObject*, const NPUTF8*) {}

NPNetscapeFuncs MakeBrowserFuncs() {
  NPNetscapeFuncs f{};
  f.size = sizeof(NPNetscapeFuncs);
  f.version = static_cast<std::uint16_t>(NP_VERSION_MAJOR << 8 | 27);
  f.uagent = UserAgent;
  f.memalloc = MemAlloc;
  f.memfree = MemFree;
  f.getvalue = GetValue;
  f.setvalue = SetValue;
  f.getstringidentifier = GetStringIdentifier;
  f.getstringidentifiers = GetStringIdentifiers;
  f.identifierisstring = IdentifierIsString;
  f.utf8fromidentifier = Utf8FromIdentifier;
  f.createobject = CreateObject;
  f.retainobject = RetainObject;
  f.releaseobject = ReleaseObject;
  f.invoke = Invoke;
  f.invokeDefault = InvokeDefault;
  f.evaluate = Evaluate;
  f.getproperty = GetProperty;
  f.setproperty = SetProperty;
  f.removeproperty = RemoveProperty;
  f.hasproperty = HasProperty;
  f.hasmethod = HasMethod;
  f.releasevariantvalue = ReleaseVariantValue;
  f.setexception = SetException;
  return f;
}

// Script arguments as the page gave them; strings point into storage, which
// the browser owns (the module must not free them).
class Arguments {
 public:
  explicit Arguments(const Json& args) {
    if (!args.is_array()) return;
    m_strings.reserve(args.size());
    for (const Json& a : args) {
      NPVariant v{};
      if (a.is_boolean()) {
        v.type = NPVariantType_Bool;
        v.value.boolValue = a.get<bool>();
      } else if (a.is_number_integer() && a >= std::numeric_limits<std::int32_t>::min() &&
                 a <= std::numeric_limits<std::int32_t>::max()) {
        v.type = NPVariantType_Int32;
        v.value.intValue = a.get<std::int32_t>();
      } else if (a.is_number()) {
        v.type = NPVariantType_Double;
        v.value.doubleValue = a.get<double>();
      } else if (a.is_string()) {
        m_strings.push_back(a.get<std::string>());
        v.type = NPVariantType_String;
        v.value.stringValue.UTF8Characters = m_strings.back().data();
        v.value.stringValue.UTF8Length = static_cast<std::uint32_t>(m_strings.back().size());
      } else {
        // null, and what a page passes that is no primitive: the module
        // refuses those as it would a browser's object.
        v.type = NPVariantType_Null;
      }
      m_values.push_back(v);
    }
  }
  const NPVariant* Data() const { return m_values.empty() ? nullptr : m_values.data(); }
  std::uint32_t Count() const { return static_cast<std::uint32_t>(m_values.size()); }

 private:
  std::vector<std::string> m_strings;  // reserved up front: pointers stay valid
  std::vector<NPVariant> m_values;
};

// A result's answer, and the result released.
Json Answer(bool ok, NPVariant& result, const char* failure) {
  Json out = Json::object();
  if (!ok) {
    if (result.type != NPVariantType_Void) {
      B().Problem("a failed call left a result behind");
      B().ReleaseVariantValue(&result);
    }
    out["ok"] = false;
    out["error"] = failure;
    return out;
  }
  out["ok"] = true;
  switch (result.type) {
    case NPVariantType_Null: out["value"] = nullptr; break;
    case NPVariantType_Bool: out["value"] = result.value.boolValue; break;
    case NPVariantType_Int32: out["value"] = result.value.intValue; break;
    case NPVariantType_Double: out["value"] = result.value.doubleValue; break;
    case NPVariantType_String: {
      const NPString& s = result.value.stringValue;
      out["value"] = s.UTF8Characters ? std::string(s.UTF8Characters, s.UTF8Length) : std::string();
      break;
    }
    case NPVariantType_Object: out["object"] = true; break;
    default: break;  // undefined
  }
  B().ReleaseVariantValue(&result);
  return out;
}

Json Refused(const char* why) { return Json{{"ok", false}, {"error", why}}; }

}  // namespace

std::unique_ptr<NpBrowser> NpBrowser::Load(const std::string& modulePath, std::string* error) {
  if (g_browser != nullptr) {
    *error = "a browser is already loaded in this process";
    return nullptr;
  }
  std::unique_ptr<NpBrowser> b(new NpBrowser);
  b->m_userAgent = "Mozilla/5.0 (compatible; webatm-bridge/1.0)";
  b->m_module = plat::LoadLibraryByName(modulePath.c_str());
  if (b->m_module == nullptr) {
    *error = "cannot load the module " + modulePath;
    return nullptr;
  }
  auto getEntryPoints =
      reinterpret_cast<NP_GetEntryPointsFunc>(plat::FindSymbol(b->m_module, "NP_GetEntryPoints"));
  auto initialize = reinterpret_cast<NP_InitializeFunc>(plat::FindSymbol(b->m_module, "NP_Initialize"));
  b->m_shutdown = reinterpret_cast<NP_ShutdownFunc>(plat::FindSymbol(b->m_module, "NP_Shutdown"));
  if (!getEntryPoints || !initialize || !b->m_shutdown) {
    *error = "the module lacks the plug-in entry points";
    plat::FreeLibraryHandle(b->m_module);
    b->m_module = nullptr;
    return nullptr;
  }
  g_browser = b.get();
  NPNetscapeFuncs funcs = MakeBrowserFuncs();
  b->m_plugin.size = sizeof(NPPluginFuncs);
  NPError e = getEntryPoints(&b->m_plugin);
#if defined(_WIN32)
  if (e == NPERR_NO_ERROR) e = initialize(&funcs);
#else
  if (e == NPERR_NO_ERROR) e = initialize(&funcs, &b->m_plugin);
#endif
  if (e != NPERR_NO_ERROR || b->m_plugin.newp == nullptr || b->m_plugin.destroy == nullptr ||
      b->m_plugin.getvalue == nullptr) {
    *error = "the module refused to start (NPError " + std::to_string(e) + ")";
    return nullptr;  // the destructor shuts the module down and unloads it
  }
  return b;
}

NpBrowser::~NpBrowser() {
  if (m_shutdown) m_shutdown();
  if (m_module) plat::FreeLibraryHandle(m_module);
  for (auto& [p, size] : m_allocations) std::free(p);
  if (g_browser == this) g_browser = nullptr;
}

NPObject* NpBrowser::NewWindow(const std::string& href) {
  NPObject* window = CreateObject(nullptr, &g_hostClass);
  NPObject* location = CreateObject(nullptr, &g_hostClass);
  if (window == nullptr || location == nullptr) return window;
  NPVariant h{};
  h.type = NPVariantType_String;
  h.value.stringValue.UTF8Characters = href.data();
  h.value.stringValue.UTF8Length = static_cast<std::uint32_t>(href.size());
  HostSetProperty(location, Identifier("href"), &h);
  NPVariant loc{};
  loc.type = NPVariantType_Object;
  loc.value.objectValue = location;
  HostSetProperty(window, Identifier("location"), &loc);
  ReleaseObject(location);
  return window;
}

bool NpBrowser::WindowProperty(NPObject* window, std::string_view name, NPVariant& out) {
  out = NPVariant{};
  return window != nullptr && HostGetProperty(window, Identifier(name), &out);
}

bool NpBrowser::CreateElement(Element& element, NPObject* window) {
  element.window = window;
  element.npp = NPP_t{};
  element.npp.ndata = &element;
  char mime[] = "application/mozilla-npLumoBWebATM-plugin";
  element.alive = m_plugin.newp(mime, &element.npp, NP_EMBED, 0, nullptr, nullptr, nullptr) == NPERR_NO_ERROR;
  if (!element.alive) return false;
  NPObject* obj = nullptr;
  if (m_plugin.getvalue(&element.npp, NPPVpluginScriptableNPObject, &obj) != NPERR_NO_ERROR || obj == nullptr) {
    DestroyElement(element);
    return false;
  }
  element.scriptable = obj;
  return true;
}

void NpBrowser::DestroyElement(Element& element) {
  if (element.scriptable) ReleaseObject(element.scriptable);
  element.scriptable = nullptr;
  if (element.alive) {
    NPSavedData* saved = nullptr;
    m_plugin.destroy(&element.npp, &saved);
  }
  element.alive = false;
}

Json NpBrowser::Invoke(NPObject* obj, std::string_view name, const Json& args) {
  if (obj == nullptr || !IsLive(obj) || obj->_class->invoke == nullptr) return Refused("no such object");
  Arguments a(args);
  NPVariant r{};
  const bool ok = obj->_class->invoke(obj, Intern(name, false), a.Data(), a.Count(), &r);
  return Answer(ok, r, "the plug-in raised an exception");
}

Json NpBrowser::InvokeDefault(NPObject* obj, const Json& args) {
  if (obj == nullptr || !IsLive(obj) || obj->_class->invokeDefault == nullptr) return Refused("no such object");
  Arguments a(args);
  NPVariant r{};
  const bool ok = obj->_class->invokeDefault(obj, a.Data(), a.Count(), &r);
  return Answer(ok, r, "the plug-in raised an exception");
}

Json NpBrowser::GetProperty(NPObject* obj, std::string_view name) {
  if (obj == nullptr || !IsLive(obj) || obj->_class->getProperty == nullptr) return Refused("no such object");
  NPVariant r{};
  const bool ok = obj->_class->getProperty(obj, Intern(name, false), &r);
  return Answer(ok, r, "the plug-in has no such property");
}

Json NpBrowser::SetProperty(NPObject* obj, std::string_view name, const Json& value) {
  if (obj == nullptr || !IsLive(obj) || obj->_class->setProperty == nullptr) return Refused("no such object");
  Arguments a(Json::array({value}));
  const bool ok = obj->_class->setProperty(obj, Intern(name, false), a.Data());
  return ok ? Json{{"ok", true}} : Refused("the plug-in refused the property");
}

Json NpBrowser::HasMethod(NPObject* obj, std::string_view name) {
  if (obj == nullptr || !IsLive(obj)) return Refused("no such object");
  const bool has = obj->_class->hasMethod && obj->_class->hasMethod(obj, Intern(name, false));
  return Json{{"ok", true}, {"value", has}};
}

Json NpBrowser::HasProperty(NPObject* obj, std::string_view name) {
  if (obj == nullptr || !IsLive(obj)) return Refused("no such object");
  const bool has = obj->_class->hasProperty && obj->_class->hasProperty(obj, Intern(name, false));
  return Json{{"ok", true}, {"value", has}};
}

std::string NpBrowser::Problems() const {
  std::string out;
  for (const auto& p : m_problems) out += p + "\n";
  if (!m_allocations.empty()) out += std::to_string(m_allocations.size()) + " browser allocation(s) never freed\n";
  if (!m_objects.empty()) out += std::to_string(m_objects.size()) + " object(s) still referenced\n";
  return out;
}

void* NpBrowser::MemAlloc(std::uint32_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p) m_allocations.emplace(p, size);
  return p;
}

void NpBrowser::MemFree(void* p) {
  if (p == nullptr) return;
  const auto it = m_allocations.find(p);
  if (it == m_allocations.end()) {
    Problem("MemFree of memory the browser did not allocate, or freed twice");
    return;
  }
  // What the module hands the browser (results, decrypted data) goes wiped.
  crypto::SecureWipe(p, it->second);
  m_allocations.erase(it);
  std::free(p);
}

NPObject* NpBrowser::CreateObject(NPP npp, NPClass* cls) {
  if (cls == nullptr) return nullptr;
  NPObject* obj = cls->allocate ? cls->allocate(npp, cls) : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
  if (obj == nullptr) return nullptr;
  obj->_class = cls;
  obj->referenceCount = 1;
  m_objects.insert(obj);
  return obj;
}

NPObject* NpBrowser::RetainObject(NPObject* obj) {
  if (obj == nullptr) return nullptr;
  if (!IsLive(obj)) {
    Problem("RetainObject of an object that is not alive");
    return obj;
  }
  ++obj->referenceCount;
  return obj;
}

void NpBrowser::ReleaseObject(NPObject* obj) {
  if (obj == nullptr) return;
  if (!IsLive(obj)) {
    Problem("ReleaseObject of an object that is not alive");
    return;
  }
  if (--obj->referenceCount == 0) {
    m_objects.erase(obj);
    if (obj->_class->deallocate) {
      obj->_class->deallocate(obj);
    } else {
      std::free(obj);
    }
  }
}

void NpBrowser::ReleaseVariantValue(NPVariant* v) {
  if (v == nullptr) return;
  if (v->type == NPVariantType_String) {
    MemFree(const_cast<NPUTF8*>(v->value.stringValue.UTF8Characters));
  } else if (v->type == NPVariantType_Object) {
    ReleaseObject(v->value.objectValue);
  }
  v->type = NPVariantType_Void;
  v->value.objectValue = nullptr;
}

NPVariant NpBrowser::CopyToBrowserMemory(const NPVariant& v) {
  NPVariant out = v;
  if (v.type == NPVariantType_String) {
    const auto n = v.value.stringValue.UTF8Length;
    auto* buf = static_cast<char*>(MemAlloc(n + 1));
    if (buf) {
      if (n) std::memcpy(buf, v.value.stringValue.UTF8Characters, n);
      buf[n] = '\0';
    }
    out.value.stringValue.UTF8Characters = buf;
    out.value.stringValue.UTF8Length = buf ? n : 0;
  } else if (v.type == NPVariantType_Object) {
    RetainObject(v.value.objectValue);
  }
  return out;
}

NPIdentifier NpBrowser::Intern(std::string_view name, bool module) {
  auto it = m_identifiers.find(name);
  if (it == m_identifiers.end()) {
    it = m_identifiers.emplace(std::string(name), Name{}).first;
    m_identifierSet.insert(&it->first);
  }
  if (module) it->second.module = true;
  return const_cast<std::string*>(&it->first);
}

NPIdentifier NpBrowser::Identifier(std::string_view name) { return Intern(name, true); }

bool NpBrowser::IsModuleName(std::string_view name) const {
  const auto it = m_identifiers.find(name);
  return it != m_identifiers.end() && it->second.module;
}

void NpBrowser::AddNameUser(std::string_view name) {
  Intern(name, false);
  ++m_identifiers.find(name)->second.pages;
}

void NpBrowser::DropNameUser(std::string_view name) {
  const auto it = m_identifiers.find(name);
  if (it == m_identifiers.end() || it->second.pages == 0) return;
  if (--it->second.pages != 0 || it->second.module) return;
  m_identifierSet.erase(&it->first);
  m_identifiers.erase(it);
}

bool NpBrowser::IsIdentifier(NPIdentifier id) const { return m_identifierSet.count(id) != 0; }

}  // namespace bridge
