#include "bridge/np_browser.h"

#include <limits>

#include "platform/platform.h"

namespace bridge {
namespace {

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
Json Answer(NpBrowser& b, bool ok, NPVariant& result, const char* failure) {
  Json out = Json::object();
  if (!ok) {
    if (result.type != NPVariantType_Void) {
      b.Problem("a failed call left a result behind");
      b.ReleaseVariantValue(&result);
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
  b.ReleaseVariantValue(&result);
  return out;
}

Json Refused(const char* why) { return Json{{"ok", false}, {"error", why}}; }

}  // namespace

std::unique_ptr<NpBrowser> NpBrowser::Load(const std::string& modulePath, std::string* error) {
  if (NpCore::Current() != nullptr) {
    *error = "a browser is already loaded in this process";
    return nullptr;
  }
  std::unique_ptr<NpBrowser> b(new NpBrowser);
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
  b->MakeCurrent();
  NPNetscapeFuncs funcs = BrowserFuncs();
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

NPError NpBrowser::ElementValue(Element& element, NPPVariable variable, void* value) {
  if (!element.alive) return NPERR_INVALID_INSTANCE_ERROR;
  return m_plugin.getvalue(&element.npp, variable, value);
}

void* NpBrowser::Export(const char* name) const { return m_module ? plat::FindSymbol(m_module, name) : nullptr; }

Json NpBrowser::Invoke(NPObject* obj, std::string_view name, const Json& args) {
  if (obj == nullptr || !IsLive(obj) || obj->_class->invoke == nullptr) return Refused("no such object");
  Arguments a(args);
  NPVariant r{};
  const bool ok = obj->_class->invoke(obj, PageName(name), a.Data(), a.Count(), &r);
  return Answer(*this, ok, r, "the plug-in raised an exception");
}

Json NpBrowser::InvokeDefault(NPObject* obj, const Json& args) {
  if (obj == nullptr || !IsLive(obj) || obj->_class->invokeDefault == nullptr) return Refused("no such object");
  Arguments a(args);
  NPVariant r{};
  const bool ok = obj->_class->invokeDefault(obj, a.Data(), a.Count(), &r);
  return Answer(*this, ok, r, "the plug-in raised an exception");
}

Json NpBrowser::GetProperty(NPObject* obj, std::string_view name) {
  if (obj == nullptr || !IsLive(obj) || obj->_class->getProperty == nullptr) return Refused("no such object");
  NPVariant r{};
  const bool ok = obj->_class->getProperty(obj, PageName(name), &r);
  return Answer(*this, ok, r, "the plug-in has no such property");
}

Json NpBrowser::SetProperty(NPObject* obj, std::string_view name, const Json& value) {
  if (obj == nullptr || !IsLive(obj) || obj->_class->setProperty == nullptr) return Refused("no such object");
  Arguments a(Json::array({value}));
  const bool ok = obj->_class->setProperty(obj, PageName(name), a.Data());
  return ok ? Json{{"ok", true}} : Refused("the plug-in refused the property");
}

Json NpBrowser::HasMethod(NPObject* obj, std::string_view name) {
  if (obj == nullptr || !IsLive(obj)) return Refused("no such object");
  const bool has = obj->_class->hasMethod && obj->_class->hasMethod(obj, PageName(name));
  return Json{{"ok", true}, {"value", has}};
}

Json NpBrowser::HasProperty(NPObject* obj, std::string_view name) {
  if (obj == nullptr || !IsLive(obj)) return Refused("no such object");
  const bool has = obj->_class->hasProperty && obj->_class->hasProperty(obj, PageName(name));
  return Json{{"ok", true}, {"value", has}};
}

}  // namespace bridge
