// What the browser glue and the dispatcher add to a call: Invoke through the
// NPClass hook against a direct call of the same operation.
#include <benchmark/benchmark.h>

#include <cstring>

#include "platform/headless.h"
#include "platform/platform.h"
#include "script/text.h"
#include "tests/bench/bench_support.h"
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

// 64 Chinese characters, as a confirmation content passes them, converted
// to code page 950: the one-pass conversion against converting each unit on
// its own. Goal: at most 10 ns a character.
const char kChinese64[] =
    "轉帳交易確認請核對以下資料是否正確轉出帳號轉入帳號金額手續費新臺幣元整本交易將於確認後立即生效如有疑問請洽客服專線謝謝您的使用祝";
constexpr int kChineseCharacters = 64;

void BM_Cp950Chinese(benchmark::State& state) {
  std::string narrow;
  std::u16string units;
  std::string each;
  script::ToNarrowString(kChinese64, narrow);
  for (std::size_t i = 0; i + 2 < sizeof kChinese64; i += 3) {
    const unsigned a = static_cast<unsigned char>(kChinese64[i]), b = static_cast<unsigned char>(kChinese64[i + 1]),
                   c = static_cast<unsigned char>(kChinese64[i + 2]);
    units.push_back(static_cast<char16_t>((a & 0x0F) << 12 | (b & 0x3F) << 6 | (c & 0x3F)));
  }
  if (units.size() != kChineseCharacters) state.SkipWithError("not 64 characters");
  const auto p = benchsupport::Alternate(
      state, 16,
      [&] {
        script::ToNarrowString(kChinese64, narrow);
        benchmark::DoNotOptimize(narrow.data());
      },
      [&] {
        each.clear();
        for (const char16_t u : units) {
          char two[2];
          each.append(two, plat::Utf16UnitToCp950(u, two));
        }
        benchmark::DoNotOptimize(each.data());
      });
  if (narrow != each) state.SkipWithError("the conversions differ");
  benchsupport::Report(state, p, 16, 0);
  const double perChar = p.ours / (static_cast<double>(state.iterations()) * 16 * kChineseCharacters) * 1e9;
  state.counters["ours_ns_per_char"] = perChar;
  state.counters["goal_ns_per_char"] = 10;
  state.counters["met"] = perChar <= 10 ? 1 : 0;
}

BENCHMARK(BM_InvokeGetLastError);
BENCHMARK(BM_DirectGetLastError);
BENCHMARK(BM_InvokeGetAPIVersion);
BENCHMARK(BM_DirectGetAPIVersion);
BENCHMARK(BM_DispatchTwoStrings);
BENCHMARK(BM_DirectTwoStrings);
BENCHMARK(BM_Cp950Chinese)->Apply(benchsupport::Spread);

}  // namespace

int main(int argc, char** argv) {
  benchsupport::AddClockContext();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
