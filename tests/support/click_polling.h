// The click check on the real windows of both platforms: a press held over
// the confirm button from the waiting phase on, while the button is
// disabled, then the card pulled out and put back under it. With the
// click-polling flag 1 the dialog ends with OK in the first tick of the
// confirmation phase; with 0 it stays up while the press is held through
// several confirmation ticks, and is cancelled. The run is the same on both;
// each platform says only how its customer presses, releases and cancels.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "status/status.h"
#include "ui/module_flags.h"
#include "ui/try_firm.h"

namespace clicktest {

// What a platform's customer does on the dialog's window (another thread
// than the dialog's).
class Hands {
 public:
  virtual ~Hands() = default;
  // Returns once the dialog is on screen; false when it did not come.
  virtual bool FindDialog() = 0;
  // The pointer over the confirm button's middle, the left button pressed
  // and held.
  virtual void PressOverConfirm() = 0;
  virtual void Release() = 0;
  virtual void Cancel() = 0;
};

// Present until the press is held, for kHeldPolls polls more with the press
// held over the disabled button; then pulled out (removed, kAbsentPolls - 1
// empty polls) and back for good.
class CardUnderAPress final : public ui::CardPoll {
 public:
  static constexpr int kHeldPolls = 3;
  static constexpr int kAbsentPolls = 4;

  status::Status PollStatus(std::int32_t) override { return Next(); }
  status::Status PollConnect(std::int32_t, int) override { return Next(); }
  void Pressed() { m_pressed = true; }
  int Polls() const { return m_polls; }
  // The poll that finds the card back, which ends the waiting phase; the
  // next one is the first tick of the confirmation phase. -1 before.
  int BackAt() const { return m_backAt; }

 private:
  status::Status Next() {
    const int n = m_polls;
    if (m_backAt < 0 && m_pressed) m_backAt = n + kHeldPolls + kAbsentPolls;
    status::Status r = status::kOk;
    if (m_backAt >= 0 && n >= m_backAt - kAbsentPolls && n < m_backAt) {
      r = n == m_backAt - kAbsentPolls ? status::kScardRemovedCard : status::kScardNoSmartcard;
    }
    ++m_polls;
    return r;
  }
  std::atomic<bool> m_pressed{false};
  std::atomic<int> m_polls{0};
  std::atomic<int> m_backAt{-1};
};

struct Outcome {
  bool found = false;  // the dialog came on screen
  int result = -1;
  int polls = 0;        // polls the dialog made in all
  int backAt = -1;      // CardUnderAPress::BackAt()
  bool upWhileHeld = false;  // flag 0: still up after kConfirmTicksHeld ticks
};

constexpr int kConfirmTicksHeld = 4;

// Runs the dialog with the flag on this thread, the customer on another.
inline Outcome RunHeldPress(bool flag, Hands& hands, const char* content, const char* record) {
  ui::g_clickPollingEnabled = flag;
  CardUnderAPress card;
  ui::CTryFirm dialog(card);
  dialog.SetContent(0, content, record);
  std::atomic<bool> ended{false};
  Outcome out;
  std::thread customer([&] {
    if (!(out.found = hands.FindDialog())) return;
    hands.PressOverConfirm();
    card.Pressed();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto heldEnough = [&] { return card.BackAt() >= 0 && card.Polls() > card.BackAt() + kConfirmTicksHeld; };
    while (!ended && std::chrono::steady_clock::now() < deadline && (flag == 1 || !heldEnough())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    out.upWhileHeld = !ended && heldEnough();
    hands.Release();
    // Also ends a dialog that a faulty check left up.
    if (!ended) hands.Cancel();
  });
  out.result = dialog.DoModal();
  ended = true;
  customer.join();
  ui::g_clickPollingEnabled = false;
  out.polls = card.Polls();
  out.backAt = card.BackAt();
  return out;
}

// Both flags in turn, with the checks each platform's test makes.
inline void CheckHeldPress(Hands& hands, const char* content, const char* record) {
  {
    SCOPED_TRACE("click polling on");
    const Outcome o = RunHeldPress(true, hands, content, record);
    ASSERT_TRUE(o.found);
    ASSERT_GE(o.backAt, 0) << "the press never came";
    EXPECT_EQ(o.result, ui::kIdOk);
    // Not while the card was awaited, at once when confirmation may come.
    EXPECT_EQ(o.polls, o.backAt + 2);
  }
  {
    SCOPED_TRACE("click polling off");
    const Outcome o = RunHeldPress(false, hands, content, record);
    ASSERT_TRUE(o.found);
    EXPECT_TRUE(o.upWhileHeld);
    EXPECT_EQ(o.result, ui::kIdCancel);
  }
}

}  // namespace clicktest
