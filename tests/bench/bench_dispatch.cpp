// What the browser glue and the dispatcher add to a call: methods invoked
// through the NPClass hook, as the browser calls them, against the bare
// operation (no call object, no conversion the operation does not need),
// in the same run with the order alternating (tests/bench/bench_support.h).
// The test browser allocates and frees as a browser does (plain malloc and
// free, no record of every block): its accounting alone costs a string
// result about as much as the whole dispatch. ChineseArgumentAccounted
// shows the same call with the accounting on, without a goal.
// Goals: GetLastError through the hook within 30 ns of the bare register
// read (overhead_ns); a 64-character Chinese argument through the hook
// within 1.2 times its conversion alone (ratio, peer = hook); the one-pass
// code page 950 conversion at most 10 ns a character; GetSha1Val of 1 KiB
// at most 1.3 times the same job in C with OpenSSL; a refused argument
// answered in under 1 us whatever its length (case: 0 DesCrypto data of
// digits, 1 of Chinese, 2 a refused key length, 3 GetSha1Val of Chinese,
// 4 of digits after a colon, 5 FiscTransmit's command of digits, 6 of
// Chinese, 7 VerifyPIN's PIN of digits).
//
//   build/release/tests/bench/bench_dispatch --benchmark_repetitions=3
//       --benchmark_report_aggregates_only=true   (one line)
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "crypto/script_services.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "script/handlers.h"
#include "script/methods.h"
#include "script/text.h"
#include "tests/bench/bench_support.h"
#include "tests/host/linked_module.h"

namespace {

constexpr int kBatch = 64;

struct Module {
  std::unique_ptr<nphost::Browser> browser = nphost::Browser::FromEntryPoints(nphost::LinkedEntryPoints());
  std::unique_ptr<nphost::Page> page;
  std::unique_ptr<nphost::ScriptObject> object;
  explicit Module(bool accounted = false) {
    browser->AccountAllocations(accounted);
    browser->Start();
    page = browser->OpenPage(LUMO_ADMITTED_PAGE);
    object = page->AddElement().Scriptable();
  }
  ~Module() {
    object.reset();
    page.reset();
  }
};

NPVariant StringArg(const std::string& text) {
  NPVariant v{};
  v.type = NPVariantType_String;
  v.value.stringValue.UTF8Characters = text.data();
  v.value.stringValue.UTF8Length = static_cast<std::uint32_t>(text.size());
  return v;
}

NPVariant IntArg(std::int32_t i) {
  NPVariant v{};
  v.type = NPVariantType_Int32;
  v.value.intValue = i;
  return v;
}

// One invoke through the hook, the result released as the browser does.
struct Hook {
  Module& m;
  NPObject* obj = m.object->Raw();
  NPIdentifier id;
  Hook(Module& module, const char* method) : m(module), id(module.browser->Identifier(method)) {}
  void operator()(const NPVariant* args, std::uint32_t count) const {
    NPVariant result{};
    benchmark::DoNotOptimize(obj->_class->invoke(obj, id, args, count, &result));
    m.browser->ReleaseVariantValue(&result);
  }
};

// The difference of the two sides per call, with the goal it is held to.
void ReportOverhead(benchmark::State& state, const benchsupport::Pair& p, double goalNs) {
  benchsupport::Report(state, p, kBatch, 0);
  const double overhead = state.counters["ours_ns"] - state.counters["peer_ns"];
  state.counters["overhead_ns"] = overhead;
  if (goalNs > 0) {
    state.counters["goal_overhead_ns"] = goalNs;
    state.counters["met"] = overhead <= goalNs ? 1 : 0;
  }
}

void BM_GetLastError(benchmark::State& state) {
  Module m;
  const Hook hook(m, "GetLastError");
  script::Registers reg;
  const auto p = benchsupport::Alternate(
      state, kBatch, [&] { hook(nullptr, 0); },
      [&] {
        NPVariant result{};
        result.type = NPVariantType_Int32;
        result.value.intValue = reg.m_lastError;
        benchmark::DoNotOptimize(result);
      });
  ReportOverhead(state, p, 30);
}

void BM_GetAPIVersion(benchmark::State& state) {
  Module m;
  const Hook hook(m, "GetAPIVersion");
  script::Registers reg;
  const auto p = benchsupport::Alternate(
      state, kBatch, [&] { hook(nullptr, 0); },
      [&] {
        script::Result result;
        script::Call call{reg, result};
        script::handlers::GetAPIVersion(call);
        benchmark::DoNotOptimize(result);
      });
  ReportOverhead(state, p, 0);
}

// 64 Chinese characters, as a confirmation content passes them.
const std::string kChinese64 =
    "轉帳交易確認請核對以下資料是否正確轉出帳號轉入帳號金額手續費新臺幣元整本交易將於確認後立即生效如有疑問請洽客服專線謝謝您的使用祝";
constexpr int kChineseCharacters = 64;

// Through the hook to a method that converts the whole text (DesCrypto's
// data, which has no cut before its length rule) and refuses it at once (a
// key of 32 colons does not decode) against the two conversions alone, into
// texts of their own.
// ratio = hook / conversion here; goal at most 1.2 (none with the test
// browser's accounting on).
void ChineseArgument(benchmark::State& state, bool accounted) {
  Module m(accounted);
  const Hook hook(m, "DesCrypto");
  const std::string key(32, ':');
  const NPVariant args[] = {IntArg(0), IntArg(1), IntArg(16), StringArg(key), StringArg(kChinese64)};
  const auto p = benchsupport::Alternate(
      state, kBatch,
      [&] {
        // Texts of their own, wiped when they go, as every converted
        // argument needs.
        crypto::WipedString k, narrow;
        script::ToNarrowString(key, k);
        script::ToNarrowString(kChinese64, narrow);
        benchmark::DoNotOptimize(k.data());
        benchmark::DoNotOptimize(narrow.data());
      },
      [&] { hook(args, 5); });
  benchsupport::Report(state, p, kBatch, 0);
  const double ratio = p.peer / p.ours;
  state.counters["hook_over_conversion"] = ratio;
  if (accounted) return;
  state.counters["goal_at_most"] = 1.2;
  state.counters["met"] = ratio <= 1.2 ? 1 : 0;
}
void BM_ChineseArgument(benchmark::State& state) { ChineseArgument(state, false); }
void BM_ChineseArgumentAccounted(benchmark::State& state) { ChineseArgument(state, true); }

// The one-pass conversion against converting each unit on its own.
void BM_Cp950Chinese(benchmark::State& state) {
  std::string narrow;
  std::u16string units;
  std::string each;
  for (std::size_t i = 0; i + 2 < kChinese64.size(); i += 3) {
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

// DesCrypto of 16 bytes with a two-key triple-DES key, through the hook
// against the operation on the texts already converted.
void BM_DesCrypto16(benchmark::State& state) {
  Module m;
  const Hook hook(m, "DesCrypto");
  const std::string key = "0123456789ABCDEFFEDCBA9876543210";
  const std::string data = "00112233445566778899AABBCCDDEEFF";
  const NPVariant args[] = {IntArg(0), IntArg(1), IntArg(16), StringArg(key), StringArg(data)};
  std::string respData;
  std::int32_t respLength = 0;
  const auto p = benchsupport::Alternate(
      state, kBatch, [&] { hook(args, 5); },
      [&] {
        benchmark::DoNotOptimize(crypto::DesCrypto(0, 1, 16, key, data, respData, respLength));
      });
  ReportOverhead(state, p, 0);
}

// GetSha1Val of 64 bytes (128 hexadecimal digits).
void BM_GetSha1Val64(benchmark::State& state) {
  Module m;
  const Hook hook(m, "GetSha1Val");
  std::string hex;
  for (int i = 0; i < 64; ++i) hex += "A5";
  const NPVariant arg = StringArg(hex);
  std::string respData;
  const auto p = benchsupport::Alternate(
      state, kBatch, [&] { hook(&arg, 1); },
      [&] { benchmark::DoNotOptimize(crypto::Sha1OfHex(hex, respData)); });
  ReportOverhead(state, p, 0);
}

// GetSha1Val of 1 KiB (2048 hexadecimal digits) through the hook against the
// same job in C: the digits decoded by a lookup table, SHA-1 by OpenSSL, the
// digest written as 40 digits.
// Goal: ratio = hook / C at most 1.3.
struct CSha1OfHex {
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  signed char value[256];
  unsigned char bytes[4096];
  char text[41];
  CSha1OfHex() {
    std::memset(value, -1, sizeof value);
    for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<signed char>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) value[c] = value[c + 32] = static_cast<signed char>(c - 'A' + 10);
  }
  ~CSha1OfHex() { EVP_MD_free(md); }
  bool operator()(const std::string& hex) {
    const std::size_t n = hex.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
      const int h = value[static_cast<unsigned char>(hex[2 * i])], l = value[static_cast<unsigned char>(hex[2 * i + 1])];
      if ((h | l) < 0) return false;
      bytes[i] = static_cast<unsigned char>(h << 4 | l);
    }
    unsigned char digest[20];
    unsigned int length = 0;
    if (EVP_Digest(bytes, n, digest, &length, md, nullptr) != 1) return false;
    static const char kDigits[] = "0123456789ABCDEF";
    for (unsigned i = 0; i < length; ++i) {
      text[2 * i] = kDigits[digest[i] >> 4];
      text[2 * i + 1] = kDigits[digest[i] & 15];
    }
    text[40] = 0;
    return true;
  }
};

void BM_GetSha1Val1KiB(benchmark::State& state) {
  Module m;
  const Hook hook(m, "GetSha1Val");
  std::string hex;
  for (int i = 0; i < 1024; ++i) hex += "0123456789ABCDEF"[i % 16], hex += "FEDCBA9876543210"[i % 16];
  const NPVariant arg = StringArg(hex);
  CSha1OfHex c;
  const auto p = benchsupport::Alternate(
      state, 16, [&] { hook(&arg, 1); }, [&] { benchmark::DoNotOptimize(c(hex)); });
  benchsupport::Report(state, p, 16, 0);
  const double ratio = p.ours / p.peer;
  state.counters["hook_over_c"] = ratio;
  state.counters["goal_at_most"] = 1.3;
  state.counters["met"] = ratio <= 1.3 ? 1 : 0;
}

// Refused arguments of 64 KiB (and one at the length a page may still
// send): the time from the hook to the refusal.
// Goal: under 1 us a call whatever the length.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string Repeat(const std::string& unit, std::size_t bytes) {
  std::string s;
  while (s.size() + unit.size() <= bytes) s += unit;
  return s;
}
enum class Refused {
  DesDataDigits,
  DesDataChinese,
  DesKeyLength,
  Sha1Chinese,
  Sha1NotHexFirst,
  TransmitDigits,
  TransmitChinese,
  VerifyPinDigits,
};
void BM_Refused(benchmark::State& state) {
  const auto which = static_cast<Refused>(state.range(0));
  const std::size_t bytes = static_cast<std::size_t>(state.range(1));
  Module m;
  const bool chinese =
      which == Refused::DesDataChinese || which == Refused::Sha1Chinese || which == Refused::TransmitChinese;
  std::string text = chinese ? Repeat(kChinese64, bytes) : std::string(bytes, '0');
  if (which == Refused::Sha1NotHexFirst) text[0] = ':';
  const std::string key = "0123456789ABCDEFFEDCBA9876543210";
  const std::string reader = "Lumo Reader 00 00";
  const char* method = "DesCrypto";
  std::vector<NPVariant> args;
  switch (which) {
    case Refused::DesDataDigits:
    case Refused::DesDataChinese:
    case Refused::DesKeyLength:
      args = {IntArg(0), IntArg(1), IntArg(which == Refused::DesKeyLength ? 7 : 16), StringArg(key), StringArg(text)};
      break;
    case Refused::Sha1Chinese:
    case Refused::Sha1NotHexFirst:
      method = "GetSha1Val";
      args = {StringArg(text)};
      break;
    case Refused::TransmitDigits:
    case Refused::TransmitChinese:
      // A command longer than any length the page may give: refused before
      // the card.
      method = "FiscTransmit";
      args = {IntArg(256), StringArg(text)};
      break;
    case Refused::VerifyPinDigits:
      // A PIN longer than any PIN: refused before the reader is looked up.
      method = "VerifyPIN";
      args = {StringArg(reader), StringArg(""), StringArg(text)};
      break;
  }
  const Hook hook(m, method);
  const auto count = static_cast<std::uint32_t>(args.size());
  // This thread's CPU time: on a shared machine the wall clock also counts
  // the time the thread waited for a core.
  const double t0 = ThreadCpuSeconds();
  for (auto _ : state) {
    for (int i = 0; i < 16; ++i) hook(args.data(), count);
  }
  const double ns = (ThreadCpuSeconds() - t0) / (static_cast<double>(state.iterations()) * 16) * 1e9;
  state.counters["ns_per_call"] = ns;
  state.counters["goal_under_ns"] = 1000;
  state.counters["met"] = ns < 1000 ? 1 : 0;
}
void RefusedCases(benchmark::internal::Benchmark* b) {
  for (const int which : {0, 1, 2, 3, 4, 5, 6, 7})
    for (const int bytes : {4096, 65536}) b->Args({which, bytes});
  b->ArgNames({"case", "bytes"});
  benchsupport::Spread(b);
}

// Two ASCII text arguments through the dispatcher (no browser glue)
// against their conversions alone.
void TakeTwo(script::Call& c) { c.result.SetInt(static_cast<std::int32_t>(c.Str(0).size() + c.Str(1).size())); }
constexpr script::MethodRow kTwoStrings = script::Method("TwoStrings", {script::S, script::S}, TakeTwo);

void BM_DispatchTwoStrings(benchmark::State& state) {
  script::Registers reg;
  const std::string a = "Generic Smart Card Reader 00 00", b = "0123456789ABCDEF0123456789ABCDEF";
  const script::Arg args[] = {script::Arg::String(a), script::Arg::String(b)};
  std::string na, nb;
  const auto p = benchsupport::Alternate(
      state, kBatch,
      [&] {
        script::Result result;
        script::DispatchRow(kTwoStrings, script::PageAdmission::Admitted, reg, args, result);
        benchmark::DoNotOptimize(result);
      },
      [&] {
        script::ToNarrowString(a, na);
        script::ToNarrowString(b, nb);
        benchmark::DoNotOptimize(na.size() + nb.size());
      });
  ReportOverhead(state, p, 0);
}

}  // namespace

BENCHMARK(BM_GetLastError)->Apply(benchsupport::Spread);
BENCHMARK(BM_GetAPIVersion)->Apply(benchsupport::Spread);
BENCHMARK(BM_ChineseArgument)->Apply(benchsupport::Spread);
BENCHMARK(BM_ChineseArgumentAccounted)->Apply(benchsupport::Spread);
BENCHMARK(BM_Cp950Chinese)->Apply(benchsupport::Spread);
BENCHMARK(BM_DesCrypto16)->Apply(benchsupport::Spread);
BENCHMARK(BM_GetSha1Val64)->Apply(benchsupport::Spread);
BENCHMARK(BM_DispatchTwoStrings)->Apply(benchsupport::Spread);
BENCHMARK(BM_GetSha1Val1KiB)->Apply(benchsupport::Spread);
BENCHMARK(BM_Refused)->Apply(RefusedCases);

int main(int argc, char** argv) { return benchsupport::RunAll(argc, argv); }
