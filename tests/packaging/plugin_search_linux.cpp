#include <dirent.h>
#include <dlfcn.h>

#include <cstdlib>
#include <set>
#include <string_view>

#include "tests/packaging/plugin_search.h"

namespace pkgtest {
namespace {

// The folders NPAPI browsers scanned, in their order: MOZ_PLUGIN_PATH, the
// user's own, then the system's.
std::vector<std::string> PluginDirs(const std::vector<std::string>& extraDirs) {
  std::vector<std::string> dirs = extraDirs;
  if (const char* env = std::getenv("MOZ_PLUGIN_PATH")) {
    std::string_view rest(env);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      if (colon != 0) dirs.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (const char* home = std::getenv("HOME")) dirs.push_back(std::string(home) + "/.mozilla/plugins");
  dirs.push_back("/usr/lib/mozilla/plugins");
  dirs.push_back("/usr/lib64/mozilla/plugins");
  return dirs;
}

// "type:extensions:description" entries separated by ';'.
bool DeclaresMimeType(std::string_view description, std::string_view mimeType) {
  while (!description.empty()) {
    const auto semi = description.find(';');
    const std::string_view entry = description.substr(0, semi);
    if (entry.substr(0, entry.find(':')) == mimeType) return true;
    if (semi == std::string_view::npos) break;
    description.remove_prefix(semi + 1);
  }
  return false;
}

// Asks the module itself, as a browser's plug-in scan did.
bool ModuleDeclares(const std::string& path, const std::string& mimeType) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return false;
  using GetMimeDescription = const char* (*)();
  auto get = reinterpret_cast<GetMimeDescription>(dlsym(module, "NP_GetMIMEDescription"));
  const char* description = get != nullptr ? get() : nullptr;
  const bool declares = description != nullptr && DeclaresMimeType(description, mimeType);
  dlclose(module);
  return declares;
}

}  // namespace

std::vector<FoundPlugin> FindPlugins(const std::string& mimeType, const std::vector<std::string>& extraDirs) {
  std::vector<FoundPlugin> found;
  std::set<std::string> seen;
  for (const std::string& dir : PluginDirs(extraDirs)) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) continue;
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() < 4 || name.compare(name.size() - 3, 3, ".so") != 0) continue;
      const std::string path = dir + "/" + name;
      char* real = realpath(path.c_str(), nullptr);
      const std::string key = real != nullptr ? real : path;
      std::free(real);
      if (!seen.insert(key).second) continue;
      if (ModuleDeclares(path, mimeType)) found.push_back({path, dir});
    }
    closedir(d);
  }
  return found;
}

}  // namespace pkgtest
