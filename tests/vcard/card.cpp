#include "tests/vcard/card.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>

#include "tests/vcard/tac.h"

namespace vcard {
namespace {

// Status words, ISO 7816-4.
constexpr std::uint16_t kOk = 0x9000;
constexpr std::uint16_t kWrongLength = 0x6700;
constexpr std::uint16_t kChannelNotSupported = 0x6881;
constexpr std::uint16_t kIncompatibleFile = 0x6981;
constexpr std::uint16_t kSecurityNotSatisfied = 0x6982;
constexpr std::uint16_t kAuthBlocked = 0x6983;
constexpr std::uint16_t kConditionsNotSatisfied = 0x6985;
constexpr std::uint16_t kNoCurrentEf = 0x6986;
constexpr std::uint16_t kFileNotFound = 0x6A82;
constexpr std::uint16_t kRecordNotFound = 0x6A83;
constexpr std::uint16_t kWrongP1P2 = 0x6A86;
constexpr std::uint16_t kDataNotFound = 0x6A88;
constexpr std::uint16_t kWrongOffset = 0x6B00;
constexpr std::uint16_t kInsNotSupported = 0x6D00;
constexpr std::uint16_t kClaNotSupported = 0x6E00;
constexpr std::uint16_t kVerificationFailed = 0x6300;

constexpr std::uint16_t kMf = 0x3F00;
constexpr std::uint16_t kPinFile = 0x00C2;

Bytes Sw(std::uint16_t sw) {
  return {static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw & 0xFF)};
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

void AppendTlv(Bytes& out, std::uint8_t tag, const Bytes& value) {
  out.push_back(tag);
  out.push_back(static_cast<std::uint8_t>(value.size()));
  Append(out, value);
}

// File control parameters, 16 bytes: descriptor, identifier, size, life cycle.
Bytes Fcp(std::uint8_t descriptor, std::uint16_t fid, std::size_t size) {
  Bytes inner;
  AppendTlv(inner, 0x82, {descriptor});
  AppendTlv(inner, 0x83, {static_cast<std::uint8_t>(fid >> 8), static_cast<std::uint8_t>(fid & 0xFF)});
  AppendTlv(inner, 0x80, {static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size & 0xFF)});
  AppendTlv(inner, 0x8A, {0x05});
  Bytes out;
  AppendTlv(out, 0x62, inner);
  return out;
}

Bytes FileFcp(const ElementaryFile& f) {
  std::size_t size = f.binary.size();
  for (const auto& [n, r] : f.records) size += r.size();
  return Fcp(f.transparent ? 0x01 : 0x04, f.fid, size);
}

}  // namespace

struct Card::Command {
  std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  Bytes data;
  bool hasLe = false;
  std::size_t ne = 0;  // expected length when hasLe; 0 in the Le field means the maximum
  bool extended = false;
};

namespace {

// ISO 7816-4 cases 1 to 4, short and extended. False for a length that fits
// none of them.
bool Parse(const Bytes& a, Card::Command& c) {
  if (a.size() < 4) return false;
  c.cla = a[0];
  c.ins = a[1];
  c.p1 = a[2];
  c.p2 = a[3];
  if (a.size() == 4) return true;
  if (a.size() == 5) {
    c.hasLe = true;
    c.ne = a[4] ? a[4] : 256;
    return true;
  }
  if (a[4] != 0) {
    std::size_t nc = a[4];
    if (a.size() == 5 + nc || a.size() == 6 + nc) {
      c.data.assign(a.begin() + 5, a.begin() + 5 + static_cast<std::ptrdiff_t>(nc));
      if (a.size() == 6 + nc) {
        c.hasLe = true;
        c.ne = a.back() ? a.back() : 256;
      }
      return true;
    }
    return false;
  }
  c.extended = true;
  if (a.size() < 7) return false;
  std::size_t n = static_cast<std::size_t>(a[5] << 8 | a[6]);
  if (a.size() == 7) {
    c.hasLe = true;
    c.ne = n ? n : 65536;
    return true;
  }
  if (n == 0 || (a.size() != 7 + n && a.size() != 9 + n)) return false;
  c.data.assign(a.begin() + 7, a.begin() + 7 + static_cast<std::ptrdiff_t>(n));
  if (a.size() == 9 + n) {
    std::size_t le = static_cast<std::size_t>(a[7 + n] << 8 | a[8 + n]);
    c.hasLe = true;
    c.ne = le ? le : 65536;
  }
  return true;
}

}  // namespace

Card::Card(Profile profile) : m_original(profile) {
  PrepareCrypto();
  m_state.profile = std::move(profile);
  std::random_device rd;
  m_random = (static_cast<std::uint64_t>(rd()) << 32) | rd() | 1u;
}

Bytes Card::Atr() const {
  std::lock_guard lock(m_mutex);
  return m_state.profile.atr;
}

bool Card::IsT0() const {
  std::lock_guard lock(m_mutex);
  return m_state.profile.IsT0();
}

void Card::ClearSession() {
  m_state.verified = false;
  m_state.authenticated = false;
  m_state.appSelected = false;
  m_state.currentFile.reset();
  m_state.pending.clear();
  m_state.challenge.clear();
}

void Card::Log(Event e) {
  if (m_listener) m_listener(e);
  m_events.push_back(std::move(e));
}

void Card::PowerOn() {
  std::lock_guard lock(m_mutex);
  ClearSession();
  Log({Event::Kind::kPowerOn, {}, {}});
}

void Card::PowerOff() {
  std::lock_guard lock(m_mutex);
  ClearSession();
  Log({Event::Kind::kPowerOff, {}, {}});
}

void Card::Reset() {
  std::lock_guard lock(m_mutex);
  ClearSession();
  Log({Event::Kind::kReset, {}, {}});
}

void Card::NoteInserted(bool inserted) {
  std::lock_guard lock(m_mutex);
  ClearSession();
  Log({inserted ? Event::Kind::kInserted : Event::Kind::kRemoved, {}, {}});
}

void Card::CountAtrRequest() {
  std::lock_guard lock(m_mutex);
  ++m_atrRequests;
}

Bytes Card::Process(const Bytes& apdu) {
  std::chrono::milliseconds think{0};
  {
    std::lock_guard lock(m_mutex);
    for (auto it = m_delays.begin(); apdu.size() >= 2 && it != m_delays.end(); ++it) {
      if (it->ins == apdu[1]) {
        think = it->delay;
        if (--it->count <= 0) m_delays.erase(it);
        break;
      }
    }
  }
  if (think.count() > 0) std::this_thread::sleep_for(think);
  std::lock_guard lock(m_mutex);
  Command c;
  Bytes response;
  if (!Parse(apdu, c)) {
    m_state.pending.clear();
    response = Sw(kWrongLength);
  } else {
    response = Execute(c);
  }
  Log({Event::Kind::kApdu, apdu, response});
  return response;
}

Bytes Card::Execute(const Command& c) {
  for (auto it = m_injections.begin(); it != m_injections.end(); ++it) {
    if (it->ins == c.ins) {
      std::uint16_t sw = it->sw;
      if (--it->count <= 0) m_injections.erase(it);
      m_state.pending.clear();
      return Sw(sw);
    }
  }
  if (c.cla == 0x00 && c.ins == 0xC0) return GetResponse(c);
  m_state.pending.clear();
  if (c.extended && !m_state.profile.extendedLength) return Sw(kWrongLength);
  if (c.cla == 0x80 && c.ins == 0x20 && m_state.profile.keypad) return Verify(c);
  if (c.cla >= 0x01 && c.cla <= 0x03) return Sw(kChannelNotSupported);
  if (c.cla != 0x00) return Sw(kClaNotSupported);
  switch (c.ins) {
    case 0xA4: return Select(c);
    case 0xB2: return ReadRecord(c);
    case 0xB0: return ReadBinary(c);
    case 0x20: return Verify(c);
    case 0xD2:
    case 0xDC: return WriteRecord(c);
    case 0x84:
    case 0x86: return GetChallenge(c);
    case 0x82: return ExternalAuthenticate(c);
    case 0x2C: return ResetRetryCounter(c);
    case 0xE2: return WriteWithTac(c);
    default: return Sw(kInsNotSupported);
  }
}

// Data go back as the protocol carries them. T=0 (short commands): a command
// that brought data, or none at all, leaves its answer for GET RESPONSE
// behind 61xx; a command with Le gets its data only when Le is exactly what
// the card has, else 6Cxx. T=1 and extended commands: no Le, no data; else
// at most Ne bytes.
Bytes Card::Answer(const Command& c, const Bytes& data, std::uint16_t sw) {
  if (data.empty()) return Sw(sw);
  if (m_state.profile.IsT0() && !c.extended) {
    std::size_t available = std::min<std::size_t>(data.size(), 256);
    if (!c.data.empty() || !c.hasLe) {
      m_state.pending = data;
      return Sw(static_cast<std::uint16_t>(0x6100 | (available & 0xFF)));
    }
    if (c.ne != available) return Sw(static_cast<std::uint16_t>(0x6C00 | (available & 0xFF)));
    Bytes out(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(available));
    Append(out, Sw(sw));
    return out;
  }
  if (!c.hasLe) return Sw(sw);
  std::size_t n = std::min(data.size(), c.ne);
  Bytes out(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
  Append(out, Sw(sw));
  return out;
}

Bytes Card::GetResponse(const Command& c) {
  if (c.p1 != 0 || c.p2 != 0) {
    m_state.pending.clear();
    return Sw(kWrongP1P2);
  }
  if (m_state.pending.empty()) return Sw(kConditionsNotSatisfied);
  if (!c.hasLe || !c.data.empty()) {
    m_state.pending.clear();
    return Sw(kWrongLength);
  }
  std::size_t available = std::min<std::size_t>(m_state.pending.size(), 256);
  if (c.ne > available) return Sw(static_cast<std::uint16_t>(0x6C00 | (available & 0xFF)));
  Bytes out(m_state.pending.begin(), m_state.pending.begin() + static_cast<std::ptrdiff_t>(c.ne));
  m_state.pending.erase(m_state.pending.begin(), m_state.pending.begin() + static_cast<std::ptrdiff_t>(c.ne));
  std::size_t rest = std::min<std::size_t>(m_state.pending.size(), 256);
  Append(out, Sw(rest ? static_cast<std::uint16_t>(0x6100 | (rest & 0xFF)) : kOk));
  return out;
}

Bytes Card::Select(const Command& c) {
  if (c.p2 != 0x00 && c.p2 != 0x04 && c.p2 != 0x0C) return Sw(kWrongP1P2);
  Profile& p = m_state.profile;
  auto selectApp = [&]() -> Bytes {
    m_state.appSelected = true;
    m_state.currentFile = p.defaultFile;
    if (c.p2 == 0x0C) return Sw(kOk);
    if (c.p2 == 0x04) return Answer(c, Fcp(0x38, p.appFid, 0));
    Bytes inner;
    AppendTlv(inner, 0x84, p.aid);
    Bytes prop;
    AppendTlv(prop, 0x50, Bytes(p.label.begin(), p.label.end()));
    AppendTlv(inner, 0xA5, prop);
    Bytes fci;
    AppendTlv(fci, 0x6F, inner);
    return Answer(c, fci);
  };
  auto selectFile = [&](std::uint16_t fid) -> Bytes {
    const ElementaryFile* f = m_state.appSelected ? p.File(fid) : nullptr;
    if (!f) return Sw(kFileNotFound);
    m_state.currentFile = fid;
    return c.p2 == 0x0C ? Sw(kOk) : Answer(c, FileFcp(*f));
  };
  if (c.p1 == 0x04) {
    if (c.data.empty()) return Sw(kWrongLength);
    return c.data == p.aid ? selectApp() : Sw(kFileNotFound);
  }
  if (c.p1 == 0x00 && c.data.empty()) {
    m_state.appSelected = false;
    m_state.currentFile.reset();
    return c.p2 == 0x0C ? Sw(kOk) : Answer(c, Fcp(0x38, kMf, 0));
  }
  if (c.p1 > 0x02) return Sw(kWrongP1P2);
  if (c.data.size() != 2) return Sw(kWrongLength);
  std::uint16_t fid = static_cast<std::uint16_t>(c.data[0] << 8 | c.data[1]);
  switch (c.p1) {
    case 0x00:
      if (fid == kMf) {
        m_state.appSelected = false;
        m_state.currentFile.reset();
        return c.p2 == 0x0C ? Sw(kOk) : Answer(c, Fcp(0x38, kMf, 0));
      }
      if (fid == p.appFid) return selectApp();
      return selectFile(fid);
    case 0x01:
      if (fid == p.appFid && !m_state.appSelected) return selectApp();
      return Sw(kFileNotFound);
    default:
      return selectFile(fid);
  }
}

Bytes Card::CheckPin(const Bytes& block) {
  Profile& p = m_state.profile;
  if (p.pinTriesLeft <= 0) return Sw(kAuthBlocked);
  const ElementaryFile* pinFile = p.File(kPinFile);
  auto rec = pinFile->records.find(1);
  bool match = rec != pinFile->records.end() && rec->second.size() >= 8 && block.size() == 8 &&
               std::equal(block.begin(), block.end(), rec->second.begin());
  if (match) {
    p.pinTriesLeft = p.pinTries;
    m_state.verified = true;
    return Sw(kOk);
  }
  --p.pinTriesLeft;
  m_state.verified = false;
  return Sw(static_cast<std::uint16_t>(0x63C0 | p.pinTriesLeft));
}

// VERIFY of PIN reference 10. A card in a PIN-pad reader also stands in for
// the keypad: the reader's forms make it take the PIN the customer typed.
Bytes Card::Verify(const Command& c) {
  Profile& p = m_state.profile;
  if (c.p1 != 0x00) return Sw(kWrongP1P2);
  if (c.p2 != 0x10) return Sw(kDataNotFound);
  if (c.cla == 0x80) {
    if (!c.data.empty() || c.hasLe) return Sw(kWrongLength);
    return CheckPin(PinBlock(p.keypadPin));
  }
  if (c.data.empty()) {
    if (p.pinTriesLeft <= 0) return Sw(kAuthBlocked);
    if (m_state.verified) return Sw(kOk);
    return Sw(static_cast<std::uint16_t>(0x63C0 | p.pinTriesLeft));
  }
  if (c.data.size() != 8) return Sw(kWrongLength);
  if (p.keypad && c.data == Bytes(8, 0xF0)) {
    Bytes sw = CheckPin(PinBlock(p.keypadPin));
    Bytes newBlock = PinBlock(p.keypadNewPin);
    if (sw == Sw(kOk) && !p.keypadNewPin.empty()) p.File(kPinFile)->records[1] = newBlock;
    return sw;
  }
  if (p.keypad && c.data == Bytes(8, 0xFF)) return CheckPin(PinBlock(p.keypadPin));
  return CheckPin(c.data);
}

Bytes Card::ReadRecord(const Command& c) {
  if (c.p2 & 0xF8) return Sw(kFileNotFound);  // no short file identifiers on this card
  std::uint8_t mode = c.p2 & 0x07;
  if (mode != 0x04 && mode != 0x05) return Sw(kWrongP1P2);
  if (!c.hasLe || !c.data.empty()) return Sw(kWrongLength);
  if (!m_state.currentFile) return Sw(kNoCurrentEf);
  const ElementaryFile* f = m_state.profile.File(*m_state.currentFile);
  if (f->transparent) return Sw(kIncompatibleFile);
  if (f->read == Access::kNever || (f->read == Access::kPin && !m_state.verified)) {
    return Sw(kSecurityNotSatisfied);
  }
  Bytes data;
  if (mode == 0x04) {
    auto it = f->records.find(c.p1);
    if (c.p1 == 0 || it == f->records.end()) return Sw(kRecordNotFound);
    data = it->second;
  } else {
    if (c.p1 == 0) return Sw(kRecordNotFound);
    for (auto it = f->records.lower_bound(c.p1); it != f->records.end(); ++it) Append(data, it->second);
    if (data.empty()) return Sw(kRecordNotFound);
  }
  return Answer(c, data);
}

Bytes Card::ReadBinary(const Command& c) {
  if (c.p1 & 0x80) return Sw(kFileNotFound);  // no short file identifiers on this card
  if (!c.hasLe || !c.data.empty()) return Sw(kWrongLength);
  if (!m_state.currentFile) return Sw(kNoCurrentEf);
  const ElementaryFile* f = m_state.profile.File(*m_state.currentFile);
  if (!f->transparent) return Sw(kIncompatibleFile);
  if (f->read == Access::kNever || (f->read == Access::kPin && !m_state.verified)) {
    return Sw(kSecurityNotSatisfied);
  }
  std::size_t offset = static_cast<std::size_t>(c.p1 << 8 | c.p2);
  if (offset >= f->binary.size()) return Sw(kWrongOffset);
  return Answer(c, Bytes(f->binary.begin() + static_cast<std::ptrdiff_t>(offset), f->binary.end()));
}

Bytes Card::WriteRecord(const Command& c) {
  if (c.p2 != 0x04) return Sw(kWrongP1P2);
  if (c.data.empty()) return Sw(kWrongLength);
  if (!m_state.currentFile) return Sw(kNoCurrentEf);
  ElementaryFile* f = m_state.profile.File(*m_state.currentFile);
  if (f->transparent) return Sw(kIncompatibleFile);
  if (f->write == Access::kNever || (f->write == Access::kPin && !m_state.verified)) {
    return Sw(kSecurityNotSatisfied);
  }
  auto it = f->records.find(c.p1);
  if (c.p1 == 0 || it == f->records.end()) return Sw(kRecordNotFound);
  if (f->fid == kPinFile && c.data.size() != 8) return Sw(kWrongLength);
  it->second = c.data;
  return Sw(kOk);
}

Bytes Card::GetChallenge(const Command& c) {
  if (c.p1 != 0 || c.p2 != 0) return Sw(kWrongP1P2);
  if (!c.hasLe || !c.data.empty()) return Sw(kWrongLength);
  Bytes challenge(8);
  for (auto& b : challenge) {
    m_random ^= m_random << 13;
    m_random ^= m_random >> 7;
    m_random ^= m_random << 17;
    b = static_cast<std::uint8_t>(m_random >> 24);
  }
  m_state.challenge = challenge;
  return Answer(c, challenge);
}

Bytes Card::ExternalAuthenticate(const Command& c) {
  if (c.p1 != 0) return Sw(kWrongP1P2);
  auto key = m_state.profile.terminalKeys.find(c.p2);
  if (key == m_state.profile.terminalKeys.end()) return Sw(kDataNotFound);
  if (c.data.size() != 8) return Sw(kWrongLength);
  if (m_state.challenge.empty()) return Sw(kConditionsNotSatisfied);
  Bytes expected = TripleDesEcb(key->second, m_state.challenge);
  m_state.challenge.clear();
  m_state.authenticated = expected == c.data;
  return Sw(m_state.authenticated ? kOk : kVerificationFailed);
}

Bytes Card::ResetRetryCounter(const Command& c) {
  Profile& p = m_state.profile;
  if (c.p1 != 0 || c.p2 != 0) return Sw(kWrongP1P2);
  if (c.data.size() != 2) return Sw(kWrongLength);
  if (p.unblockNeedsAuth && !m_state.authenticated) return Sw(kSecurityNotSatisfied);
  if (p.unblockCode.empty() || c.data != p.unblockCode) return Sw(kVerificationFailed);
  p.pinTriesLeft = p.pinTries;
  return Sw(kOk);
}

// The write that answers SNUM and TAC. Answer data, 19 bytes: 01, SNUM (8
// digits), key version (2 bytes), TAC (8 bytes).
Bytes Card::WriteWithTac(const Command& c) {
  Profile& p = m_state.profile;
  if (c.data.empty()) return Sw(kWrongLength);
  if (!m_state.appSelected) return Sw(kConditionsNotSatisfied);
  if (p.e2NeedsPin && !m_state.verified) return Sw(p.e2UnverifiedSw);
  p.snum = p.snum >= 99999999 ? 1 : p.snum + 1;
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08u", static_cast<unsigned>(p.snum));
  E2Write w;
  w.p1 = c.p1;
  w.p2 = c.p2;
  w.record = c.data;
  w.snum.assign(digits, digits + 8);
  w.tac = ComputeTac(p.cardKey, w.snum, c.p1, c.p2, c.data);
  w.response.push_back(0x01);
  Append(w.response, w.snum);
  Append(w.response, p.keyVersion);
  Append(w.response, w.tac);
  m_state.writes.push_back(w);
  return Answer(c, w.response);
}

void Card::InjectStatus(std::uint8_t ins, std::uint16_t sw, int count) {
  std::lock_guard lock(m_mutex);
  if (count > 0) m_injections.push_back({ins, sw, count});
}

void Card::InjectDelay(std::uint8_t ins, std::chrono::milliseconds delay, int count) {
  std::lock_guard lock(m_mutex);
  if (count > 0) m_delays.push_back({ins, delay, count});
}

CardState Card::State() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

void Card::Edit(const std::function<void(CardState&)>& change) {
  std::lock_guard lock(m_mutex);
  change(m_state);
}

void Card::Restore(std::optional<Profile> profile) {
  std::lock_guard lock(m_mutex);
  if (profile) m_original = *profile;
  m_state = CardState{};
  m_state.profile = m_original;
  m_injections.clear();
  m_delays.clear();
}

std::vector<Event> Card::Events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

std::vector<Event> Card::Exchanges() const {
  std::lock_guard lock(m_mutex);
  std::vector<Event> out;
  for (const auto& e : m_events) {
    if (e.kind == Event::Kind::kApdu) out.push_back(e);
  }
  return out;
}

std::size_t Card::ExchangeCount() const {
  std::lock_guard lock(m_mutex);
  return static_cast<std::size_t>(std::count_if(
      m_events.begin(), m_events.end(), [](const Event& e) { return e.kind == Event::Kind::kApdu; }));
}

void Card::ClearLog() {
  std::lock_guard lock(m_mutex);
  m_events.clear();
  m_atrRequests = 0;
}

std::size_t Card::AtrRequests() const {
  std::lock_guard lock(m_mutex);
  return m_atrRequests;
}

void Card::SetListener(std::function<void(const Event&)> listener) {
  std::lock_guard lock(m_mutex);
  m_listener = std::move(listener);
}

std::string Card::LogText() const {
  std::lock_guard lock(m_mutex);
  std::string out;
  for (const auto& e : m_events) out += FormatEvent(e) + "\n";
  return out;
}

std::string FormatEvent(const Event& e) {
  switch (e.kind) {
    case Event::Kind::kApdu: return "> " + ToHex(e.command) + "\n< " + ToHex(e.response);
    case Event::Kind::kPowerOn: return "power on";
    case Event::Kind::kPowerOff: return "power off";
    case Event::Kind::kReset: return "reset";
    case Event::Kind::kInserted: return "inserted";
    case Event::Kind::kRemoved: return "removed";
  }
  return "?";
}

}  // namespace vcard
