// One plug-in instance: the data behind an NPP from NPP_New to NPP_Destroy.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "plugin/npapi/np_api.h"

namespace plugin {

constexpr int kUserAgentBytes = 128;

class PluginInstance : public plat::WindowClient {
 public:
  // Construction records the page address and the browser flag for the
  // module, fills the identifier table and publishes "pluginobj".
  explicit PluginInstance(NPP npp);
  // Releases the browser objects and runs the card layer's teardown.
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

 private:
  void ReadPageAddress();
  void PublishWindowProperties();

  NPP m_npp;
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
std::int32_t ComputeClickPolling(std::string_view userAgent);

}  // namespace plugin
