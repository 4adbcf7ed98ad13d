// The browser-visible script objects: an NPObject header with virtual
// operations behind it, reached through the two NPClass tables.
#pragma once
#include "plugin/instance.h"
#include "plugin/npapi/np_api.h"
#include "script/registers.h"

namespace plugin {

// Every object belongs to the instance it was created for. Once that
// instance is destroyed, or the browser invalidates the object, every hook
// but deallocation answers false at once: nothing reaches the operations
// and nothing hands the destroyed instance back to the browser.
class ScriptablePluginObjectBase : public NPObject {
 public:
  explicit ScriptablePluginObjectBase(NPP npp);
  virtual ~ScriptablePluginObjectBase() { Disown(); }
  ScriptablePluginObjectBase(const ScriptablePluginObjectBase&) = delete;
  ScriptablePluginObjectBase& operator=(const ScriptablePluginObjectBase&) = delete;

  // The live instance that owns the object; null once it is gone.
  PluginInstance* Owner() const { return m_owner; }
  // Leaves the owner's list; from then on the object belongs to no instance.
  void Disown() {
    if (m_owner != nullptr) m_owner->Release(this);
    m_owner = nullptr;
  }
  OwnedObjectLink& Link() { return m_link; }

  virtual void Invalidate() { Disown(); }
  virtual bool HasMethod(NPIdentifier) { return false; }
  virtual bool Invoke(NPIdentifier, const NPVariant*, std::uint32_t, NPVariant*) { return false; }
  virtual bool InvokeDefault(const NPVariant*, std::uint32_t, NPVariant*) { return false; }
  virtual bool HasProperty(NPIdentifier) { return false; }
  virtual bool GetProperty(NPIdentifier, NPVariant*) { return false; }
  virtual bool SetProperty(NPIdentifier name, const NPVariant* value);
  virtual bool RemoveProperty(NPIdentifier) { return false; }
  virtual bool Enumerate(NPIdentifier**, std::uint32_t*) { return false; }
  virtual bool Construct(const NPVariant*, std::uint32_t, NPVariant*) { return false; }

 protected:
  NPP m_npp;

 private:
  PluginInstance* m_owner = nullptr;
  OwnedObjectLink m_link;
};

class ScriptablePluginObject : public ScriptablePluginObjectBase {
 public:
  using ScriptablePluginObjectBase::ScriptablePluginObjectBase;

  bool HasMethod(NPIdentifier) override { return true; }
  bool Invoke(NPIdentifier name, const NPVariant* args, std::uint32_t argCount, NPVariant* result) override;
  bool InvokeDefault(const NPVariant* args, std::uint32_t argCount, NPVariant* result) override;
  bool GetProperty(NPIdentifier name, NPVariant* result) override;

  script::Registers& Registers() { return m_registers; }

 private:
  script::Registers m_registers;
};

class ConstructablePluginObject : public ScriptablePluginObjectBase {
 public:
  using ScriptablePluginObjectBase::ScriptablePluginObjectBase;
  bool Construct(const NPVariant* args, std::uint32_t argCount, NPVariant* result) override;
};

NPClass* ScriptableClass();
NPClass* ConstructableClass();

}  // namespace plugin
