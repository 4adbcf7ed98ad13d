// The headless confirmation dialog: a modal loop on a clock of its own.
#include <algorithm>
#include <limits>

#include "ui/headless/dialog.h"

#include "platform/headless.h"

namespace ui {
namespace {

class HeadlessWindow final : public DialogWindow {
 public:
  explicit HeadlessWindow(headless::Dialog& d) : m_dialog(d) {}

  void SetCaption(std::string_view text) override { m_dialog.caption = std::string(text); }
  void SetControlText(int id, std::string_view text) override {
    m_dialog.texts[id] = std::string(text);
    if (id == dlg::kCountdown) m_dialog.countdown.emplace_back(text);
  }
  void EnableControl(int id, bool enabled) override { m_dialog.enabled[id] = enabled; }
  void ShowControl(int id, bool shown) override { m_dialog.shown[id] = shown; }

  void StartTimer(std::uint32_t id, std::uint32_t periodMs) override {
    m_dialog.timers[id] = periodMs;
    m_due[id] = m_dialog.nowMs + periodMs;
    m_dialog.timerStarts.push_back(id);
  }
  void StopTimer(std::uint32_t id) override {
    m_dialog.timers.erase(id);
    m_due.erase(id);
  }

  int ShowMessage(std::string_view text, std::string_view caption, std::uint32_t flags) override {
    m_dialog.messages.push_back({std::string(text), std::string(caption), flags, m_dialog.nowMs});
    return m_dialog.messageAnswer;
  }

  void EndDialog(int result) override {
    ++m_dialog.endCalls;
    m_result = result;
    m_ended = true;
  }

  bool LeftButtonPressed() override { return m_dialog.leftButton; }
  ScreenPoint CursorPosition() override { return m_dialog.cursor; }
  bool ControlScreenRect(int id, ScreenRect& rect) override {
    const auto it = m_dialog.rects.find(id);
    if (it == m_dialog.rects.end()) return false;
    rect = it->second;
    return true;
  }

  void DecorateControls() override { m_dialog.decorated = true; }
  void ApplyLayout(const DialogLayout& layout) override {
    m_dialog.laidOut = true;
    m_dialog.layout = layout;
  }

  bool Ended() const { return m_ended; }
  int Result() const { return m_result; }

  // The earliest due timer (the lower id first when two are due together).
  bool NextTimer(std::uint32_t& id, std::uint64_t& at) const {
    if (m_due.empty()) return false;
    at = std::numeric_limits<std::uint64_t>::max();
    for (const auto& [timer, due] : m_due) {
      if (due < at) {
        at = due;
        id = timer;
      }
    }
    return true;
  }
  void Rearm(std::uint32_t id, std::uint64_t deliveredAt) {
    // Only a timer that the tick neither stopped nor restarted runs on.
    const auto it = m_due.find(id);
    if (it != m_due.end() && it->second == deliveredAt) it->second += m_dialog.timers[id];
  }

 private:
  headless::Dialog& m_dialog;
  std::map<std::uint32_t, std::uint64_t> m_due;
  bool m_ended = false;
  int m_result = 0;
};

DialogClient* g_client = nullptr;

// Registered when the dialog is linked: plat::headless::Reset() restores it.
const bool g_resetRegistered = (plat::headless::OnReset([] { headless::Get() = headless::Dialog{}; }), true);

}  // namespace

namespace headless {

Dialog& Get() {
  static Dialog dialog;
  return dialog;
}

void ClickButton(int id) {
  if (!g_client) return;
  const auto& d = Get();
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
  auto& d = headless::Get();
  ++d.runs;
  if (d.createFails) return d.result = -1;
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
  d.result = result;
  return result;
}

}  // namespace ui
