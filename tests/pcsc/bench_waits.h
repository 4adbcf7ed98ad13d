// What the benchmarks' platform (bench_waits.cpp) slept, in seconds, summed over the process.
#pragma once

namespace benchwaits {

extern double g_sleptSeconds;

}  // namespace benchwaits
