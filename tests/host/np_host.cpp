#include "tests/host/np_host.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/platform.h"

namespace nphost {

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
  b->MakeCurrent();
  return b;
}

std::unique_ptr<Browser> Browser::FromEntryPoints(const EntryPoints& entry) {
  std::unique_ptr<Browser> b(new Browser);
  b->m_entry = entry;
  b->MakeCurrent();
  return b;
}

Browser::Browser() : NpCore("Mozilla/5.0 (X11; Linux x86_64; rv:52.0) Gecko/20100101 Firefox/52.0") {
  m_exactStringCopies = true;
}

Browser::~Browser() {
  if (m_entry.shutdown) m_entry.shutdown();
  if (m_module) plat::FreeLibraryHandle(m_module);
}

void* Browser::FindExport(const char* name) { return m_module ? plat::FindSymbol(m_module, name) : nullptr; }

NPNetscapeFuncs Browser::MakeBrowserFuncs() const { return BrowserFuncs(); }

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
  m_window = browser.NewWindow(href ? &*href : nullptr);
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
  if (!m_browser.WindowProperty(m_window, name, v)) return {};
  JsValue out = m_browser.FromVariant(v);
  m_browser.ReleaseVariantValue(&v);
  return out;
}

std::unique_ptr<ScriptObject> Page::WindowObject(const std::string& name) {
  NPVariant v{};
  if (!m_browser.WindowProperty(m_window, name, v)) return nullptr;
  if (v.type != NPVariantType_Object) {
    m_browser.ReleaseVariantValue(&v);
    return nullptr;
  }
  return std::make_unique<ScriptObject>(m_browser, nullptr, v.value.objectValue);
}

Instance::Instance(Browser& browser, NPObject* window) : m_browser(browser) {
  m_element.window = window;
  m_element.npp.ndata = &m_element;
}

Instance::~Instance() {
  if (m_alive) Destroy();
}

NPError Instance::Create() {
  char mime[] = "application/mozilla-npLumoBWebATM-plugin";
  const NPError e = m_browser.PluginFuncs().newp(mime, &m_element.npp, NP_EMBED, 0, nullptr, nullptr, nullptr);
  m_alive = e == NPERR_NO_ERROR;
  return e;
}

NPError Instance::Destroy() {
  NPSavedData* saved = nullptr;
  const NPError e = m_browser.PluginFuncs().destroy(&m_element.npp, &saved);
  m_alive = false;
  return e;
}

NPError Instance::SetWindow(void* nativeWindow) {
  m_window = NPWindow{};
  m_window.window = nativeWindow;
  m_window.width = 300;
  m_window.height = 40;
  m_window.type = NPWindowTypeWindow;
  return m_browser.PluginFuncs().setwindow(&m_element.npp, &m_window);
}

NPError Instance::GetValue(NPPVariable variable, void* value) {
  return m_browser.PluginFuncs().getvalue(&m_element.npp, variable, value);
}

std::unique_ptr<ScriptObject> Instance::Scriptable() {
  NPObject* obj = nullptr;
  if (GetValue(NPPVpluginScriptableNPObject, &obj) != NPERR_NO_ERROR || obj == nullptr) return nullptr;
  return std::make_unique<ScriptObject>(m_browser, &m_element.npp, obj);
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
