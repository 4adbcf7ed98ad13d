// The peer of bench_bridge: the same calls a page makes through the bridge
// (GetLastError, GetSha1Val of 1 KiB), made on the module loaded in the
// browser-side test host, with no browser, extension or bridge between.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "tests/host/np_host.h"

namespace {

struct Module {
  std::unique_ptr<nphost::Browser> browser = nphost::Browser::Load(LUMO_MODULE_PATH);
  std::unique_ptr<nphost::Page> page;
  std::unique_ptr<nphost::ScriptObject> object;
  Module() {
    if (!browser || browser->Start() != NPERR_NO_ERROR) return;
    page = browser->OpenPage("https://webatm.test.example/atm/index.html");
    object = page->AddElement().Scriptable();
  }
  ~Module() {
    object.reset();
    page.reset();
  }
};

void Call(benchmark::State& state, const char* method, std::vector<nphost::JsValue> args) {
  Module m;
  if (!m.object) {
    state.SkipWithError("cannot load the module");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(m.object->Call(method, args));
}

void BM_HostGetLastError(benchmark::State& state) { Call(state, "GetLastError", {}); }
void BM_HostGetSha1Val1KiB(benchmark::State& state) {
  Call(state, "GetSha1Val", {nphost::JsValue::Str(std::string(2048, 'A'))});
}

BENCHMARK(BM_HostGetLastError);
BENCHMARK(BM_HostGetSha1Val1KiB);

}  // namespace

BENCHMARK_MAIN();
