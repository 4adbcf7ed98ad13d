// What a login and a transfer leave in the module's own heap, through the
// built module on the real PC/SC stack: neither the card's answer, its TAC,
// nor the decrypted record (as text or as hex), in any block the module
// freed or still holds once the instance is gone.
#include "tests/module/heap_watch.h"
#include "tests/support/case_name.h"
#include "tests/txn/module_txn.h"

namespace {

using namespace txn_module_test;

struct HeapCase {
  const char* name;
  bool transfer;  // else a login
  friend void PrintTo(const HeapCase& c, std::ostream* os) { *os << c.name; }
};

class TxnHeap : public TxnThroughTheModule, public ::testing::WithParamInterface<HeapCase> {};

TEST_P(TxnHeap, LeavesNoSecretTextInTheModulesHeap) {
  ASSERT_TRUE(heapwatch::WatchTheModule()) << "the module is not mapped";
  ASSERT_TRUE(Call("ConnectCard", {JsValue::Str(T1().Reader())}).IsInt(0));
  if (GetParam().transfer) {
    // The headless module cannot show the dialog: written, then refused.
    EXPECT_TRUE(Transfer(T1().Reader(), "123456").IsInt(kNotConfirmed));
  } else {
    const JsValue st = Call("LoginAuthen", {JsValue::Str(T1().Reader()), JsValue::Str(""), JsValue::Str("123456"),
                                            JsValue::Str(m_wrapped), JsValue::Str(m_digest),
                                            JsValue::Str(Encrypt(Hex("ACQ00042-rest")))});
    ASSERT_TRUE(st.IsInt(0)) << nphost::Describe(st);
  }
  const auto writes = T1().Card().State().writes;
  ASSERT_EQ(writes.size(), 1u);
  const std::string tac = vcard::ToHex(writes[0].tac);
  const std::string answer = vcard::ToHex(writes[0].response);
  const std::string record(writes[0].record.begin(), writes[0].record.end());
  const std::string recordHex = vcard::ToHex(writes[0].record);
  Call("DisconnectCard", {JsValue::Str(T1().Reader())});
  m_object.reset();
  m_page.reset();

  EXPECT_GT(heapwatch::ModuleBlocks(), 0u) << "the module's allocations were not seen";
  const struct {
    const char* what;
    std::string text;
  } secrets[] = {{"the TAC", tac}, {"the card's answer", answer}, {"the record", record}, {"its hex", recordHex}};
  for (const auto& s : secrets) {
    SCOPED_TRACE(s.what);
    const heapwatch::Found found = heapwatch::BlocksHolding({s.text});
    EXPECT_EQ(found.freed, 0u) << "blocks freed holding it";
    EXPECT_EQ(found.live, 0u) << "blocks still holding it";
  }
}

INSTANTIATE_TEST_SUITE_P(Txn, TxnHeap,
                         ::testing::Values(HeapCase{"Login", false}, HeapCase{"Transfer", true}),
                         test_support::CaseName{});

}  // namespace
