// The first call a page makes, in a fresh process each time: the built
// module loaded in the test host, an element made, then one DesCrypto whose
// data is 64 Chinese characters or 64 ASCII characters, timed alone, and the
// same call warm after it. DesCrypto converts its data whole before it
// refuses it as no hexadecimal (GetSha1Val would stop at the first
// character), so the two differ only in the text's conversion. Each iteration starts one
// process of each kind, the order alternating.
// Goal: the Chinese first call at most 1.1 times the ASCII first call, by
// the 95% interval of the geometric mean of the pairs' ratios: met (1) only
// when the whole interval lies under the goal, not met (0) when it lies
// over, not shown (-1) when the pairs ran out first. Beside it the ratio a
// first call would have if it cost only its warm work more (floor_ratio):
// ASCII text goes straight across, so the Chinese text's conversion is
// work the ASCII call does not have at all.
//
//   build/release/tests/bench/bench_first_call --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/bench/bench_support.h"
#include "tests/host/np_host.h"

extern char** environ;

namespace {

// 64 Chinese characters, as a confirmation content passes them.
const std::string kChinese64 =
    "轉帳交易確認請核對以下資料是否正確轉出帳號轉入帳號金額手續費新臺幣元整本交易將於確認後立即生效如有疑問請洽客服專線謝謝您的使用祝";
// 64 ASCII characters that are no hexadecimal text either.
const std::string kAscii64 = std::string("- please check the transfer below before you confirm it, thanks!").substr(0, 64);

constexpr int kWarmCalls = 1000;

double Now() { return benchsupport::Seconds(benchsupport::Clock::time_point{}, benchsupport::Clock::now()); }

// The child: one line "first_ns warm_ns load_ns" on standard output (load:
// the module loaded and started, a page and an element made).
int Child(const std::string& text) {
  const double t00 = Now();
  auto browser = nphost::Browser::Load(LUMO_MODULE_PATH);
  if (!browser) return 1;
  browser->AccountAllocations(false);
  if (browser->Start() != NPERR_NO_ERROR) return 1;
  auto page = browser->OpenPage(LUMO_ADMITTED_PAGE);
  auto object = page->AddElement().Scriptable();
  NPObject* obj = object->Raw();
  const NPIdentifier id = browser->Identifier("DesCrypto");
  static const std::string key = "0123456789ABCDEFFEDCBA9876543210";
  NPVariant args[5]{};
  for (int i = 0; i < 3; ++i) args[i].type = NPVariantType_Int32;
  args[1].value.intValue = 1;
  args[2].value.intValue = 16;
  const std::string* texts[] = {&key, &text};
  for (int i = 0; i < 2; ++i) {
    args[3 + i].type = NPVariantType_String;
    args[3 + i].value.stringValue.UTF8Characters = texts[i]->data();
    args[3 + i].value.stringValue.UTF8Length = static_cast<std::uint32_t>(texts[i]->size());
  }
  auto call = [&] {
    NPVariant result{};
    benchmark::DoNotOptimize(obj->_class->invoke(obj, id, args, 5, &result));
    browser->ReleaseVariantValue(&result);
  };
  const double t0 = Now();
  call();
  const double t1 = Now();
  for (int i = 0; i < kWarmCalls; ++i) call();
  const double t2 = Now();
  std::printf("%.1f %.1f %.1f\n", (t1 - t0) * 1e9, (t2 - t1) / kWarmCalls * 1e9, (t0 - t00) * 1e9);
  object.reset();
  page.reset();
  return 0;
}

struct Times {
  double first = 0, warm = 0, load = 0;
};

bool RunChild(const char* kind, Times& t) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), const_cast<char*>("--child"), const_cast<char*>(kind), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return false;
  }
  char line[128] = {};
  std::size_t n = 0;
  for (ssize_t r; n + 1 < sizeof line && (r = read(out[0], line + n, sizeof line - 1 - n)) > 0;)
    n += static_cast<std::size_t>(r);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(line, "%lf %lf %lf", &t.first, &t.warm, &t.load) == 3;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Pairs are run until the interval of the ratio lies wholly under the goal
// (met) or wholly over it (not met), or the pairs run out (not shown).
constexpr double kGoal = 1.1;
constexpr std::size_t kMinPairs = 100, kMaxPairs = 1000;

void BM_FirstCall64(benchmark::State& state) {
  std::vector<double> chineseFirst, asciiFirst, chineseWarm, asciiWarm, loads, ratios;
  benchsupport::Interval r;
  for (auto _ : state) {
    for (std::size_t pair = 0; pair < kMaxPairs; ++pair) {
      Times c, a;
      const bool ok = pair % 2 == 0 ? RunChild("chinese", c) && RunChild("ascii", a)
                                    : RunChild("ascii", a) && RunChild("chinese", c);
      if (!ok) {
        state.SkipWithError("a child process failed");
        return;
      }
      chineseFirst.push_back(c.first);
      asciiFirst.push_back(a.first);
      chineseWarm.push_back(c.warm);
      asciiWarm.push_back(a.warm);
      loads.push_back(c.load);
      loads.push_back(a.load);
      ratios.push_back(c.first / a.first);
      if (ratios.size() < kMinPairs || ratios.size() % 10 != 0) continue;
      r = benchsupport::GeometricMeanWithInterval(ratios);
      if (r.high <= kGoal || r.low > kGoal) break;
    }
  }
  r = benchsupport::GeometricMeanWithInterval(ratios);
  state.counters["pairs"] = static_cast<double>(ratios.size());
  state.counters["chinese_first_ns"] = Median(chineseFirst);
  state.counters["ascii_first_ns"] = Median(asciiFirst);
  state.counters["chinese_warm_ns"] = Median(chineseWarm);
  state.counters["ascii_warm_ns"] = Median(asciiWarm);
  state.counters["load_ns"] = Median(loads);
  state.counters["ratio"] = r.mean;
  state.counters["ratio_low95"] = r.low;
  state.counters["ratio_high95"] = r.high;
  state.counters["goal_at_most"] = kGoal;
  // What the goal leaves for the Chinese text's own work, against what that
  // work costs when everything is warm: while the warm difference exceeds
  // the budget, no first-call state can meet the goal (floor_ratio > goal).
  const double warmDifference = Median(chineseWarm) - Median(asciiWarm);
  state.counters["budget_ns"] = (kGoal - 1) * Median(asciiFirst);
  state.counters["warm_difference_ns"] = warmDifference;
  state.counters["floor_ratio"] = (Median(asciiFirst) + warmDifference) / Median(asciiFirst);
  // 1 met, 0 not met, -1 not shown (the interval still holds the goal).
  state.counters["met"] = r.high <= kGoal ? 1 : r.low > kGoal ? 0 : -1;
}

}  // namespace

BENCHMARK(BM_FirstCall64)->Iterations(1)->Unit(benchmark::kMillisecond)->Apply(benchsupport::Spread);

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0)
    return Child(std::strcmp(argv[2], "chinese") == 0 ? kChinese64 : kAscii64);
  return benchsupport::RunAll(argc, argv);
}
