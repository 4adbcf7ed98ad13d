// What bench_session's platform slept, in seconds, summed over the process.
#pragma once

namespace benchwaits {

extern double g_sleptSeconds;

}  // namespace benchwaits
