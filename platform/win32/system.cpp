// The Windows system services: version, waits and message boxes.
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace plat {

// The version structure of the ANSI call, as the system defines it.
static_assert(sizeof(OSVERSIONINFOA) == 148);

bool GetSystemVersion(std::uint32_t& major, std::uint32_t& minor) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return false;
  major = info.dwMajorVersion;
  minor = info.dwMinorVersion;
  return true;
}

void SleepMs(std::uint32_t milliseconds) { Sleep(milliseconds); }

void WriteTrace(std::string_view line) {
  const std::string text = "npLumoBWebATM: " + std::string(line) + "\n";
  OutputDebugStringA(text.c_str());
}

int ShowMessageBox(std::string_view text, std::string_view caption, std::uint32_t flags) {
  // The system wants NUL-terminated texts.
  const std::string textZ(text);
  const std::string captionZ(caption);
  return MessageBoxA(nullptr, textZ.c_str(), captionZ.c_str(), flags);
}

}  // namespace plat
