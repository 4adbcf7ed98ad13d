// The browser and system test on the real GetVersionExA. The test program
// runs under several names, each of which the test system reports as one
// Windows version; LUMO_EXPECTED_WINDOWS names that version ("6.1").
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "plugin/instance.h"

namespace {

struct Version {
  unsigned major = 0;
  unsigned minor = 0;
};

Version Expected() {
  Version v;
  const char* text = std::getenv("LUMO_EXPECTED_WINDOWS");
  if (text == nullptr || std::sscanf(text, "%u.%u", &v.major, &v.minor) != 2) ADD_FAILURE() << "LUMO_EXPECTED_WINDOWS unset";
  return v;
}

TEST(ClickPolling, SystemVersionIsTheOneThisProgramRunsUnder) {
  const Version expected = Expected();
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  ASSERT_TRUE(plat::GetSystemVersion(major, minor));
  EXPECT_EQ(major, expected.major);
  EXPECT_EQ(minor, expected.minor);
}

TEST(ClickPolling, FirefoxFourOrLaterOnWindowsSevenOrLater) {
  const Version v = Expected();
  const bool seven = v.major > 6 || (v.major == 6 && v.minor >= 1);
  const struct {
    const char* userAgent;
    bool onSeven;
  } cases[] = {
      {"Mozilla/5.0 (Windows NT 6.1; rv:2.0) Gecko/20100101 Firefox/4.0", true},
      {"Mozilla/5.0 (Windows NT 6.2; rv:10.0) Gecko/20100101 FIREFOX/10.0", true},
      {"Mozilla/5.0 (Windows; U; Windows NT 6.1; rv:1.9.2.13) Gecko/20101203 Firefox/3.6.13", false},
      {"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plugin::ComputeClickPolling(c.userAgent), c.onSeven && seven) << c.userAgent;
  }
}

}  // namespace
