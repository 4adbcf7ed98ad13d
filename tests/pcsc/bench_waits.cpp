// The Linux system services for bench_session and bench_txn, with every
// wait measured: the benchmark takes what each side really slept out of its
// time. No dialog can be shown: one asked for answers -1, a refusal (the
// benchmarked paths never ask).
#include <cerrno>
#include <ctime>

#include "platform/platform.h"
#include "tests/pcsc/bench_waits.h"
#include "ui/dialog.h"

namespace benchwaits {

double g_sleptSeconds = 0;

}  // namespace benchwaits

namespace plat {

bool GetSystemVersion(std::uint32_t&, std::uint32_t&) { return false; }

void SleepMs(std::uint32_t milliseconds) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  timespec ts{static_cast<time_t>(milliseconds / 1000u), static_cast<long>(milliseconds % 1000u) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  benchwaits::g_sleptSeconds +=
      static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
}

WindowProcedure AttachWindow(NativeWindow, WindowClient*) { return nullptr; }
void DetachWindow(NativeWindow, WindowProcedure) {}
int ShowMessageBox(std::string_view, std::string_view, std::uint32_t) { return kIdOk; }
void WriteTrace(std::string_view) {}
bool WindowIsXEmbedSocket() { return false; }

}  // namespace plat

namespace ui {

int RunModalDialog(DialogClient&) { return -1; }

}  // namespace ui
