// The login on a reader with a PIN keypad of its own (class 1, named like a
// built-in model) on the real PC/SC stack: no VERIFY is sent, the card
// takes the login record as its keypad reader lets it.
#include "tests/txn/realstack_txn.h"

namespace {

using txn_test::TxnOnRealStack;

class PinPadOnRealStack : public TxnOnRealStack {
 protected:
  static void SetUpTestSuite() { StartStack({{"ACS APG8201", "t1_keypad.card", ""}}); }
};

TEST_F(PinPadOnRealStack, LoginWithoutVerify) {
  realstack::VirtualSlot& pad = Stack().Slot(0, 0);
  // What the keypad reader has done by the time the card sees the write.
  pad.Card().Edit([](vcard::CardState& s) { s.profile.e2NeedsPin = false; });
  CheckLogin(pad, "", "0012345678901234");
  for (const vcard::Event& e : pad.Card().Exchanges()) EXPECT_NE(e.command.at(1), 0x20) << "no VERIFY";
}

}  // namespace
