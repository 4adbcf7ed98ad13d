// Control and observation of the headless confirmation dialog that the
// tests link. Reset with the rest of the headless platform
// (plat::headless::Reset()).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "ui/dialog.h"

namespace ui::headless {

// The confirmation dialog without a screen. Its modal loop runs on a clock
// that only the dialog's timers move: each step advances to the earliest
// due timer, calls beforeTick (where a test pulls the card, clicks or moves
// the pointer), then delivers the tick. The loop ends when the client ends
// the dialog, or when nothing could ever happen again (no timer runs, or
// maxTicks passed): then it answers -1 and sets stalled.
struct DialogMessage {
  std::string text;
  std::string caption;
  std::uint32_t flags;
  std::uint64_t atMs;
};

struct Dialog {
  // Steering, kept across runs.
  bool createFails = false;
  std::function<void(std::uint64_t nowMs)> beforeTick;
  int messageAnswer = plat::kIdOk;
  bool leftButton = false;
  ScreenPoint cursor{-1, -1};
  std::map<int, ScreenRect> rects{{dlg::kConfirm, {100, 500, 175, 527}}, {dlg::kCancel, {300, 500, 375, 527}}};
  std::uint64_t maxTicks = 10000;

  // Observation of the last run (cleared when a run starts).
  int runs = 0;
  bool running = false;
  bool stalled = false;
  std::uint64_t nowMs = 0;
  std::uint64_t ticks = 0;                        // ticks delivered
  std::map<std::uint32_t, std::uint32_t> timers;  // running: id -> period
  std::vector<std::uint32_t> timerStarts;         // ids, in order
  std::string caption;
  std::map<int, std::string> texts;
  std::map<int, bool> enabled;
  std::map<int, bool> shown;
  std::vector<std::string> countdown;  // every text of the countdown control, in order
  std::vector<DialogMessage> messages;
  bool decorated = false;
  bool laidOut = false;
  DialogLayout layout;
  int endCalls = 0;
  int result = 0;  // what the last run answered
};

// User actions on the running dialog (from beforeTick): a click reaches
// the client only when the button is enabled, as on a screen.
void ClickButton(int id);
void PressEscape();
void PressEnter();

// The one headless dialog of the process.
Dialog& Get();

}  // namespace ui::headless
