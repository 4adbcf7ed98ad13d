// The confirmation dialog's state machine on the headless dialog, whose
// clock only the dialog's timers move: the customer's actions happen in
// beforeTick at chosen times, the card answers the polls from a small model
// of a reader.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "ui/headless/dialog.h"
#include "ui/module_flags.h"
#include "ui/try_firm.h"

namespace {

using ui::headless::Dialog;
using status::Status;

constexpr char kReinsertText[] =
    "\xB6\x57\xB9\x4C\xA4\xB9\xB3\x5C\xA5\xE6\xA9\xF6\xAE\xC9\xB6\xA1,\xA8\xFA\xAE\xF8\xA5\xE6\xA9\xF6";
constexpr char kReinsertCaption[] = "Lumo_\xBA\xF4\xB8\xF4" "ATM";
constexpr char kConfirmText[] =
    "\xB6\x57\xB9\x4C\xA4\xB9\xB3\x5C\xA5\xE6\xA9\xF6\xAE\xC9\xB6\xA1\xA1\x41\xA8\xFA\xAE\xF8\xA5\xE6\xA9\xF6\xA1"
    "\x43";
constexpr char kConfirmCaption[] = "Lumo \xBA\xF4\xB8\xF4" "ATM";

std::string Countdown(int seconds) { return "\xAD\xCB\xBC\xC6 \xA1\x47 " + std::to_string(seconds) + " \xAC\xED"; }

// A reader as the polls see it: a pulled card makes the open handle answer
// "removed"; connecting finds no card until it is back.
struct Reader final : ui::CardPoll {
  bool in = true;
  bool stale = false;
  std::optional<Status> forced;  // every poll answers this while set
  std::vector<std::string> calls;

  void Pull() { in = false, stale = true; }
  void PutBack() { in = true; }

  Status PollStatus(std::int32_t slot) override {
    calls.push_back("status " + std::to_string(slot));
    if (forced) return *forced;
    return in && !stale ? status::kOk : status::kScardRemovedCard;
  }
  Status PollConnect(std::int32_t slot, int share) override {
    calls.push_back("connect " + std::to_string(slot) + " " + std::to_string(share));
    if (forced) return *forced;
    if (!in) return status::kScardNoSmartcard;
    stale = false;
    return status::kOk;
  }
};

constexpr char kMarkup[] =
    "<Title>Pay</Title><Confirm>Yes</Confirm><Cancel>No</Cancel><Content>Check</Content><Remind>r</Remind>"
    "<Tag1>From%%account</Tag1><Tag2>0031234567891234</Tag2><Tag3>Amount</Tag3><Tag4>00000000012345</Tag4>";
constexpr char kRecord[] = "2561000000000123450000";

class TryFirm : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::headless::Reset();
    ui::g_clickPollingEnabled = false;
  }
  void TearDown() override { ui::g_clickPollingEnabled = false; }

  // Runs the dialog with actions keyed by the time of the tick they precede.
  int Run(std::function<void(std::uint64_t)> actions = {}) {
    dialog().beforeTick = std::move(actions);
    ui::CTryFirm firm(reader);
    firm.SetContent(3, kMarkup, kRecord);
    return firm.DoModal();
  }
  static Dialog& dialog() { return ui::headless::Get(); }
  static bool ConfirmEnabled() { return dialog().enabled.at(ui::dlg::kConfirm); }
  static void PointAt(int id, bool down = true) {
    const ui::ScreenRect r = dialog().rects.at(id);
    dialog().cursor = {r.right, r.bottom};  // edges count as inside
    dialog().leftButton = down;
  }

  Reader reader;
};

TEST_F(TryFirm, InitialisesFromTheContentAndWaitsWithTheConfirmButtonDisabled) {
  bool checked = false;
  EXPECT_EQ(Run([&](std::uint64_t t) {
              if (t != 200) return;
              checked = true;
              const Dialog& d = dialog();
              EXPECT_EQ(d.caption, "Pay");
              EXPECT_EQ(d.texts.at(ui::dlg::kConfirm), "Yes");
              EXPECT_EQ(d.texts.at(ui::dlg::kCancel), "No");
              EXPECT_EQ(d.texts.at(ui::dlg::kHeading), "Check");
              EXPECT_EQ(d.texts.at(ui::dlg::RowLabel(1)), "From\r\naccount");
              EXPECT_EQ(d.texts.at(ui::dlg::RowValue(1)), "0031234567891234");
              EXPECT_EQ(d.texts.at(ui::dlg::RowValue(2)), "123.45");  // the amount of a "2561" record
              EXPECT_EQ(d.texts.count(ui::dlg::RowLabel(3)), 0u);
              EXPECT_TRUE(d.decorated);
              EXPECT_TRUE(d.laidOut);
              EXPECT_EQ(d.layout.tagCount, 9);
              EXPECT_EQ(d.layout.extraLines[0], 1);
              EXPECT_EQ(d.layout.totalExtraLines, 1);
              EXPECT_FALSE(ConfirmEnabled());
              EXPECT_TRUE(d.countdown.empty());
              EXPECT_EQ((d.timers), (std::map<std::uint32_t, std::uint32_t>{{ui::kTimerReinsert, 200}}));
              ui::headless::PressEscape();
            }),
            ui::kIdCancel);
  EXPECT_TRUE(checked);
}

TEST_F(TryFirm, NeverPulledOutTimesOutInTick155) {
  EXPECT_EQ(Run([&](std::uint64_t) { ui::headless::PressEnter(); }), ui::kIdCancel);
  const Dialog& d = dialog();
  EXPECT_EQ(d.ticks, 155u);
  EXPECT_FALSE(ConfirmEnabled());
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_EQ(d.messages[0].text, kReinsertText);
  EXPECT_EQ(d.messages[0].caption, kReinsertCaption);
  EXPECT_EQ(d.messages[0].flags, plat::kMbOk);
  EXPECT_EQ(d.messages[0].atMs, 31000u);
  ASSERT_EQ(d.countdown.size(), 31u);
  EXPECT_EQ(d.countdown.front(), Countdown(30));
  EXPECT_EQ(d.countdown.back(), Countdown(0));
  EXPECT_TRUE(d.timers.empty());
  EXPECT_FALSE(d.stalled);
  // The card never left: every poll asked the open handle.
  EXPECT_EQ(reader.calls, std::vector<std::string>(155, "status 3"));
}

TEST_F(TryFirm, PulledOutAndPutBackThenConfirmed) {
  EXPECT_EQ(Run([&](std::uint64_t t) {
              if (t == 2000) reader.Pull();
              if (t == 5000) ui::headless::ClickButton(ui::dlg::kConfirm);  // disabled: nothing
              if (t == 10000) reader.PutBack();
              if (t == 10200) {
                EXPECT_TRUE(ConfirmEnabled());
                EXPECT_TRUE(dialog().shown.at(ui::dlg::kConfirm));
              }
              if (t == 12000) ui::headless::ClickButton(ui::dlg::kConfirm);
            }),
            ui::kIdOk);
  const Dialog& d = dialog();
  EXPECT_TRUE(d.messages.empty());
  EXPECT_TRUE(d.timers.empty());
  EXPECT_EQ(d.timerStarts, (std::vector<std::uint32_t>{ui::kTimerReinsert, ui::kTimerConfirm}));
  // Status until the pull, then connects until one finds the card, then
  // status again, always on the dialog's slot and exclusively.
  EXPECT_EQ(reader.calls[9], "status 3");
  EXPECT_EQ(reader.calls[10], "connect 3 1");
  EXPECT_EQ(reader.calls[49], "connect 3 1");
  EXPECT_EQ(reader.calls[50], "status 3");
}

TEST_F(TryFirm, ConfirmButtonFollowsTheCardInTheConfirmPhase) {
  struct Case {
    const char* name;
    std::function<void(Reader&)> act;
    bool enabled;
  };
  const Case cases[] = {
      {"pulled out again", [](Reader& r) { r.Pull(); }, false},
      {"held by another program", [](Reader& r) { r.forced = status::kScardSharingViolation; }, true},
      {"no PC/SC context", [](Reader& r) { r.forced = status::kNoContext; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::headless::Reset();
    reader = Reader{};
    std::vector<bool> seen;
    EXPECT_EQ(Run([&](std::uint64_t t) {
                if (t == 200) reader.Pull();
                if (t == 400) reader.PutBack();  // confirm phase from this tick on
                if (t == 1000) c.act(reader);
                if (t == 1200 || t == 1400) seen.push_back(ConfirmEnabled());
                if (t == 2000) reader = Reader{};  // back and answering
                if (t == 2400) seen.push_back(ConfirmEnabled());
                if (t == 3000) ui::headless::ClickButton(ui::dlg::kConfirm);
              }),
              ui::kIdOk);
    EXPECT_EQ(seen, (std::vector<bool>{c.enabled, c.enabled, true}));
    // The countdown went on: seconds 30 and 29 shown by then.
    EXPECT_EQ(dialog().countdown.size(), 2u);
  }
}

TEST_F(TryFirm, TheBudgetSpansBothPhases) {
  EXPECT_EQ(Run([&](std::uint64_t t) {
              if (t == 200) reader.Pull();
              if (t == 1400) reader.PutBack();  // switch in reinsert tick 7
            }),
            ui::kIdCancel);
  const Dialog& d = dialog();
  ASSERT_EQ(d.countdown.size(), 31u);
  for (int i = 0; i <= 30; ++i) EXPECT_EQ(d.countdown[static_cast<std::size_t>(i)], Countdown(30 - i));
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_EQ(d.messages[0].text, kConfirmText);
  EXPECT_EQ(d.messages[0].caption, kConfirmCaption);
  // 7 reinsert ticks (one countdown step), then 150 confirm ticks.
  EXPECT_EQ(d.ticks, 157u);
  EXPECT_EQ(d.messages[0].atMs, 1400u + 150u * 200u);
}

TEST_F(TryFirm, CancelEndsEitherPhaseWithoutAMessage) {
  struct Case {
    const char* name;
    std::uint64_t at;
    std::function<void()> cancel;
  };
  const Case cases[] = {
      {"button, waiting for the card", 1000, [] { ui::headless::ClickButton(ui::dlg::kCancel); }},
      {"Esc, waiting for the card", 1000, [] { ui::headless::PressEscape(); }},
      {"button, confirm phase", 3000, [] { ui::headless::ClickButton(ui::dlg::kCancel); }},
      {"Esc, confirm phase", 3000, [] { ui::headless::PressEscape(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::headless::Reset();
    reader = Reader{};
    EXPECT_EQ(Run([&](std::uint64_t t) {
                if (t == 200) reader.Pull();
                if (t == 400) reader.PutBack();
                if (t == c.at) c.cancel();
              }),
              ui::kIdCancel);
    EXPECT_TRUE(dialog().messages.empty());
    EXPECT_TRUE(dialog().timers.empty());
    EXPECT_EQ(dialog().nowMs, c.at);
  }
}

TEST_F(TryFirm, ClickCheckActsOnlyWhenClickPollingIsOn) {
  struct Case {
    const char* name;
    bool flag;
    bool confirmPhase;
    int over;
    bool down;
    int result;  // 0: the check does nothing and the dialog times out
  };
  const Case cases[] = {
      {"cancel while waiting", 1, false, ui::dlg::kCancel, true, ui::kIdCancel},
      {"confirm while waiting does nothing", 1, false, ui::dlg::kConfirm, true, 0},
      {"confirm in the confirm phase", 1, true, ui::dlg::kConfirm, true, ui::kIdOk},
      {"cancel in the confirm phase", 1, true, ui::dlg::kCancel, true, ui::kIdCancel},
      {"button up", 1, true, ui::dlg::kConfirm, false, 0},
      {"flag off, cancel", 0, false, ui::dlg::kCancel, true, 0},
      {"flag off, confirm", 0, true, ui::dlg::kConfirm, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::headless::Reset();
    reader = Reader{};
    ui::g_clickPollingEnabled = c.flag;
    const std::uint64_t at = 3000;
    const int result = Run([&](std::uint64_t t) {
      if (c.confirmPhase && t == 200) reader.Pull();
      if (c.confirmPhase && t == 400) reader.PutBack();
      if (t == at) PointAt(c.over, c.down);
      if (t == at + 200) dialog().leftButton = false;
    });
    if (c.result == 0) {
      EXPECT_EQ(result, ui::kIdCancel);
      EXPECT_EQ(dialog().messages.size(), 1u);
    } else {
      EXPECT_EQ(result, c.result);
      EXPECT_TRUE(dialog().messages.empty());
      EXPECT_EQ(dialog().nowMs, at);
    }
  }
}

TEST_F(TryFirm, ConfirmingInTheTickTheBudgetRunsOutStillTimesOut) {
  ui::g_clickPollingEnabled = true;
  // Switch in reinsert tick 2 (no countdown step yet); confirm tick 155 spends
  // the budget, at 400 + 155 * 200 ms.
  EXPECT_EQ(Run([&](std::uint64_t t) {
              if (t == 200) reader.Pull();
              if (t == 400) reader.PutBack();
              if (t == 31400) PointAt(ui::dlg::kConfirm);
            }),
            ui::kIdCancel);
  const Dialog& d = dialog();
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_EQ(d.messages[0].caption, kConfirmCaption);
  EXPECT_EQ(d.messages[0].atMs, 31400u);
  EXPECT_EQ(d.endCalls, 2);  // the confirmation, then the time-out's cancel
}

TEST_F(TryFirm, CardBackInTheTickTheBudgetRunsOutTimesOutOnce) {
  EXPECT_EQ(Run([&](std::uint64_t t) {
              if (t == 200) reader.Pull();
              if (t == 31000) reader.PutBack();
            }),
            ui::kIdCancel);
  const Dialog& d = dialog();
  EXPECT_EQ(d.timerStarts, (std::vector<std::uint32_t>{ui::kTimerReinsert, ui::kTimerConfirm}));
  EXPECT_TRUE(d.timers.empty());
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_EQ(d.messages[0].caption, kReinsertCaption);
  EXPECT_EQ(d.ticks, 155u);
}

TEST_F(TryFirm, ADialogThatCannotBeCreatedAnswersMinusOne) {
  dialog().createFails = true;
  EXPECT_EQ(Run(), -1);
  EXPECT_TRUE(reader.calls.empty());
}

TEST(ClassifyPoll, ThreeClasses) {
  EXPECT_EQ(ui::ClassifyPoll(0), ui::PollClass::Present);
  EXPECT_EQ(ui::ClassifyPoll(status::kScardNoSmartcard), ui::PollClass::Absent);
  EXPECT_EQ(ui::ClassifyPoll(status::kScardRemovedCard), ui::PollClass::Absent);
  for (Status s : {status::kScardSharingViolation, status::kNoContext, status::kFailed, status::kSwSuccess})
    EXPECT_EQ(ui::ClassifyPoll(s), ui::PollClass::Undetermined) << s;
}

}  // namespace
