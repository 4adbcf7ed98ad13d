// What the dialog tests of both platforms share: the layout cases, a card
// that is pulled out and put back on a script, and a transaction's content.
#pragma once
#include <array>
#include <cstdint>

#include "status/status.h"
#include "ui/try_firm.h"

namespace dialogtest {

struct LayoutCase {
  const char* name;
  int tags;
  std::array<std::int32_t, 5> extra;
  int shownRows;
  int lowerPitches;  // the lower block moves by this many row pitches
  int lowerLines;    // and by this many extra lines
};

inline constexpr LayoutCase kLayoutCases[] = {
    {"15 tags without line breaks", 15, {0, 0, 0, 0, 0}, 5, 0, 0},
    {"11 tags: three rows", 11, {0, 0, 0, 0, 0}, 3, -2, 0},
    {"a line break in row 1 of five", 15, {1, 0, 0, 0, 0}, 5, 0, 1},
    {"10 tags: three rows shown, two filled", 10, {0, 0, 0, 0, 0}, 3, -2, 0},
};

// Present for five polls, then pulled out (one removed, four empty polls),
// then back; or never pulled out.
class ScriptedCard final : public ui::CardPoll {
 public:
  explicit ScriptedCard(bool everRemoved) : m_everRemoved(everRemoved) {}
  status::Status PollStatus(std::int32_t) override { return Next(); }
  status::Status PollConnect(std::int32_t, int) override { return Next(); }

 private:
  status::Status Next() {
    const int n = m_polls++;
    if (!m_everRemoved || n < 5) return status::kOk;
    if (n == 5) return status::kScardRemovedCard;
    if (n < 10) return status::kScardNoSmartcard;
    return status::kOk;
  }
  bool m_everRemoved;
  int m_polls = 0;
};

// A transfer's content (UTF-8; the tests convert it to code page 950) with
// 11 tags: three rows, the amount in row 2 for the code "2561".
inline constexpr char kTransferMarkup[] =
    "<Title>Lumo 網路ATM</Title><Confirm>確定 Confirm</Confirm><Cancel>取消 Cancel</Cancel>"
    "<Content>請確認轉帳資料</Content><Remind>請核對</Remind>"
    "<Tag1>轉出帳號 / Payer Account No.</Tag1><Tag2>  0031234567891234</Tag2>"
    "<Tag3>轉帳金額 (元) / Amount</Tag3><Tag4>00000000015000</Tag4>"
    "<Tag5>轉入帳號 / Payee Account No.</Tag5><Tag6>  0123456789012345</Tag6>";
inline constexpr char kTransferRecord[] = "2561000000";

}  // namespace dialogtest
