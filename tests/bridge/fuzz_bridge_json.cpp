// What a page (through the extension) or a local program can put into the
// bridge's JSON layer, on into the pages and the built module: a native-
// messaging body (first byte even) or a loopback request's body (odd), the
// latter with "SECRET" standing for the open page's secret so that calls get
// past the check. Nothing may crash, hang, or leave the accounting unbalanced.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "bridge/service.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr const char* kPage = "https://webatm.test.example/atm/index.html";
constexpr const char* kOrigin = "https://webatm.test.example";
constexpr std::uint16_t kPort = 4321;

struct World {
  std::unique_ptr<bridge::NpBrowser> browser;
  std::unique_ptr<bridge::PageHost> pages;
  std::unique_ptr<bridge::Service> service;
  std::string secret;
};

World& TheWorld() {
  static World* w = [] {
#if !defined(_WIN32)
    // Nothing the module shows may wait for a user.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
#endif
    auto* world = new World;
    std::string error;
    world->browser = bridge::NpBrowser::Load(LUMO_MODULE_PATH, &error);
    if (!world->browser) std::abort();
    world->pages = std::make_unique<bridge::PageHost>(*world->browser);
    world->service = std::make_unique<bridge::Service>(
        *world->pages, [](const std::string& m) { if (m.empty()) std::abort(); }, kPort);
    return world;
  }();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = TheWorld();
  // Page 1 is open whatever the last input closed.
  if (!w.pages->IsOpen(1)) {
    std::string error;
    w.secret = w.pages->Open(1, kPage, kOrigin, &error);
    if (w.secret.empty()) std::abort();
  }
  fuzz::Input in{data, size};
  const bool http = in.Byte() & 1;
  std::string body(in.Take(size));
  if (!http) {
    w.service->HandleMessage(body);
  } else {
    for (std::size_t at; (at = body.find("SECRET")) != std::string::npos;) body.replace(at, 6, w.secret);
    bridge::HttpRequest r;
    r.method = "POST";
    r.target = "/call";
    r.headers = {{"host", "127.0.0.1:" + std::to_string(kPort)}, {"origin", kOrigin}};
    r.body = body;
    const bridge::HttpResponse answer = w.service->HandleHttp(r);
    if (answer.status == 200 && !bridge::Json::accept(answer.body)) std::abort();
  }
  // Every page's instances go and come back balanced now and then.
  if (size > 0 && data[0] == 0xFF) {
    w.pages->CloseAll();
    if (!w.browser->Problems().empty() || w.browser->LiveObjects() != 0) std::abort();
  }
  return 0;
}
