// What the benchmarks that compare ours with a peer share: both sides timed
// in the same iteration, the order alternating from one iteration to the
// next (so that neither always finds the caches the other left), the ratio
// and the goal it is held to printed with the figures, min and max beside
// the mean and median of repeated runs, and the machine's clock estimate.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace benchsupport {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Seconds each side took, summed over the iterations.
struct Pair {
  double ours = 0;
  double peer = 0;
};

// Runs ours() and peer() once each per iteration, in alternating order, each
// `batch` times in a row so that the clock's own cost stays small beside
// short operations.
template <typename Ours, typename Peer>
Pair Alternate(benchmark::State& state, int batch, Ours&& ours, Peer&& peer) {
  Pair p;
  bool oursFirst = true;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const bool runOurs = (side == 0) == oursFirst;
      const auto t0 = Clock::now();
      for (int i = 0; i < batch; ++i) {
        if (runOurs) {
          ours();
        } else {
          peer();
        }
      }
      (runOurs ? p.ours : p.peer) += Seconds(t0, Clock::now());
    }
    oursFirst = !oursFirst;
  }
  return p;
}

inline double ClockHz() { return benchmark::CPUInfo::Get().cycles_per_second; }

// ratio = peer time / our time (above 1: ours is faster), with the goal it
// must reach and whether this run reached it (goal 0: the benchmark judges
// by a figure of its own); ns and cycles per operation of each side by the
// clock estimate.
inline void Report(benchmark::State& state, const Pair& p, double operationsPerIteration, double goal) {
  const double ops = static_cast<double>(state.iterations()) * operationsPerIteration;
  const double ratio = p.peer / p.ours;
  state.counters["ours_ns"] = p.ours / ops * 1e9;
  state.counters["peer_ns"] = p.peer / ops * 1e9;
  state.counters["ours_cycles"] = p.ours / ops * ClockHz();
  state.counters["ratio"] = ratio;
  if (goal > 0) {
    state.counters["goal"] = goal;
    state.counters["met"] = ratio >= goal ? 1 : 0;
  }
}

// Min and max of repeated runs beside the mean, median and spread that
// --benchmark_repetitions already gives.
inline void Spread(benchmark::internal::Benchmark* b) {
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

// The clock estimate in the context the run prints first.
inline void AddClockContext() {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f GHz", ClockHz() / 1e9);
  benchmark::AddCustomContext("clock_estimate", text);
}

// A benchmark program's main: the clock estimate, then every benchmark.
inline int RunAll(int argc, char** argv) {
  AddClockContext();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchsupport
