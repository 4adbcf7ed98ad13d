#include "ui/try_firm.h"

#include <cstdio>

#include "pcsc/session.h"
#include "platform/platform.h"
#include "ui/module_flags.h"

namespace ui {
namespace {

// Code page 950: "倒數 ： %d 秒".
constexpr char kCountdownFormat[] = "\xAD\xCB\xBC\xC6 \xA1\x47 %d \xAC\xED";
// The two time-out messages differ on purpose (comma, closing mark, and
// the character between the caption's words): each phase has its own.
// "超過允許交易時間,取消交易" / "Lumo_網路ATM"
constexpr char kReinsertTimeOutText[] =
    "\xB6\x57\xB9\x4C\xA4\xB9\xB3\x5C\xA5\xE6\xA9\xF6\xAE\xC9\xB6\xA1,\xA8\xFA\xAE\xF8\xA5\xE6\xA9\xF6";
constexpr char kReinsertTimeOutCaption[] = "Lumo_\xBA\xF4\xB8\xF4" "ATM";
// "超過允許交易時間，取消交易。" / "Lumo 網路ATM"
constexpr char kConfirmTimeOutText[] =
    "\xB6\x57\xB9\x4C\xA4\xB9\xB3\x5C\xA5\xE6\xA9\xF6\xAE\xC9\xB6\xA1\xA1\x41\xA8\xFA\xAE\xF8\xA5\xE6\xA9\xF6\xA1"
    "\x43";
constexpr char kConfirmTimeOutCaption[] = "Lumo \xBA\xF4\xB8\xF4" "ATM";

constexpr std::int32_t kTicksPerSecond = 5;

class SessionPoll final : public CardPoll {
 public:
  status::Status PollStatus(std::int32_t slot) override {
    std::uint32_t length = 0;
    pcsc::AtrBuffer atr{};
    return pcsc::PollStatus(length, atr, slot);
  }
  status::Status PollConnect(std::int32_t slot, int shareSelector) override {
    std::uint32_t length = 0;
    pcsc::AtrBuffer atr{};
    return pcsc::PollConnect(length, atr, slot, shareSelector);
  }
};

bool Inside(const ui::ScreenPoint& p, const ui::ScreenRect& r) {
  return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}

}  // namespace

CardPoll& SessionCardPoll() {
  static SessionPoll poll;
  return poll;
}

PollClass ClassifyPoll(status::Status result) {
  if (result == status::kOk) return PollClass::Present;
  if (result == status::kScardNoSmartcard || result == status::kScardRemovedCard) return PollClass::Absent;
  return PollClass::Undetermined;
}

CTryFirm::CTryFirm(CardPoll& poll) : m_poll(poll) {}

void CTryFirm::SetContent(std::int32_t slot, const char* content, const char* record) {
  m_pollSlot = slot;
  m_content = content;
  for (std::size_t i = 0; i < 4 && record && record[i] != '\0'; ++i) m_txnCode[i] = record[i];
}

int CTryFirm::DoModal() { return ui::RunModalDialog(*this); }

bool CTryFirm::OnInitDialog(ui::DialogWindow& window) {
  m_window = &window;
  ApplyContent();
  window.DecorateControls();
  window.StartTimer(kTimerReinsert, kTickMs);
  m_phase = PHASE_REINSERT;
  m_reinsertTicks = 0;
  m_secondsLeft = kBudgetSeconds;
  m_absentPolls = 0;
  ui::DialogLayout layout;
  layout.tagCount = m_parsedContent.tagCount;
  layout.extraLines = m_parsedContent.extraLines;
  layout.totalExtraLines = m_parsedContent.totalExtraLines;
  window.ApplyLayout(layout);
  m_lastPollOk = true;
  window.EnableControl(ui::dlg::kConfirm, false);
  return true;
}

void CTryFirm::ApplyContent() {
  PrepareContent(m_content, m_txnCode, m_parsedContent);
  m_window->SetCaption(m_parsedContent.Slot(kSlotTitle));
  m_window->SetControlText(ui::dlg::kConfirm, m_parsedContent.Slot(kSlotConfirm));
  m_window->SetControlText(ui::dlg::kCancel, m_parsedContent.Slot(kSlotCancel));
  m_window->SetControlText(ui::dlg::kHeading, m_parsedContent.Slot(kSlotHeading));
  const std::int32_t rows = m_parsedContent.FilledRows();
  for (std::int32_t r = 1; r <= rows; ++r) {
    const auto row = static_cast<std::size_t>(r);
    m_window->SetControlText(ui::dlg::RowLabel(r), m_parsedContent.Slot(TagSlot(2 * row - 1)));
    m_window->SetControlText(ui::dlg::RowValue(r), m_parsedContent.Slot(TagSlot(2 * row)));
  }
}

PollClass CTryFirm::PollCardPresence() {
  const status::Status r = m_lastPollOk ? m_poll.PollStatus(m_pollSlot) : m_poll.PollConnect(m_pollSlot, pcsc::share::kExclusive);
  m_lastPollOk = r == status::kOk;
  return ClassifyPoll(r);
}

void CTryFirm::CountdownStep() {
  char text[32];
  std::snprintf(text, sizeof text, kCountdownFormat, static_cast<int>(m_secondsLeft));
  m_window->SetControlText(ui::dlg::kCountdown, text);
  --m_secondsLeft;
}

// The budget is spent: every running timer stops before the box opens, so
// no tick arrives under it.
void CTryFirm::TimeOut(const char* text, const char* caption) {
  m_phase = PHASE_IDLE;
  m_window->StopTimer(kTimerReinsert);
  m_window->StopTimer(kTimerConfirm);
  m_window->ShowMessage(text, caption, plat::kMbOk);
  OnCancel();
}

void CTryFirm::CheckButtonClick(bool confirmAllowed) {
  if (!g_clickPollingEnabled) return;
  if (!m_window->LeftButtonPressed()) return;
  const ui::ScreenPoint p = m_window->CursorPosition();
  ui::ScreenRect r;
  if (m_window->ControlScreenRect(ui::dlg::kCancel, r) && Inside(p, r)) {
    OnCancel();
    return;
  }
  if (confirmAllowed && m_window->ControlScreenRect(ui::dlg::kConfirm, r) && Inside(p, r)) OnOK();
}

void CTryFirm::OnTimer(std::uint32_t id) {
  if (id == kTimerReinsert && m_phase == PHASE_REINSERT) ReinsertTick();
  else if (id == kTimerConfirm && m_phase == PHASE_CONFIRM) ConfirmTick();
}

void CTryFirm::ReinsertTick() {
  CheckButtonClick(false);
  ++m_reinsertTicks;
  const PollClass c = PollCardPresence();
  if (c == PollClass::Present && m_absentPolls > 0) {
    // Pulled out and put back: confirmation may come.
    m_window->EnableControl(ui::dlg::kConfirm, true);
    m_window->ShowControl(ui::dlg::kConfirm, true);
    m_window->StopTimer(kTimerReinsert);
    m_window->StartTimer(kTimerConfirm, kTickMs);
    m_confirmTicks = 0;
    m_phase = PHASE_CONFIRM;
  } else if (c == PollClass::Absent) {
    ++m_absentPolls;
  }
  if (m_reinsertTicks % kTicksPerSecond == 0) CountdownStep();
  if (m_secondsLeft < 0) TimeOut(kReinsertTimeOutText, kReinsertTimeOutCaption);
}

void CTryFirm::ConfirmTick() {
  ++m_confirmTicks;
  const PollClass c = PollCardPresence();
  const bool present = c != PollClass::Absent;
  m_window->EnableControl(ui::dlg::kConfirm, present);
  CheckButtonClick(present);
  if (m_confirmTicks % kTicksPerSecond == 0) CountdownStep();
  if (m_secondsLeft < 0) TimeOut(kConfirmTimeOutText, kConfirmTimeOutCaption);
}

void CTryFirm::StopPhaseTimer() {
  if (m_phase == PHASE_REINSERT) m_window->StopTimer(kTimerReinsert);
  else if (m_phase == PHASE_CONFIRM) m_window->StopTimer(kTimerConfirm);
}

void CTryFirm::OnOK() {
  StopPhaseTimer();
  m_window->EndDialog(kIdOk);
}

void CTryFirm::OnCancel() {
  StopPhaseTimer();
  m_window->EndDialog(kIdCancel);
}

}  // namespace ui
