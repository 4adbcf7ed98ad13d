// bench_session: one card session on the real PC/SC stack (ConnectReader,
// ConnectCard, 20 exchanges, DisconnectCard) through the card layer, against
// a plain client that makes the same PC/SC calls directly. Both go through
// the counting pass-through library, so the run reports the PC/SC calls and
// APDUs of each beside the wall time. Goal: the card layer's time within
// 1.05 times the plain client's plus the fixed waits (100 ms after the
// proving connection, 200 ms after the disconnection), and the same calls.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <winscard.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "pcsc/exchange.h"
#include "pcsc/registry.h"
#include "pcsc/session.h"
#include "platform/platform.h"
#include "tests/realstack/fixture.h"

namespace {

constexpr int kExchanges = 20;
constexpr double kFixedWaitSeconds = 0.300;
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

struct Totals {
  double seconds = 0;
  std::map<std::string, unsigned> calls;
  std::size_t apdus = 0;
  std::int64_t sessions = 0;
};
Totals g_module;
Totals g_plain;

std::string ReaderName() { return g_stack->Slot(0, 0).Reader(); }

void Account(benchmark::State& state, Totals& totals, const std::map<std::string, unsigned>& before,
             std::size_t apdusBefore) {
  const auto after = g_spy->Counts();
  unsigned calls = 0;
  for (const auto& [name, n] : after) {
    totals.calls[name] += n - before.at(name);
    // Both release their context once a session, outside the measurement.
    if (name != "SCardReleaseContext") calls += n - before.at(name);
  }
  const std::size_t apdus = g_stack->Slot(0, 0).Card().ExchangeCount() - apdusBefore;
  totals.apdus += apdus;
  totals.sessions += state.iterations();
  state.counters["pcsc_calls"] = benchmark::Counter(calls, benchmark::Counter::kAvgIterations);
  state.counters["apdus"] = benchmark::Counter(static_cast<double>(apdus), benchmark::Counter::kAvgIterations);
}

bool CardLayerSession(const std::string& reader) {
  std::int32_t slot = 0;
  std::int32_t count = 0;
  benchmark::DoNotOptimize(pcsc::ConnectReader(reader.c_str(), slot, count));
  std::int32_t textLength = 0;
  std::string atr;
  const bool ok = pcsc::ConnectCard(reader.c_str(), slot, count, textLength, atr) == 0;
  for (int i = 0; i < kExchanges; ++i) {
    std::uint8_t le = 0;
    std::uint8_t out[256];
    benchmark::DoNotOptimize(pcsc::TransmitApdu(slot, 0x00, 0xA4, 0x04, 0x00, 8, &le, kSelectAid, out));
  }
  pcsc::Disconnect(reader.c_str(), count);
  return ok;
}

// What a page leaves behind is released between sessions, outside the
// measurement, as a new page would find it.
void EndCardLayerSession() {
  pcsc::ScReleaseContext(pcsc::g_pcsc.context);
  pcsc::g_pcsc.contextReady = 0;
}

void BM_CardLayerSession(benchmark::State& state) {
  const std::string reader = ReaderName();
  const auto before = g_spy->Counts();
  const std::size_t apdusBefore = g_stack->Slot(0, 0).Card().ExchangeCount();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!CardLayerSession(reader)) state.SkipWithError("ConnectCard");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    EndCardLayerSession();
    state.ResumeTiming();
  }
  Account(state, g_module, before, apdusBefore);
  g_module.calls["SCardReleaseContext"] -= static_cast<unsigned>(state.iterations());
  g_module.seconds += seconds;
}

// The same PC/SC calls, made directly, with the same waits at the same
// points: the card and the service see the same rhythm.
struct Plain {
  decltype(&SCardEstablishContext) establish;
  decltype(&SCardReleaseContext) release;
  decltype(&SCardListReaders) list;
  decltype(&SCardConnect) connect;
  decltype(&SCardDisconnect) disconnect;
  decltype(&SCardStatus) status;
  decltype(&SCardTransmit) transmit;
  const SCARD_IO_REQUEST* t1;
};

template <typename T>
T Sym(const char* name) {
  return reinterpret_cast<T>(dlsym(g_spy->library, name));
}

bool PlainSession(const Plain& p, const std::string& reader, SCARDCONTEXT& ctx) {
  p.establish(SCARD_SCOPE_USER, nullptr, nullptr, &ctx);
  char names[1024];
  DWORD length = sizeof names;
  p.list(ctx, nullptr, names, &length);
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  p.connect(ctx, reader.c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
  p.disconnect(card, SCARD_RESET_CARD);
  plat::SleepMs(100);
  p.connect(ctx, reader.c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
  char name[64];
  DWORD nameLength = sizeof name;
  DWORD st = 0;
  unsigned char atr[256];
  DWORD atrLength = sizeof atr;
  const bool ok = p.status(card, name, &nameLength, &st, &protocol, atr, &atrLength) == SCARD_S_SUCCESS;
  unsigned char command[14] = {0x00, 0xA4, 0x04, 0x00, 0x08};
  std::memcpy(command + 5, kSelectAid, sizeof kSelectAid);
  for (int i = 0; i < kExchanges; ++i) {
    unsigned char reply[300];
    DWORD replyLength = 256;
    benchmark::DoNotOptimize(p.transmit(card, p.t1, command, sizeof command, nullptr, reply, &replyLength));
  }
  p.disconnect(card, SCARD_RESET_CARD);
  plat::SleepMs(200);
  return ok;
}

Plain PlainFunctions() {
  return Plain{Sym<decltype(&SCardEstablishContext)>("SCardEstablishContext"),
               Sym<decltype(&SCardReleaseContext)>("SCardReleaseContext"),
               Sym<decltype(&SCardListReaders)>("SCardListReaders"),
               Sym<decltype(&SCardConnect)>("SCardConnect"),
               Sym<decltype(&SCardDisconnect)>("SCardDisconnect"),
               Sym<decltype(&SCardStatus)>("SCardStatus"),
               Sym<decltype(&SCardTransmit)>("SCardTransmit"),
               Sym<const SCARD_IO_REQUEST*>("g_rgSCardT1Pci")};
}

void BM_PlainClientSession(benchmark::State& state) {
  const Plain p = PlainFunctions();
  const std::string reader = ReaderName();
  const auto before = g_spy->Counts();
  const std::size_t apdusBefore = g_stack->Slot(0, 0).Card().ExchangeCount();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    SCARDCONTEXT ctx = 0;
    if (!PlainSession(p, reader, ctx)) state.SkipWithError("SCardStatus");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    p.release(ctx);
    state.ResumeTiming();
  }
  Account(state, g_plain, before, apdusBefore);
  g_plain.calls["SCardReleaseContext"] -= static_cast<unsigned>(state.iterations());
  g_plain.seconds += seconds;
}


void Summary() {
  if (g_module.sessions == 0 || g_plain.sessions == 0) return;
  const double module = g_module.seconds / static_cast<double>(g_module.sessions);
  const double plain = g_plain.seconds / static_cast<double>(g_plain.sessions);
  // Both include the fixed waits; the goal compares what is left.
  std::printf("\nper session: card layer %.1f ms, plain client %.1f ms, both with %.0f ms of fixed waits\n",
              module * 1e3, plain * 1e3, kFixedWaitSeconds * 1e3);
  std::printf("card layer - waits = %.2f ms, plain - waits = %.2f ms\n", (module - kFixedWaitSeconds) * 1e3,
              (plain - kFixedWaitSeconds) * 1e3);
  std::printf("card layer / (1.05 x (plain - waits) + waits) = %.3f (goal: at most 1)\n",
              module / (1.05 * (plain - kFixedWaitSeconds) + kFixedWaitSeconds));
  std::printf("APDUs per session: card layer %zu, plain %zu\n",
              g_module.apdus / static_cast<std::size_t>(g_module.sessions),
              g_plain.apdus / static_cast<std::size_t>(g_plain.sessions));
  bool same = true;
  for (const char* f : kFunctions) {
    const unsigned m = g_module.calls[f] / static_cast<unsigned>(g_module.sessions);
    const unsigned c = g_plain.calls[f] / static_cast<unsigned>(g_plain.sessions);
    if (m != 0 || c != 0) std::printf("  %-22s card layer %2u  plain %2u%s\n", f, m, c, m != c ? "  <-- differs" : "");
    same = same && m == c;
  }
  std::printf(same ? "PC/SC calls: the same\n" : "PC/SC calls: DIFFER\n");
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
  {
    const std::string reader = ReaderName();
    CardLayerSession(reader);
    EndCardLayerSession();
    SCARDCONTEXT ctx = 0;
    PlainSession(PlainFunctions(), reader, ctx);
    PlainFunctions().release(ctx);
  }
  // In the order A B B A, so that what one run leaves (the card's power,
  // the reader's poll phase) falls on both alike; the summary sums them.
  for (auto [name, fn] : {std::pair{"CardLayerSession", &BM_CardLayerSession},
                          std::pair{"PlainClientSession", &BM_PlainClientSession},
                          std::pair{"PlainClientSession", &BM_PlainClientSession},
                          std::pair{"CardLayerSession", &BM_CardLayerSession}}) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Summary();
  benchmark::Shutdown();
  realstack::RealStack::Shutdown();
  return 0;
}
