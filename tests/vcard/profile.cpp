#include "tests/vcard/profile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace vcard {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Drops a '#' comment that is not inside quotes.
std::string_view StripComment(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && quoted) {
      ++i;
    } else if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == '#' && !quoted) {
      return line.substr(0, i);
    }
  }
  return line;
}

// Splits off the first whitespace-separated word.
std::string_view NextWord(std::string_view& rest) {
  rest = Trim(rest);
  std::size_t end = 0;
  while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end]))) ++end;
  std::string_view word = rest.substr(0, end);
  rest = Trim(rest.substr(end));
  return word;
}

std::optional<std::uint32_t> ParseNumber(std::string_view s, int base) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> ParseFid(std::string_view s) {
  if (s.size() != 4) return std::nullopt;
  auto v = ParseNumber(s, 16);
  if (!v) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

std::optional<bool> ParseFlag(std::string_view s) {
  if (s == "yes") return true;
  if (s == "no") return false;
  return std::nullopt;
}

std::optional<Access> ParseAccess(std::string_view s) {
  if (s == "always") return Access::kAlways;
  if (s == "pin") return Access::kPin;
  if (s == "never") return Access::kNever;
  return std::nullopt;
}

// Text that may be given bare or in quotes.
std::string ParseText(std::string_view rest) {
  rest = Trim(rest);
  if (rest.size() >= 2 && rest.front() == '"') {
    if (auto bytes = ParseBytes(rest)) return std::string(bytes->begin(), bytes->end());
  }
  return std::string(rest);
}

bool IsDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ElementaryFile& FileFor(Profile& p, std::uint16_t fid, bool transparent) {
  if (ElementaryFile* f = p.File(fid)) return *f;
  ElementaryFile f;
  f.fid = fid;
  f.transparent = transparent;
  p.files.push_back(f);
  return p.files.back();
}

}  // namespace

bool Profile::IsT0() const {
  if (t0) return *t0;
  // TD bytes list the protocols beyond the implicit T=0.
  if (atr.size() < 2) return true;
  std::size_t i = 1;
  std::uint8_t y = static_cast<std::uint8_t>(atr[1] >> 4);
  ++i;
  while (true) {
    for (int bit = 0; bit < 3; ++bit) {
      if (y & (1u << bit)) ++i;
    }
    if (!(y & 0x08u) || i >= atr.size()) return true;
    std::uint8_t td = atr[i];
    if ((td & 0x0Fu) == 1) return false;
    y = static_cast<std::uint8_t>(td >> 4);
    ++i;
  }
}

ElementaryFile* Profile::File(std::uint16_t fid) {
  for (auto& f : files) {
    if (f.fid == fid) return &f;
  }
  return nullptr;
}

const ElementaryFile* Profile::File(std::uint16_t fid) const {
  return const_cast<Profile*>(this)->File(fid);
}

Bytes PinBlock(std::string_view digits) {
  if (digits.size() > 16 || !IsDigits(digits)) return {};
  Bytes block(8, 0xFF);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    auto d = static_cast<std::uint8_t>(digits[i] - '0');
    std::uint8_t& b = block[i / 2];
    b = (i % 2 == 0) ? static_cast<std::uint8_t>((d << 4) | 0x0F)
                     : static_cast<std::uint8_t>((b & 0xF0) | d);
  }
  return block;
}

std::optional<Bytes> ParseBytes(std::string_view text) {
  Bytes out;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char t = text[i++];
        if (t == '"') {
          closed = true;
          break;
        }
        if (t == '\\') {
          if (i >= text.size()) return std::nullopt;
          char e = text[i++];
          if (e == 'x') {
            if (i + 2 > text.size() || HexValue(text[i]) < 0 || HexValue(text[i + 1]) < 0) return std::nullopt;
            out.push_back(static_cast<std::uint8_t>(HexValue(text[i]) * 16 + HexValue(text[i + 1])));
            i += 2;
          } else if (e == '"' || e == '\\') {
            out.push_back(static_cast<std::uint8_t>(e));
          } else {
            return std::nullopt;
          }
        } else {
          out.push_back(static_cast<std::uint8_t>(t));
        }
      }
      if (!closed) return std::nullopt;
    } else {
      std::size_t start = i;
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '"') ++i;
      std::string_view group = text.substr(start, i - start);
      if (group.size() % 2 != 0) return std::nullopt;
      for (std::size_t k = 0; k < group.size(); k += 2) {
        int hi = HexValue(group[k]);
        int lo = HexValue(group[k + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
      }
    }
  }
  return out;
}

std::string ToHex(const Bytes& bytes, bool spaced) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (spaced && i) s += ' ';
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 0x0F];
  }
  return s;
}

std::optional<Profile> ParseProfile(std::string_view text, std::string* error) {
  Profile p;
  p.aid = {0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x00, 0x01};
  int lineNo = 0;
  auto fail = [&](const std::string& why) -> std::optional<Profile> {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return std::nullopt;
  };
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view rest = Trim(StripComment(text.substr(pos, nl - pos)));
    pos = nl + 1;
    ++lineNo;
    if (rest.empty()) continue;
    std::string key(NextWord(rest));
    auto bytes = [&]() { return ParseBytes(rest); };

    if (key == "name") {
      p.name = ParseText(rest);
    } else if (key == "atr") {
      auto b = bytes();
      if (!b || b->empty() || b->size() > 33) return fail("atr needs 1 to 33 bytes");
      p.atr = *b;
    } else if (key == "protocol") {
      if (rest == "t0") p.t0 = true;
      else if (rest == "t1") p.t0 = false;
      else return fail("protocol is t0 or t1");
    } else if (key == "aid") {
      auto b = bytes();
      if (!b || b->size() < 5 || b->size() > 16) return fail("aid needs 5 to 16 bytes");
      p.aid = *b;
    } else if (key == "app-fid" || key == "default-file") {
      auto fid = ParseFid(rest);
      if (!fid) return fail(key + " needs 4 hex digits");
      (key == "app-fid" ? p.appFid : p.defaultFile) = *fid;
    } else if (key == "label") {
      p.label = ParseText(rest);
      if (p.label.size() > 16) return fail("label is at most 16 characters");
    } else if (key == "binary") {
      auto fid = ParseFid(NextWord(rest));
      auto b = bytes();
      if (!fid || !b) return fail("binary FID BYTES");
      ElementaryFile& f = FileFor(p, *fid, true);
      if (!f.transparent) return fail("file is a record file");
      f.binary = *b;
    } else if (key == "records") {
      auto fid = ParseFid(NextWord(rest));
      if (!fid) return fail("records FID [read=..] [write=..]");
      ElementaryFile& f = FileFor(p, *fid, false);
      if (f.transparent) return fail("file is a binary file");
      while (!rest.empty()) {
        std::string_view opt = NextWord(rest);
        std::size_t eq = opt.find('=');
        auto access = eq == std::string_view::npos ? std::nullopt : ParseAccess(opt.substr(eq + 1));
        if (!access) return fail("access is always, pin or never");
        if (opt.substr(0, eq) == "read") f.read = *access;
        else if (opt.substr(0, eq) == "write") f.write = *access;
        else return fail("unknown option " + std::string(opt));
      }
    } else if (key == "record") {
      auto fid = ParseFid(NextWord(rest));
      auto number = ParseNumber(NextWord(rest), 10);
      auto b = bytes();
      if (!fid || !number || *number < 1 || *number > 254 || !b || b->empty() || b->size() > 255) {
        return fail("record FID N(1-254) BYTES(1-255)");
      }
      ElementaryFile& f = FileFor(p, *fid, false);
      if (f.transparent) return fail("file is a binary file");
      f.records[static_cast<int>(*number)] = *b;
    } else if (key == "pin") {
      if (rest.empty() || rest.size() > 16 || !IsDigits(rest)) return fail("pin is 1 to 16 digits");
      ElementaryFile& f = FileFor(p, 0x00C2, false);
      f.read = Access::kNever;
      f.records[1] = PinBlock(rest);
    } else if (key == "pin-tries" || key == "pin-tries-left") {
      auto n = ParseNumber(rest, 10);
      if (!n || *n > 15) return fail(key + " is 0 to 15");
      (key == "pin-tries" ? p.pinTries : p.pinTriesLeft) = static_cast<int>(*n);
    } else if (key == "unblock-code") {
      auto b = bytes();
      if (!b || b->size() != 2) return fail("unblock-code needs 2 bytes");
      p.unblockCode = *b;
    } else if (key == "card-key") {
      auto b = bytes();
      if (!b || b->size() != 16) return fail("card-key needs 16 bytes");
      p.cardKey = *b;
    } else if (key == "key-version") {
      auto b = bytes();
      if (!b || b->size() != 2) return fail("key-version needs 2 bytes");
      p.keyVersion = *b;
    } else if (key == "snum") {
      auto n = ParseNumber(rest, 10);
      if (!n || *n > 99999998) return fail("snum is 0 to 99999998");
      p.snum = *n;
    } else if (key == "terminal-key") {
      auto ref = ParseNumber(NextWord(rest), 16);
      auto b = bytes();
      if (!ref || *ref > 0xFF || !b || b->size() != 16) return fail("terminal-key REF(hex) BYTES(16)");
      p.terminalKeys[static_cast<std::uint8_t>(*ref)] = *b;
    } else if (key == "e2-unverified-sw") {
      auto sw = ParseFid(rest);
      if (!sw) return fail("e2-unverified-sw needs 4 hex digits");
      p.e2UnverifiedSw = *sw;
    } else if (key == "keypad-pin" || key == "keypad-new-pin") {
      if (rest.size() > 16 || !IsDigits(rest)) return fail(key + " is up to 16 digits");
      (key == "keypad-pin" ? p.keypadPin : p.keypadNewPin) = std::string(rest);
    } else if (key == "extended-length" || key == "e2-needs-pin" || key == "keypad" ||
               key == "unblock-needs-auth") {
      auto flag = ParseFlag(rest);
      if (!flag) return fail(key + " is yes or no");
      if (key == "extended-length") p.extendedLength = *flag;
      else if (key == "e2-needs-pin") p.e2NeedsPin = *flag;
      else if (key == "keypad") p.keypad = *flag;
      else p.unblockNeedsAuth = *flag;
    } else {
      return fail("unknown key " + key);
    }
  }
  lineNo = 0;
  if (p.atr.empty()) return fail("no atr");
  if (p.cardKey.empty()) return fail("no card-key");
  if (!p.File(0x00C2)) return fail("no pin");
  const ElementaryFile* def = p.File(p.defaultFile);
  if (!def || !def->transparent) return fail("default-file must name a binary file");
  return p;
}

std::optional<Profile> LoadProfile(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto p = ParseProfile(text.str(), error);
  if (!p && error) *error = path + ": " + *error;
  return p;
}

}  // namespace vcard
