// bench_txn: LoginAuthen, and a WriteRecordWithSNUMTACProcEx3 on a reader
// that skips the dialog, on the real PC/SC stack, through the script
// dispatcher as a page calls them, against two plain clients in the same
// run:
//   replay:   the same PC/SC calls and APDUs and the same fixed wait, nothing
//             else;
//   same job: that, plus the cryptography the job needs, done with libcrypto
//             EVP at the points where ours does it (unwrap the session key
//             and check its digest, decrypt the acquirer data or the record,
//             open the sealed reader list that makes the PIN-pad reader one
//             that skips the dialog, build the write from them, encrypt the
//             TAC after the write;
//             for the login also the encrypted acquirer block and its
//             SHA-1). At start-up it must give exactly our respTAC,
//             encAcqData and sha1AcqData on the card's answer, or the
//             benchmark stops.
// All three go through the counting library. The plain clients follow a
// script of the exchange written from the card's command set and the card
// session's calls (establish, list, exclusive connect, status, the
// transmits, disconnect with reset), not from a run of ours: an APDU or a
// PC/SC call of ours beyond the script is a cost of ours, and the summary
// names it. Every status word is checked.
//
// One private pcscd, one reader file: "Virtual PCD 00 00" holds the ordinary
// card (LoginAuthen: ConnectCard, LoginAuthen with a PIN, so with VERIFY,
// DisconnectCard), "Virtual PCD 00 01" the PIN-pad card, named by the sealed
// reader list (class 4: no VERIFY, no record checks, no dialog). Each round
// is a new page for ours: the card layer released and the registers fresh.
//
// A session's work is its time minus what it really slept (200 ms after the
// disconnection). Figures: ours / peer, work and total, the geometric mean
// over the rounds with its 95% interval. The six orders of the three sides
// rotate from round to round; a repetition runs until that interval of the
// work against the same-job client is within +-2%, the goal's margin, and
// lies wholly under or over the goal (at least kMinRounds, at most
// kMaxRounds, or --max_rounds): a narrow interval that still holds the goal
// is what more rounds can settle. Goal: work against the
// same-job client at most 1.02, met only when the whole interval lies under
// it, not met when it lies over, "not shown" when the rounds ran out first;
// printed last. The work is mostly waiting for the service's replies, so the
// CPU time of the client's thread per session (dispatcher, cryptography,
// marshalling; not the in-process virtual card's thread) is compared too.
//
//   build/release/tests/txn/bench_txn --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <winscard.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "crypto/deployment_file.h"
#include "pcsc/teardown.h"
#include "platform/platform.h"
#include "script/methods.h"
#include "tests/bench/bench_support.h"
#include "tests/pcsc/bench_spy.h"
#include "tests/pcsc/bench_waits.h"
#include "tests/realstack/fixture.h"
#include "tests/txn/bank_tool.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using script::Arg;

constexpr double kGoal = 1.02;
constexpr double kNarrowEnough = 0.02;  // half-width of the 95% interval, relative
constexpr int kMinRounds = 30;
constexpr int kMaxRounds = 150;
int g_maxRounds = kMaxRounds;  // --max_rounds=N (fewer for a profiler's run)
constexpr std::uint32_t kDisconnectWaitMs = 200;
constexpr std::size_t kSnumAt = 1;  // in the write's answer
constexpr std::size_t kSnumBytes = 8;
constexpr std::size_t kTacAt = 11;
constexpr std::size_t kTacBytes = 8;
constexpr std::size_t kAcquirerBytes = 8;  // what the login takes of the acquirer data
constexpr std::size_t kLoginAccountAt = 12;  // in the login record
constexpr std::size_t kAccountBytes = 16;
constexpr std::size_t kBulkAccountAt = 44;  // in the bulk read's answer
constexpr char kPin[] = "123456";
constexpr char kAcquirerText[] = "ACQ00042-rest";
constexpr char kAccount[] = "0098765432109876";
constexpr char kAmount[] = "00000000012345";

benchspy::Spy* g_spy = nullptr;
realstack::RealStack* g_stack = nullptr;

realstack::VirtualSlot& Ordinary() { return g_stack->Slot(0, 0); }
realstack::VirtualSlot& PinPad() { return g_stack->Slot(0, 1); }

std::string Hex(const std::uint8_t* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s(2 * n, '0');
  for (std::size_t i = 0; i < n; ++i) {
    s[2 * i] = kDigits[p[i] >> 4];
    s[2 * i + 1] = kDigits[p[i] & 0x0F];
  }
  return s;
}
std::string Hex(const std::string& text) { return Hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
// Hex into out (room for hex.size() / 2 bytes); the bytes, -1 on a bad digit.
int FromHex(const std::string& hex, std::uint8_t* out) {
  if (hex.size() % 2 != 0) return -1;
  for (std::size_t i = 0; i < hex.size() / 2; ++i) {
    const int hi = Nibble(hex[2 * i]);
    const int lo = Nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return -1;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return static_cast<int>(hex.size() / 2);
}

[[noreturn]] void Stop(const std::string& why) {
  std::fprintf(stderr, "bench_txn: %s\n", why.c_str());
  realstack::RealStack::Shutdown();
  std::exit(1);
}

// --- What the bank's server made, once

struct Inputs {
  std::string wrapped, digest;
  std::string encAcquirer;
  std::string encRecord;
  std::string sealedReaders;
  std::string content;
  std::array<std::uint8_t, 16> kek{};
};
Inputs g_in;

std::string TransferRecord() {
  std::string r = std::string("2561") + kAmount;
  r += std::string(48 - r.size(), '0');
  return r + kAccount;
}

std::string BankLine(const std::string& args, const std::string& key) {
  int exitStatus = -1;
  auto out = txn_test::RunBank(args, exitStatus);
  if (exitStatus != 0 || out[key].empty()) Stop("the bank tool failed: " + args);
  return out[key];
}

void MakeInputs() {
  const std::string deployment = " --deployment " + txn_test::Quoted(LUMO_TEST_DEPLOYMENT_FILE);
  int exitStatus = -1;
  auto key = txn_test::RunBank("wrap-key" + deployment, exitStatus);
  if (exitStatus != 0 || key["session-key"].size() != 32) Stop("the bank tool made no session key");
  g_in.wrapped = key["wrapped-key"];
  g_in.digest = key["digest"];
  const std::string session = " --session-key " + key["session-key"];
  g_in.encAcquirer = BankLine("encrypt" + session + " --data " + Hex(std::string(kAcquirerText)), "");
  g_in.encRecord = BankLine("encrypt" + session + " --data " + Hex(TransferRecord()), "");
  g_in.sealedReaders =
      BankLine("seal-readers" + deployment + " --readers " + txn_test::Quoted(PinPad().Reader() + ";"), "");
  g_in.content = std::string("<Title>Transfer</Title><Confirm>OK</Confirm><Cancel>Cancel</Cancel>") +
                 "<Content>Check</Content><Tag1>To</Tag1><Tag2>" + kAccount + "</Tag2><Tag3>Amount</Tag3><Tag4>" +
                 kAmount + "</Tag4>";
  crypto::Deployment d;
  std::string error;
  if (!crypto::ReadDeploymentFile(LUMO_TEST_DEPLOYMENT_FILE, d, error)) Stop("deployment file: " + error);
  std::memcpy(g_in.kek.data(), d.keyEncryptionKey.data(), g_in.kek.size());
}

// --- Ours: the script methods through the dispatcher, as a page calls them

script::Registers g_reg;

std::int32_t CallMethod(const char* name, std::initializer_list<Arg> args) {
  script::Result r;
  const auto id = script::FindMethod(name);
  if (!id) Stop(std::string("no method ") + name);
  script::Dispatch(*id, script::PageAdmission::Admitted, g_reg, std::span<const Arg>(args.begin(), args.size()), r);
  return r.intValue;
}

// What the page reads after the login or the authorisation.
struct Delivered {
  std::string tac, encAcq, sha1Acq;
};

void Take(Delivered* seen) {
  if (seen) *seen = {g_reg.m_respTAC, g_reg.m_encAcqData, g_reg.m_sha1AcqData};
}

// The disconnection ends the card session (and the TAC with it): seen gets
// what the page could read before it.
bool OursLogin(Delivered* seen) {
  const std::string& reader = Ordinary().Reader();
  bool ok = CallMethod("ConnectCard", {Arg::String(reader)}) == 0;
  ok = CallMethod("LoginAuthen", {Arg::String(reader), Arg::String(""), Arg::String(kPin), Arg::String(g_in.wrapped),
                                  Arg::String(g_in.digest), Arg::String(g_in.encAcquirer)}) == 0 &&
       ok;
  Take(seen);
  CallMethod("DisconnectCard", {Arg::String(reader)});
  return ok;
}

bool OursAuthorise(Delivered* seen) {
  const bool ok = CallMethod("WriteRecordWithSNUMTACProcEx3",
                    {Arg::String(PinPad().Reader()), Arg::String(g_in.sealedReaders),
                     Arg::Int(static_cast<std::int32_t>(g_in.encRecord.size())), Arg::String(g_in.encRecord),
                     Arg::String(""), Arg::String(g_in.content), Arg::String(g_in.wrapped),
                     Arg::String(g_in.digest)}) == 0;
  Take(seen);
  return ok;
}

// The page goes and the next one comes: the card layer is released (as
// when an instance is destroyed) and the registers start empty.
void NewPage() {
  pcsc::ReleaseCardLayer();
  g_reg = {};
}

// --- The plain clients: PC/SC called directly

const benchspy::PlainPcsc& P() {
  static const benchspy::PlainPcsc p(*g_spy);
  return p;
}

SCARDCONTEXT g_context = 0;
SCARDHANDLE g_card = 0;
const SCARD_IO_REQUEST* g_pci = nullptr;

bool PlainOpen(const std::string& reader) {
  bool ok = P().establish(SCARD_SCOPE_USER, nullptr, nullptr, &g_context) == SCARD_S_SUCCESS;
  char names[1024];
  DWORD length = sizeof names;
  ok = P().list(g_context, nullptr, names, &length) == SCARD_S_SUCCESS && ok;
  DWORD protocol = 0;
  ok = P().connect(g_context, reader.c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &g_card,
                   &protocol) == SCARD_S_SUCCESS &&
       ok;
  g_pci = protocol == SCARD_PROTOCOL_T0 ? P().t0 : P().t1;
  char name[128];
  DWORD nameLength = sizeof name;
  DWORD state = 0;
  unsigned char atr[64];
  DWORD atrLength = sizeof atr;
  return P().status(g_card, name, &nameLength, &state, &protocol, atr, &atrLength) == SCARD_S_SUCCESS && ok;
}

void PlainClose() {
  P().disconnect(g_card, SCARD_RESET_CARD);
  g_card = 0;
  plat::SleepMs(kDisconnectWaitMs);
}

void PlainEnd() {
  P().release(g_context);
  g_context = 0;
}

// One APDU of a session as ours sent it, with the status word the card gave.
struct Exchange {
  Bytes command;
  unsigned sw = 0;
};

// A session's APDUs, and where the job's own bytes go in them.
struct Script {
  std::vector<Exchange> apdus;
  std::size_t write = 0;        // the E2 write
  std::size_t recordAt = 0;     // the record's place in its command
  std::size_t bulkRead = 0;     // the login: the read that gives the account
  Bytes cardAnswer;             // the write's answer data in ours' run
  Delivered ours;               // what ours gave on it
};
Script g_login, g_authorise;
// Ours' APDUs as the card logged them, for the summary's comparison only.
std::vector<Exchange> g_oursLogin, g_oursAuthorise;

// --- The exchange a plain client of the card follows, from the card's
// command set. Both cards answer with T=1: a selection by name and the write
// carry an Le byte of 0.
const Bytes kSelectFinancialApplication = {0x00, 0xA4, 0x04, 0x00, 0x08, 0xA0, 0x00, 0x00,
                                           0x01, 0x72, 0x95, 0x00, 0x01, 0x00};
const Bytes kSelectAccountFile = {0x00, 0xA4, 0x02, 0x00, 0x02, 0x10, 0x01};
const Bytes kReadAllRecordsExtended = {0x00, 0xB2, 0x01, 0x05, 0x00, 0x00, 0x00};
constexpr std::size_t kWriteDataAt = 5;

// VERIFY of the PIN's digits, the block's other half-bytes F.
Bytes VerifyPin(const std::string& pin) {
  Bytes c = {0x00, 0x20, 0x00, 0x10, 0x08};
  std::uint8_t block[8];
  std::memset(block, 0xFF, sizeof block);
  for (std::size_t i = 0; i < pin.size() && i < 16; ++i) {
    const auto nibble = static_cast<std::uint8_t>(Nibble(pin[i]));
    block[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? (nibble << 4 | (block[i / 2] & 0x0F)) : ((block[i / 2] & 0xF0) | nibble));
  }
  c.insert(c.end(), block, block + 8);
  return c;
}

// The write that answers SNUM and TAC: P1 P2 10 80, the record filled in by
// the client.
Bytes WriteRecordWithTac(std::size_t recordBytes) {
  Bytes c = {0x00, 0xE2, 0x10, 0x80, static_cast<std::uint8_t>(recordBytes)};
  c.resize(kWriteDataAt + recordBytes, 0);
  c.push_back(0x00);
  return c;
}

// The login: the application, the account file, its records in one read,
// the PIN, the login record.
Script LoginExchange() {
  Script s;
  s.apdus = {{kSelectFinancialApplication, 0x9000}, {kSelectAccountFile, 0x9000}, {kReadAllRecordsExtended, 0x9000},
             {VerifyPin(kPin), 0x9000}, {WriteRecordWithTac(28), 0x9000}};
  s.bulkRead = 2;
  s.write = 4;
  s.recordAt = kWriteDataAt;
  return s;
}

// The authorisation on a reader that skips the dialog: the application, the
// record, the application again.
Script AuthoriseExchange(std::size_t recordBytes) {
  Script s;
  s.apdus = {{kSelectFinancialApplication, 0x9000}, {WriteRecordWithTac(recordBytes), 0x9000},
             {kSelectFinancialApplication, 0x9000}};
  s.write = 1;
  s.recordAt = kWriteDataAt;
  return s;
}

struct Reply {
  std::array<std::uint8_t, 4096> bytes{};
  DWORD length = 0;
};
Reply g_reply;

bool Send(const std::uint8_t* command, std::size_t n, unsigned sw) {
  g_reply.length = sizeof g_reply.bytes;
  if (P().transmit(g_card, g_pci, command, static_cast<DWORD>(n), nullptr, g_reply.bytes.data(), &g_reply.length) !=
          SCARD_S_SUCCESS ||
      g_reply.length < 2)
    return false;
  return (static_cast<unsigned>(g_reply.bytes[g_reply.length - 2]) << 8 | g_reply.bytes[g_reply.length - 1]) == sw;
}

bool Replay(const Script& s, const std::string& reader) {
  bool ok = PlainOpen(reader);
  for (const Exchange& e : s.apdus) ok = Send(e.command.data(), e.command.size(), e.sw) && ok;
  PlainClose();
  return ok;
}

bool ReplayLogin() { return Replay(g_login, Ordinary().Reader()); }
bool ReplayAuthorise() { return Replay(g_authorise, PinPad().Reader()); }

// --- The same-job client's cryptography: two-key TDEA in CBC with PKCS #5
// padding and a zero IV, and SHA-1, as the bank's server uses them.

EVP_CIPHER* g_tdes = nullptr;
EVP_MD* g_sha1 = nullptr;

// The output's length, -1 when it does not en- or decrypt.
int Tdes(bool encrypt, const std::uint8_t* key, const std::uint8_t* in, int n, std::uint8_t* out) {
  static const std::uint8_t kIv[8] = {};
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int length = 0;
  int tail = 0;
  const bool ok = c != nullptr && EVP_CipherInit_ex2(c, g_tdes, key, kIv, encrypt ? 1 : 0, nullptr) == 1 &&
                  EVP_CipherUpdate(c, out, &length, in, n) == 1 && EVP_CipherFinal_ex(c, out + length, &tail) == 1;
  EVP_CIPHER_CTX_free(c);
  return ok ? length + tail : -1;
}

template <std::size_t N>
struct Wiped {
  std::array<std::uint8_t, N> b{};
  ~Wiped() { OPENSSL_cleanse(b.data(), N); }
  std::uint8_t* data() { return b.data(); }
};

bool Unwrap(Wiped<16>& key) {
  std::uint8_t cipher[80];
  const int n = g_in.wrapped.size() <= 2 * sizeof cipher ? FromHex(g_in.wrapped, cipher) : -1;
  Wiped<96> plain;
  const int m = n > 0 ? Tdes(false, g_in.kek.data(), cipher, n, plain.data()) : -1;
  if (m < 16) return false;
  std::uint8_t expected[20];
  std::uint8_t actual[20];
  if (g_in.digest.size() != 40 || FromHex(g_in.digest, expected) != 20) return false;
  if (EVP_Digest(plain.data(), static_cast<std::size_t>(m), actual, nullptr, g_sha1, nullptr) != 1) return false;
  if (CRYPTO_memcmp(actual, expected, sizeof actual) != 0) return false;
  std::memcpy(key.data(), plain.data(), 16);
  return true;
}

// Hex data under the key into plain; the length, -1 on failure.
template <std::size_t N>
int DecryptUnder(Wiped<16>& key, const std::string& hex, Wiped<N>& plain) {
  std::uint8_t cipher[N];
  if (hex.size() > 2 * N) return -1;
  const int n = FromHex(hex, cipher);
  return n > 0 ? Tdes(false, key.data(), cipher, n, plain.data()) : -1;
}

std::string EncryptUnderToHex(Wiped<16>& key, const std::uint8_t* in, int n) {
  std::uint8_t out[32];
  const int m = Tdes(true, key.data(), in, n, out);
  return m > 0 ? Hex(out, static_cast<std::size_t>(m)) : std::string();
}

struct LoginResults {
  std::string snum, tac, encAcq, sha1Acq;
};

// The TAC, then the TAC followed by the acquirer data's first 8 bytes,
// encrypted; SHA-1 of the latter.
bool FinishLogin(Wiped<16>& key, const std::uint8_t* answer, std::size_t n, const std::uint8_t* acquirer,
                 LoginResults& out) {
  if (n < kTacAt + kTacBytes) return false;
  Wiped<16> block;
  std::memcpy(block.data(), answer + kTacAt, kTacBytes);
  std::memcpy(block.data() + kTacBytes, acquirer, kAcquirerBytes);
  out.snum.assign(reinterpret_cast<const char*>(answer + kSnumAt),
                  strnlen(reinterpret_cast<const char*>(answer + kSnumAt), kSnumBytes));
  out.tac = EncryptUnderToHex(key, block.data(), 8);
  out.encAcq = EncryptUnderToHex(key, block.data(), 16);
  std::uint8_t digest[20];
  if (EVP_Digest(block.data(), 16, digest, nullptr, g_sha1, nullptr) != 1) return false;
  out.sha1Acq = Hex(digest, sizeof digest);
  return !out.tac.empty() && !out.encAcq.empty();
}

bool FinishAuthorise(Wiped<16>& key, const std::uint8_t* answer, std::size_t n, LoginResults& out) {
  if (n < kTacAt + kTacBytes) return false;
  out.snum.assign(reinterpret_cast<const char*>(answer + kSnumAt),
                  strnlen(reinterpret_cast<const char*>(answer + kSnumAt), kSnumBytes));
  out.tac = EncryptUnderToHex(key, answer + kTacAt, static_cast<int>(kTacBytes));
  return !out.tac.empty();
}

LoginResults g_sameJobOut;
bool g_checkCommands = false;  // at start-up: the write built becomes the replay's

// At start-up the same-job client's write is the replay's from then on.
bool SendBuilt(const Script& s, std::size_t i, const std::uint8_t* command) {
  const Exchange& e = s.apdus[i];
  if (g_checkCommands) const_cast<Script&>(s).apdus[i].command.assign(command, command + e.command.size());
  return Send(command, e.command.size(), e.sw);
}

bool SameJobLogin() {
  const Script& s = g_login;
  bool ok = PlainOpen(Ordinary().Reader());
  Wiped<16> key;
  ok = Unwrap(key) && ok;
  Wiped<136> acquirer;
  ok = DecryptUnder(key, g_in.encAcquirer, acquirer) >= static_cast<int>(kAcquirerBytes) && ok;
  std::uint8_t account[kAccountBytes] = {};
  for (std::size_t i = 0; i < s.apdus.size(); ++i) {
    if (i != s.write) {
      ok = Send(s.apdus[i].command.data(), s.apdus[i].command.size(), s.apdus[i].sw) && ok;
      if (i == s.bulkRead && g_reply.length >= kBulkAccountAt + kAccountBytes)
        std::memcpy(account, g_reply.bytes.data() + kBulkAccountAt, kAccountBytes);
      continue;
    }
    // The login record: its code, the acquirer data, the account read.
    Wiped<300> command;
    std::memcpy(command.data(), s.apdus[i].command.data(), s.apdus[i].command.size());
    std::memcpy(command.data() + s.recordAt + 4, acquirer.data(), kAcquirerBytes);
    std::memcpy(command.data() + s.recordAt + kLoginAccountAt, account, kAccountBytes);
    ok = SendBuilt(s, i, command.data()) && ok;
    const std::size_t answerLength = g_reply.length >= 2 ? g_reply.length - 2 : 0;
    ok = FinishLogin(key, g_reply.bytes.data(), answerLength, acquirer.data(), g_sameJobOut) && ok;
  }
  PlainClose();
  return ok;
}

// The page's sealed list opened under the key-encryption key: whether an
// entry (each ends with ';') begins the reader's name, as ours classifies.
bool Listed(const std::string& reader) {
  std::uint8_t cipher[512];
  Wiped<520> plain;
  const int n = g_in.sealedReaders.size() <= 2 * sizeof cipher ? FromHex(g_in.sealedReaders, cipher) : -1;
  const int m = n > 0 ? Tdes(false, g_in.kek.data(), cipher, n, plain.data()) : -1;
  if (m <= 0) return false;
  const std::string_view text(reinterpret_cast<const char*>(plain.data()), static_cast<std::size_t>(m));
  for (std::size_t start = 0, end; (end = text.find(';', start)) != std::string_view::npos; start = end + 1) {
    const std::string_view entry = text.substr(start, end - start);
    if (!entry.empty() && reader.size() >= entry.size() &&
        strncasecmp(reader.data(), entry.data(), entry.size()) == 0)
      return true;
  }
  return false;
}

bool SameJobAuthorise() {
  const Script& s = g_authorise;
  Wiped<16> key;
  bool ok = Unwrap(key);
  Wiped<272> record;
  const int length = DecryptUnder(key, g_in.encRecord, record);
  ok = length > 0 && length <= 255 && ok;
  // A reader the list names: no VERIFY, no record checks, no dialog.
  ok = Listed(PinPad().Reader()) && ok;
  ok = PlainOpen(PinPad().Reader()) && ok;
  std::size_t answerLength = 0;
  std::uint8_t answerBytes[64] = {};
  for (std::size_t i = 0; i < s.apdus.size(); ++i) {
    if (i != s.write) {
      ok = Send(s.apdus[i].command.data(), s.apdus[i].command.size(), s.apdus[i].sw) && ok;
      continue;
    }
    Wiped<300> command;
    std::memcpy(command.data(), s.apdus[i].command.data(), s.apdus[i].command.size());
    if (length > 0) std::memcpy(command.data() + s.recordAt, record.data(), static_cast<std::size_t>(length));
    ok = SendBuilt(s, i, command.data()) && ok;
    answerLength = std::min<std::size_t>(g_reply.length >= 2 ? g_reply.length - 2 : 0, sizeof answerBytes);
    std::memcpy(answerBytes, g_reply.bytes.data(), answerLength);
  }
  PlainClose();
  // The TAC under the session key once the card is put away, as ours does.
  return FinishAuthorise(key, answerBytes, answerLength, g_sameJobOut) && ok;
}

// --- Start-up: ours' APDUs taken from the card's log, the peers checked

// --- Start-up: one session of ours, for what the card answered its write
// (the same-job client must deliver the same from it) and, for the summary,
// the APDUs it sent; the plain clients' exchange stays the script's.
void Capture(realstack::VirtualSlot& slot, bool (*ours)(Delivered*), Script& s, std::vector<Exchange>& log) {
  slot.Card().ClearLog();
  const std::size_t writesBefore = slot.Card().State().writes.size();
  if (!ours(&s.ours)) Stop("ours did not succeed: " + slot.Card().LogText());
  const auto writes = slot.Card().State().writes;
  if (writes.size() != writesBefore + 1) Stop("ours did not write once");
  s.cardAnswer = writes.back().response;
  log.clear();
  for (const vcard::Event& e : slot.Card().Exchanges()) {
    if (e.response.size() < 2) Stop("an APDU without status word");
    log.push_back({e.command, static_cast<unsigned>(e.response[e.response.size() - 2]) << 8 | e.response.back()});
  }
  slot.Card().ClearLog();
  NewPage();
}

// Ours' APDUs against the script's, by instruction and length (the record's
// bytes are the job's): what ours sends beyond it is named.
void CompareWithScript(const char* name, const std::vector<Exchange>& ours, const Script& s) {
  auto shape = [](const Bytes& c) {
    char text[48];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X (%zu bytes)", c.size() > 0 ? c[0] : 0, c.size() > 1 ? c[1] : 0,
                  c.size() > 2 ? c[2] : 0, c.size() > 3 ? c[3] : 0, c.size());
    return std::string(text);
  };
  std::printf("%s: ours sent %zu APDUs, the script has %zu\n", name, ours.size(), s.apdus.size());
  const std::size_t n = std::max(ours.size(), s.apdus.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string o = i < ours.size() ? shape(ours[i].command) : "-";
    const std::string p = i < s.apdus.size() ? shape(s.apdus[i].command) : "-";
    if (o != p) std::printf("  APDU %zu: ours %s, script %s  <-- differs\n", i, o.c_str(), p.c_str());
  }
}

void CheckSameJob() {
  Wiped<16> key;
  if (!Unwrap(key)) Stop("the same-job client does not unwrap the session key");
  LoginResults login;
  Wiped<136> acquirer;
  if (DecryptUnder(key, g_in.encAcquirer, acquirer) < static_cast<int>(kAcquirerBytes) ||
      !FinishLogin(key, g_login.cardAnswer.data(), g_login.cardAnswer.size(), acquirer.data(), login))
    Stop("the same-job client cannot finish the login");
  const Delivered& ours = g_login.ours;
  if (ours.tac.empty() || login.tac != ours.tac || login.encAcq != ours.encAcq || login.sha1Acq != ours.sha1Acq)
    Stop("the same-job login differs from ours: " + login.tac + " " + login.encAcq + " " + login.sha1Acq + " against " +
         ours.tac + " " + ours.encAcq + " " + ours.sha1Acq);
  LoginResults authorised;
  if (!FinishAuthorise(key, g_authorise.cardAnswer.data(), g_authorise.cardAnswer.size(), authorised) ||
      g_authorise.ours.tac.empty() || authorised.tac != g_authorise.ours.tac)
    Stop("the same-job TAC differs from ours: " + authorised.tac + " against " + g_authorise.ours.tac);
  std::printf("same-job client: respTAC, encAcqData and sha1AcqData as ours on the card's answers\n");
}

// --- Rounds and figures

constexpr std::size_t kOurs = 0, kReplay = 1, kSameJob = 2, kSides = 3;
const char* const kSideNames[kSides] = {"ours", "replay", "same job"};

struct Side {
  std::function<bool()> session;  // measured
  std::function<void()> after;    // outside the measurement
};

struct Case {
  const char* name;
  realstack::VirtualSlot& (*slot)();
  Side sides[kSides];
};

struct Tally {
  std::map<std::string, unsigned> calls;
  std::size_t apdus = 0;
  std::size_t sessions = 0;
};
std::map<std::string, std::array<Tally, kSides>> g_tallies;
std::map<std::string, std::vector<double>> g_goalFigures;  // by case, one a repetition
std::map<std::string, std::vector<double>> g_cpuFigures;   // the same for the client thread's CPU time
std::map<std::string, std::vector<int>> g_verdicts;         // by case: 1 met, 0 not met, -1 not shown

struct Sample {
  double total = 0;
  double work = 0;
  double cpu = 0;  // the client thread's CPU time: its own cost, without the service's replies
};

// The client's thread only: the in-process virtual card answers on a thread
// of its own.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Sample RunSide(const Case& c, std::size_t side, Tally& tally, bool& ok) {
  const auto counts = g_spy->Counts();
  const double slept = benchwaits::g_sleptSeconds;
  const double cpu0 = ThreadCpuSeconds();
  const auto t0 = benchsupport::Clock::now();
  const bool reached = c.sides[side].session();
  Sample s;
  s.total = benchsupport::Seconds(t0, benchsupport::Clock::now());
  s.cpu = ThreadCpuSeconds() - cpu0;
  s.work = s.total - (benchwaits::g_sleptSeconds - slept);
  if (!reached && ok) std::fprintf(stderr, "bench_txn: a %s session of %s failed\n", c.name, kSideNames[side]);
  ok = reached && ok;
  for (const auto& [name, n] : g_spy->Counts()) tally.calls[name] += n - counts.at(name);
  tally.apdus += c.slot().Card().ExchangeCount();
  ++tally.sessions;
  c.slot().Card().ClearLog();
  c.sides[side].after();
  return s;
}

constexpr std::size_t kOrders[6][kSides] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};

bool Narrow(const benchsupport::Interval& i) {
  return i.high / i.mean - 1 <= kNarrowEnough && 1 - i.low / i.mean <= kNarrowEnough;
}

// Under the goal, over it, or neither: 1, 0, -1.
int Verdict(const benchsupport::Interval& i) { return i.high <= kGoal ? 1 : i.low > kGoal ? 0 : -1; }

bool Settled(const benchsupport::Interval& i) { return Narrow(i) && Verdict(i) != -1; }

void BM_Case(benchmark::State& state, const Case& c) {
  auto& tallies = g_tallies[c.name];
  std::vector<double> workSame, totalSame, workReplay, totalReplay, cpuSame;
  std::array<double, kSides> work{}, total{}, cpu{};
  bool ok = true;
  int rounds = 0;
  for (auto _ : state) {
    for (rounds = 0; rounds < g_maxRounds; ++rounds) {
      std::array<Sample, kSides> s;
      for (std::size_t k : kOrders[rounds % 6]) s[k] = RunSide(c, k, tallies[k], ok);
      workSame.push_back(s[kOurs].work / s[kSameJob].work);
      totalSame.push_back(s[kOurs].total / s[kSameJob].total);
      workReplay.push_back(s[kOurs].work / s[kReplay].work);
      totalReplay.push_back(s[kOurs].total / s[kReplay].total);
      cpuSame.push_back(s[kOurs].cpu / s[kSameJob].cpu);
      for (std::size_t k = 0; k < kSides; ++k) {
        work[k] += s[k].work;
        total[k] += s[k].total;
        cpu[k] += s[k].cpu;
      }
      if (rounds + 1 >= std::min(kMinRounds, g_maxRounds) && Settled(benchsupport::GeometricMeanWithInterval(workSame))) {
        ++rounds;
        break;
      }
    }
    state.SetIterationTime(total[kOurs] / static_cast<double>(rounds));
  }
  if (!ok) state.SkipWithError("a session did not reach its expected result");
  const benchsupport::Interval same = benchsupport::GeometricMeanWithInterval(workSame);
  const benchsupport::Interval replay = benchsupport::GeometricMeanWithInterval(workReplay);
  state.counters["work_vs_same_job"] = same.mean;
  state.counters["work_ci95_low"] = same.low;
  state.counters["work_ci95_high"] = same.high;
  state.counters["total_vs_same_job"] = benchsupport::GeometricMeanWithInterval(totalSame).mean;
  state.counters["work_vs_replay"] = replay.mean;
  state.counters["replay_ci95_low"] = replay.low;
  state.counters["replay_ci95_high"] = replay.high;
  state.counters["total_vs_replay"] = benchsupport::GeometricMeanWithInterval(totalReplay).mean;
  state.counters["ours_work_ms"] = work[kOurs] / static_cast<double>(rounds) * 1e3;
  state.counters["same_job_work_ms"] = work[kSameJob] / static_cast<double>(rounds) * 1e3;
  state.counters["replay_work_ms"] = work[kReplay] / static_cast<double>(rounds) * 1e3;
  const benchsupport::Interval cpuInterval = benchsupport::GeometricMeanWithInterval(cpuSame);
  state.counters["cpu_vs_same_job"] = cpuInterval.mean;
  state.counters["cpu_ci95_low"] = cpuInterval.low;
  state.counters["cpu_ci95_high"] = cpuInterval.high;
  state.counters["ours_cpu_us"] = cpu[kOurs] / static_cast<double>(rounds) * 1e6;
  state.counters["same_job_cpu_us"] = cpu[kSameJob] / static_cast<double>(rounds) * 1e6;
  state.counters["rounds"] = rounds;
  state.counters["goal"] = kGoal;
  // The whole interval under the goal, or over it; otherwise not shown.
  const int verdict = Verdict(same);
  state.counters["met"] = verdict;
  g_verdicts[c.name].push_back(verdict);
  g_goalFigures[c.name].push_back(same.mean);
  g_cpuFigures[c.name].push_back(cpuInterval.mean);
}

bool SameCalls(const std::array<Tally, kSides>& t, bool print) {
  bool same = true;
  for (const char* f : benchspy::kFunctions) {
    unsigned n[kSides];
    for (std::size_t k = 0; k < kSides; ++k)
      n[k] = t[k].calls.count(f) ? static_cast<unsigned>(t[k].calls.at(f) / t[k].sessions) : 0;
    const bool differs = n[kReplay] != n[kOurs] || n[kSameJob] != n[kOurs];
    if (print && (n[kOurs] || n[kReplay] || n[kSameJob]))
      std::printf("  %-22s ours %2u  replay %2u  same job %2u%s\n", f, n[kOurs], n[kReplay], n[kSameJob],
                  differs ? "  <-- differs" : "");
    same = same && !differs;
  }
  return same;
}

std::string LoadAverage() {
  double load[3] = {};
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// "case median (min .., max ..); ..." over the repetitions; met stays true
// while every median is within the goal.
std::string MedianLine(std::map<std::string, std::vector<double>>& figures, bool& met) {
  std::string line;
  for (auto& [name, v] : figures) {
    std::sort(v.begin(), v.end());
    const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    char text[160];
    std::snprintf(text, sizeof text, "%s%s %.3f (min %.3f, max %.3f)", line.empty() ? "" : "; ", name.c_str(), median,
                  v.front(), v.back());
    line += text;
    met = met && median <= kGoal;
  }
  return line;
}

void Summary(const std::string& loadAtStart) {
  for (const auto& [name, t] : g_tallies) {
    if (t[kOurs].sessions == 0) continue;
    std::printf("\n%s: APDUs per session: ours %zu, replay %zu, same job %zu\n", name.c_str(),
                t[kOurs].apdus / t[kOurs].sessions, t[kReplay].apdus / t[kReplay].sessions,
                t[kSameJob].apdus / t[kSameJob].sessions);
    std::printf(SameCalls(t, true) ? "PC/SC calls: the same\n" : "PC/SC calls: DIFFER (ours' extra calls are its cost)\n");
  }
  std::printf("\nload average: %s at the start, %s at the end\n", loadAtStart.c_str(), LoadAverage().c_str());
  bool met = true;
  const std::string cpuLine = MedianLine(g_cpuFigures, met);
  if (!cpuLine.empty())
    std::printf("client thread's CPU time vs the same-job client, median over repetitions: %s\n", cpuLine.c_str());
  const std::string line = MedianLine(g_goalFigures, met);
  if (!line.empty()) std::printf("work vs the same-job client, median over repetitions: %s\n", line.c_str());
  // A case is met when every repetition's interval lay under the goal.
  for (const auto& [name, v] : g_verdicts) {
    const bool all = std::all_of(v.begin(), v.end(), [](int x) { return x == 1; });
    const bool none = std::any_of(v.begin(), v.end(), [](int x) { return x == 0; });
    std::printf("%s: work vs the same-job client (goal <= %.2f, by the 95%% interval): %s\n", name.c_str(), kGoal,
                all ? "met" : none ? "NOT met" : "not shown");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string loadAtStart = LoadAverage();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind("--max_rounds=", 0) != 0) continue;
    g_maxRounds = std::max(1, std::atoi(argv[i] + std::strlen("--max_rounds=")));
    std::copy(argv + i + 1, argv + argc, argv + i);
    --argc;
    --i;
  }
  benchspy::Spy spy;
  if (spy.count == nullptr) {
    std::fprintf(stderr, "bench_txn: cannot load the counting PC/SC library: %s\n", dlerror());
    return 1;
  }
  g_spy = &spy;
  std::string error;
  g_stack = realstack::RealStack::Start({{"Virtual PCD", "t1_bank.card", "t1_keypad.card"}}, &error);
  if (g_stack == nullptr) {
    std::fprintf(stderr, "bench_txn: no PC/SC stack: %s\n", error.c_str());
    return 1;
  }
  // What the keypad reader has done by the time the card sees the write.
  PinPad().Card().Edit([](vcard::CardState& s) { s.profile.e2NeedsPin = false; });
  g_tdes = EVP_CIPHER_fetch(nullptr, "DES-EDE-CBC", nullptr);
  g_sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  if (g_tdes == nullptr || g_sha1 == nullptr) Stop("libcrypto has no DES-EDE-CBC or SHA1");
  MakeInputs();

  g_login = LoginExchange();
  g_authorise = AuthoriseExchange(TransferRecord().size());
  Capture(Ordinary(), OursLogin, g_login, g_oursLogin);
  Capture(PinPad(), OursAuthorise, g_authorise, g_oursAuthorise);
  CheckSameJob();
  CompareWithScript("LoginAuthen", g_oursLogin, g_login);
  CompareWithScript("WriteRecordWithSNUMTACProcEx3", g_oursAuthorise, g_authorise);

  static const std::vector<Case> cases = {
      {"LoginAuthen",
       Ordinary,
       {{[] { return OursLogin(nullptr); }, NewPage}, {ReplayLogin, PlainEnd}, {SameJobLogin, PlainEnd}}},
      {"WriteRecordWithSNUMTACProcEx3",
       PinPad,
       {{[] { return OursAuthorise(nullptr); }, NewPage}, {ReplayAuthorise, PlainEnd}, {SameJobAuthorise, PlainEnd}}},
  };
  // One session of each side first, the same-job client's before the
  // replay's, which sends the write the same-job client built; every side
  // must reach its result. The PC/SC calls are compared in the summary.
  g_checkCommands = true;
  for (const Case& c : cases) {
    std::array<Tally, kSides> t;
    bool ok = true;
    for (std::size_t k : {kOurs, kSameJob, kReplay}) RunSide(c, k, t[k], ok);
    if (!ok) Stop(std::string("a first session of ") + c.name + " failed");
  }
  g_checkCommands = false;

  benchsupport::AddClockContext();
  benchmark::AddCustomContext("load_average_start", loadAtStart);
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& s) { BM_Case(s, c); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Apply(benchsupport::Spread);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  Summary(loadAtStart);
  benchmark::Shutdown();
  EVP_CIPHER_free(g_tdes);
  EVP_MD_free(g_sha1);
  realstack::RealStack::Shutdown();
  return 0;
}
