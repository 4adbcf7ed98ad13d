// Page admission through the built module: each instance judges its own
// page's address, as the browser's bytes, once.
#include <string>

#include "tests/host/host_fixture.h"

namespace {

using nphost::JsValue;

class AdmissionTest : public nphost::ModuleTest {
 protected:
  // A guarded method that reaches no PC/SC: an admitted page reads its
  // register (-1, no listing yet), a refused one gets 5633.
  bool Admitted(const std::string& href) {
    auto object = OpenPage(href).AddElement().Scriptable();
    const JsValue v = object->Invoke("GetReaderNumber");
    EXPECT_TRUE(v.IsInt(-1) || v.IsInt(5633)) << nphost::Describe(v);
    return v.IsInt(-1);
  }
};

std::string Bytes(const char* text, std::size_t n) { return std::string(text, n); }

TEST_F(AdmissionTest, AdmittedExactlyWhenTheOriginIsTheDeployments) {
  LUMO_NEEDS_TEST_DEPLOYMENT();
  // The test deployment admits https://webatm.test.example.
  const std::string bank = "https://webatm.test.example";
  const struct {
    std::string href;
    bool admitted;
    const char* why;
  } cases[] = {
      {bank + "/atm/index.html", true, "a page of the origin"},
      {bank, true, "no path"},
      {bank + "/a?b=c#d", true, "query and fragment"},
      {bank + ":443/", true, "the default port written out"},
      {bank + ":/", true, "an empty port is the default"},
      {"HTTPS://WebATM.Test.Example/", true, "scheme and host in any case"},
      {bank + "/%00%2F?%40", true, "percent-encoding in the path is the path's"},
      {bank + "/a\\b", true, "a backslash in the path"},

      {"", false, "no address"},
      {Bytes("https://webatm.test.example\0.evil.com/", 39), false, "a NUL after the host"},
      {Bytes("https://webatm.test.example\0", 28), false, "a NUL at the end"},
      {bank + "\xC0\x80.evil.com/", false, "an overlong NUL"},
      {bank + "\xC0\xAF.evil.com/", false, "an overlong /"},
      {bank + "\xE0\x80\xAF.evil.com/", false, "a three-byte overlong /"},
      {bank + "\xC0\xBF.evil.com/", false, "an overlong ?"},
      {bank + "\xC0\xA3.evil.com/", false, "an overlong #"},
      {"https://webatm.test.exampl\xC1\xA5/", false, "an overlong letter in the host"},
      {"https://webatm.test.ex\xC3\xA4mple/", false, "a host in another script (not punycode)"},
      {"https://xn--webatm-test-example/", false, "a punycode host of another name"},
      {"https://user@webatm.test.example/", false, "userinfo"},
      {"https://webatm.test.example@evil.example/", false, "the bank's name as userinfo"},
      {"https://webatm.test.example%2F@evil.example/", false, "encoded userinfo"},
      {bank + ":444/", false, "another port"},
      {bank + ":0/", false, "port 0"},
      {bank + ":65536/", false, "a port beyond 65535"},
      {bank + ":443443/", false, "a port of six digits"},
      {"https://webatm.test.example./", false, "a trailing dot"},
      {"https://webatm.test.%65xample/", false, "percent-encoding in the host"},
      {"https://webatm.test.example.evil.example/", false, "the bank's name as a subdomain"},
      {"https://evil.example/" + bank, false, "the bank's address in the path"},
      {"https://evil.example/?" + bank, false, "the bank's address in the query"},
      {bank + "\\.evil.example/", false, "a backslash right after the host"},
      {"https:\\\\webatm.test.example/", false, "backslashes for slashes"},
      {" " + bank + "/", false, "a leading space"},
      {bank + "\t/", false, "a tab"},
      {bank + "/\n", false, "a line feed in the path"},
      {bank + "/\x7F", false, "DEL"},
      {"http://webatm.test.example/", false, "http"},
      {"ftp://webatm.test.example/", false, "ftp"},
      {"file:///webatm.test.example/index.html", false, "file"},
      {"javascript:'https://webatm.test.example/'", false, "javascript"},
      {"data:text/html,https://webatm.test.example/", false, "data"},
  };
  for (const auto& c : cases) EXPECT_EQ(Admitted(c.href), c.admitted) << c.why;
}

TEST_F(AdmissionTest, APageWithoutLocationIsRefused) {
  auto object = OpenPage(std::nullopt).AddElement().Scriptable();
  EXPECT_TRUE(object->Invoke("ConnectCard", {JsValue::Str("Lumo Reader 00 00")}).IsInt(5633));
  EXPECT_TRUE(object->Invoke("GetAPIVersion").IsString("1.0.2.6")) << "pure methods serve every page";
}

}  // namespace
