#include "crypto/deployment_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

#include "crypto/hex.h"
#include "crypto/origin_list.h"

namespace crypto {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool Hex16(std::string_view value, Secret<16>& out) {
  if (value.size() != 32) return false;
  return HexDecode(32, value.data(), out.data()) == 0 &&
         value.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::string HexOf(const Secret<16>& s) {
  std::string text(32, '\0');
  HexEncode(16, s.data(), text.data());
  return text;
}

}  // namespace

bool CanonicalOrigins(std::string_view list, std::string& canonical, std::string& error) {
  canonical.clear();
  while (true) {
    const std::size_t semi = list.find(';');
    const std::string_view entry = Trim(list.substr(0, semi));
    if (!entry.empty()) {
      Origin o;
      if (!ParseOriginEntry(entry, o)) {
        error = "bad origin '" + std::string(entry) + "' (expected scheme://host[:port])";
        return false;
      }
      const std::string text = OriginText(o);
      if (text.size() > kMaxOriginBytes) {
        error = "origin '" + text.substr(0, 40) + "...' longer than " + std::to_string(kMaxOriginBytes) +
                " bytes (no page address that long reaches the module)";
        return false;
      }
      if (!canonical.empty()) canonical += ';';
      canonical += text;
    }
    if (semi == std::string_view::npos) break;
    list.remove_prefix(semi + 1);
  }
  if (canonical.empty()) {
    error = "no admitted origin";
    return false;
  }
  if (canonical.size() > kMaxAdmittedOriginsBytes) {
    error = "admitted origins take " + std::to_string(canonical.size()) + " bytes; the module carries at most " +
            std::to_string(kMaxAdmittedOriginsBytes);
    return false;
  }
  return true;
}

// An add-on id as Firefox takes it in the email form: name@domain, no
// characters that would need quoting in the manifests and policies.
bool GeckoId(std::string_view id) {
  const auto at = id.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == id.size() || id.size() > 80) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || (i < at && (c == '_' || c == '+'));
    if (!plain && i != at) return false;
  }
  return true;
}

bool ParseDeployment(std::string_view text, Deployment& out, std::string& error) {
  bool haveKind = false, haveConstants = false, haveKek = false, haveOrigins = false;
  bool haveExtensionKey = false, haveUpdateUrl = false, haveGeckoId = false, haveSignedXpi = false;
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      error = where + "expected name = value";
      return false;
    }
    const std::string_view name = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));
    auto once = [&](bool& seen) {
      if (seen) error = where + "'" + std::string(name) + "' given twice";
      return !std::exchange(seen, true);
    };
    if (name == "kind") {
      if (!once(haveKind)) return false;
      if (value != "test" && value != "production") {
        error = where + "kind must be test or production";
        return false;
      }
      out.test = value == "test";
    } else if (name == "builtin-key-constants") {
      if (!once(haveConstants)) return false;
      if (!Hex16(value, out.builtinKeyConstants)) {
        error = where + "builtin-key-constants must be 32 hex digits";
        return false;
      }
    } else if (name == "key-encryption-key") {
      if (!once(haveKek)) return false;
      if (!Hex16(value, out.keyEncryptionKey)) {
        error = where + "key-encryption-key must be 32 hex digits";
        return false;
      }
    } else if (name == "admitted-origins") {
      if (!once(haveOrigins)) return false;
      std::string why;
      if (!CanonicalOrigins(value, out.admittedOrigins, why)) {
        error = where + why;
        return false;
      }
    } else if (name == "extension-key" || name == "extension-update-url") {
      // The browser extension's signing key file and its update address:
      // the packaging reads them, the module carries neither.
      if (!once(name == "extension-key" ? haveExtensionKey : haveUpdateUrl)) return false;
      if (value.empty()) {
        error = where + "'" + std::string(name) + "' needs a value";
        return false;
      }
    } else if (name == "firefox-signed-extension") {
      // The extension's file as Firefox's maker signed it, for the packages.
      if (!once(haveSignedXpi)) return false;
      if (value.empty()) {
        error = where + "'firefox-signed-extension' needs a value";
        return false;
      }
    } else if (name == "extension-gecko-id") {
      // The extension's add-on id in Firefox, which names it in the host
      // manifest and the policy: the packaging reads it, the module does not.
      if (!once(haveGeckoId)) return false;
      if (!GeckoId(value)) {
        error = where + "extension-gecko-id must be name@domain (letters, digits, '.', '-', '_', '+')";
        return false;
      }
    } else {
      error = where + "unknown name '" + std::string(name) + "'";
      return false;
    }
  }
  const char* missing = !haveKind ? "kind" : !haveConstants ? "builtin-key-constants"
                        : !haveKek ? "key-encryption-key" : !haveOrigins ? "admitted-origins" : nullptr;
  if (missing != nullptr) {
    error = std::string("missing '") + missing + "'";
    return false;
  }
  return true;
}

bool ReadDeployment(std::FILE* in, const std::string& name, Deployment& out, std::string& error) {
  // Room reserved once: a growing string would leave copies of the secrets
  // behind in freed memory.
  constexpr std::size_t kMaxFileBytes = 64 * 1024;
  std::string text;
  text.reserve(kMaxFileBytes + 1);
  char buffer[4096];
  for (std::size_t n; text.size() <= kMaxFileBytes && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
    text.append(buffer, std::min(n, kMaxFileBytes + 1 - text.size()));
  SecureWipe(buffer, sizeof buffer);
  const int readErrno = errno;
  bool ok = false;
  if (std::ferror(in) != 0) {
    error = "cannot read " + name + ": " + std::strerror(readErrno);
  } else if (text.size() > kMaxFileBytes) {
    error = name + ": longer than 64 KiB, not a deployment file";
  } else {
    ok = ParseDeployment(text, out, error);
    if (!ok) error = name + ": " + error;
  }
  SecureWipe(text.data(), text.size());
  return ok;
}

bool ReadDeploymentFile(const std::string& path, Deployment& out, std::string& error) {
  // Read with stdio, so that a failure carries the system's reason.
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = ReadDeployment(in, path, out, error);
  std::fclose(in);
  return ok;
}

std::string FormatDeployment(const Deployment& d) {
  std::ostringstream s;
  s << "# WebATM module deployment data: the built-in key constants, the\n"
       "# key-encryption key and the admitted page origins.\n";
  if (d.test) {
    s << "# TEST DEPLOYMENT: its keys are public and protect nothing.\n";
  } else {
    s << "# SECRET: keep this file out of every repository; build with\n"
         "# -DLUMO_DEPLOYMENT_FILE=<this file>.\n";
  }
  s << "kind = " << (d.test ? "test" : "production") << "\n"
    << "builtin-key-constants = " << HexOf(d.builtinKeyConstants) << "\n"
    << "key-encryption-key = " << HexOf(d.keyEncryptionKey) << "\n"
    << "admitted-origins = " << d.admittedOrigins << "\n";
  return s.str();
}

void KeyEncryptionKeyOf(const Deployment& d, DesKey& key) {
  key.Wipe();
  std::memcpy(key.data(), d.keyEncryptionKey.data(), 16);
}

}  // namespace crypto
