// The transaction confirmation dialog: shows the content the page composed
// and accepts the confirmation only after the customer has pulled the card
// out and put it back, within one budget of 30 counted seconds. Plain C++
// above the dialog seam of ui/dialog.h: the state machine below runs
// the same on every platform and on the headless one.
#pragma once
#include <cstdint>

#include "platform/platform.h"
#include "status/status.h"
#include "ui/content.h"
#include "ui/dialog.h"

namespace ui {

// The dialog's view of the card: the two presence polls of the card
// session on a reader slot.
class CardPoll {
 public:
  virtual status::Status PollStatus(std::int32_t slot) = 0;
  virtual status::Status PollConnect(std::int32_t slot, int shareSelector) = 0;

 protected:
  ~CardPoll() = default;
};

// The polls through the module's PC/SC session.
CardPoll& SessionCardPoll();

// Dialog results: the message boxes' answers (plat::kIdOk, plat::kIdCancel).
using plat::kIdCancel;
using plat::kIdOk;

// Timer ids and period.
constexpr std::uint32_t kTimerReinsert = 0x2002;
constexpr std::uint32_t kTimerConfirm = 0x2004;
constexpr std::uint32_t kTickMs = 200;

enum class PollClass { Present, Absent, Undetermined };
PollClass ClassifyPoll(status::Status result);

class CTryFirm final : private ui::DialogClient {
 public:
  enum Phase : std::int32_t { PHASE_IDLE = 0, PHASE_REINSERT = 2, PHASE_CONFIRM = 4 };
  static constexpr std::int32_t kBudgetSeconds = 30;

  explicit CTryFirm(CardPoll& poll = SessionCardPoll());
  CTryFirm(const CTryFirm&) = delete;
  CTryFirm& operator=(const CTryFirm&) = delete;
  ~CTryFirm() = default;

  // Keeps the slot and the markup pointer (which must outlive DoModal) and
  // the first four characters of the record as the transaction code.
  void SetContent(std::int32_t slot, const char* content, const char* record);

  // kIdOk when the customer confirmed, kIdCancel when they cancelled or the
  // time ran out, -1 when the dialog could not be shown.
  int DoModal();

  // For the tests: the parsed content and the machine's counters.
  const Content& ContentTexts() const { return m_parsedContent; }
  std::int32_t PhaseNow() const { return m_phase; }
  std::int32_t SecondsLeft() const { return m_secondsLeft; }

 private:
  bool OnInitDialog(ui::DialogWindow& window) override;
  void OnTimer(std::uint32_t id) override;
  void OnOK() override;
  void OnCancel() override;

  void ApplyContent();
  PollClass PollCardPresence();
  void CountdownStep();
  void TimeOut(const char* text, const char* caption);
  void CheckButtonClick(bool confirmAllowed);
  void StopPhaseTimer();
  void ReinsertTick();
  void ConfirmTick();

  CardPoll& m_poll;
  ui::DialogWindow* m_window = nullptr;
  std::int32_t m_pollSlot = 0;
  const char* m_content = nullptr;
  char m_txnCode[5] = {};
  std::int32_t m_phase = PHASE_IDLE;
  std::int32_t m_secondsLeft = kBudgetSeconds;
  std::int32_t m_reinsertTicks = 0;
  std::int32_t m_confirmTicks = 0;
  std::int32_t m_absentPolls = 0;
  bool m_lastPollOk = false;
  Content m_parsedContent;
};

}  // namespace ui
