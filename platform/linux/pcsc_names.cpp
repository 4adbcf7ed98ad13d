// pcsc-lite: "libpcsclite.so.1", functions without the A suffix. Its header
// is included only to check that our declarations match its ABI.
#include <winscard.h>
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/linux/pcsc_info.h"
#include "platform/pcsc_names.h"

namespace plat::scard {

static_assert(sizeof(Dword) == sizeof(DWORD) && std::is_unsigned_v<DWORD>);
static_assert(sizeof(Long) == sizeof(LONG) && std::is_signed_v<LONG>);
static_assert(sizeof(Context) == sizeof(SCARDCONTEXT) && sizeof(Handle) == sizeof(SCARDHANDLE));
static_assert(sizeof(IoRequest) == sizeof(SCARD_IO_REQUEST));
static_assert(offsetof(IoRequest, protocol) == offsetof(SCARD_IO_REQUEST, dwProtocol));
static_assert(offsetof(IoRequest, pciLength) == offsetof(SCARD_IO_REQUEST, cbPciLength));

const char* LibraryName() { return "libpcsclite.so.1"; }

const ExportNames& Exports() {
  static constexpr ExportNames kNames{
      "g_rgSCardT0Pci",  "g_rgSCardT1Pci", "SCardEstablishContext", "SCardReleaseContext", "SCardListReaders",
      "SCardConnect",    "SCardReconnect", "SCardDisconnect",       "SCardStatus",         "SCardTransmit",
      "SCardGetAttrib", "SCardEndTransaction", "SCardBeginTransaction"};
  return kNames;
}

namespace linux_info {
namespace {

std::string Cut(std::string text) {
  if (text.size() > kInfoTextMax) text.resize(kInfoTextMax);
  return text;
}

// "libx.so.1.0.0" -> "1.0.0"; empty when the name carries no version.
std::string VersionFromFileName(const std::string& path) {
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  const auto at = name.find(".so.");
  return at == std::string_view::npos ? std::string() : std::string(name.substr(at + 4));
}

bool ListHolds(const std::string& listFile, const std::string& a, const std::string& b) {
  std::ifstream in(listFile);
  std::string line;
  while (std::getline(in, line)) {
    if (line == a || line == b) return true;
  }
  return false;
}

// The package ("name" or "name:arch") whose file list holds path or its
// canonical form, by reading every file list.
std::string ScanForOwner(const std::string& path, const std::string& canonical, const std::string& infoDir) {
  DIR* dir = opendir(infoDir.c_str());
  if (dir == nullptr) return {};
  std::string owner;
  while (const dirent* e = readdir(dir)) {
    const std::string_view file = e->d_name;
    if (file.size() <= 5 || file.substr(file.size() - 5) != ".list") continue;
    if (ListHolds(infoDir + "/" + std::string(file), path, canonical)) {
      owner = std::string(file.substr(0, file.size() - 5));
      break;
    }
  }
  closedir(dir);
  return owner;
}

// The names a library's package takes by the distribution's rule for
// shared libraries: "libfoo.so.1" comes in "libfoo1", "libfoo2.so.0" in
// "libfoo2-0"; each alone and with every architecture the database knows
// (its arch file, and this build's own).
std::vector<std::string> PackagesByLibraryName(const std::string& path, const std::string& dpkgDir) {
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  const auto at = name.find(".so.");
  if (at == std::string_view::npos || at == 0) return {};
  std::string_view version = name.substr(at + 4);
  version = version.substr(0, version.find('.'));
  if (version.empty()) return {};
  const std::string_view stem = name.substr(0, at);
  const bool digitLast = stem.back() >= '0' && stem.back() <= '9';
  const std::string package = std::string(stem) + (digitLast ? "-" : "") + std::string(version);

  std::vector<std::string> archs;
#if defined(__x86_64__)
  archs.push_back("amd64");
#elif defined(__i386__)
  archs.push_back("i386");
#elif defined(__aarch64__)
  archs.push_back("arm64");
#endif
  std::ifstream in(dpkgDir + "/arch");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && std::find(archs.begin(), archs.end(), line) == archs.end()) archs.push_back(line);
  }
  std::vector<std::string> names;
  for (const std::string& arch : archs) names.push_back(package + ":" + arch);
  names.push_back(package);
  return names;
}

// The owning package: first the packages the library's file name gives,
// whose lists are read only if they exist; every list only if none holds
// the file.
std::string OwningPackage(const std::string& path, const std::string& canonical, const std::string& dpkgDir) {
  const std::string infoDir = dpkgDir + "/info";
  for (const std::string& package : PackagesByLibraryName(path, dpkgDir)) {
    if (ListHolds(infoDir + "/" + package + ".list", path, canonical)) return package;
  }
  return ScanForOwner(path, canonical, infoDir);
}

// Version, Maintainer and the first line of Description of one package.
bool PackageFields(const std::string& package, const std::string& dpkgDir, std::array<std::string, 3>& texts) {
  std::string name = package;
  std::string arch;
  if (const auto colon = name.find(':'); colon != std::string::npos) {
    arch = name.substr(colon + 1);
    name.resize(colon);
  }
  std::ifstream in(dpkgDir + "/status");
  std::string line;
  std::array<std::string, 3> fields;
  std::string entryArch;
  bool inEntry = false;
  auto matches = [&] { return inEntry && (arch.empty() || entryArch == arch || entryArch == "all"); };
  while (std::getline(in, line)) {
    if (line.empty()) {
      if (matches()) break;
      inEntry = false;
      fields = {};
      entryArch.clear();
      continue;
    }
    auto value = [&](std::string_view key) -> const char* {
      return line.compare(0, key.size(), key) == 0 ? line.c_str() + key.size() : nullptr;
    };
    if (const char* v = value("Package: ")) inEntry = name == v;
    if (!inEntry) continue;
    if (const char* v = value("Architecture: ")) entryArch = v;
    if (const char* v = value("Version: ")) fields[0] = v;
    if (const char* v = value("Maintainer: ")) fields[1] = v;
    if (const char* v = value("Description: ")) fields[2] = v;
  }
  if (!matches()) return false;
  texts = fields;
  return true;
}

}  // namespace

void Describe(const std::string& path, const std::string& dpkgDir, std::array<std::string, 3>& texts) {
  texts = {};
  if (path.empty()) return;
  char resolved[PATH_MAX];
  const std::string canonical = realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
  const std::string package = OwningPackage(path, canonical, dpkgDir);
  if (package.empty() || !PackageFields(package, dpkgDir, texts)) {
    texts = {};
    texts[0] = VersionFromFileName(canonical);
  }
  for (auto& t : texts) t = Cut(std::move(t));
}

}  // namespace linux_info

void ReadLibraryInfo(std::array<std::string, 3>& texts) {
  texts = {};
  // The file the loader resolves the name to, whether or not it is loaded.
  void* library = dlopen(LibraryName(), RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return;
  std::string path;
  link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) path = map->l_name;
  dlclose(library);
  linux_info::Describe(path, "/var/lib/dpkg", texts);
}

}  // namespace plat::scard
