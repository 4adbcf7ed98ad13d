#include "plugin/instance.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "pcsc/teardown.h"
#include "plugin/browser.h"
#include "plugin/identifiers.h"
#include "plugin/script_object.h"
#include "ui/module_flags.h"

namespace plugin {
namespace {

// The instances alive now; a page rarely has more than a few.
std::vector<PluginInstance*> g_liveInstances;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Major version of the first "FireFox" (any letter case), or 0.
std::uint32_t FirefoxMajorVersion(std::string_view ua) {
  constexpr std::string_view kName = "firefox";
  const auto it = std::search(ua.begin(), ua.end(), kName.begin(), kName.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  if (it == ua.end()) return 0;
  const std::string_view rest = ua.substr(static_cast<std::size_t>(it - ua.begin()) + kName.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return 0;
  const std::string_view version = rest.substr(slash + 1);
  const auto digit = std::find_if(version.begin(), version.end(), IsDigit);
  if (digit == version.end()) return 0;
  const std::string_view fromDigit = version.substr(static_cast<std::size_t>(digit - version.begin()));
  if (fromDigit.find('.') == std::string_view::npos) return 0;
  std::uint32_t major = 0;
  for (char c : fromDigit) {
    if (!IsDigit(c)) break;
    // Saturates instead of wrapping on an absurd version number.
    major = std::min<std::uint32_t>(major * 10u + static_cast<std::uint32_t>(c - '0'), 1000000u);
  }
  return major;
}

}  // namespace

bool ComputeClickPolling(std::string_view userAgent) {
  if (FirefoxMajorVersion(userAgent) <= 3) return false;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  if (!plat::GetSystemVersion(major, minor)) return false;
  return major > 6 || (major == 6 && minor != 0);
}

PluginInstance* PluginInstance::ForNpp(NPP npp) {
  const auto it = std::find_if(g_liveInstances.begin(), g_liveInstances.end(),
                               [npp](const PluginInstance* i) { return i->m_npp == npp; });
  return it == g_liveInstances.end() ? nullptr : *it;
}

void PluginInstance::Adopt(ScriptablePluginObjectBase* object) {
  OwnedObjectLink& link = object->Link();
  link.prev = nullptr;
  link.next = m_objects;
  if (m_objects != nullptr) m_objects->Link().prev = object;
  m_objects = object;
}

void PluginInstance::Release(ScriptablePluginObjectBase* object) {
  OwnedObjectLink& link = object->Link();
  if (link.prev != nullptr) {
    link.prev->Link().next = link.next;
  } else {
    m_objects = link.next;
  }
  if (link.next != nullptr) link.next->Link().prev = link.prev;
  link = {};
}

void PluginInstance::CutObjectsLoose() {
  while (m_objects != nullptr) m_objects->Disown();
}

PluginInstance::PluginInstance(NPP npp) : m_npp(npp) {
  // Known before "pluginobj" is created, so that object finds its instance.
  g_liveInstances.push_back(this);
  try {
    NPN_GetValue(m_npp, NPNVWindowNPObject, &m_windowObject);
    ReadPageAddress();
    FillIdentifierTable();
    PublishWindowProperties();
  } catch (...) {
    CutObjectsLoose();
    std::erase(g_liveInstances, this);
    if (m_windowObject != nullptr) NPN_ReleaseObject(m_windowObject);
    throw;
  }

  if (const char* ua = NPN_UserAgent(m_npp)) {
    const std::size_t n = std::min<std::size_t>(std::strlen(ua), kUserAgentBytes - 1);
    std::memcpy(m_userAgent.data(), ua, n);
  }
  if (m_userAgent[0] != '\0') ui::g_clickPollingEnabled = ComputeClickPolling(m_userAgent.data());
}

void PluginInstance::ReadPageAddress() {
  if (m_windowObject != nullptr) {
    // The identifiers of the table are not filled yet for the first instance.
    const NPIdentifier location = NPN_GetStringIdentifier("location");
    const NPIdentifier href = NPN_GetStringIdentifier("href");
    NPVariant locationValue{};
    if (NPN_GetProperty(m_npp, m_windowObject, location, &locationValue)) {
      if (locationValue.type == NPVariantType_Object && locationValue.value.objectValue != nullptr) {
        NPVariant hrefValue{};
        if (NPN_GetProperty(m_npp, locationValue.value.objectValue, href, &hrefValue)) {
          const NPString& s = hrefValue.value.stringValue;
          if (hrefValue.type == NPVariantType_String && s.UTF8Characters != nullptr)
            m_pageAddress.assign(s.UTF8Characters, s.UTF8Length);
          NPN_ReleaseVariantValue(&hrefValue);
        }
      }
      NPN_ReleaseVariantValue(&locationValue);
    }
  }
  // Decided once, on the bytes as the browser gave them; an instance without
  // an address is refused.
  m_admission = script::AdmitPage(m_pageAddress);
}

void PluginInstance::PublishWindowProperties() {
  if (m_windowObject == nullptr) return;
  const PropertyIds& ids = Properties();

  NPVariant value{};
  value.type = NPVariantType_Int32;
  value.value.intValue = 46;
  NPN_SetProperty(m_npp, m_windowObject, ids.foof, &value);
  NPVariant readBack{};
  if (NPN_GetProperty(m_npp, m_windowObject, ids.foof, &readBack)) NPN_ReleaseVariantValue(&readBack);

  NPObject* object = NPN_CreateObject(m_npp, ScriptableClass());
  if (object == nullptr) return;
  value.type = NPVariantType_Object;
  value.value.objectValue = object;
  NPN_SetProperty(m_npp, m_windowObject, ids.pluginobj, &value);
  readBack = NPVariant{};
  if (NPN_GetProperty(m_npp, m_windowObject, ids.pluginobj, &readBack)) NPN_ReleaseVariantValue(&readBack);
  NPN_ReleaseObject(object);
}

PluginInstance::~PluginInstance() {
  CutObjectsLoose();
  std::erase(g_liveInstances, this);
  if (m_windowObject != nullptr) NPN_ReleaseObject(m_windowObject);
  if (m_scriptableObject != nullptr) NPN_ReleaseObject(m_scriptableObject);
  // Only an admitted page can use the card, so the card layer goes with the
  // last of them: a foreign frame created and destroyed in a loop must not
  // end the bank page's session between its calls.
  const bool admittedLeft = std::any_of(g_liveInstances.begin(), g_liveInstances.end(), [](const PluginInstance* i) {
    return i->m_admission == script::PageAdmission::Admitted;
  });
  if (!admittedLeft) pcsc::ReleaseCardLayer();
}

void PluginInstance::Attach(NPWindow* window) {
  m_hWnd = window->window;
  m_savedWindowProc = plat::AttachWindow(m_hWnd, this);
  m_window = window;
  m_initialized = true;
}

void PluginInstance::Detach() {
  // An instance never given a window has nothing to restore.
  if (m_hWnd != nullptr) plat::DetachWindow(m_hWnd, m_savedWindowProc);
  m_hWnd = nullptr;
  m_initialized = false;
}

NPObject* PluginInstance::AcquireScriptableObject() {
  if (m_scriptableObject == nullptr) m_scriptableObject = NPN_CreateObject(m_npp, ScriptableClass());
  if (m_scriptableObject == nullptr) return nullptr;
  return NPN_RetainObject(m_scriptableObject);
}

const char* PluginInstance::WindowText() {
  if (m_userAgent[0] == '\0') std::strcpy(m_userAgent.data(), "foo");
  return m_userAgent.data();
}

}  // namespace plugin
