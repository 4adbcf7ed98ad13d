// Where a browser finds the installed plug-in: its registry key on Windows,
// the plug-in folders on Linux. One implementation per platform.
#pragma once
#include <string>
#include <vector>

namespace pkgtest {

struct FoundPlugin {
  std::string path;
  std::string where;  // the key or folder it was found through
};

// Every installed plug-in module that declares the MIME type. extraDirs
// (Linux) are searched before the browsers' own folders.
std::vector<FoundPlugin> FindPlugins(const std::string& mimeType, const std::vector<std::string>& extraDirs);

}  // namespace pkgtest
