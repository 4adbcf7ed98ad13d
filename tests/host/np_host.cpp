#include "tests/host/np_host.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/platform.h"

namespace nphost {
namespace {

// The browser whose table the module holds; tests run one at a time.
Browser* g_browser = nullptr;

Browser& B() { return *g_browser; }

// Objects of the browser's own: the window and its location.
struct HostObject : NPObject {
  std::map<NPIdentifier, NPVariant> props;
};

NPVariant CopyVariant(const NPVariant& v) {
  NPVariant out = v;
  if (v.type == NPVariantType_String) {
    const auto n = v.value.stringValue.UTF8Length;
    auto* buf = static_cast<char*>(B().MemAlloc(n == 0 ? 1 : n));
    if (n) std::memcpy(buf, v.value.stringValue.UTF8Characters, n);
    out.value.stringValue.UTF8Characters = buf;
  } else if (v.type == NPVariantType_Object) {
    B().RetainObject(v.value.objectValue);
  }
  return out;
}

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
  *result = CopyVariant(it->second);
  return true;
}
bool HostSetProperty(NPObject* o, NPIdentifier id, const NPVariant* value) {
  auto* h = static_cast<HostObject*>(o);
  NPVariant copy = CopyVariant(*value);
  if (auto it = h->props.find(id); it != h->props.end()) {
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

// The browser table's entries.
const char* NP_CALLBACK UserAgent(NPP) { return B().UserAgent(); }
void* NP_CALLBACK MemAlloc(std::uint32_t size) { return B().MemAlloc(size); }
void NP_CALLBACK MemFree(void* p) { B().MemFree(p); }
NPError NP_CALLBACK GetValue(NPP npp, NPNVariable variable, void* value) {
  if (npp == nullptr || value == nullptr) return NPERR_INVALID_PARAM;
  if (variable == NPNVWindowNPObject) {
    auto* window = static_cast<NPObject*>(npp->ndata);
    *static_cast<NPObject**>(value) = window ? B().RetainObject(window) : nullptr;
    return window ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
  }
  return NPERR_GENERIC_ERROR;
}
NPError NP_CALLBACK SetValue(NPP, NPPVariable, void*) { return NPERR_GENERIC_ERROR; }
NPIdentifier NP_CALLBACK GetStringIdentifier(const NPUTF8* name) {
  return name ? B().Identifier(name) : nullptr;
}
void NP_CALLBACK GetStringIdentifiers(const NPUTF8** names, std::int32_t count, NPIdentifier* ids) {
  for (std::int32_t i = 0; i < count; ++i) ids[i] = GetStringIdentifier(names[i]);
}
bool NP_CALLBACK IdentifierIsString(NPIdentifier) { return true; }
NPUTF8* NP_CALLBACK Utf8FromIdentifier(NPIdentifier id) {
  const auto* s = static_cast<const std::string*>(id);
  auto* buf = static_cast<char*>(B().MemAlloc(static_cast<std::uint32_t>(s->size() + 1)));
  std::memcpy(buf, s->c_str(), s->size() + 1);
  return buf;
}
NPObject* NP_CALLBACK CreateObject(NPP npp, NPClass* cls) { return B().CreateObject(npp, cls); }
NPObject* NP_CALLBACK RetainObject(NPObject* o) { return B().RetainObject(o); }
void NP_CALLBACK ReleaseObject(NPObject* o) { B().ReleaseObject(o); }
bool NP_CALLBACK Invoke(NPP, NPObject* o, NPIdentifier id, const NPVariant* a, std::uint32_t n, NPVariant* r) {
  return o && o->_class->invoke ? o->_class->invoke(o, id, a, n, r) : false;
}
bool NP_CALLBACK InvokeDefault(NPP, NPObject* o, const NPVariant* a, std::uint32_t n, NPVariant* r) {
  return o && o->_class->invokeDefault ? o->_class->invokeDefault(o, a, n, r) : false;
}
bool NP_CALLBACK Evaluate(NPP, NPObject*, NPString*, NPVariant*) { return false; }
bool NP_CALLBACK GetProperty(NPP, NPObject* o, NPIdentifier id, NPVariant* r) {
  if (o == nullptr || !B().IsLive(o)) {
    B().Problem("GetProperty on an object that is not alive");
    return false;
  }
  return o->_class->getProperty ? o->_class->getProperty(o, id, r) : false;
}
bool NP_CALLBACK SetProperty(NPP, NPObject* o, NPIdentifier id, const NPVariant* v) {
  if (o == nullptr || !B().IsLive(o)) {
    B().Problem("SetProperty on an object that is not alive");
    return false;
  }
  return o->_class->setProperty ? o->_class->setProperty(o, id, v) : false;
}
bool NP_CALLBACK RemoveProperty(NPP, NPObject* o, NPIdentifier id) {
  return o && o->_class->removeProperty ? o->_class->removeProperty(o, id) : false;
}
bool NP_CALLBACK HasProperty(NPP, NPObject* o, NPIdentifier id) {
  return o && o->_class->hasProperty ? o->_class->hasProperty(o, id) : false;
}
bool NP_CALLBACK HasMethod(NPP, NPObject* o, NPIdentifier id) {
  return o && o->_class->hasMethod ? o->_class->hasMethod(o, id) : false;
}
void NP_CALLBACK ReleaseVariantValue(NPVariant* v) { B().ReleaseVariantValue(v); }
void NP_CALLBACK SetException(NPObject*, const NPUTF8*) {}

}  // namespace

std::string Describe(const JsValue& v) {
  std::ostringstream o;
  switch (v.type) {
    case JsValue::Type::Void: o << "undefined"; break;
    case JsValue::Type::Null: o << "null"; break;
    case JsValue::Type::Bool: o << (v.b ? "true" : "false"); break;
    case JsValue::Type::Int:
      o << "int " << v.i;
      // Status codes read best in hexadecimal.
      if (v.i < 0 || v.i > 4095) o << " (0x" << std::hex << std::uppercase << static_cast<std::uint32_t>(v.i) << ")";
      break;
    case JsValue::Type::Double: o << "double " << v.d; break;
    case JsValue::Type::String: o << "string \"" << v.s << "\""; break;
    case JsValue::Type::Object: o << "object " << v.obj; break;
  }
  return o.str();
}

// --- Browser ---------------------------------------------------------------

std::unique_ptr<Browser> Browser::Load(const std::string& modulePath, bool headless) {
#if !defined(_WIN32)
  if (headless) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
#else
  (void)headless;  // Wine's display driver decides
#endif
  std::unique_ptr<Browser> b(new Browser);
  b->m_module = plat::LoadLibraryByName(modulePath.c_str());
  if (b->m_module == nullptr) return nullptr;
  b->m_entry.getEntryPoints =
      reinterpret_cast<NP_GetEntryPointsFunc>(plat::FindSymbol(b->m_module, "NP_GetEntryPoints"));
  b->m_entry.initialize = reinterpret_cast<NP_InitializeFunc>(plat::FindSymbol(b->m_module, "NP_Initialize"));
  b->m_entry.shutdown = reinterpret_cast<NP_ShutdownFunc>(plat::FindSymbol(b->m_module, "NP_Shutdown"));
  if (!b->m_entry.getEntryPoints || !b->m_entry.initialize || !b->m_entry.shutdown) return nullptr;
  g_browser = b.get();
  return b;
}

std::unique_ptr<Browser> Browser::FromEntryPoints(const EntryPoints& entry) {
  std::unique_ptr<Browser> b(new Browser);
  b->m_entry = entry;
  g_browser = b.get();
  return b;
}

Browser::~Browser() {
  if (m_entry.shutdown) m_entry.shutdown();
  if (m_module) plat::FreeLibraryHandle(m_module);
  for (auto& [p, size] : m_allocations) std::free(p);
  if (g_browser == this) g_browser = nullptr;
}

void* Browser::FindExport(const char* name) { return m_module ? plat::FindSymbol(m_module, name) : nullptr; }

NPNetscapeFuncs Browser::MakeBrowserFuncs() const {
  NPNetscapeFuncs f{};
  f.size = sizeof(NPNetscapeFuncs);
  f.version = static_cast<std::uint16_t>(NP_VERSION_MAJOR << 8 | 27);
  f.uagent = nphost::UserAgent;
  f.memalloc = nphost::MemAlloc;
  f.memfree = nphost::MemFree;
  f.getvalue = nphost::GetValue;
  f.setvalue = nphost::SetValue;
  f.getstringidentifier = GetStringIdentifier;
  f.getstringidentifiers = GetStringIdentifiers;
  f.identifierisstring = IdentifierIsString;
  f.utf8fromidentifier = Utf8FromIdentifier;
  f.createobject = nphost::CreateObject;
  f.retainobject = nphost::RetainObject;
  f.releaseobject = nphost::ReleaseObject;
  f.invoke = nphost::Invoke;
  f.invokeDefault = nphost::InvokeDefault;
  f.evaluate = Evaluate;
  f.getproperty = nphost::GetProperty;
  f.setproperty = nphost::SetProperty;
  f.removeproperty = nphost::RemoveProperty;
  f.hasproperty = nphost::HasProperty;
  f.hasmethod = nphost::HasMethod;
  f.releasevariantvalue = nphost::ReleaseVariantValue;
  f.setexception = SetException;
  return f;
}

NPError Browser::CallGetEntryPoints(NPPluginFuncs* funcs) { return m_entry.getEntryPoints(funcs); }

NPError Browser::CallInitialize(NPNetscapeFuncs* funcs, [[maybe_unused]] NPPluginFuncs* pluginFuncs) {
#if defined(_WIN32)
  return m_entry.initialize(funcs);
#else
  return m_entry.initialize(funcs, pluginFuncs);
#endif
}

NPError Browser::Start() {
  NPNetscapeFuncs funcs = MakeBrowserFuncs();
  m_pluginFuncs = NPPluginFuncs{};
  m_pluginFuncs.size = sizeof(NPPluginFuncs);
#if defined(_WIN32)
  // Windows browsers ask for the entry points, then initialise.
  if (const NPError e = CallGetEntryPoints(&m_pluginFuncs)) return e;
#endif
  return CallInitialize(&funcs, &m_pluginFuncs);
}

std::unique_ptr<Page> Browser::OpenPage(std::optional<std::string> href) {
  return std::make_unique<Page>(*this, std::move(href));
}

std::string Browser::Problems() const {
  std::ostringstream o;
  for (const auto& p : m_problems) o << p << "\n";
  if (!m_allocations.empty()) o << m_allocations.size() << " browser allocation(s) never freed\n";
  if (!m_objects.empty()) o << m_objects.size() << " object(s) still referenced\n";
  return o.str();
}

std::uint32_t Browser::RefCount(NPObject* obj) const { return IsLive(obj) ? obj->referenceCount : 0; }

NPIdentifier Browser::Identifier(const std::string& name) {
  auto& slot = m_identifiers[name];
  if (!slot) slot = std::make_unique<std::string>(name);
  return slot.get();
}

void* Browser::MemAlloc(std::uint32_t size) {
  if (m_failAllocations > 0) {
    --m_failAllocations;
    return nullptr;
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (m_accountAllocations) m_allocations.emplace(p, size);
  return p;
}

void Browser::MemFree(void* ptr) {
  if (ptr == nullptr) return;
  if (!m_accountAllocations) {
    // A block made while the accounting was on still leaves the record.
    if (!m_allocations.empty()) m_allocations.erase(ptr);
    std::free(ptr);
    return;
  }
  const auto it = m_allocations.find(ptr);
  if (it == m_allocations.end()) {
    Problem("MemFree of memory the browser did not allocate, or freed twice");
    return;
  }
  // The browser clears what it frees, so a scan of the process's heap for
  // what the module left behind finds nothing of the browser's own.
  std::memset(ptr, 0, it->second);
  m_allocations.erase(it);
  std::free(ptr);
}

NPObject* Browser::CreateObject(NPP npp, NPClass* cls) {
  if (cls == nullptr) return nullptr;
  NPObject* obj = cls->allocate ? cls->allocate(npp, cls) : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
  if (obj == nullptr) return nullptr;
  obj->_class = cls;
  obj->referenceCount = 1;
  m_objects.insert(obj);
  return obj;
}

NPObject* Browser::RetainObject(NPObject* obj) {
  if (obj == nullptr) return nullptr;
  if (!IsLive(obj)) {
    Problem("RetainObject of an object that is not alive");
    return obj;
  }
  ++obj->referenceCount;
  return obj;
}

void Browser::ReleaseObject(NPObject* obj) {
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

void Browser::ReleaseVariantValue(NPVariant* v) {
  if (v == nullptr) return;
  if (v->type == NPVariantType_String) {
    MemFree(const_cast<NPUTF8*>(v->value.stringValue.UTF8Characters));
  } else if (v->type == NPVariantType_Object) {
    ReleaseObject(v->value.objectValue);
  }
  v->type = NPVariantType_Void;
  v->value.objectValue = nullptr;
}

NPVariant Browser::ToVariant(const JsValue& v) {
  NPVariant out{};
  switch (v.type) {
    case JsValue::Type::Void: out.type = NPVariantType_Void; break;
    case JsValue::Type::Null: out.type = NPVariantType_Null; break;
    case JsValue::Type::Bool: out.type = NPVariantType_Bool; out.value.boolValue = v.b; break;
    case JsValue::Type::Int: out.type = NPVariantType_Int32; out.value.intValue = v.i; break;
    case JsValue::Type::Double: out.type = NPVariantType_Double; out.value.doubleValue = v.d; break;
    case JsValue::Type::String: {
      // Exactly the text's bytes, no terminating NUL: a read past the
      // length is caught by the sanitizers.
      auto* buf = static_cast<char*>(std::malloc(v.s.empty() ? 1 : v.s.size()));
      std::memcpy(buf, v.s.data(), v.s.size());
      out.type = NPVariantType_String;
      out.value.stringValue.UTF8Characters = buf;
      out.value.stringValue.UTF8Length = static_cast<std::uint32_t>(v.s.size());
      break;
    }
    case JsValue::Type::Object: out.type = NPVariantType_Object; out.value.objectValue = v.obj; break;
  }
  return out;
}

JsValue Browser::FromVariant(const NPVariant& v) {
  switch (v.type) {
    case NPVariantType_Null: return JsValue::Null();
    case NPVariantType_Bool: return JsValue::Bool(v.value.boolValue);
    case NPVariantType_Int32: return JsValue::Int(v.value.intValue);
    case NPVariantType_Double: return JsValue::Double(v.value.doubleValue);
    case NPVariantType_String: {
      const NPString& s = v.value.stringValue;
      if (s.UTF8Characters == nullptr) return JsValue::Str({});
      // A result string carries its NUL right after the text.
      if (s.UTF8Characters[s.UTF8Length] != '\0') Problem("result string without its terminating NUL");
      return JsValue::Str(std::string(s.UTF8Characters, s.UTF8Length));
    }
    case NPVariantType_Object: {
      JsValue j;
      j.type = JsValue::Type::Object;
      j.obj = v.value.objectValue;
      return j;
    }
    default: return {};
  }
}

// --- Page, Instance, ScriptObject ------------------------------------------

Page::Page(Browser& browser, std::optional<std::string> href) : m_browser(browser) {
  m_window = browser.CreateObject(nullptr, &g_hostClass);
  if (href) {
    NPObject* location = browser.CreateObject(nullptr, &g_hostClass);
    NPVariant h = browser.ToVariant(JsValue::Str(*href));
    HostSetProperty(location, browser.Identifier("href"), &h);
    std::free(const_cast<char*>(h.value.stringValue.UTF8Characters));
    NPVariant loc{};
    loc.type = NPVariantType_Object;
    loc.value.objectValue = location;
    HostSetProperty(m_window, browser.Identifier("location"), &loc);
    browser.ReleaseObject(location);
  }
}

Page::~Page() {
  m_elements.clear();
  m_browser.ReleaseObject(m_window);
}

Instance& Page::AddElement() {
  m_elements.push_back(std::make_unique<Instance>(m_browser, m_window));
  m_elements.back()->Create();
  return *m_elements.back();
}

JsValue Page::WindowProperty(const std::string& name) {
  NPVariant v{};
  if (!HostGetProperty(m_window, m_browser.Identifier(name), &v)) return {};
  JsValue out = m_browser.FromVariant(v);
  m_browser.ReleaseVariantValue(&v);
  return out;
}

std::unique_ptr<ScriptObject> Page::WindowObject(const std::string& name) {
  NPVariant v{};
  if (!HostGetProperty(m_window, m_browser.Identifier(name), &v)) return nullptr;
  if (v.type != NPVariantType_Object) {
    m_browser.ReleaseVariantValue(&v);
    return nullptr;
  }
  return std::make_unique<ScriptObject>(m_browser, nullptr, v.value.objectValue);
}

Instance::Instance(Browser& browser, NPObject* window) : m_browser(browser) { m_npp.ndata = window; }

Instance::~Instance() {
  if (m_alive) Destroy();
}

NPError Instance::Create() {
  char mime[] = "application/mozilla-npLumoBWebATM-plugin";
  const NPError e = m_browser.PluginFuncs().newp(mime, &m_npp, NP_EMBED, 0, nullptr, nullptr, nullptr);
  m_alive = e == NPERR_NO_ERROR;
  return e;
}

NPError Instance::Destroy() {
  NPSavedData* saved = nullptr;
  const NPError e = m_browser.PluginFuncs().destroy(&m_npp, &saved);
  m_alive = false;
  return e;
}

NPError Instance::SetWindow(void* nativeWindow) {
  m_window = NPWindow{};
  m_window.window = nativeWindow;
  m_window.width = 300;
  m_window.height = 40;
  m_window.type = NPWindowTypeWindow;
  return m_browser.PluginFuncs().setwindow(&m_npp, &m_window);
}

NPError Instance::GetValue(NPPVariable variable, void* value) {
  return m_browser.PluginFuncs().getvalue(&m_npp, variable, value);
}

std::unique_ptr<ScriptObject> Instance::Scriptable() {
  NPObject* obj = nullptr;
  if (GetValue(NPPVpluginScriptableNPObject, &obj) != NPERR_NO_ERROR || obj == nullptr) return nullptr;
  return std::make_unique<ScriptObject>(m_browser, &m_npp, obj);
}

ScriptObject::ScriptObject(Browser& browser, NPP npp, NPObject* obj) : m_browser(browser), m_npp(npp), m_obj(obj) {}

ScriptObject::~ScriptObject() { m_browser.ReleaseObject(m_obj); }

namespace {

// An argument's text, cleared before it goes (see MemFree).
void FreeArgument(NPVariant& v) {
  auto* text = const_cast<char*>(v.value.stringValue.UTF8Characters);
  std::memset(text, 0, v.value.stringValue.UTF8Length);
  std::free(text);
}

template <typename Fn>
CallResult CallWith(Browser& b, const std::vector<JsValue>& args, Fn&& fn) {
  std::vector<NPVariant> in;
  in.reserve(args.size());
  for (const auto& a : args) in.push_back(b.ToVariant(a));
  NPVariant out{};
  out.type = NPVariantType_Void;
  CallResult r;
  r.ok = fn(in.empty() ? nullptr : in.data(), static_cast<std::uint32_t>(in.size()), &out);
  for (auto& v : in)
    if (v.type == NPVariantType_String) FreeArgument(v);
  if (r.ok) {
    r.value = b.FromVariant(out);
    if (out.type == NPVariantType_Object && out.value.objectValue != nullptr) {
      r.object = std::make_shared<ScriptObject>(b, nullptr, out.value.objectValue);
    } else {
      b.ReleaseVariantValue(&out);
    }
  } else if (out.type != NPVariantType_Void) {
    b.Problem("a failed call left a result behind");
    b.ReleaseVariantValue(&out);
  }
  return r;
}

}  // namespace

CallResult ScriptObject::Call(const std::string& method, const std::vector<JsValue>& args) {
  const NPIdentifier id = m_browser.Identifier(method);
  return CallWith(m_browser, args, [&](const NPVariant* a, std::uint32_t n, NPVariant* out) {
    return m_obj->_class->invoke(m_obj, id, a, n, out);
  });
}

JsValue ScriptObject::Invoke(const std::string& method, const std::vector<JsValue>& args) {
  CallResult r = Call(method, args);
  if (!r.ok) m_browser.Problem("script exception from " + method);
  return r.value;
}

CallResult ScriptObject::CallDefault(const std::vector<JsValue>& args) {
  return CallWith(m_browser, args, [&](const NPVariant* a, std::uint32_t n, NPVariant* out) {
    return m_obj->_class->invokeDefault(m_obj, a, n, out);
  });
}

bool ScriptObject::HasMethod(const std::string& name) {
  return m_obj->_class->hasMethod(m_obj, m_browser.Identifier(name));
}

bool ScriptObject::HasProperty(const std::string& name) {
  return m_obj->_class->hasProperty(m_obj, m_browser.Identifier(name));
}

CallResult ScriptObject::GetProperty(const std::string& name) {
  const NPIdentifier id = m_browser.Identifier(name);
  return CallWith(m_browser, {}, [&](const NPVariant*, std::uint32_t, NPVariant* out) {
    return m_obj->_class->getProperty(m_obj, id, out);
  });
}

bool ScriptObject::SetProperty(const std::string& name, const JsValue& value) {
  NPVariant v = m_browser.ToVariant(value);
  const bool ok = m_obj->_class->setProperty(m_obj, m_browser.Identifier(name), &v);
  if (v.type == NPVariantType_String) std::free(const_cast<char*>(v.value.stringValue.UTF8Characters));
  return ok;
}

CallResult ScriptObject::Construct(const std::vector<JsValue>& args) {
  return CallWith(m_browser, args, [&](const NPVariant* a, std::uint32_t n, NPVariant* out) {
    return m_obj->_class->construct(m_obj, a, n, out);
  });
}

}  // namespace nphost
