#include "bridge/np_core.h"

#include <cstdlib>
#include <cstring>

#include "crypto/secret.h"

namespace bridge {
namespace {

NpCore* g_browser = nullptr;
NpCore& B() { return *g_browser; }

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
// Pages' scripts never run inside this browser.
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

}  // namespace

NpCore* NpCore::Current() { return g_browser; }

void NpCore::MakeCurrent() { g_browser = this; }

NpCore::~NpCore() {
  for (auto& [p, size] : m_allocations) std::free(p);
  if (g_browser == this) g_browser = nullptr;
}

NPNetscapeFuncs NpCore::BrowserFuncs() { return MakeBrowserFuncs(); }

NPObject* NpCore::NewWindow(const std::string* href) {
  NPObject* window = CreateObject(nullptr, &g_hostClass);
  if (window == nullptr || href == nullptr) return window;
  NPObject* location = CreateObject(nullptr, &g_hostClass);
  if (location == nullptr) return window;
  NPVariant h{};
  h.type = NPVariantType_String;
  h.value.stringValue.UTF8Characters = href->data();
  h.value.stringValue.UTF8Length = static_cast<std::uint32_t>(href->size());
  HostSetProperty(location, Identifier("href"), &h);
  NPVariant loc{};
  loc.type = NPVariantType_Object;
  loc.value.objectValue = location;
  HostSetProperty(window, Identifier("location"), &loc);
  ReleaseObject(location);
  return window;
}

bool NpCore::WindowProperty(NPObject* window, std::string_view name, NPVariant& out) {
  out = NPVariant{};
  return window != nullptr && HostGetProperty(window, Identifier(name), &out);
}

std::string NpCore::Problems() const {
  std::string out;
  for (const auto& p : m_problems) out += p + "\n";
  if (!m_allocations.empty()) out += std::to_string(m_allocations.size()) + " browser allocation(s) never freed\n";
  if (!m_objects.empty()) out += std::to_string(m_objects.size()) + " object(s) still referenced\n";
  return out;
}

void* NpCore::MemAlloc(std::uint32_t size) {
  if (m_failAllocations > 0) {
    --m_failAllocations;
    return nullptr;
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p && m_accountAllocations) m_allocations.emplace(p, size);
  return p;
}

void NpCore::MemFree(void* p) {
  if (p == nullptr) return;
  if (!m_accountAllocations) {
    // A block made while the accounting was on still leaves the record.
    if (!m_allocations.empty()) m_allocations.erase(p);
    std::free(p);
    return;
  }
  const auto it = m_allocations.find(p);
  if (it == m_allocations.end()) {
    Problem("MemFree of memory the browser did not allocate, or freed twice");
    return;
  }
  // What the module hands the browser (results, decrypted data) goes wiped,
  // so a scan of the process's heap finds nothing of the browser's own.
  crypto::SecureWipe(p, it->second);
  m_allocations.erase(it);
  std::free(p);
}

NPObject* NpCore::CreateObject(NPP npp, NPClass* cls) {
  if (cls == nullptr) return nullptr;
  NPObject* obj = cls->allocate ? cls->allocate(npp, cls) : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
  if (obj == nullptr) return nullptr;
  obj->_class = cls;
  obj->referenceCount = 1;
  m_objects.insert(obj);
  return obj;
}

NPObject* NpCore::RetainObject(NPObject* obj) {
  if (obj == nullptr) return nullptr;
  if (!IsLive(obj)) {
    Problem("RetainObject of an object that is not alive");
    return obj;
  }
  ++obj->referenceCount;
  return obj;
}

void NpCore::ReleaseObject(NPObject* obj) {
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

void NpCore::ReleaseVariantValue(NPVariant* v) {
  if (v == nullptr) return;
  if (v->type == NPVariantType_String) {
    MemFree(const_cast<NPUTF8*>(v->value.stringValue.UTF8Characters));
  } else if (v->type == NPVariantType_Object) {
    ReleaseObject(v->value.objectValue);
  }
  v->type = NPVariantType_Void;
  v->value.objectValue = nullptr;
}

NPVariant NpCore::CopyToBrowserMemory(const NPVariant& v) {
  NPVariant out = v;
  if (v.type == NPVariantType_String) {
    const auto n = v.value.stringValue.UTF8Length;
    auto* buf = static_cast<char*>(MemAlloc(m_exactStringCopies ? (n == 0 ? 1 : n) : n + 1));
    if (buf) {
      if (n) std::memcpy(buf, v.value.stringValue.UTF8Characters, n);
      if (!m_exactStringCopies) buf[n] = '\0';
    }
    out.value.stringValue.UTF8Characters = buf;
    out.value.stringValue.UTF8Length = buf ? n : 0;
  } else if (v.type == NPVariantType_Object) {
    RetainObject(v.value.objectValue);
  }
  return out;
}

NPIdentifier NpCore::Intern(std::string_view name, bool module) {
  auto it = m_identifiers.find(name);
  if (it == m_identifiers.end()) {
    it = m_identifiers.emplace(std::string(name), Name{}).first;
    m_identifierSet.insert(&it->first);
  }
  if (module) it->second.module = true;
  return const_cast<std::string*>(&it->first);
}

NPIdentifier NpCore::Identifier(std::string_view name) { return Intern(name, true); }

bool NpCore::IsModuleName(std::string_view name) const {
  const auto it = m_identifiers.find(name);
  return it != m_identifiers.end() && it->second.module;
}

void NpCore::AddNameUser(std::string_view name) {
  Intern(name, false);
  ++m_identifiers.find(name)->second.pages;
}

void NpCore::DropNameUser(std::string_view name) {
  const auto it = m_identifiers.find(name);
  if (it == m_identifiers.end() || it->second.pages == 0) return;
  if (--it->second.pages != 0 || it->second.module) return;
  m_identifierSet.erase(&it->first);
  m_identifiers.erase(it);
}

bool NpCore::IsIdentifier(NPIdentifier id) const { return m_identifierSet.count(id) != 0; }

}  // namespace bridge
