// What the browser glue and the dispatcher add to a call: Invoke through the
// NPClass hook against a direct call of the same operation.
#include <benchmark/benchmark.h>

#include <cstring>

#include "platform/headless.h"
#include "script/handlers.h"
#include "script/methods.h"
#include "tests/host/linked_module.h"


namespace {

struct Module {
  std::unique_ptr<nphost::Browser> browser =
      nphost::Browser::FromEntryPoints(nphost::LinkedEntryPoints());
  std::unique_ptr<nphost::Page> page;
  std::unique_ptr<nphost::ScriptObject> object;
  Module() {
    browser->Start();
    page = browser->OpenPage("https://webatm.test.example/");
    object = page->AddElement().Scriptable();
  }
  ~Module() {
    object.reset();
    page.reset();
  }
};

void InvokeThroughHook(benchmark::State& state, const char* method) {
  Module m;
  NPObject* obj = m.object->Raw();
  const NPIdentifier id = m.browser->Identifier(method);
  for (auto _ : state) {
    NPVariant result{};
    benchmark::DoNotOptimize(obj->_class->invoke(obj, id, nullptr, 0, &result));
    m.browser->ReleaseVariantValue(&result);
  }
}

void DirectCall(benchmark::State& state, script::Handler handler) {
  script::Registers reg;
  for (auto _ : state) {
    script::Result result;
    script::Call call{reg, result};
    handler(call);
    benchmark::DoNotOptimize(result);
  }
}

void BM_InvokeGetLastError(benchmark::State& s) { InvokeThroughHook(s, "GetLastError"); }
void BM_DirectGetLastError(benchmark::State& s) { DirectCall(s, script::handlers::GetLastError); }
void BM_InvokeGetAPIVersion(benchmark::State& s) { InvokeThroughHook(s, "GetAPIVersion"); }
void BM_DirectGetAPIVersion(benchmark::State& s) { DirectCall(s, script::handlers::GetAPIVersion); }

// Two string arguments: the conversion to code page 950 dominates.
void TakeTwo(script::Call& c) { c.result.SetInt(static_cast<std::int32_t>(c.Str(0).size() + c.Str(1).size())); }
constexpr script::MethodRow kTwoStrings = script::Method("TwoStrings", {script::S, script::S}, TakeTwo);

void BM_DispatchTwoStrings(benchmark::State& state) {
  script::Registers reg;
  const script::Arg args[] = {script::Arg::String("Generic Smart Card Reader 00 00"),
                              script::Arg::String("0123456789ABCDEF0123456789ABCDEF")};
  for (auto _ : state) {
    script::Result result;
    script::DispatchRow(kTwoStrings, script::PageAdmission::Admitted, reg, args, result);
    benchmark::DoNotOptimize(result);
  }
}

void BM_DirectTwoStrings(benchmark::State& state) {
  script::Registers reg;
  for (auto _ : state) {
    script::Result result;
    script::Call call{reg, result};
    call.text[0] = "Generic Smart Card Reader 00 00";
    call.text[1] = "0123456789ABCDEF0123456789ABCDEF";
    TakeTwo(call);
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK(BM_InvokeGetLastError);
BENCHMARK(BM_DirectGetLastError);
BENCHMARK(BM_InvokeGetAPIVersion);
BENCHMARK(BM_DirectGetAPIVersion);
BENCHMARK(BM_DispatchTwoStrings);
BENCHMARK(BM_DirectTwoStrings);

}  // namespace

BENCHMARK_MAIN();
