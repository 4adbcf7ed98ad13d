// Names for the cases of a parameterised test: the case's `name` member,
// letters and digits only, so that ctest lists "Exchange/ShortReply.GivesItsStatus/FileNotFound".
// A case struct also prints as its name through a hidden friend:
//   friend void PrintTo(const MyCase& c, std::ostream* os) { *os << c.name; }
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace test_support {

struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    std::string name = info.param.name;
    for (char& ch : name) {
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
  }
};

}  // namespace test_support
