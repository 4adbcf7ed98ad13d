// The peer of bench_bridge: the same calls a page makes through the bridge
// (GetLastError, GetSha1Val of 1 KiB), made on the module loaded in the
// browser-side test host, with no browser, extension or bridge between.
// BM_ParseCallBody: the bridge's reading of those calls' request bodies
// (ParseBounded, its streaming reader) against the tree parser it falls
// back to (ParseBoundedFully), alternating (tests/bench/bench_support.h);
// ratio = tree parser / ParseBounded, goal at least 8 on the 1 KiB call
// (case 0 GetLastError, 1 GetSha1Val of 1 KiB).
//
//   build/release/tests/bench/bench_bridge_host --benchmark_filter=Parse --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bridge/json_input.h"
#include "bridge/service.h"
#include "tests/bench/bench_support.h"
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

// The body the extension's page script sends for a synchronous call.
std::string CallBody(const std::string& name, const std::string& args) {
  return R"({"page":1,"secret":")" + std::string(64, '0') + R"(","element":0,"op":"invoke","name":")" + name +
         R"(","args":)" + args + "}";
}

void BM_ParseCallBody(benchmark::State& state) {
  const std::string body =
      state.range(0) == 0 ? CallBody("GetLastError", "[]") : CallBody("GetSha1Val", "[\"" + std::string(2048, 'A') + "\"]");
  std::string error;
  bridge::Json probe;
  if (!bridge::ReadPlainJson(body, probe)) {
    state.SkipWithError("the streaming reader declines the body");
    return;
  }
  const benchsupport::Pair p = benchsupport::Alternate(
      state, 16, [&] { benchmark::DoNotOptimize(bridge::ParseBounded(body, &error)); },
      [&] { benchmark::DoNotOptimize(bridge::ParseBoundedFully(body, &error)); });
  benchsupport::Report(state, p, 16, state.range(0) == 1 ? 8.0 : 0.0);
  state.counters["bytes"] = static_cast<double>(body.size());
}

// The bridge's own handling of the same calls' loopback requests, on the
// same module, without sockets or threads: what the plug-in thread does
// for a call (JSON in, the module's call, JSON out).
void Bridge(benchmark::State& state, const std::string& name, const std::string& args) {
  std::string error;
  std::unique_ptr<bridge::NpBrowser> browser = bridge::NpBrowser::Load(LUMO_MODULE_PATH, &error);
  if (!browser) {
    state.SkipWithError(error.c_str());
    return;
  }
  bridge::PageHost pages(*browser);
  bridge::Service service(pages, [](const std::string&) {}, 4321);
  const std::string origin = "https://webatm.test.example";
  const std::string secret = pages.Open(1, origin + "/atm/index.html", origin, &error);
  if (secret.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  bridge::HttpRequest r;
  r.method = "POST";
  r.target = "/call";
  r.headers = {{"host", "127.0.0.1:4321"}, {"origin", origin}, {"content-type", "text/plain"}};
  r.body = CallBody(name, args);
  r.body.replace(r.body.find(std::string(64, '0')), 64, secret);
  if (service.HandleHttp(r).body.find(R"("ok":true)") == std::string::npos) {
    state.SkipWithError("the call is refused");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(service.HandleHttp(r));
  pages.CloseAll();
}

void BM_BridgeGetLastError(benchmark::State& state) { Bridge(state, "GetLastError", "[]"); }
void BM_BridgeGetSha1Val1KiB(benchmark::State& state) {
  Bridge(state, "GetSha1Val", "[\"" + std::string(2048, 'A') + "\"]");
}

BENCHMARK(BM_HostGetLastError);
BENCHMARK(BM_HostGetSha1Val1KiB);
BENCHMARK(BM_BridgeGetLastError);
BENCHMARK(BM_BridgeGetSha1Val1KiB);
BENCHMARK(BM_ParseCallBody)->Arg(0)->Arg(1)->Apply(benchsupport::Spread);

}  // namespace

BENCHMARK_MAIN();
