// Finds the installed plug-in the way a browser did, loads it through the
// test host and calls methods on an element of a page, as a bank's page
// would right after installation.
//   plugin_scan VERSION [DIR...]   exit 0 when exactly one module declares
//                                  the MIME type and answers as expected
#include <cstdio>
#include <string>
#include <vector>

#include "tests/host/np_host.h"
#include "tests/packaging/plugin_search.h"

namespace {

constexpr const char* kMimeType = "application/mozilla-npLumoBWebATM-plugin";

int Fail(const std::string& why) {
  std::fprintf(stderr, "plugin_scan: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Fail("usage: plugin_scan VERSION [DIR...]");
  const std::string version = argv[1];
  const std::vector<std::string> dirs(argv + 2, argv + argc);

  const auto found = pkgtest::FindPlugins(kMimeType, dirs);
  for (const auto& f : found) std::printf("found %s (through %s)\n", f.path.c_str(), f.where.c_str());
  if (found.size() != 1) return Fail("expected one module for " + std::string(kMimeType) + ", found " +
                                     std::to_string(found.size()));

  auto browser = nphost::Browser::Load(found[0].path);
  if (!browser) return Fail("cannot load " + found[0].path);
  if (browser->Start() != NPERR_NO_ERROR) return Fail("the module's entry points fail");
  {
    auto page = browser->OpenPage(std::string("https://webatm.test.example/atm/index.html"));
    nphost::Instance& element = page->AddElement();
    auto object = element.Scriptable();
    if (!object) return Fail("the element has no script object");
    const nphost::CallResult apiVersion = object->Call("GetAPIVersion");
    std::printf("GetAPIVersion() -> %s\n", nphost::Describe(apiVersion.value).c_str());
    if (!apiVersion.ok || !apiVersion.value.IsString(version)) return Fail("unexpected version");
    const nphost::CallResult digest = object->Call("GetSha1Val", {nphost::JsValue::Str("616263")});
    std::printf("GetSha1Val(\"616263\") -> %s\n", nphost::Describe(digest.value).c_str());
    if (!digest.ok || !digest.value.IsString("A9993E364706816ABA3E25717850C26C9CD0D89D")) {
      return Fail("unexpected digest");
    }
  }
  const std::string problems = browser->Problems();
  if (!problems.empty()) return Fail("browser accounting: " + problems);
  std::printf("plugin_scan: ok\n");
  return 0;
}
