// One plug-in instance: the data behind an NPP from NPP_New to NPP_Destroy.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "plugin/npapi/np_api.h"
#include "script/origin.h"

namespace plugin {

constexpr int kUserAgentBytes = 128;

class ScriptablePluginObjectBase;

// The script objects of one instance, linked through the objects
// themselves: every call reaches its instance through one pointer, and the
// instance cuts them all loose when it goes, so an object that outlives its
// instance (or whose browser handle is reused) finds none.
struct OwnedObjectLink {
  ScriptablePluginObjectBase* prev = nullptr;
  ScriptablePluginObjectBase* next = nullptr;
};

class PluginInstance : public plat::WindowClient {
 public:
  // Construction records the page's address and admission for this
  // instance, the browser flag for the module, fills the identifier table
  // and publishes "pluginobj".
  explicit PluginInstance(NPP npp);
  // Cuts its script objects loose (from then on they find no instance),
  // releases the browser objects, and the card layer when no instance of an
  // admitted page is left.
  ~PluginInstance() override;
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  void Attach(NPWindow* window);
  void Detach();
  bool Attached() const { return m_initialized; }

  // The element's script object with one more reference for the caller;
  // null when it cannot be created.
  NPObject* AcquireScriptableObject();

  // The text drawn in the framed window: the user agent, "foo" when empty.
  const char* WindowText() override;

  const char* UserAgent() const { return m_userAgent.data(); }

  NPP Npp() const { return m_npp; }
  // The page's address as the browser gave it (UTF-8 bytes), and whether
  // the origin check admitted it; both fixed at construction.
  const std::string& PageAddress() const { return m_pageAddress; }
  script::PageAdmission Admission() const { return m_admission; }

  // The live instance of this browser handle; null when there is none.
  static PluginInstance* ForNpp(NPP npp);

  // An object joins its instance's list when it is made and leaves it when
  // it goes or is invalidated.
  void Adopt(ScriptablePluginObjectBase* object);
  void Release(ScriptablePluginObjectBase* object);

 private:
  void CutObjectsLoose();
  void ReadPageAddress();
  void PublishWindowProperties();

  NPP m_npp;
  ScriptablePluginObjectBase* m_objects = nullptr;
  std::string m_pageAddress;
  script::PageAdmission m_admission = script::PageAdmission::Refused;
  void* m_hWnd = nullptr;
  NPWindow* m_window = nullptr;
  bool m_initialized = false;
  NPObject* m_scriptableObject = nullptr;
  std::array<char, kUserAgentBytes> m_userAgent{};
  NPObject* m_windowObject = nullptr;
  plat::WindowProcedure m_savedWindowProc = nullptr;
};

// The browser and system test: 1 for FireFox of major version 4 or later on
// Windows 6.1 or later, else 0.
bool ComputeClickPolling(std::string_view userAgent);

}  // namespace plugin
