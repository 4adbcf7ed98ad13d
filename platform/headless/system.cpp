// Headless system services for tests: waits, message boxes and windows are
// recorded, the system version is whatever the test sets.
#include <algorithm>

#include "platform/headless.h"

namespace plat {

namespace headless {
namespace {
std::vector<void (*)()>& ResetHooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}
}  // namespace
State& Get() {
  static State state;
  return state;
}
void Reset() {
  Get() = State{};
  for (auto* reset : ResetHooks()) reset();
}
void OnReset(void (*reset)()) { ResetHooks().push_back(reset); }
}  // namespace headless

bool GetSystemVersion(std::uint32_t& major, std::uint32_t& minor) {
  const auto& s = headless::Get();
  if (!s.hasSystemVersion) return false;
  major = s.systemMajor;
  minor = s.systemMinor;
  return true;
}

void SleepMs(std::uint32_t milliseconds) {
  headless::Get().sleeps.push_back(milliseconds);
}

void WriteTrace(std::string_view line) { headless::Get().traces.emplace_back(line); }

int ShowMessageBox(std::string_view text, std::string_view caption, std::uint32_t flags) {
  auto& s = headless::Get();
  s.messageBoxes.push_back({std::string(text), std::string(caption), flags});
  return s.messageBoxAnswer;
}

WindowProcedure AttachWindow(NativeWindow window, WindowClient* client) {
  headless::Get().attached.push_back({window, client});
  // A recognisable previous procedure, so Detach can be checked.
  return window;
}

void DetachWindow(NativeWindow window, WindowProcedure saved) {
  auto& s = headless::Get();
  ++s.detachCount;
  (void)saved;
  std::erase_if(s.attached, [&](const headless::AttachRecord& r) { return r.window == window; });
}

bool WindowIsXEmbedSocket() { return false; }

}  // namespace plat
