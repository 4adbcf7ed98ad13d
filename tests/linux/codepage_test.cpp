// The code page 950 table the Linux module was built with, against this
// machine's iconv converter: every unit of the BMP gives the same bytes, so
// a table written by one system's converter and run on another is caught.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/cp950_iconv.h"
#include "platform/platform.h"

namespace {

TEST(LinuxCodePage, TheTableIsTheConverterForEveryUnit) {
  const iconv_t cd = plat::cp950::OpenConverter();
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::u16string all;
  std::string expected;
  int differing = 0;
  for (unsigned u = 0; u <= 0xFFFF; ++u) {
    const auto unit = static_cast<char16_t>(u);
    char want[2] = {}, got[2] = {};
    const std::size_t w = plat::cp950::ConvertUnit(cd, unit, want);
    const std::size_t g = plat::Utf16UnitToCp950(unit, got);
    if (std::string(want, w) != std::string(got, g) && ++differing <= 10)
      ADD_FAILURE() << "U+" << std::hex << u << ": converter " << std::string(want, w) << ", table "
                    << std::string(got, g);
    all.push_back(unit);
    expected.append(want, w);
  }
  iconv_close(cd);
  EXPECT_EQ(differing, 0);
  // The whole text in one pass gives the same bytes.
  std::string out = "kept";
  ASSERT_TRUE(plat::Utf16ToCp950(all, out));
  EXPECT_TRUE(out == "kept" + expected);
}

}  // namespace
