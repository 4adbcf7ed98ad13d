// The Linux system services: there is no Windows version to report; sleeping
// is nanosleep. The element's window is in window.cpp.
#include <ctime>

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

namespace plat {

bool GetSystemVersion(std::uint32_t&, std::uint32_t&) { return false; }

void WriteTrace(std::string_view line) {
  std::fprintf(stderr, "npLumoBWebATM: %.*s\n", static_cast<int>(line.size()), line.data());
}

void SleepMs(std::uint32_t milliseconds) {
  timespec ts{static_cast<time_t>(milliseconds / 1000u),
              static_cast<long>(milliseconds % 1000u) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}


}  // namespace plat
