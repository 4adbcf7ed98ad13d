// Control and observation of the headless platform that the tests link.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace plat::headless {

struct MessageBoxRecord {
  std::string text;     // code page 950 bytes
  std::string caption;  // code page 950 bytes
  std::uint32_t flags;
};

struct AttachRecord {
  NativeWindow window;
  WindowClient* client;
};

struct State {
  bool hasSystemVersion = false;
  std::uint32_t systemMajor = 0;
  std::uint32_t systemMinor = 0;
  int messageBoxAnswer = kIdOk;
  std::vector<std::uint32_t> sleeps;  // every wait, in order; nothing waits
  std::vector<std::string> traces;    // every failure trace line, in order
  std::vector<MessageBoxRecord> messageBoxes;
  std::vector<AttachRecord> attached;  // windows currently attached
  int detachCount = 0;
};

// The one headless state of the process; Reset() restores the defaults,
// and those of every seam above this layer that registered with OnReset
// (the headless dialog's).
State& Get();
void Reset();
void OnReset(void (*reset)());

}  // namespace plat::headless
