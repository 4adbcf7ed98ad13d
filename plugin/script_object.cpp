#include "plugin/script_object.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

#include "plugin/browser.h"
#include "plugin/identifiers.h"
#include "script/methods.h"

namespace plugin {
namespace {

// Serves the "bar" property across every object of the module.
std::int32_t g_barCounter = 17;

script::Arg ToArg(const NPVariant& v) {
  switch (v.type) {
    case NPVariantType_Bool: return script::Arg::Bool(v.value.boolValue);
    case NPVariantType_Int32: return script::Arg::Int(v.value.intValue);
    case NPVariantType_Double: return script::Arg::Double(v.value.doubleValue);
    case NPVariantType_String:
      return script::Arg::String(v.value.stringValue.UTF8Characters
                                     ? std::string_view(v.value.stringValue.UTF8Characters,
                                                        v.value.stringValue.UTF8Length)
                                     : std::string_view());
    case NPVariantType_Null: {
      script::Arg a;
      a.type = script::ArgType::Null;
      return a;
    }
    case NPVariantType_Object: {
      script::Arg a;
      a.type = script::ArgType::Object;
      return a;
    }
    default: return {};
  }
}

// A string result in browser memory, NUL included; false when none is left.
bool SetStringResult(std::string_view text, NPVariant* result) {
  auto* buffer = static_cast<char*>(NPN_MemAlloc(static_cast<std::uint32_t>(text.size() + 1)));
  if (buffer == nullptr) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  result->type = NPVariantType_String;
  result->value.stringValue.UTF8Characters = buffer;
  result->value.stringValue.UTF8Length = static_cast<std::uint32_t>(text.size());
  return true;
}

void SetVoid(NPVariant* result) {
  result->type = NPVariantType_Void;
  result->value.objectValue = nullptr;
}

bool SetNewConstructable(NPP npp, NPVariant* result) {
  NPObject* obj = NPN_CreateObject(npp, ConstructableClass());
  if (obj == nullptr) return false;
  result->type = NPVariantType_Object;
  result->value.objectValue = obj;
  return true;
}

// NPClass trampolines: recover the object from its header, forward, and
// keep every exception inside the module.
template <typename T>
struct Hooks {
  static ScriptablePluginObjectBase* Self(NPObject* o) { return static_cast<ScriptablePluginObjectBase*>(o); }

  static NPObject* Allocate(NPP npp, NPClass*) {
    auto* obj = new (std::nothrow) T(npp);
    return obj ? static_cast<NPObject*>(obj) : nullptr;
  }
  // The object of an instance that is gone; its hooks answer false.
  static bool Gone(NPObject* o) { return Self(o)->Owner() == nullptr; }

  static void Deallocate(NPObject* o) { delete Self(o); }
  static void Invalidate(NPObject* o) { Self(o)->Invalidate(); }
  static bool HasMethod(NPObject* o, NPIdentifier n) { return !Gone(o) && Self(o)->HasMethod(n); }
  // Invoke looks for the owner itself, after the method.
  static bool Invoke(NPObject* o, NPIdentifier n, const NPVariant* a, std::uint32_t c, NPVariant* r) {
    try { return Self(o)->Invoke(n, a, c, r); } catch (...) { return false; }
  }
  static bool InvokeDefault(NPObject* o, const NPVariant* a, std::uint32_t c, NPVariant* r) {
    if (Gone(o)) return false;
    try { return Self(o)->InvokeDefault(a, c, r); } catch (...) { return false; }
  }
  static bool HasProperty(NPObject* o, NPIdentifier n) { return !Gone(o) && Self(o)->HasProperty(n); }
  static bool GetProperty(NPObject* o, NPIdentifier n, NPVariant* r) {
    if (Gone(o)) return false;
    try { return Self(o)->GetProperty(n, r); } catch (...) { return false; }
  }
  static bool SetProperty(NPObject* o, NPIdentifier n, const NPVariant* v) {
    return !Gone(o) && Self(o)->SetProperty(n, v);
  }
  static bool RemoveProperty(NPObject* o, NPIdentifier n) { return !Gone(o) && Self(o)->RemoveProperty(n); }
  static bool Enumerate(NPObject* o, NPIdentifier** ids, std::uint32_t* c) {
    return !Gone(o) && Self(o)->Enumerate(ids, c);
  }
  static bool Construct(NPObject* o, const NPVariant* a, std::uint32_t c, NPVariant* r) {
    if (Gone(o)) return false;
    try { return Self(o)->Construct(a, c, r); } catch (...) { return false; }
  }

  static NPClass Class() {
    return NPClass{NP_CLASS_STRUCT_VERSION_CTOR, Allocate, Deallocate, Invalidate, HasMethod, Invoke,
                   InvokeDefault, HasProperty, GetProperty, SetProperty, RemoveProperty, Enumerate,
                   Construct};
  }
};

NPClass g_scriptableClass = Hooks<ScriptablePluginObject>::Class();
NPClass g_constructableClass = Hooks<ConstructablePluginObject>::Class();

}  // namespace

NPClass* ScriptableClass() { return &g_scriptableClass; }
NPClass* ConstructableClass() { return &g_constructableClass; }

ScriptablePluginObjectBase::ScriptablePluginObjectBase(NPP npp) : m_npp(npp) {
  // An object created for a handle that is no live instance of ours belongs
  // to none and answers nothing.
  if (PluginInstance* owner = PluginInstance::ForNpp(npp)) {
    m_owner = owner;
    owner->Adopt(this);
  }
}

bool ScriptablePluginObjectBase::SetProperty(NPIdentifier name, const NPVariant*) {
  // "bar" accepts any value and keeps counting on its own.
  return name != nullptr && name == Properties().bar;
}

bool ScriptablePluginObject::Invoke(NPIdentifier name, const NPVariant* args, std::uint32_t argCount,
                                    NPVariant* result) {
  script::MethodId id = 0;
  if (!MethodForIdentifier(name, id)) return false;
  const PluginInstance* owner = Owner();
  if (owner == nullptr) return false;
  // Arguments beyond what any method takes are ignored; only those given
  // are converted (a getter has none).
  const std::size_t count = std::min<std::size_t>(args ? argCount : 0, script::kMaxArgs);
  union Slots {
    Slots() {}
    script::Arg arg[script::kMaxArgs];
  } slots;
  static_assert(std::is_trivially_destructible_v<script::Arg>);
  for (std::size_t i = 0; i < count; ++i) new (&slots.arg[i]) script::Arg(ToArg(args[i]));

  script::Result r;
  script::Dispatch(id, owner->Admission(), m_registers, std::span<const script::Arg>(slots.arg, count), r);
  if (r.kind == script::Result::Kind::String) return SetStringResult(r.Text(), result);
  result->type = NPVariantType_Int32;
  result->value.intValue = r.intValue;
  return true;
}

bool ScriptablePluginObject::InvokeDefault(const NPVariant*, std::uint32_t, NPVariant* result) {
  return SetStringResult("default method return val", result);
}

bool ScriptablePluginObject::GetProperty(NPIdentifier name, NPVariant* result) {
  SetVoid(result);
  const PropertyIds& ids = Properties();
  if (name != nullptr && name == ids.bar) {
    result->type = NPVariantType_Int32;
    result->value.intValue = g_barCounter;
    g_barCounter += 5;
    return true;
  }
  if (name != nullptr && name == ids.pluginType) return SetNewConstructable(m_npp, result);
  return true;
}

bool ConstructablePluginObject::Construct(const NPVariant*, std::uint32_t, NPVariant* result) {
  return SetNewConstructable(m_npp, result);
}

}  // namespace plugin
