// The Linux system services: there is no Windows version to report; sleeping
// is nanosleep; the message box and the child window are not drawn by this
// build (the dialog toolkit supplies them where it is linked).
#include <ctime>

#include <cerrno>

#include "platform/platform.h"

namespace plat {

bool GetSystemVersion(std::uint32_t&, std::uint32_t&) { return false; }

void SleepMs(std::uint32_t milliseconds) {
  timespec ts{static_cast<time_t>(milliseconds / 1000u),
              static_cast<long>(milliseconds % 1000u) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int ShowMessageBox(std::string_view, std::string_view, std::uint32_t) { return kIdOk; }

WindowProcedure AttachWindow(NativeWindow, WindowClient*) { return nullptr; }
void DetachWindow(NativeWindow, WindowProcedure) {}

}  // namespace plat
