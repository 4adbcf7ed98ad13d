#include "crypto/origin_list.h"

namespace crypto {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::int32_t DefaultPort(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return -1;
}

bool ParseHost(std::string_view text, std::string& host) {
  host.clear();
  if (text.empty()) return false;
  if (text.front() == '[') {
    if (text.size() < 3 || text.back() != ']') return false;
    for (char c : text.substr(1, text.size() - 2)) {
      const char l = Lower(c);
      if (!(IsDigit(l) || (l >= 'a' && l <= 'f') || l == ':' || l == '.')) return false;
    }
  } else {
    for (char c : text)
      if (!(IsAlpha(c) || IsDigit(c) || c == '-' || c == '.')) return false;
  }
  for (char c : text) host.push_back(Lower(c));
  return true;
}

// scheme://authority; rest receives what follows the authority.
bool ParsePrefix(std::string_view address, Origin& origin, std::string_view& rest) {
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(address[0])) return false;
  Origin o;
  for (char c : address.substr(0, colon)) {
    if (!(IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.')) return false;
    o.scheme.push_back(Lower(c));
  }
  std::string_view after = address.substr(colon + 1);
  if (after.substr(0, 2) != "//") return false;
  after.remove_prefix(2);
  const std::size_t end = after.find_first_of("/?#\\");
  const std::string_view authority = after.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : after.substr(end);
  if (authority.find('@') != std::string_view::npos) return false;

  // The port follows the last ':' outside an IPv6 literal.
  std::string_view hostText = authority;
  std::string_view portText;
  bool hasPort = false;
  const std::size_t close = authority.rfind(']');
  const std::size_t portColon = authority.rfind(':');
  if (portColon != std::string_view::npos && (close == std::string_view::npos || portColon > close)) {
    hostText = authority.substr(0, portColon);
    portText = authority.substr(portColon + 1);
    hasPort = true;
  }
  if (!ParseHost(hostText, o.host)) return false;
  o.port = DefaultPort(o.scheme);
  if (hasPort && !portText.empty()) {
    if (portText.size() > 5) return false;
    std::int32_t port = 0;
    for (char c : portText) {
      if (!IsDigit(c)) return false;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return false;
    o.port = port;
  }
  origin = std::move(o);
  return true;
}

}  // namespace

bool ParseOrigin(std::string_view address, Origin& origin) {
  std::string_view rest;
  // A backslash after the host is taken as a path by some browsers and as
  // part of the authority by others: refuse rather than guess.
  return ParsePrefix(address, origin, rest) && (rest.empty() || rest.front() != '\\');
}

bool ParseOriginEntry(std::string_view entry, Origin& origin) {
  std::string_view rest;
  return ParsePrefix(entry, origin, rest) && rest.empty();
}

std::string OriginText(const Origin& origin) {
  std::string text = origin.scheme;
  text.append("://").append(origin.host);
  if (origin.port != DefaultPort(origin.scheme) && origin.port >= 0) text.append(1, ':').append(std::to_string(origin.port));
  return text;
}

bool OriginListAdmits(std::string_view list, std::string_view pageAddress) {
  Origin page;
  if (!ParseOrigin(pageAddress, page)) return false;
  while (!list.empty()) {
    const std::size_t semi = list.find(';');
    const std::string_view entry = list.substr(0, semi);
    list = semi == std::string_view::npos ? std::string_view{} : list.substr(semi + 1);
    Origin admitted;
    if (ParseOriginEntry(entry, admitted) && admitted == page) return true;
  }
  return false;
}

}  // namespace crypto
