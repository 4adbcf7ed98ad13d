#include <gtest/gtest.h>

#include "crypto/deployment_file.h"
#include "crypto/origin_list.h"

namespace {

TEST(OriginListAdmits, ExactOriginsOnly) {
  const char* list = "https://webatm.test.example;http://localhost:8080";
  struct Case {
    const char* address;
    bool admitted;
  };
  const Case cases[] = {
      {"https://webatm.test.example", true},
      {"https://webatm.test.example/", true},
      {"https://webatm.test.example/atm/index.html?x=1#top", true},
      {"HTTPS://WebATM.Test.Example/path", true},
      {"https://webatm.test.example:443/", true},
      {"https://webatm.test.example:/", true},
      {"https://webatm.test.example?q", true},
      {"https://webatm.test.example#f", true},
      {"http://localhost:8080/demo", true},
      {"http://LOCALHOST:8080", true},
      // Not the same origin.
      {"http://webatm.test.example/", false},
      {"https://webatm.test.example:8443/", false},
      {"https://webatm.test.example.evil.example/", false},
      {"https://evil.example/https://webatm.test.example", false},
      {"https://xwebatm.test.example/", false},
      {"https://webatm.test.exampl/", false},
      {"https://webatm.test.example./", false},
      {"https://test.example/", false},
      {"http://localhost/", false},
      {"http://localhost:80/", false},
      // Refused as unparseable.
      {"", false},
      {"webatm.test.example", false},
      {"https:webatm.test.example", false},
      {"https:/webatm.test.example", false},
      {"https://user@webatm.test.example/", false},
      {"https://webatm.test.example@evil.example/", false},
      {"https://user:pw@webatm.test.example/", false},
      {"https://evil.example\\@webatm.test.example/", false},
      {"https://webatm.test.example\\evil", false},
      {"https://webatm.test.example:0/", false},
      {"https://webatm.test.example:65536/", false},
      {"https://webatm.test.example:443x/", false},
      {"https://webatm.test.example:0000443/", false},
      {"https:///path", false},
      {"https://web atm.test.example/", false},
      {"https://webatm%2Etest.example/", false},
      {"https://\xA4\xA4.test.example/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"1https://webatm.test.example", false},
  };
  for (const Case& c : cases) EXPECT_EQ(crypto::OriginListAdmits(list, c.address), c.admitted) << c.address;
}

TEST(OriginListAdmits, Ipv6LiteralsAndBadEntries) {
  EXPECT_TRUE(crypto::OriginListAdmits("https://[::1]:8443", "https://[::1]:8443/x"));
  EXPECT_FALSE(crypto::OriginListAdmits("https://[::1]:8443", "https://[::1]/x"));
  // An entry with a path, userinfo or nothing admits nothing.
  EXPECT_FALSE(crypto::OriginListAdmits("https://a.example/path", "https://a.example/path"));
  EXPECT_FALSE(crypto::OriginListAdmits("https://u@a.example", "https://a.example/"));
  EXPECT_FALSE(crypto::OriginListAdmits(";;", "https://a.example/"));
  EXPECT_FALSE(crypto::OriginListAdmits("", "https://a.example/"));
  EXPECT_TRUE(crypto::OriginListAdmits(";https://a.example;", "https://a.example/"));
}

TEST(Deployment, ParsesItsFieldsAndCanonicalisesOrigins) {
  crypto::Deployment d;
  std::string error;
  ASSERT_TRUE(crypto::ParseDeployment("# comment\n kind = production \n"
                                      "builtin-key-constants = 00112233445566778899aabbccddeeff\n"
                                      "key-encryption-key = FFEEDDCCBBAA99887766554433221100 # trailing\n"
                                      "admitted-origins = HTTPS://Bank.Example:443 ; http://x.example:8080\n",
                                      d, error))
      << error;
  EXPECT_FALSE(d.test);
  EXPECT_EQ(d.builtinKeyConstants[0], 0x00);
  EXPECT_EQ(d.builtinKeyConstants[15], 0xFF);
  EXPECT_EQ(d.keyEncryptionKey[0], 0xFF);
  EXPECT_EQ(d.admittedOrigins, "https://bank.example;http://x.example:8080");
  crypto::Deployment again;
  ASSERT_TRUE(crypto::ParseDeployment(crypto::FormatDeployment(d), again, error)) << error;
  EXPECT_EQ(again.admittedOrigins, d.admittedOrigins);
}

// The packaging's own names pass through: the module's data is the same.
TEST(Deployment, TakesThePackagingsNames) {
  const std::string text =
      "kind = production\nbuiltin-key-constants = 00112233445566778899AABBCCDDEEFF\n"
      "key-encryption-key = 00112233445566778899AABBCCDDEEFF\nadmitted-origins = https://a.example\n"
      "extension-key = keys/extension.pem\nextension-update-url = https://a.example/ext/updates.xml\n"
      "extension-gecko-id = webatm@a.example\nfirefox-signed-extension = signed/webatm.xpi\n";
  crypto::Deployment d;
  std::string error;
  ASSERT_TRUE(crypto::ParseDeployment(text, d, error)) << error;
  EXPECT_FALSE(d.test);
  EXPECT_EQ(d.admittedOrigins, "https://a.example");
}

TEST(Deployment, RefusesWhatItCannotUse) {
  const char* kBadGeckoId = "line 5: extension-gecko-id must be name@domain (letters, digits, '.', '-', '_', '+')";
  const std::string good =
      "kind = test\nbuiltin-key-constants = 00112233445566778899AABBCCDDEEFF\n"
      "key-encryption-key = 00112233445566778899AABBCCDDEEFF\nadmitted-origins = https://a.example\n";
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"kind = test\n", "missing 'builtin-key-constants'"},
      {good + "kind = test\n", "line 5: 'kind' given twice"},
      {good + "colour = blue\n", "line 5: unknown name 'colour'"},
      {good + "just text\n", "line 5: expected name = value"},
      {"kind = maybe\n", "line 1: kind must be test or production"},
      {"builtin-key-constants = 0011\n", "line 1: builtin-key-constants must be 32 hex digits"},
      {"key-encryption-key = 00112233445566778899AABBCCDDEEGG\n", "line 1: key-encryption-key must be 32 hex digits"},
      {"admitted-origins = https://a.example/path\n", "line 1: bad origin 'https://a.example/path' (expected scheme://host[:port])"},
      {"admitted-origins = ;\n", "line 1: no admitted origin"},
      {good + "extension-key = a.pem\nextension-key = b.pem\n", "line 6: 'extension-key' given twice"},
      {good + "extension-update-url =\n", "line 5: 'extension-update-url' needs a value"},
      {good + "extension-gecko-id = a@b\nextension-gecko-id = a@b\n", "line 6: 'extension-gecko-id' given twice"},
      {good + "firefox-signed-extension =\n", "line 5: 'firefox-signed-extension' needs a value"},
      {good + "extension-gecko-id = webatm\n", kBadGeckoId},
      {good + "extension-gecko-id = @a.example\n", kBadGeckoId},
      {good + "extension-gecko-id = webatm@\n", kBadGeckoId},
      {good + "extension-gecko-id = web\"atm@a.example\n", kBadGeckoId},
      {good + "extension-gecko-id = webatm@a_b.example\n", kBadGeckoId},
  };
  for (const Case& c : cases) {
    crypto::Deployment d;
    std::string error;
    EXPECT_FALSE(crypto::ParseDeployment(c.text, d, error)) << c.text;
    EXPECT_EQ(error, c.message) << c.text;
  }
}

}  // namespace
