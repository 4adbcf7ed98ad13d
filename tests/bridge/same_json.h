// Whether two values are the same in every respect a reader of them could
// tell apart: nlohmann's operator== takes an unsigned 1 for a signed 1 and
// -0.0 for 0.0, which the number's kind and sign would show in a dump or a
// conversion.
#pragma once
#include <cmath>
#include <cstring>

#include "bridge/np_browser.h"

namespace bridgetest {

inline bool SameJson(const bridge::Json& a, const bridge::Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case bridge::Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i.key() != j.key() || !SameJson(*i, *j)) return false;
      return true;
    }
    case bridge::Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameJson(a[i], b[i])) return false;
      return true;
    }
    case bridge::Json::value_t::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case bridge::Json::value_t::discarded:
      return true;
    default:
      return a == b;
  }
}

}  // namespace bridgetest
