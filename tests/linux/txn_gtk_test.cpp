// A transfer through the built module in the test host, on the virtual bank
// card behind a private pcscd, with the GTK dialog on screen under Xvfb: the
// customer pulls the card out, puts it back and clicks confirm (xdotool), or
// lets the countdown run out, or clicks cancel. The module's modal loop runs
// inside the page's call on this thread, so the customer is another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "tests/host/np_host.h"
#include "tests/linux/gtk_driver.h"
#include "tests/linux/x11_shot.h"
#include "tests/txn/realstack_txn.h"
#include "ui/controls.h"

namespace {

using namespace gtkdriver;
using nphost::JsValue;
using txn_test::Bank;
using txn_test::Quoted;

constexpr std::int32_t kCancelled = 0x1403;

// The transfer of txn_test::TransferRecord() as the page shows it (the page's
// strings reach the module in UTF-8).
std::string Markup() {
  return std::string("<Title>Lumo 網路ATM</Title><Confirm>確定 Confirm</Confirm><Cancel>取消 Cancel</Cancel>"
                           "<Content>請確認轉帳資料</Content><Remind>請核對</Remind>"
                           "<Tag1>轉入帳號 / Payee Account No.</Tag1><Tag2>") +
               txn_test::kAccount + "</Tag2><Tag3>轉帳金額 (元) / Amount</Tag3><Tag4>" + txn_test::kAmount +
               "</Tag4><Tag5>轉出帳號 / Payer Account No.</Tag5><Tag6>0012345678901234</Tag6>";
}

class TxnOnScreen : public realstack::RealStackTest {
 protected:
  void SetUp() override {
    RealStackTest::SetUp();
    if (HasFatalFailure()) return;
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    SetDeadline(std::chrono::seconds(150));
    auto key = Bank("wrap-key --deployment " + Quoted(LUMO_TEST_DEPLOYMENT_FILE));
    m_sessionKey = key["session-key"];
    m_wrapped = key["wrapped-key"];
    m_digest = key["digest"];
    ASSERT_EQ(m_sessionKey.size(), 32u);
    m_browser = nphost::Browser::Load(LUMO_MODULE_PATH, /*headless=*/false);
    ASSERT_NE(m_browser, nullptr);
    ASSERT_EQ(m_browser->Start(), NPERR_NO_ERROR);
    m_page = m_browser->OpenPage(std::string(LUMO_ADMITTED_PAGE));
    m_object = m_page->AddElement().Scriptable();
    ASSERT_NE(m_object, nullptr);
  }
  void TearDown() override {
    if (m_object) m_object->Invoke("DisconnectCard", {JsValue::Str(T1().Reader())});
    m_object.reset();
    m_page.reset();
    if (m_browser) EXPECT_EQ(m_browser->Problems(), "");
    m_browser.reset();
    RealStackTest::TearDown();
  }

  std::string Text(const std::string& method) {
    const JsValue v = m_object->Invoke(method);
    return v.type == JsValue::Type::String ? v.s : "(not a string)";
  }

  // The page's call, with the customer acting on another thread meanwhile.
  template <typename Customer>
  std::int32_t Transfer(Customer customer) {
    const std::string encrypted =
        Bank("encrypt --session-key " + m_sessionKey + " --data " + txn_test::Hex(txn_test::TransferRecord()))[""];
    std::thread user(customer);
    const JsValue r = m_object->Invoke(
        "WriteRecordWithSNUMTACProcEx3",
        {JsValue::Str(T1().Reader()), JsValue::Str(""), JsValue::Int(static_cast<std::int32_t>(encrypted.size())),
         JsValue::Str(encrypted), JsValue::Str("123456"), JsValue::Str(Markup()), JsValue::Str(m_wrapped),
         JsValue::Str(m_digest)});
    m_returned = std::chrono::steady_clock::now();
    user.join();
    return r.type == JsValue::Type::Int ? r.i : -1;
  }

  std::string m_sessionKey, m_wrapped, m_digest;
  std::chrono::steady_clock::time_point m_returned{};  // when the page's last call returned
  std::unique_ptr<nphost::Browser> m_browser;
  std::unique_ptr<nphost::Page> m_page;
  std::unique_ptr<nphost::ScriptObject> m_object;
};

// The card goes out and back while the dialog's polls run at their own
// pace (pcscd may notice the card back only after a poll has already asked),
// and the confirm button is clicked once its caption turns white.
TEST_F(TxnOnScreen, ConfirmedByAClickAfterTheCardWasPulledOutAndPutBack) {
  bool pulled = false, back = false, enabled = false;
  std::string saved;
  std::chrono::steady_clock::time_point clicked{};
  const std::int32_t result = Transfer([&] {
    Geometry g;
    if (!FindWindow("Lumo 網路ATM", g)) return;
    const ui::ScreenRect ok = PlaceFor(g).Of(ui::kCtlConfirm);
    shot::Image image;
    pulled = T1().PullOut();
    back = pulled && T1().PutBack();
    // The confirm button's caption turns white once the dialog has seen the
    // card come back.
    for (int i = 0; back && i < 100 && !enabled; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      shot::GrabScreen(g.x, g.y, g.width, g.height, image);
      enabled = image.Count(ui::CButtonEx::kDisabledText, ok.left, ok.top, ok.right, ok.bottom) == 0;
    }
    saved = shot::Save(image, "txn-gtk-before-confirm");
    clicked = std::chrono::steady_clock::now();
    Click(g, ui::kCtlConfirm);
  });
  ASSERT_TRUE(pulled);
  ASSERT_TRUE(back);
  ASSERT_TRUE(enabled);
  // The page's call was still waiting when the click went out.
  EXPECT_GT(m_returned, clicked);
  std::printf("screenshot: %s\n", saved.c_str());
  ASSERT_EQ(result, 0) << T1().Card().LogText();
  const auto writes = T1().Card().State().writes;
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].record, txn_test::Ascii(txn_test::TransferRecord()));
  EXPECT_EQ(Text("GetRespSNUM"), std::string(writes[0].snum.begin(), writes[0].snum.end()));
  const std::string tac = Text("GetRespTAC");
  ASSERT_EQ(tac.size(), 32u);
  const vcard::Bytes expected = vcard::ComputeTac(T1().Card().State().profile.cardKey, writes[0].snum, 0x10, 0x80,
                                                  txn_test::Ascii(txn_test::TransferRecord()));
  EXPECT_EQ(Bank("decrypt --session-key " + m_sessionKey + " --data " + tac)[""], txn_test::Hex(expected));
}

TEST_F(TxnOnScreen, TimeOutAndCancelDeliverNothing) {
  {
    SCOPED_TRACE("time-out");
    std::string title;
    EXPECT_EQ(Transfer([&] { title = AnswerTimeOutBox(); }), kCancelled);
    EXPECT_EQ(title, "Lumo_網路ATM");
    EXPECT_EQ(Text("GetRespSNUM"), "");
    EXPECT_EQ(Text("GetRespTAC"), "");
  }
  {
    SCOPED_TRACE("cancel");
    EXPECT_EQ(Transfer([&] {
                Geometry g;
                if (FindWindow("Lumo 網路ATM", g)) Click(g, ui::kCtlCancel);
              }),
              kCancelled);
    EXPECT_EQ(Text("GetRespSNUM"), "");
    EXPECT_EQ(Text("GetRespTAC"), "");
  }
}

}  // namespace
