#include "bridge/page_host.h"

#include <cctype>

#include "platform/net.h"

namespace bridge {
namespace {

Json Refused(const char* why) { return Json{{"ok", false}, {"error", why}}; }

std::string Hex(const unsigned char* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

}  // namespace

std::string OriginOf(std::string_view url) {
  const auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  const std::string scheme = lower(url.substr(0, sep));
  if (scheme != "https" && scheme != "http") return {};
  const std::string_view rest = url.substr(sep + 3);
  std::string authority = lower(rest.substr(0, rest.find_first_of("/?#")));
  // Credentials are no part of an origin, and an address with them is no
  // page a bank serves.
  if (authority.empty() || authority.find('@') != std::string::npos) return {};
  const std::string defaultPort = scheme == "https" ? ":443" : ":80";
  if (authority.size() > defaultPort.size() &&
      authority.compare(authority.size() - defaultPort.size(), defaultPort.size(), defaultPort) == 0)
    authority.resize(authority.size() - defaultPort.size());
  return scheme + "://" + authority;
}

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  return diff == 0;
}

bool IsHex(std::string_view s, std::size_t digits) {
  if (s.size() != digits) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string PageHost::Open(std::int64_t page, const std::string& url, const std::string& origin, std::string* error,
                           const PageKeys& keys) {
  if (m_pages.count(page)) {
    *error = "the page is already open";
    return {};
  }
  if (m_pages.size() >= kMaxPages) {
    *error = "too many pages";
    return {};
  }
  // The origin must be the address's own: a report that disagrees with
  // itself opens nothing.
  if (origin.empty() || OriginOf(url) != origin) {
    *error = "the page's origin does not match its address";
    return {};
  }
  const bool given = !keys.secret.empty() || !keys.key.empty() || !keys.proof.empty();
  if (given && (!IsHex(keys.secret, 2 * kSecretBytes) || !IsHex(keys.key, 32) || !IsHex(keys.proof, 32))) {
    *error = "the page's keys are malformed";
    return {};
  }
  for (const auto& [id, other] : m_pages) {
    if (given && (other.key == keys.key || SameSecret(other.secret, keys.secret))) {
      *error = "the page's keys are another page's";
      return {};
    }
  }
  Page p;
  p.url = url;
  p.origin = origin;
  if (given) {
    p.secret = keys.secret;
    p.key = keys.key;
    p.proof = keys.proof;
  } else {
    unsigned char raw[kSecretBytes];
    if (!plat::RandomBytes(raw, sizeof raw)) {
      *error = "no random source for the page's secret";
      return {};
    }
    p.secret = Hex(raw, sizeof raw);
  }
  p.window = m_browser.NewWindow(url);
  if (p.window == nullptr) {
    *error = "out of memory";
    return {};
  }
  const std::string secret = p.secret;
  m_pages.emplace(page, std::move(p));
  return secret;
}

void PageHost::Close(std::int64_t page) {
  const auto it = m_pages.find(page);
  if (it == m_pages.end()) return;
  for (auto& [index, element] : it->second.elements) m_browser.DestroyElement(*element);
  it->second.elements.clear();
  m_browser.ReleaseObject(it->second.window);
  for (const std::string& name : it->second.names) m_browser.DropNameUser(name);
  m_pages.erase(it);
}

void PageHost::CloseAll() {
  while (!m_pages.empty()) Close(m_pages.begin()->first);
}

std::size_t PageHost::LiveInstances() const {
  std::size_t n = 0;
  for (const auto& [id, page] : m_pages)
    for (const auto& [index, element] : page.elements) n += element->alive ? 1u : 0u;
  return n;
}

bool PageHost::Admits(std::int64_t page, std::string_view origin, std::string_view secret) const {
  const auto it = m_pages.find(page);
  if (it == m_pages.end()) return false;
  // Both checks run whatever the first answers.
  const bool sameOrigin = it->second.origin == origin;
  const bool sameSecret = SameSecret(it->second.secret, secret);
  return sameOrigin && sameSecret;
}

bool PageHost::Claim(std::string_view key, std::string_view origin, std::int64_t& page, std::string& proof) const {
  for (const auto& [id, p] : m_pages) {
    // Keys are no secret the way the page's is (a claim answers only the
    // proof and the page's number), but they are compared whole anyway.
    if (p.key.empty() || p.origin != origin || !SameSecret(p.key, key)) continue;
    page = id;
    proof = p.proof;
    return true;
  }
  return false;
}

bool PageHost::HasOrigin(std::string_view origin) const {
  for (const auto& [id, page] : m_pages)
    if (page.origin == origin) return true;
  return false;
}

const char* PageHost::UseName(Page& page, const std::string& name) {
  if (name.size() > kMaxNameBytes) return "the name is longer than 256 bytes";
  if (m_browser.IsModuleName(name) || page.names.count(name) != 0) return nullptr;
  if (page.names.size() >= kMaxPageNames || page.nameBytes + name.size() > kMaxPageNameBytes)
    return "too many distinct names";
  page.names.insert(name);
  page.nameBytes += name.size();
  m_browser.AddNameUser(name);
  return nullptr;
}

NPObject* PageHost::Target(Page& page, const Json& request, Json& refusal) {
  const auto target = request.find("target");
  if (target != request.end()) {
    // The window's "pluginobj", published by the page's newest instance.
    if (!target->is_string() || *target != "pluginobj") {
      refusal = Refused("unknown target");
      return nullptr;
    }
    NPVariant v{};
    NPObject* obj = nullptr;
    if (m_browser.WindowProperty(page.window, "pluginobj", v) && v.type == NPVariantType_Object)
      obj = v.value.objectValue;
    // The window keeps its own reference for as long as the call runs.
    m_browser.ReleaseVariantValue(&v);
    if (obj == nullptr && page.elements.empty()) {
      // Published by an instance's start: the first element starts now.
      Json first = {{"element", 0}};
      if (Target(page, first, refusal) == nullptr) return nullptr;
      return Target(page, request, refusal);
    }
    if (obj == nullptr) refusal = Refused("the page has no pluginobj");
    return obj;
  }
  const auto element = request.find("element");
  if (element == request.end() || !element->is_number_integer() || *element < 0 ||
      *element >= kMaxElementsPerPage) {
    refusal = Refused("no such element");
    return nullptr;
  }
  const int index = element->get<int>();
  auto& slot = page.elements[index];
  if (!slot) {
    // The element's instance starts with its first use, as a browser starts
    // a plug-in when the page first reaches for it.
    slot = std::make_unique<Element>();
    if (!m_browser.CreateElement(*slot, page.window)) {
      page.elements.erase(index);
      refusal = Refused("the plug-in did not start");
      return nullptr;
    }
  }
  return slot->scriptable;
}

Json PageHost::Call(std::int64_t page, const Json& request) {
  const auto it = m_pages.find(page);
  if (it == m_pages.end()) return Refused("no such page");
  if (!request.is_object()) return Refused("malformed call");
  const auto op = request.find("op");
  if (op == request.end() || !op->is_string()) return Refused("malformed call");
  const std::string opName = op->get<std::string>();
  std::string name;
  if (opName != "invokeDefault") {
    const auto n = request.find("name");
    if (n == request.end() || !n->is_string()) return Refused("malformed call");
    name = n->get<std::string>();
    if (const char* why = UseName(it->second, name)) return Refused(why);
  }
  Json refusal;
  NPObject* obj = Target(it->second, request, refusal);
  if (obj == nullptr) return refusal;
  const Json none = Json::array();
  const auto args = request.find("args");
  const Json& argList = args != request.end() ? *args : none;
  if (opName == "invoke") return m_browser.Invoke(obj, name, argList);
  if (opName == "invokeDefault") return m_browser.InvokeDefault(obj, argList);
  if (opName == "get") return m_browser.GetProperty(obj, name);
  if (opName == "set") {
    const auto value = request.find("value");
    return m_browser.SetProperty(obj, name, value != request.end() ? *value : Json());
  }
  if (opName == "hasMethod") return m_browser.HasMethod(obj, name);
  if (opName == "hasProperty") return m_browser.HasProperty(obj, name);
  return Refused("unknown operation");
}

}  // namespace bridge
