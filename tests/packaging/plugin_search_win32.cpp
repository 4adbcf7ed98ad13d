#include <windows.h>

#include "tests/packaging/plugin_search.h"

namespace pkgtest {
namespace {

std::string ReadString(HKEY key, const char* name) {
  char value[MAX_PATH * 2] = {};
  DWORD size = sizeof value - 1;
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return {};
  }
  return std::string(value);
}

// MozillaPlugins\<id> with a Path and a MimeTypes\<type> subkey, as a
// browser's plug-in scan read it.
void Scan(HKEY root, const char* rootName, const std::string& mimeType, std::vector<FoundPlugin>& found) {
  HKEY plugins = nullptr;
  if (RegOpenKeyExA(root, "Software\\MozillaPlugins", 0, KEY_READ, &plugins) != ERROR_SUCCESS) return;
  char id[256];
  for (DWORD i = 0;; ++i) {
    DWORD idSize = sizeof id;
    if (RegEnumKeyExA(plugins, i, id, &idSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY plugin = nullptr;
    if (RegOpenKeyExA(plugins, id, 0, KEY_READ, &plugin) != ERROR_SUCCESS) continue;
    const std::string mimeKey = "MimeTypes\\" + mimeType;
    HKEY mime = nullptr;
    if (RegOpenKeyExA(plugin, mimeKey.c_str(), 0, KEY_READ, &mime) == ERROR_SUCCESS) {
      RegCloseKey(mime);
      const std::string path = ReadString(plugin, "Path");
      if (!path.empty()) found.push_back({path, std::string(rootName) + "\\Software\\MozillaPlugins\\" + id});
    }
    RegCloseKey(plugin);
  }
  RegCloseKey(plugins);
}

}  // namespace

std::vector<FoundPlugin> FindPlugins(const std::string& mimeType, const std::vector<std::string>&) {
  std::vector<FoundPlugin> found;
  Scan(HKEY_CURRENT_USER, "HKCU", mimeType, found);
  Scan(HKEY_LOCAL_MACHINE, "HKLM", mimeType, found);
  return found;
}

}  // namespace pkgtest
