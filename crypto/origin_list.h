// Web origins (scheme, host, port) and the admitted-origins list that the
// second sealed block carries: entries scheme://host[:port] separated by ";".
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace crypto {

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  std::int32_t port = -1;  // default port applied; -1 for a scheme without one
  bool operator==(const Origin&) const = default;
};

// The origin of a page address: scheme "://" authority, then the end or a
// path, query or fragment. Scheme and host are lower-cased, an empty or
// missing port takes the scheme's default (http 80, https 443). Refused:
// an address without "//", userinfo ("@" in the authority), an empty host,
// a host character outside letters, digits, '-', '.' (or an IPv6 literal in
// brackets), a port that is not 1 to 65535.
bool ParseOrigin(std::string_view address, Origin& origin);

// One list entry: exactly scheme://host[:port], nothing after it.
bool ParseOriginEntry(std::string_view entry, Origin& origin);

// The canonical text of an origin: scheme://host, and :port when it is not
// the scheme's default.
std::string OriginText(const Origin& origin);

// True when the page address parses and its origin equals one entry of the
// list exactly. Entries that do not parse admit nothing.
bool OriginListAdmits(std::string_view list, std::string_view pageAddress);

}  // namespace crypto
