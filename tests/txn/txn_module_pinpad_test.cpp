// A transfer through the built module on a reader with a PIN keypad of its
// own (class 1, which shows no dialog): the card writes the record and the
// page reads SNUM and the TAC the card made.
#include "tests/txn/module_txn.h"

namespace {

using namespace txn_module_test;

class PinPadThroughTheModule : public TxnThroughTheModule {
 protected:
  static void SetUpTestSuite() { StartStack({{"ACS APG8201", "t1_keypad.card", ""}}); }
};

TEST_F(PinPadThroughTheModule, TransferDeliversSnumAndTac) {
  realstack::VirtualSlot& pad = Stack().Slot(0, 0);
  // What the keypad reader has done by the time the card sees the write.
  pad.Card().Edit([](vcard::CardState& s) { s.profile.e2NeedsPin = false; });
  const JsValue st = Transfer(pad.Reader(), "");
  ASSERT_TRUE(st.IsInt(0)) << nphost::Describe(st) << pad.Card().LogText();
  const std::string record = TransferRecord();
  EXPECT_EQ(pad.Card().State().writes.back().record, vcard::Bytes(record.begin(), record.end()));
  ExpectSnumAndTacOfTheLastWrite(pad);
}

}  // namespace
