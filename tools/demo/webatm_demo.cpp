// Loads the plug-in module the way a browser does and shows what a bank page
// sees of it: registration data, its script methods and their answers.
#include <cstdio>
#include <string>

#include "script/names.h"
#include "tests/host/np_host.h"

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "webatm-demo: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::printf("usage: webatm-demo MODULE [PAGE-ADDRESS]\n"
                "Loads MODULE as a browser would, opens a page at PAGE-ADDRESS with one plug-in\n"
                "element and prints the module's registration data and script interface.\n");
    return argc < 2 ? 2 : 0;
  }
  const std::string page = argc > 2 ? argv[2] : "https://webatm.test.example/atm/index.html";
  auto browser = nphost::Browser::Load(argv[1]);
  if (!browser) return Fail("cannot load the module or find its entry points");
  if (browser->Start() != NPERR_NO_ERROR) return Fail("the module refused the browser's tables");

  std::printf("module:        %s\n", argv[1]);
#if !defined(_WIN32)
  if (auto mime = reinterpret_cast<NP_GetMIMEDescriptionFunc>(browser->FindExport("NP_GetMIMEDescription")))
    std::printf("MIME types:    %s\n", mime());
#endif
  int failures = 0;
  {
    auto window = browser->OpenPage(page);
    nphost::Instance& element = window->AddElement();
    const char* text = nullptr;
    if (element.GetValue(NPPVpluginNameString, &text) == NPERR_NO_ERROR) std::printf("name:          %s\n", text);
    if (element.GetValue(NPPVpluginDescriptionString, &text) == NPERR_NO_ERROR)
      std::printf("description:   %s\n", text);
    std::printf("page:          %s\n", page.c_str());

    auto object = element.Scriptable();
    if (!object) return Fail("the element has no script object");
    std::printf("\nscript methods (%zu):\n", script::kMethodIndex.size());
    for (std::string_view name : script::kMethodIndex) std::printf("  %.*s\n", static_cast<int>(name.size()), name.data());

    std::printf("\nanswers:\n");
    for (const char* getter : {"GetAPIVersion", "GetLastError", "GetRespLength", "GetRespData"}) {
      const auto r = object->Call(getter);
      if (!r.ok) ++failures;
      std::printf("  %-16s %s\n", getter, r.ok ? nphost::Describe(r.value).c_str() : "script exception");
    }
    const auto unknown = object->Call("AccountInquiryEx2");
    std::printf("  %-16s %s\n", "AccountInquiryEx2", unknown.ok ? "answered" : "script exception (no operation)");
    std::printf("  %-16s %s\n", "(call object)", nphost::Describe(object->CallDefault().value).c_str());
  }
  const std::string problems = browser->Problems();
  if (!problems.empty()) {
    std::fprintf(stderr, "browser accounting:\n%s", problems.c_str());
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
