// The headless confirmation dialog: a modal loop on a clock of its own.
#include <algorithm>
#include <limits>

#include "platform/headless.h"

namespace plat {
namespace {

class HeadlessWindow final : public DialogWindow {
 public:
  explicit HeadlessWindow(headless::Dialog& d) : d_(d) {}

  void SetCaption(std::string_view text) override { d_.caption = std::string(text); }
  void SetControlText(int id, std::string_view text) override {
    d_.texts[id] = std::string(text);
    if (id == dlg::kCountdown) d_.countdown.emplace_back(text);
  }
  void EnableControl(int id, bool enabled) override { d_.enabled[id] = enabled; }
  void ShowControl(int id, bool shown) override { d_.shown[id] = shown; }

  void StartTimer(std::uint32_t id, std::uint32_t periodMs) override {
    d_.timers[id] = periodMs;
    due_[id] = d_.nowMs + periodMs;
    d_.timerStarts.push_back(id);
  }
  void StopTimer(std::uint32_t id) override {
    d_.timers.erase(id);
    due_.erase(id);
  }

  int ShowMessage(std::string_view text, std::string_view caption, std::uint32_t flags) override {
    d_.messages.push_back({std::string(text), std::string(caption), flags, d_.nowMs});
    return d_.messageAnswer;
  }

  void EndDialog(int result) override {
    ++d_.endCalls;
    result_ = result;
    ended_ = true;
  }

  bool LeftButtonPressed() override { return d_.leftButton; }
  ScreenPoint CursorPosition() override { return d_.cursor; }
  bool ControlScreenRect(int id, ScreenRect& rect) override {
    const auto it = d_.rects.find(id);
    if (it == d_.rects.end()) return false;
    rect = it->second;
    return true;
  }

  void DecorateControls() override { d_.decorated = true; }
  void ApplyLayout(const DialogLayout& layout) override {
    d_.laidOut = true;
    d_.layout = layout;
  }

  bool Ended() const { return ended_; }
  int Result() const { return result_; }

  // The earliest due timer (the lower id first when two are due together).
  bool NextTimer(std::uint32_t& id, std::uint64_t& at) const {
    if (due_.empty()) return false;
    at = std::numeric_limits<std::uint64_t>::max();
    for (const auto& [timer, due] : due_) {
      if (due < at) {
        at = due;
        id = timer;
      }
    }
    return true;
  }
  void Rearm(std::uint32_t id, std::uint64_t deliveredAt) {
    // Only a timer that the tick neither stopped nor restarted runs on.
    const auto it = due_.find(id);
    if (it != due_.end() && it->second == deliveredAt) it->second += d_.timers[id];
  }

 private:
  headless::Dialog& d_;
  std::map<std::uint32_t, std::uint64_t> due_;
  bool ended_ = false;
  int result_ = 0;
};

DialogClient* g_client = nullptr;

}  // namespace

namespace headless {

void ClickButton(int id) {
  if (!g_client) return;
  const auto& d = Get().dialog;
  const auto it = d.enabled.find(id);
  if (it != d.enabled.end() && !it->second) return;
  if (id == dlg::kConfirm) g_client->OnOK();
  if (id == dlg::kCancel) g_client->OnCancel();
}

void PressEscape() {
  if (g_client) g_client->OnCancel();
}

void PressEnter() { ClickButton(dlg::kConfirm); }

}  // namespace headless

int RunModalDialog(DialogClient& client) {
  auto& d = headless::Get().dialog;
  ++d.runs;
  if (d.createFails) return -1;
  // Observation starts afresh; steering stays.
  headless::Dialog fresh;
  fresh.createFails = d.createFails;
  fresh.beforeTick = d.beforeTick;
  fresh.messageAnswer = d.messageAnswer;
  fresh.leftButton = d.leftButton;
  fresh.cursor = d.cursor;
  fresh.rects = d.rects;
  fresh.maxTicks = d.maxTicks;
  fresh.runs = d.runs;
  d = fresh;

  HeadlessWindow window(d);
  d.running = true;
  g_client = &client;
  int result = -1;
  if (client.OnInitDialog(window)) {
    while (!window.Ended()) {
      std::uint32_t id = 0;
      std::uint64_t at = 0;
      if (!window.NextTimer(id, at) || d.ticks >= d.maxTicks) {
        d.stalled = true;
        break;
      }
      d.nowMs = at;
      if (d.beforeTick) d.beforeTick(at);
      if (window.Ended()) break;
      // The action may have stopped or restarted the timer that was due.
      std::uint32_t again = 0;
      std::uint64_t againAt = 0;
      if (!window.NextTimer(again, againAt) || again != id || againAt != at) continue;
      ++d.ticks;
      client.OnTimer(id);
      window.Rearm(id, at);
    }
    if (window.Ended()) result = window.Result();
  }
  g_client = nullptr;
  d.running = false;
  return result;
}

}  // namespace plat
