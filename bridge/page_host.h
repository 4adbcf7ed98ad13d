// The pages the bridge serves. A page is one document in one tab and frame,
// opened with the address and origin that the browser reported for it (never
// what the page says of itself); it gets a window whose location.href is that
// address, one plug-in instance per element, and a secret of its own for the
// loopback service. A page's calls reach only its own instances.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "bridge/np_browser.h"

namespace bridge {

constexpr std::size_t kMaxPages = 64;
constexpr int kMaxElementsPerPage = 16;
// The names a page's calls bring the browser to intern beyond the module's
// own: each at most kMaxNameBytes, at most kMaxPageNames of them and
// kMaxPageNameBytes together a page, released when the page closes.
constexpr std::size_t kMaxNameBytes = 256;
constexpr std::size_t kMaxPageNames = 256;
constexpr std::size_t kMaxPageNameBytes = 16384;
constexpr std::size_t kSecretBytes = 32;

// "scheme://host[:port]" of an absolute http(s) address, in lower case;
// empty for anything else.
std::string OriginOf(std::string_view url);

// Compares in time that does not depend on where the texts differ.
bool SameSecret(std::string_view a, std::string_view b);

class PageHost {
 public:
  explicit PageHost(NpBrowser& browser) : m_browser(browser) {}
  ~PageHost() { CloseAll(); }
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // What the extension's page-world script made for its document before any
  // page script ran, so that its first synchronous call needs no round trip
  // through the extension: the secret of its calls, a key that names the
  // page in its claim (the first request, which finds the page's number),
  // and the proof the bridge answers a claim with, which tells the script
  // that the port it used is the card service's own. Lower-case hex, 64, 32
  // and 32 digits; empty: the bridge makes the secret, and no claim is
  // answered.
  struct PageKeys {
    std::string secret;
    std::string key;
    std::string proof;
  };

  // Opens a page; answers its secret, or empty with the reason in error.
  std::string Open(std::int64_t page, const std::string& url, const std::string& origin, std::string* error,
                   const PageKeys& keys = {});
  void Close(std::int64_t page);
  void CloseAll();
  bool IsOpen(std::int64_t page) const { return m_pages.count(page) != 0; }
  std::size_t OpenPages() const { return m_pages.size(); }
  std::size_t LiveInstances() const;

  // Whether a loopback request for the page carries its origin and secret.
  bool Admits(std::int64_t page, std::string_view origin, std::string_view secret) const;
  // Whether any open page has this origin.
  bool HasOrigin(std::string_view origin) const;
  // The open page of that origin whose key this is, with its proof; false
  // when there is none (yet).
  bool Claim(std::string_view key, std::string_view origin, std::int64_t& page, std::string& proof) const;

  // One script operation of a page: {"element":N or "target":"pluginobj",
  // "op":"invoke"|"get"|"set"|"hasMethod"|"hasProperty"|"invokeDefault",
  // "name":..., "args":[...], "value":...}. The answer is NpBrowser's.
  Json Call(std::int64_t page, const Json& request);

 private:
  struct Page {
    std::string url;
    std::string origin;
    std::string secret;
    std::string key;
    std::string proof;
    NPObject* window = nullptr;
    std::map<int, std::unique_ptr<Element>> elements;
    std::set<std::string, std::less<>> names;  // interned for this page
    std::size_t nameBytes = 0;
  };
  NPObject* Target(Page& page, const Json& request, Json& refusal);
  // Empty when the page may use the name (held for it from now on), else
  // why not.
  const char* UseName(Page& page, const std::string& name);

  NpBrowser& m_browser;
  std::map<std::int64_t, Page> m_pages;
};

}  // namespace bridge
