// bench_session: card sessions on the real PC/SC stack through the card
// layer, against a plain client that makes the card session's PC/SC calls
// directly, sends the APDUs of the card's command set written out here (not
// taken from a run of ours) and waits where the session's rules wait. Both
// go through the counting pass-through library, so the run reports the
// PC/SC calls and APDUs of each: what the card layer does beyond the plain
// client is its cost.
//
// Each case is a list of sessions; every round runs one session of each
// side, the order alternating from round to round, with what must happen
// between sessions (a card pulled out, a program holding the card) done
// outside the measurement. A session's work is its time minus what it
// really slept (the fixed waits: 100 ms after the proving connection,
// 200 ms after a disconnection, those of the recovery paths). The figure is
// work_ratio = card layer's work / plain client's work, the geometric mean
// over the rounds, with its 95% interval; total_ratio, the same with the
// waits, and cpu_ratio, the client thread's CPU time (not the virtual
// cards'), are further figures. Goal: work_ratio at most 1.05 (1.02 for the
// card commands), met only when the whole interval lies under it, not met
// when it lies over it; rounds run until the interval is narrower than the
// goal's margin and lies on one side of the goal, or until the case's cap
// (--max_rounds=N sets every case's), else "not shown".
//
//   build/release/tests/pcsc/bench_session --benchmark_repetitions=3
//
// A new case is one more entry in Cases(): its two sessions and what comes
// between them. The card cases (account lists with the bulk read on the T=1
// card and record by record on the T=0 card, VerifyPIN, a FiscTransmit loop)
// run on a card connected outside the measurement; their plain client sends
// the same APDUs, fetching a T=0 answer with GET RESPONSE where the card
// announces one.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <winscard.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "card/data.h"
#include "card/pin.h"
#include "pcsc/exchange.h"
#include "pcsc/registry.h"
#include "pcsc/session.h"
#include "platform/platform.h"
#include "tests/bench/bench_support.h"
#include "tests/pcsc/bench_spy.h"
#include "tests/pcsc/bench_waits.h"
#include "tests/realstack/fixture.h"
#include "card/direct.h"

namespace {

constexpr int kExchanges = 20;
constexpr double kWorkGoal = 1.05;
constexpr double kCardCommandGoal = 1.02;  // the card commands add no PC/SC call of their own
const unsigned char kSelectAid[] = {0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x00, 0x01};
using benchspy::kFunctions;
using benchspy::Spy;
Spy* g_spy = nullptr;
realstack::RealStack* g_stack = nullptr;

realstack::VirtualSlot& T1() { return g_stack->Slot(0, 0); }
realstack::VirtualSlot& T0() { return g_stack->Slot(0, 1); }
std::string ReaderName() { return T1().Reader(); }
std::size_t ApdusSoFar() { return T1().Card().ExchangeCount() + T0().Card().ExchangeCount(); }

// --- The card layer's side

void Exchanges(std::int32_t slot, int n) {
  for (int i = 0; i < n; ++i) {
    std::array<std::uint8_t, pcsc::kShortResponseBytes> out{};
    pcsc::Apdu apdu = pcsc::Apdu::Command(0x00, 0xA4, 0x04, 0x00).WithData(kSelectAid).WithLe(0).Into(out);
    benchmark::DoNotOptimize(pcsc::Transmit(slot, apdu));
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

const benchspy::PlainPcsc& P() {
  static const benchspy::PlainPcsc p(*g_spy);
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

// --- The card commands, on a card connected outside the measurement

constexpr int kTransmits = 80;
// Lists and verifications a session, so that one slow APDU weighs less: a
// round's own work is small beside the connection and the 200 ms wait after
// the disconnection that come between sessions, so a longer session narrows
// the interval for little more time.
constexpr int kRepeats = 40;
const std::string kPin = "123456";
const std::string kRawSelect = "00A4040008A00000017295000100";  // SELECT of the application, Le 00

struct CardConnection {
  std::int32_t slot = 0;
  std::int32_t count = 0;
};
CardConnection g_card;

void ConnectCardLayer(realstack::VirtualSlot& card) {
  EndCardLayerSession();
  std::int32_t textLength = 0;
  std::string atr;
  if (pcsc::ConnectCard(card.Reader().c_str(), g_card.slot, g_card.count, textLength, atr) != 0) std::abort();
}
void DisconnectCardLayer(realstack::VirtualSlot& card) {
  pcsc::Disconnect(card.Reader().c_str(), g_card.count);
  EndCardLayerSession();
}

bool CardLayerList() {
  bool ok = true;
  for (int i = 0; i < kRepeats; ++i) {
    std::int32_t count = 0;
    std::string scratch;
    card::AccountList list;
    ok = card::ListEf1001Accounts(g_card.slot, count, scratch, list) == 0 && count > 0 && ok;
  }
  return ok;
}

bool CardLayerVerify() {
  const std::string reader = T1().Reader();
  bool ok = true;
  for (int i = 0; i < kRepeats; ++i) {
    ok = card::VerifyPin(std::string_view(reader), std::string_view(), std::string_view(kPin)) == 0 && ok;
  }
  return ok;
}

bool CardLayerTransmits() {
  bool ok = true;
  for (int i = 0; i < kTransmits; ++i) {
    std::int32_t lastError = 0, readerError = 0, length = 0;
    std::string data;
    const card::ResponseOutputs out{{lastError, readerError}, length, data};
    ok = card::TransmitOp(g_card.slot, static_cast<std::int32_t>(kRawSelect.size()), kRawSelect, out) == 0 && ok;
  }
  return ok;
}

SCARDHANDLE g_plainCardCommands = 0;
const SCARD_IO_REQUEST* g_plainPci = nullptr;

void ConnectPlain(realstack::VirtualSlot& card) {
  P().establish(SCARD_SCOPE_USER, nullptr, nullptr, &g_plainContext);
  DWORD protocol = 0;
  if (P().connect(g_plainContext, card.Reader().c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                  &g_plainCardCommands, &protocol) != SCARD_S_SUCCESS)
    std::abort();
  g_plainPci = protocol == SCARD_PROTOCOL_T0 ? P().t0 : P().t1;
}
void DisconnectPlain() {
  P().disconnect(g_plainCardCommands, SCARD_RESET_CARD);
  g_plainCardCommands = 0;
  EndPlainSession();
}

using Command = std::vector<unsigned char>;

// One command; a T=0 answer announced by 61xx is fetched. The status word.
unsigned PlainCommand(const Command& command) {
  unsigned char reply[300];
  DWORD replyLength = 256;
  if (P().transmit(g_plainCardCommands, g_plainPci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                   reply, &replyLength) != SCARD_S_SUCCESS || replyLength < 2)
    return 0;
  if (replyLength == 2 && reply[0] == 0x61) {
    const unsigned char getResponse[] = {0x00, 0xC0, 0x00, 0x00, reply[1]};
    replyLength = 258;
    if (P().transmit(g_plainCardCommands, g_plainPci, getResponse, sizeof getResponse, nullptr, reply,
                     &replyLength) != SCARD_S_SUCCESS || replyLength < 2)
      return 0;
  }
  return static_cast<unsigned>(reply[replyLength - 2] << 8 | reply[replyLength - 1]);
}

Command SelectApplication(bool t1) {
  Command c(t1 ? 14 : 13, 0x00);
  c[1] = 0xA4;
  c[2] = 0x04;
  c[4] = 0x08;
  std::memcpy(c.data() + 5, kSelectAid, sizeof kSelectAid);
  return c;
}
const Command kSelect1001 = {0x00, 0xA4, 0x02, 0x00, 0x02, 0x10, 0x01};
const Command kBulkRead = {0x00, 0xB2, 0x03, 0x05, 0x00, 0x00, 0x00};

bool PlainListBulk() {
  bool ok = true;
  for (int i = 0; i < kRepeats; ++i) {
    ok = PlainCommand(SelectApplication(true)) == 0x9000 && PlainCommand(kSelect1001) == 0x9000 &&
         PlainCommand(kBulkRead) == 0x9000 && ok;
  }
  return ok;
}

bool PlainListFallback() {
  bool ok = true;
  for (int i = 0; i < kRepeats; ++i) {
    ok = PlainCommand(SelectApplication(false)) == 0x9000 && PlainCommand(kSelect1001) == 0x9000 && ok;
    ok = PlainCommand(kBulkRead) != 0x9000 && ok;  // the T=0 card refuses the extended form
    for (unsigned char record = 3; record <= 10; ++record) {
      ok = PlainCommand({0x00, 0xB2, record, 0x04, 0x12}) == 0x9000 && ok;
    }
  }
  return ok;
}

bool PlainVerify() {
  const Command verify = {0x00, 0x20, 0x00, 0x10, 0x08, 0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  bool ok = true;
  for (int i = 0; i < kRepeats; ++i) {
    ok = PlainCommand(SelectApplication(true)) == 0x9000 && PlainCommand(verify) == 0x9000 && ok;
  }
  return ok;
}

bool PlainTransmits() {
  const Command select = SelectApplication(true);
  bool ok = true;
  for (int i = 0; i < kTransmits; ++i) {
    unsigned char reply[2048];
    DWORD replyLength = sizeof reply;
    ok = P().transmit(g_plainCardCommands, g_plainPci, select.data(), static_cast<DWORD>(select.size()), nullptr,
                      reply, &replyLength) == SCARD_S_SUCCESS && ok;
  }
  return ok;
}

// The sides of one card case on the card given.
std::pair<Side, Side> OnCard(realstack::VirtualSlot& (*card)(), std::function<bool()> cardLayer,
                             std::function<bool()> plain) {
  return {{cardLayer, [card] { ConnectCardLayer(card()); }, [card] { DisconnectCardLayer(card()); }},
          {plain, [card] { ConnectPlain(card()); }, DisconnectPlain}};
}


struct Case {
  const char* name;
  int rounds;     // at least
  int maxRounds;  // at most, unless --max_rounds says otherwise
  Side cardLayer;
  Side plain;
  double goal = kWorkGoal;  // work_ratio at most this
};

void Nothing() {}

// Session: ConnectReader, ConnectCard, 20 exchanges, DisconnectCard.
// CardPulledOut: the card pulled out and put back under a connection; the
// page connects again (the context renewal), exchanges twice, disconnects.
// ListEF1001AccountsBulk / Fallback, VerifyPIN, FiscTransmit: the card
// commands of those methods, 40 lists or verifications a session (the list
// record by record on the T=0 card), 80 raw commands.
std::vector<Case> Cases() {
  const auto bulk = OnCard(T1, CardLayerList, PlainListBulk);
  const auto fallback = OnCard(T0, CardLayerList, PlainListFallback);
  const auto verify = OnCard(T1, CardLayerVerify, PlainVerify);
  const auto transmits = OnCard(T1, CardLayerTransmits, PlainTransmits);
  return {
      {"Session", 30, 150, {CardLayerSession, Nothing, EndCardLayerSession}, {PlainSession, Nothing, EndPlainSession}},
      {"CardPulledOut", 12, 60,
       {CardLayerReconnectAfterPullOut, CardLayerConnectedThenPulled, EndCardLayerSession},
       {PlainReconnectAfterPullOut, PlainConnectedThenPulled, EndPlainSession}},
      {"ListEF1001AccountsBulk", 30, 300, bulk.first, bulk.second, kCardCommandGoal},
      {"ListEF1001AccountsFallback", 30, 300, fallback.first, fallback.second, kCardCommandGoal},
      {"VerifyPIN", 30, 300, verify.first, verify.second, kCardCommandGoal},
      {"FiscTransmit", 30, 300, transmits.first, transmits.second, kCardCommandGoal},
  };
}

struct Sample {
  double total = 0;
  double work = 0;  // total minus what the side slept
  double cpu = 0;   // the client thread's CPU time (not the virtual cards' threads)
};

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Tally {
  std::map<std::string, unsigned> calls;
  std::size_t apdus = 0;
  int sessions = 0;
};
std::map<std::string, std::pair<Tally, Tally>> g_tallies;  // by case: card layer, plain

Sample RunSide(const char* what, const Side& side, Tally& tally, bool& ok) {
  side.before();
  const auto counts = g_spy->Counts();
  const std::size_t apdus = ApdusSoFar();
  const double slept = benchwaits::g_sleptSeconds;
  const double cpu0 = ThreadCpuSeconds();
  const auto t0 = benchsupport::Clock::now();
  const bool reached = side.session();
  const double cpu1 = ThreadCpuSeconds();
  if (!reached && ok) std::fprintf(stderr, "bench_session: a session of %s did not reach its expected result\n", what);
  ok = reached && ok;
  Sample s;
  s.total = benchsupport::Seconds(t0, benchsupport::Clock::now());
  s.work = s.total - (benchwaits::g_sleptSeconds - slept);
  s.cpu = cpu1 - cpu0;
  for (const auto& [name, n] : g_spy->Counts()) tally.calls[name] += n - counts.at(name);
  tally.apdus += ApdusSoFar() - apdus;
  ++tally.sessions;
  side.after();
  return s;
}

using benchsupport::GeometricMeanWithInterval;
using benchsupport::Interval;

// Rounds run until the work ratio's 95% interval is narrower than the goal's
// margin on either side and lies wholly under or over the goal (at least the
// case's rounds, at most its cap). An interval that is narrow enough but
// still holds the goal goes on: it is what more rounds can settle. Met only
// when the whole interval lies under the goal, not met when it lies over it,
// not shown otherwise.
std::map<std::string, std::vector<int>> g_verdicts;  // by case, one a repetition
int g_maxRounds = 0;  // --max_rounds=N: every case's cap (fewer for a profiler's run); 0: the case's own

bool NarrowerThanMargin(const Interval& i, double goal) {
  const double margin = goal - 1;
  return i.high / i.mean - 1 < margin && 1 - i.low / i.mean < margin;
}

int Verdict(const Interval& i, double goal) { return i.high <= goal ? 1 : i.low > goal ? 0 : -1; }

bool Settled(const Interval& i, double goal) { return NarrowerThanMargin(i, goal) && Verdict(i, goal) != -1; }

void BM_Case(benchmark::State& state, const Case& c) {
  auto& [cardTally, plainTally] = g_tallies[c.name];
  std::vector<double> workRatios, totalRatios, cpuRatios;
  double cardWork = 0, plainWork = 0, cardTotal = 0, plainTotal = 0, cardCpu = 0, plainCpu = 0;
  bool ok = true;
  int rounds = 0;
  const int cap = g_maxRounds > 0 ? g_maxRounds : c.maxRounds;
  for (auto _ : state) {
    for (rounds = 0; rounds < cap; ++rounds) {
      Sample card, plain;
      if (rounds % 2 == 0) {
        card = RunSide("the card layer", c.cardLayer, cardTally, ok);
        plain = RunSide("the plain client", c.plain, plainTally, ok);
      } else {
        plain = RunSide("the plain client", c.plain, plainTally, ok);
        card = RunSide("the card layer", c.cardLayer, cardTally, ok);
      }
      workRatios.push_back(card.work / plain.work);
      totalRatios.push_back(card.total / plain.total);
      cpuRatios.push_back(card.cpu / plain.cpu);
      cardWork += card.work;
      plainWork += plain.work;
      cardTotal += card.total;
      plainTotal += plain.total;
      cardCpu += card.cpu;
      plainCpu += plain.cpu;
      if (rounds + 1 >= std::min(c.rounds, cap) && Settled(GeometricMeanWithInterval(workRatios), c.goal)) {
        ++rounds;
        break;
      }
    }
    state.SetIterationTime(cardTotal / rounds);
  }
  if (!ok) state.SkipWithError("a session did not reach its expected result");
  const double n = static_cast<double>(rounds);
  const Interval work = GeometricMeanWithInterval(workRatios);
  const Interval total = GeometricMeanWithInterval(totalRatios);
  const Interval cpu = GeometricMeanWithInterval(cpuRatios);
  state.counters["work_ratio"] = work.mean;
  state.counters["work_ci95_low"] = work.low;
  state.counters["work_ci95_high"] = work.high;
  state.counters["total_ratio"] = total.mean;
  state.counters["cpu_ratio"] = cpu.mean;
  state.counters["cpu_ci95_low"] = cpu.low;
  state.counters["cpu_ci95_high"] = cpu.high;
  state.counters["card_work_ms"] = cardWork / n * 1e3;
  state.counters["plain_work_ms"] = plainWork / n * 1e3;
  state.counters["card_total_ms"] = cardTotal / n * 1e3;
  state.counters["plain_total_ms"] = plainTotal / n * 1e3;
  state.counters["card_cpu_us"] = cardCpu / n * 1e6;
  state.counters["plain_cpu_us"] = plainCpu / n * 1e6;
  state.counters["rounds"] = n;
  state.counters["max_rounds"] = cap;
  state.counters["goal"] = c.goal;
  const int verdict = Verdict(work, c.goal);
  state.counters["met"] = verdict;
  g_verdicts[c.name].push_back(verdict);
}

std::string LoadAverage() {
  double load[3] = {};
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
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
    std::printf(same ? "PC/SC calls: the same\n" : "PC/SC calls: DIFFER (the card layer's extra calls are its cost)\n");
  }
  std::printf("\nload average at the end: %s\n", LoadAverage().c_str());
  // A case is met when every repetition's interval lay under its goal.
  for (const auto& [name, v] : g_verdicts) {
    const bool all = std::all_of(v.begin(), v.end(), [](int x) { return x == 1; });
    const bool any = std::any_of(v.begin(), v.end(), [](int x) { return x == 0; });
    std::printf("%s: work ratio by the 95%% interval: %s\n", name.c_str(), all ? "met" : any ? "NOT met" : "not shown");
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--max_rounds=", 13) != 0) continue;
    g_maxRounds = std::max(1, std::atoi(argv[i] + 13));
    std::copy(argv + i + 1, argv + argc, argv + i);
    --argc;
    --i;
  }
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
  benchmark::AddCustomContext("load_average_start", LoadAverage());
  static const std::vector<Case> cases = Cases();
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& s) { BM_Case(s, c); })
        ->Iterations(1)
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
