// bench_session: card sessions on the real PC/SC stack through the card
// layer, against a plain client that makes the same PC/SC calls directly
// and waits where the card layer waits. Both go through the counting
// pass-through library, so the run reports the PC/SC calls and APDUs of
// each.
//
// Each case is a list of sessions; every round runs one session of each
// side, the order alternating from round to round, with what must happen
// between sessions (a card pulled out, a program holding the card) done
// outside the measurement. A session's work is its time minus what it
// really slept (the fixed waits: 100 ms after the proving connection,
// 200 ms after a disconnection, those of the recovery paths). The figure is
// work_ratio = card layer's work / plain client's work, the geometric mean
// over the rounds, with its 95% interval; total_ratio, the same with the waits, is
// the second figure. Goal: work_ratio at most 1.05.
//
//   build/release/tests/pcsc/bench_session --benchmark_repetitions=3
//
// A new case is one more entry in Cases(): its two sessions and what comes
// between them.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <winscard.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pcsc/exchange.h"
#include "pcsc/registry.h"
#include "pcsc/session.h"
#include "platform/platform.h"
#include "tests/bench/bench_support.h"
#include "tests/pcsc/bench_waits.h"
#include "tests/realstack/fixture.h"

namespace {

constexpr int kExchanges = 20;
constexpr double kWorkGoal = 1.05;
const unsigned char kSelectAid[] = {0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x00, 0x01};
const char* const kFunctions[] = {"SCardEstablishContext", "SCardReleaseContext", "SCardListReaders",
                                  "SCardConnect",          "SCardReconnect",      "SCardDisconnect",
                                  "SCardStatus",           "SCardTransmit",       "SCardGetAttrib",
                                  "SCardBeginTransaction", "SCardEndTransaction"};

// The pass-through library, as the process loaded it by name.
struct Spy {
  void* library = dlopen(LUMO_PCSCSPY_DIR "/libpcsclite.so.1", RTLD_NOW | RTLD_LOCAL);
  unsigned (*count)(const char*) = reinterpret_cast<unsigned (*)(const char*)>(dlsym(library, "pcscspy_count"));
  std::map<std::string, unsigned> Counts() const {
    std::map<std::string, unsigned> m;
    for (const char* f : kFunctions) m[f] = count(f);
    return m;
  }
};
Spy* g_spy = nullptr;
realstack::RealStack* g_stack = nullptr;

realstack::VirtualSlot& T1() { return g_stack->Slot(0, 0); }
std::string ReaderName() { return T1().Reader(); }

// --- The card layer's side

void Exchanges(std::int32_t slot, int n) {
  for (int i = 0; i < n; ++i) {
    std::uint8_t le = 0;
    std::uint8_t out[256];
    benchmark::DoNotOptimize(pcsc::TransmitApdu(slot, 0x00, 0xA4, 0x04, 0x00, 8, &le, kSelectAid, out));
  }
}

bool CardLayerSession() {
  const std::string reader = ReaderName();
  std::int32_t slot = 0;
  std::int32_t count = 0;
  benchmark::DoNotOptimize(pcsc::ConnectReader(reader.c_str(), slot, count));
  std::int32_t textLength = 0;
  std::string atr;
  const bool ok = pcsc::ConnectCard(reader.c_str(), slot, count, textLength, atr) == 0;
  Exchanges(slot, kExchanges);
  pcsc::Disconnect(reader.c_str(), count);
  return ok;
}

// What a page leaves behind is released between sessions, as a new page
// would find it.
void EndCardLayerSession() {
  pcsc::ScReleaseContext(pcsc::g_pcsc.context);
  pcsc::g_pcsc.contextReady = 0;
}

// A connected card pulled out and put back: the card layer's handle is
// stale when the page connects again, and still holds the reader, so the
// connection goes through the recovery that renews the context.
void CardLayerConnectedThenPulled() {
  EndCardLayerSession();
  const std::string reader = ReaderName();
  std::int32_t slot = 0, count = 0, textLength = 0;
  std::string atr;
  pcsc::ConnectCard(reader.c_str(), slot, count, textLength, atr);
  if (!T1().PullOut() || !T1().PutBack()) std::abort();
}

bool CardLayerReconnectAfterPullOut() {
  const std::string reader = ReaderName();
  std::int32_t slot = 0, count = 0, textLength = 0;
  std::string atr;
  const bool ok = pcsc::ConnectCard(reader.c_str(), slot, count, textLength, atr) == 0;
  Exchanges(slot, 2);
  pcsc::Disconnect(reader.c_str(), count);
  return ok;
}

// --- The plain client's side: the same PC/SC calls, made directly, with
// the same waits at the same points, so that the card and the service see
// the same rhythm.

struct Plain {
  decltype(&SCardEstablishContext) establish;
  decltype(&SCardReleaseContext) release;
  decltype(&SCardListReaders) list;
  decltype(&SCardConnect) connect;
  decltype(&SCardDisconnect) disconnect;
  decltype(&SCardStatus) status;
  decltype(&SCardTransmit) transmit;
  decltype(&SCardBeginTransaction) begin;
  const SCARD_IO_REQUEST* t1;
};

template <typename T>
T Sym(const char* name) {
  return reinterpret_cast<T>(dlsym(g_spy->library, name));
}

const Plain& P() {
  static const Plain p{Sym<decltype(&SCardEstablishContext)>("SCardEstablishContext"),
                       Sym<decltype(&SCardReleaseContext)>("SCardReleaseContext"),
                       Sym<decltype(&SCardListReaders)>("SCardListReaders"),
                       Sym<decltype(&SCardConnect)>("SCardConnect"),
                       Sym<decltype(&SCardDisconnect)>("SCardDisconnect"),
                       Sym<decltype(&SCardStatus)>("SCardStatus"),
                       Sym<decltype(&SCardTransmit)>("SCardTransmit"),
                       Sym<decltype(&SCardBeginTransaction)>("SCardBeginTransaction"),
                       Sym<const SCARD_IO_REQUEST*>("g_rgSCardT1Pci")};
  return p;
}

SCARDCONTEXT g_plainContext = 0;
SCARDHANDLE g_plainCard = 0;

LONG PlainConnect(DWORD share) {
  DWORD protocol = 0;
  return P().connect(g_plainContext, ReaderName().c_str(), share, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &g_plainCard,
                     &protocol);
}

bool PlainStatus(SCARDHANDLE card) {
  char name[64];
  DWORD nameLength = sizeof name;
  DWORD st = 0, protocol = 0;
  unsigned char atr[256];
  DWORD atrLength = sizeof atr;
  return P().status(card, name, &nameLength, &st, &protocol, atr, &atrLength) == SCARD_S_SUCCESS;
}

void PlainExchanges(int n) {
  unsigned char command[14] = {0x00, 0xA4, 0x04, 0x00, 0x08};
  std::memcpy(command + 5, kSelectAid, sizeof kSelectAid);
  for (int i = 0; i < n; ++i) {
    unsigned char reply[300];
    DWORD replyLength = 256;
    benchmark::DoNotOptimize(P().transmit(g_plainCard, P().t1, command, sizeof command, nullptr, reply, &replyLength));
  }
}

void PlainDisconnect() {
  P().disconnect(g_plainCard, SCARD_RESET_CARD);
  g_plainCard = 0;
  plat::SleepMs(200);
}

bool PlainSession() {
  P().establish(SCARD_SCOPE_USER, nullptr, nullptr, &g_plainContext);
  char names[1024];
  DWORD length = sizeof names;
  P().list(g_plainContext, nullptr, names, &length);
  PlainConnect(SCARD_SHARE_EXCLUSIVE);
  P().disconnect(g_plainCard, SCARD_RESET_CARD);
  plat::SleepMs(100);
  PlainConnect(SCARD_SHARE_EXCLUSIVE);
  const bool ok = PlainStatus(g_plainCard);
  PlainExchanges(kExchanges);
  PlainDisconnect();
  return ok;
}

void EndPlainSession() {
  P().release(g_plainContext);
  g_plainContext = 0;
}

void PlainConnectedThenPulled() {
  EndPlainSession();
  P().establish(SCARD_SCOPE_USER, nullptr, nullptr, &g_plainContext);
  PlainConnect(SCARD_SHARE_EXCLUSIVE);
  if (!T1().PullOut() || !T1().PutBack()) std::abort();
}

// What the card layer does when its handle went stale with the card (and
// still holds the reader): the exclusive connection is refused, the handles
// it has are tried, the context is renewed and a shared connection made.
LONG PlainRecover() {
  const SCARDHANDLE stale = g_plainCard;
  if (PlainConnect(SCARD_SHARE_EXCLUSIVE) != SCARD_E_SHARING_VIOLATION) return SCARD_F_UNKNOWN_ERROR;
  for (int i = 0; i < 2; ++i) {
    P().begin(stale);
    PlainStatus(stale);
  }
  plat::SleepMs(10);
  P().release(g_plainContext);
  plat::SleepMs(20);
  P().establish(SCARD_SCOPE_USER, nullptr, nullptr, &g_plainContext);
  return PlainConnect(SCARD_SHARE_SHARED);
}

bool PlainReconnectAfterPullOut() {
  bool ok = PlainRecover() == SCARD_S_SUCCESS;
  P().begin(g_plainCard);
  ok = PlainStatus(g_plainCard) && ok;
  PlainExchanges(2);
  PlainDisconnect();
  return ok;
}

// --- Cases, rounds and figures

struct Side {
  std::function<bool()> session;   // measured
  std::function<void()> before;    // outside the measurement
  std::function<void()> after;     // outside the measurement
};

struct Case {
  const char* name;
  int rounds;
  Side cardLayer;
  Side plain;
};

void Nothing() {}

// Session: ConnectReader, ConnectCard, 20 exchanges, DisconnectCard.
// CardPulledOut: the card pulled out and put back under a connection; the
// page connects again (the context renewal), exchanges twice, disconnects.
std::vector<Case> Cases() {
  return {
      {"Session", 30, {CardLayerSession, Nothing, EndCardLayerSession}, {PlainSession, Nothing, EndPlainSession}},
      {"CardPulledOut", 12,
       {CardLayerReconnectAfterPullOut, CardLayerConnectedThenPulled, EndCardLayerSession},
       {PlainReconnectAfterPullOut, PlainConnectedThenPulled, EndPlainSession}},
  };
}

struct Sample {
  double total = 0;
  double work = 0;  // total minus what the side slept
};

struct Tally {
  std::map<std::string, unsigned> calls;
  std::size_t apdus = 0;
  int sessions = 0;
};
std::map<std::string, std::pair<Tally, Tally>> g_tallies;  // by case: card layer, plain

Sample RunSide(const char* what, const Side& side, Tally& tally, bool& ok) {
  side.before();
  const auto counts = g_spy->Counts();
  const std::size_t apdus = T1().Card().ExchangeCount();
  const double slept = benchwaits::g_sleptSeconds;
  const auto t0 = benchsupport::Clock::now();
  const bool reached = side.session();
  if (!reached && ok) std::fprintf(stderr, "bench_session: a session of %s did not reach its expected result\n", what);
  ok = reached && ok;
  Sample s;
  s.total = benchsupport::Seconds(t0, benchsupport::Clock::now());
  s.work = s.total - (benchwaits::g_sleptSeconds - slept);
  for (const auto& [name, n] : g_spy->Counts()) tally.calls[name] += n - counts.at(name);
  tally.apdus += T1().Card().ExchangeCount() - apdus;
  ++tally.sessions;
  side.after();
  return s;
}

// Two-sided 95% quantile of Student's t for n - 1 degrees of freedom.
double T95(std::size_t n) {
  static constexpr double kT[] = {0,     12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228,
                                  2.201, 2.179,  2.160, 2.145, 2.131, 2.120, 2.110, 2.101, 2.093, 2.086};
  const std::size_t df = n - 1;
  if (df < sizeof kT / sizeof kT[0]) return kT[df];
  return df < 30 ? 2.06 : df < 60 ? 2.02 : 1.98;
}

struct Interval {
  double mean = 0, low = 0, high = 0;
};

Interval MeanWithInterval(const std::vector<double>& v) {
  Interval r;
  if (v.empty()) return r;
  for (double x : v) r.mean += x;
  r.mean /= static_cast<double>(v.size());
  if (v.size() < 2) return {r.mean, r.mean, r.mean};
  double ss = 0;
  for (double x : v) ss += (x - r.mean) * (x - r.mean);
  const double half = T95(v.size()) * std::sqrt(ss / static_cast<double>(v.size() - 1)) /
                      std::sqrt(static_cast<double>(v.size()));
  return {r.mean, r.mean - half, r.mean + half};
}

// The geometric mean of ratios and its 95% interval, from the mean of their
// logarithms: a ratio and its inverse weigh alike, so one round in which a
// side happened to be quick does not pull the figure up.
Interval GeometricMeanWithInterval(const std::vector<double>& ratios) {
  std::vector<double> logs;
  for (double r : ratios) logs.push_back(std::log(r));
  const Interval l = MeanWithInterval(logs);
  return {std::exp(l.mean), std::exp(l.low), std::exp(l.high)};
}

void BM_Case(benchmark::State& state, const Case& c) {
  auto& [cardTally, plainTally] = g_tallies[c.name];
  std::vector<double> workRatios, totalRatios;
  double cardWork = 0, plainWork = 0, cardTotal = 0, plainTotal = 0;
  bool ok = true;
  bool cardFirst = true;
  for (auto _ : state) {
    Sample card, plain;
    if (cardFirst) {
      card = RunSide("the card layer", c.cardLayer, cardTally, ok);
      plain = RunSide("the plain client", c.plain, plainTally, ok);
    } else {
      plain = RunSide("the plain client", c.plain, plainTally, ok);
      card = RunSide("the card layer", c.cardLayer, cardTally, ok);
    }
    cardFirst = !cardFirst;
    state.SetIterationTime(card.total);
    workRatios.push_back(card.work / plain.work);
    totalRatios.push_back(card.total / plain.total);
    cardWork += card.work;
    plainWork += plain.work;
    cardTotal += card.total;
    plainTotal += plain.total;
  }
  if (!ok) state.SkipWithError("a session did not reach its expected result");
  const double n = static_cast<double>(state.iterations());
  const Interval work = GeometricMeanWithInterval(workRatios);
  const Interval total = GeometricMeanWithInterval(totalRatios);
  state.counters["work_ratio"] = work.mean;
  state.counters["work_ci95_low"] = work.low;
  state.counters["work_ci95_high"] = work.high;
  state.counters["total_ratio"] = total.mean;
  state.counters["card_work_ms"] = cardWork / n * 1e3;
  state.counters["plain_work_ms"] = plainWork / n * 1e3;
  state.counters["card_total_ms"] = cardTotal / n * 1e3;
  state.counters["plain_total_ms"] = plainTotal / n * 1e3;
  state.counters["goal"] = kWorkGoal;
  state.counters["met"] = work.mean <= kWorkGoal ? 1 : 0;
}

void Summary() {
  for (const auto& [name, tallies] : g_tallies) {
    const Tally& m = tallies.first;
    const Tally& c = tallies.second;
    if (m.sessions == 0 || c.sessions == 0) continue;
    std::printf("\n%s: APDUs per session: card layer %zu, plain %zu\n", name.c_str(),
                m.apdus / static_cast<std::size_t>(m.sessions), c.apdus / static_cast<std::size_t>(c.sessions));
    bool same = true;
    for (const char* f : kFunctions) {
      const unsigned a = m.calls.at(f) / static_cast<unsigned>(m.sessions);
      const unsigned b = c.calls.at(f) / static_cast<unsigned>(c.sessions);
      if (a != 0 || b != 0) std::printf("  %-22s card layer %2u  plain %2u%s\n", f, a, b, a != b ? "  <-- differs" : "");
      same = same && a == b;
    }
    std::printf(same ? "PC/SC calls: the same\n" : "PC/SC calls: DIFFER\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Loaded first by its path, the counting library is the one that the card
  // layer's load by name finds: it carries the same soname.
  Spy spy;
  if (spy.count == nullptr) {
    std::fprintf(stderr, "bench_session: cannot load the counting PC/SC library: %s\n", dlerror());
    return 1;
  }
  g_spy = &spy;
  std::string error;
  g_stack = realstack::RealStack::Start(realstack::DefaultConfig(), &error);
  if (g_stack == nullptr) {
    std::fprintf(stderr, "bench_session: no PC/SC stack: %s\n", error.c_str());
    return 1;
  }
  // One session of each first, so that neither pays for the first use of
  // the client library, the service or the card.
  CardLayerSession();
  EndCardLayerSession();
  PlainSession();
  EndPlainSession();

  benchsupport::AddClockContext();
  static const std::vector<Case> cases = Cases();
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& s) { BM_Case(s, c); })
        ->Iterations(c.rounds)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Apply(benchsupport::Spread);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  Summary();
  benchmark::Shutdown();
  realstack::RealStack::Shutdown();
  return 0;
}
