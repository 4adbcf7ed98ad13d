// The cipher and digest methods through the built module, as a page in the
// test browser calls them.
#include "openssl_oracle.h"
#include "test_support.h"
#include "tests/host/host_fixture.h"

namespace {

using nphost::JsValue;

class ModuleCrypto : public nphost::ModuleTest {};

TEST_F(ModuleCrypto, DesCryptoLeavesItsOutputInTheRegisters) {
  auto& obj = ElementObject();
  const auto r = obj.Call("DesCrypto", {JsValue::Int(0), JsValue::Int(0), JsValue::Int(16),
                                        JsValue::Str("0123456789ABCDEFFEDCBA9876543210"), JsValue::Str("0123456789abcde7")});
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.IsInt(0));
  EXPECT_TRUE(obj.Call("GetRespData").value.IsString("7F1D0A77826B8AFF"));
  EXPECT_TRUE(obj.Call("GetRespLength").value.IsInt(16));
  // Key length 12: 4097, registers untouched.
  EXPECT_TRUE(obj.Call("DesCrypto", {JsValue::Int(0), JsValue::Int(0), JsValue::Int(12), JsValue::Str("00"),
                                     JsValue::Str("00")})
                  .value.IsInt(4097));
  EXPECT_TRUE(obj.Call("GetRespData").value.IsString("7F1D0A77826B8AFF"));
  EXPECT_TRUE(obj.Call("DesCrypto", {JsValue::Int(0)}).value.IsInt(4099));
}

TEST_F(ModuleCrypto, GetSha1ValAnswersTheDigestText) {
  auto& obj = ElementObject();
  const crypto_test::Bytes abc0 = {0xAB, 0xC0};
  const std::string want = crypto_test::ToHex(crypto_test::OpensslSha1(abc0.data(), abc0.size()));
  EXPECT_TRUE(obj.Call("GetSha1Val", {JsValue::Str("abc")}).value.IsString(want));
  EXPECT_TRUE(obj.Call("GetSha1Val", {JsValue::Str("xyz:")}).value.IsString(want)) << "bad hex keeps the last digest";
  EXPECT_TRUE(obj.Call("GetSha1Val").value.IsString(""));
  EXPECT_TRUE(obj.Call("GetSha1Val", {JsValue::Int(1)}).value.IsInt(-1));
}

}  // namespace
