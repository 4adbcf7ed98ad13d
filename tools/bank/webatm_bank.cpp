// The bank's side of the module's key protocol, for the bank's server, our
// tests and the demo: deployment files, session keys wrapped under the
// key-encryption key, data under a session key, sealed PIN-pad reader lists.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/deployment_file.h"
#include "crypto/des.h"
#include "crypto/hex.h"
#include "crypto/secret.h"
#include "crypto/sha1.h"

namespace {

constexpr int kOk = 0;
constexpr int kBadInput = 1;
constexpr int kUsage = 2;
constexpr int kFileError = 3;

constexpr char kHelp[] =
    "usage: webatm-bank <command> [options]\n"
    "\n"
    "Commands:\n"
    "  create-deployment --out FILE --origins LIST [--test] [--force]\n"
    "      Writes a new deployment file with random built-in key constants and a\n"
    "      random key-encryption key. LIST: scheme://host[:port] entries separated\n"
    "      by ';', the pages the module admits. --test marks it as a test\n"
    "      deployment. Build the module with -DLUMO_DEPLOYMENT_FILE=FILE.\n"
    "  wrap-key --deployment FILE [--session-key HEX]\n"
    "      Wraps a session key (16 bytes as 32 hex digits; random if not given)\n"
    "      under the deployment's key-encryption key and prints\n"
    "        session-key=<hex>  wrapped-key=<hex>  digest=<SHA-1 hex>\n"
    "      one per line; the page passes wrapped-key and digest to the module.\n"
    "  encrypt --session-key HEX --data HEX\n"
    "      Prints the data encrypted under the session key (two-key triple DES,\n"
    "      CBC, zero IV, PKCS #5 padding): transaction records, acquirer data.\n"
    "  decrypt --session-key HEX --data HEX\n"
    "      Prints the plaintext of data the module encrypted (the TAC, the\n"
    "      acquirer data); refuses data whose padding is not PKCS #5.\n"
    "  seal-readers --deployment FILE --readers LIST\n"
    "      Prints the extra PIN-pad reader list sealed for the page: LIST holds\n"
    "      reader-name prefixes separated by ';'.\n"
    "  help, --help\n"
    "      This text.\n"
    "\n"
    "Hex output is upper case. Exit status: 0 success, 1 bad input, 2 bad\n"
    "command line, 3 file error.\n";

const std::uint8_t kZeroIv[8] = {};

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "webatm-bank: %s\n", message.c_str());
  if (code == kUsage) std::fprintf(stderr, "Try 'webatm-bank --help'.\n");
  return code;
}

std::string Hex(const std::uint8_t* p, std::size_t n) {
  std::string s(2 * n, '\0');
  crypto::HexEncode(static_cast<std::int32_t>(n), p, s.data());
  return s;
}

// Strict hex: an even number of 0-9, A-F, a-f.
bool FromHex(std::string_view text, std::vector<std::uint8_t>& out) {
  if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
    return false;
  out.assign(text.size() / 2, 0);
  return crypto::HexDecode(static_cast<std::int32_t>(text.size()), text.data(), out.data()) == 0;
}

bool RandomBytes(std::uint8_t* out, std::size_t n) {
  try {
    std::random_device device;
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(device());
    return true;
  } catch (...) {
    return false;
  }
}

// CBC with PKCS #5 under a 16-byte two-key TDEA key.
std::vector<std::uint8_t> Encrypt(const std::uint8_t key16[16], const std::vector<std::uint8_t>& plain) {
  crypto::DesKey key;
  std::memcpy(key.data(), key16, 16);
  std::vector<std::uint8_t> out(plain.size() + 8);
  auto n = static_cast<std::int32_t>(plain.size());
  const std::uint8_t empty = 0;
  if (crypto::DesEncrypt(&key, &n, plain.empty() ? &empty : plain.data(), out.data(), crypto::kTwoKeyTdes,
                         crypto::kCbc, kZeroIv) != status::kOk)
    return {};
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct Options {
  std::map<std::string, std::string> values;
  bool test = false;
  bool force = false;
};

// --name value pairs and the two flags; false with a message otherwise.
bool ParseOptions(int argc, char** argv, const std::vector<std::string>& allowed, Options& o, std::string& error) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--test" || arg == "--force") {
      bool isAllowed = false;
      for (const auto& a : allowed) isAllowed |= a == arg;
      if (!isAllowed) {
        error = "option " + arg + " does not apply here";
        return false;
      }
      (arg == "--test" ? o.test : o.force) = true;
      continue;
    }
    bool known = false;
    for (const auto& a : allowed) known |= a == arg;
    if (!known) {
      error = "unknown option " + arg;
      return false;
    }
    if (i + 1 >= argc) {
      error = "option " + arg + " needs a value";
      return false;
    }
    o.values[arg.substr(2)] = argv[++i];
  }
  return true;
}

bool Require(const Options& o, const char* name, std::string& value, std::string& error) {
  const auto it = o.values.find(name);
  if (it == o.values.end()) {
    error = std::string("missing --") + name;
    return false;
  }
  value = it->second;
  return true;
}

int LoadDeployment(const Options& o, crypto::Deployment& d) {
  std::string path, error;
  if (!Require(o, "deployment", path, error)) return Fail(kUsage, error);
  if (!crypto::ReadDeploymentFile(path, d, error)) return Fail(kFileError, error);
  return kOk;
}

int SessionKeyOption(const Options& o, crypto::Secret<16>& key, bool randomIfMissing) {
  const auto it = o.values.find("session-key");
  if (it == o.values.end()) {
    if (!randomIfMissing) return Fail(kUsage, "missing --session-key");
    if (!RandomBytes(key.data(), key.size())) return Fail(kFileError, "no random source");
    return kOk;
  }
  std::vector<std::uint8_t> bytes;
  if (!FromHex(it->second, bytes) || bytes.size() != 16) {
    crypto::SecureWipe(bytes.data(), bytes.size());
    return Fail(kBadInput, "--session-key must be 32 hex digits (16 bytes)");
  }
  std::memcpy(key.data(), bytes.data(), 16);
  crypto::SecureWipe(bytes.data(), bytes.size());
  return kOk;
}

int CreateDeployment(const Options& o) {
  std::string out, origins, error;
  if (!Require(o, "out", out, error) || !Require(o, "origins", origins, error)) return Fail(kUsage, error);
  crypto::Deployment d;
  d.test = o.test;
  if (!crypto::CanonicalOrigins(origins, d.admittedOrigins, error)) return Fail(kBadInput, error);
  if (!RandomBytes(d.builtinKeyConstants.data(), 16) || !RandomBytes(d.keyEncryptionKey.data(), 16))
    return Fail(kFileError, "no random source");
  std::error_code ec;
  if (std::filesystem::exists(out, ec) && !o.force) return Fail(kFileError, out + " exists (use --force to replace it)");
  std::string text = crypto::FormatDeployment(d);
  {
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file << text;
    crypto::SecureWipe(text.data(), text.size());
    if (!file) return Fail(kFileError, "cannot write " + out);
  }
  // The file holds the deployment's secrets: its owner only.
  std::filesystem::permissions(out, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  std::printf("wrote %s (%s deployment) admitting %s\n", out.c_str(), d.test ? "test" : "production",
              d.admittedOrigins.c_str());
  return kOk;
}

int WrapKey(const Options& o) {
  crypto::Deployment d;
  if (const int st = LoadDeployment(o, d); st != kOk) return st;
  crypto::Secret<16> key;
  if (const int st = SessionKeyOption(o, key, true); st != kOk) return st;
  std::vector<std::uint8_t> plain(key.data(), key.data() + 16);
  const auto wrapped = Encrypt(d.keyEncryptionKey.data(), plain);
  std::uint8_t digest[crypto::kSha1DigestBytes];
  crypto::Sha1Digest(16, plain.data(), digest);
  crypto::SecureWipe(plain.data(), plain.size());
  std::printf("session-key=%s\nwrapped-key=%s\ndigest=%s\n", Hex(key.data(), 16).c_str(),
              Hex(wrapped.data(), wrapped.size()).c_str(), Hex(digest, sizeof digest).c_str());
  return kOk;
}

int CryptData(const Options& o, bool encrypt) {
  crypto::Secret<16> key;
  if (const int st = SessionKeyOption(o, key, false); st != kOk) return st;
  std::string dataText, error;
  if (!Require(o, "data", dataText, error)) return Fail(kUsage, error);
  std::vector<std::uint8_t> data;
  if (!FromHex(dataText, data)) return Fail(kBadInput, "--data must be hex digits, two per byte");
  if (encrypt) {
    const auto out = Encrypt(key.data(), data);
    crypto::SecureWipe(data.data(), data.size());
    std::printf("%s\n", Hex(out.data(), out.size()).c_str());
    return kOk;
  }
  if (data.empty() || data.size() % 8 != 0) return Fail(kBadInput, "ciphertext must be a non-zero multiple of 8 bytes");
  crypto::DesKey desKey;
  std::memcpy(desKey.data(), key.data(), 16);
  std::vector<std::uint8_t> plain(data.size());
  auto n = static_cast<std::int32_t>(data.size());
  if (crypto::DesDecrypt(&desKey, &n, plain.data(), data.data(), crypto::kTwoKeyTdes, crypto::kEcb, nullptr) !=
      status::kOk)
    return Fail(kBadInput, "cannot decrypt");
  // CBC by hand, so that the whole PKCS #5 padding can be checked.
  for (std::size_t i = 8; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(plain[i] ^ data[i - 8]);
  const std::size_t count = plain.back();
  bool padded = count >= 1 && count <= 8;
  for (std::size_t i = 0; padded && i < count; ++i) padded = plain[plain.size() - 1 - i] == count;
  if (!padded) return Fail(kBadInput, "bad padding: wrong key or damaged data");
  std::printf("%s\n", Hex(plain.data(), plain.size() - count).c_str());
  crypto::SecureWipe(plain.data(), plain.size());
  return kOk;
}

int SealReaders(const Options& o) {
  crypto::Deployment d;
  if (const int st = LoadDeployment(o, d); st != kOk) return st;
  std::string list, error;
  if (!Require(o, "readers", list, error)) return Fail(kUsage, error);
  // Every entry ends with ';', as the module reads the list.
  std::string text;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t semi = list.find(';', start);
    const std::string entry = list.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    if (!entry.empty()) {
      for (char c : entry)
        if (c < 0x20 || c > 0x7E) return Fail(kBadInput, "reader names must be printable ASCII");
      text += entry + ";";
    }
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  if (text.empty()) return Fail(kBadInput, "no reader name");
  // The module takes list texts of at most 1023 hex characters.
  if (text.size() > 503) return Fail(kBadInput, "reader list longer than 503 bytes");
  const std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                        reinterpret_cast<const std::uint8_t*>(text.data()) + text.size());
  const auto sealed = Encrypt(d.keyEncryptionKey.data(), bytes);
  std::printf("%s\n", Hex(sealed.data(), sealed.size()).c_str());
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Fail(kUsage, "no command");
  const std::string command = argv[1];
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(kHelp, stdout);
    return kOk;
  }
  struct Entry {
    const char* name;
    std::vector<std::string> options;
    int (*run)(const Options&);
  };
  const Entry commands[] = {
      {"create-deployment", {"--out", "--origins", "--test", "--force"}, CreateDeployment},
      {"wrap-key", {"--deployment", "--session-key"}, WrapKey},
      {"encrypt", {"--session-key", "--data"}, [](const Options& o) { return CryptData(o, true); }},
      {"decrypt", {"--session-key", "--data"}, [](const Options& o) { return CryptData(o, false); }},
      {"seal-readers", {"--deployment", "--readers"}, SealReaders},
  };
  for (const Entry& e : commands) {
    if (command != e.name) continue;
    Options o;
    std::string error;
    if (!ParseOptions(argc, argv, e.options, o, error)) return Fail(kUsage, error);
    return e.run(o);
  }
  return Fail(kUsage, "unknown command '" + command + "'");
}
