// What the benchmarks that compare ours with a peer share: both sides timed
// in the same iteration, the order alternating from one iteration to the
// next (so that neither always finds the caches the other left), the ratio
// and the goal it is held to printed with the figures, min and max beside
// the mean and median of repeated runs, and the machine's clock estimate.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

// Two-sided 95% quantile of Student's t for n - 1 degrees of freedom.
inline double T95(std::size_t n) {
  static constexpr double kT[] = {0,     12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228,
                                  2.201, 2.179,  2.160, 2.145, 2.131, 2.120, 2.110, 2.101, 2.093, 2.086};
  const std::size_t df = n - 1;
  if (df < sizeof kT / sizeof kT[0]) return kT[df];
  return df < 30 ? 2.06 : df < 60 ? 2.02 : 1.98;
}

struct Interval {
  double mean = 0, low = 0, high = 0;
};

inline Interval MeanWithInterval(const std::vector<double>& v) {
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
inline Interval GeometricMeanWithInterval(const std::vector<double>& ratios) {
  std::vector<double> logs;
  logs.reserve(ratios.size());
  for (double r : ratios) logs.push_back(std::log(r));
  const Interval l = MeanWithInterval(logs);
  return {std::exp(l.mean), std::exp(l.low), std::exp(l.high)};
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
