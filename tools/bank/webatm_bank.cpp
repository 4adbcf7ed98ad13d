// The bank's side of the module's key protocol, for the bank's server, our
// tests and the demo: deployment files, session keys wrapped under the
// key-encryption key, data under a session key, sealed PIN-pad reader lists.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/deployment_file.h"
#include "crypto/des.h"
#include "crypto/hex.h"
#include "crypto/origin_list.h"
#include "crypto/secret.h"
#include "crypto/sha1.h"
#include "tools/bank/private_file.h"

#ifndef LUMO_BANK_VERSION
#define LUMO_BANK_VERSION "unknown"
#endif

namespace {

constexpr int kOk = 0;
constexpr int kBadInput = 1;
constexpr int kUsage = 2;
constexpr int kFileError = 3;

constexpr char kHelp[] =
    "usage: webatm-bank <command> [options]\n"
    "       webatm-bank <command> --help\n"
    "\n"
    "Commands:\n"
    "  create-deployment  write a new deployment file (keys and admitted origins)\n"
    "  wrap-key           wrap a session key for the page\n"
    "  encrypt            encrypt data under a session key\n"
    "  decrypt            decrypt data the module encrypted under a session key\n"
    "  seal-readers       seal an extra PIN-pad reader list for the page\n"
    "  help [COMMAND]     this text, or a command's\n"
    "  version            the tool's version (also --version)\n"
    "\n"
    "Options take their value as --name VALUE or --name=VALUE; each may be given\n"
    "once. Where a value is a file or text, '-' means standard input (or, for\n"
    "--out, standard output); only one option can read standard input.\n"
    "Hex output is upper case. Exit status: 0 success, 1 bad input, 2 bad\n"
    "command line, 3 file error.\n";

// The one-line reminder of how secrets travel, shared by the help texts.
#define LUMO_SESSION_KEY_OPTIONS                                                   \
  "  --session-key-file FILE  the session key: 32 hex digits, or the output of\n" \
  "                      wrap-key; '-' reads standard input\n"                     \
  "  --session-key HEX   the same on the command line, where other users of\n"    \
  "                      the machine can see it (ps, the shell's history)\n"

constexpr char kCreateHelp[] =
    "usage: webatm-bank create-deployment --out FILE --origins LIST [--test] [--force]\n"
    "\n"
    "Writes a new deployment file with random built-in key constants and a random\n"
    "key-encryption key. Build the module with -DLUMO_DEPLOYMENT_FILE=FILE.\n"
    "\n"
    "  -o, --out FILE      the new file, created readable by its owner only; '-'\n"
    "                      writes the file to standard output\n"
    "  --origins LIST      scheme://host[:port] entries separated by ';', the pages\n"
    "                      the module admits (at most 1000 bytes; a warning for\n"
    "                      every origin that is not https); '-' reads standard input\n"
    "  --test              mark it as a test deployment (with a warning)\n"
    "  --force             replace an existing FILE (a new file takes its place)\n";

constexpr char kWrapHelp[] =
    "usage: webatm-bank wrap-key --deployment FILE [--session-key-file FILE | --session-key HEX]\n"
    "                            [-o FILE [--force]]\n"
    "\n"
    "Wraps a session key (random unless given) under the deployment's\n"
    "key-encryption key and writes\n"
    "  session-key=<hex>  wrapped-key=<hex>  digest=<SHA-1 hex>\n"
    "one per line; the page passes wrapped-key and digest to the module. The\n"
    "output holds the session key: without -o it goes only to a pipe or a file\n"
    "that only its owner may read, never to a terminal.\n"
    "\n"
    "  --deployment FILE   the deployment file; '-' reads standard input\n" LUMO_SESSION_KEY_OPTIONS
    "  -o, --out FILE      write the output to a new file readable by its owner\n"
    "                      only; '-' writes it to standard output, a terminal too\n"
    "  --force             replace an existing FILE\n";

constexpr char kEncryptHelp[] =
    "usage: webatm-bank encrypt (--session-key-file FILE | --session-key HEX) --data HEX\n"
    "\n"
    "Prints the data encrypted under the session key (two-key triple DES, CBC,\n"
    "zero IV, PKCS #5 padding): transaction records, acquirer data.\n"
    "\n" LUMO_SESSION_KEY_OPTIONS
    "  --data HEX          the data, two hex digits a byte, at least one byte; '-'\n"
    "                      reads standard input\n";

constexpr char kDecryptHelp[] =
    "usage: webatm-bank decrypt (--session-key-file FILE | --session-key HEX) --data HEX\n"
    "\n"
    "Prints the plaintext of data the module encrypted (the TAC, the acquirer\n"
    "data); refuses data whose padding is not PKCS #5.\n"
    "\n" LUMO_SESSION_KEY_OPTIONS
    "  --data HEX          the ciphertext; '-' reads standard input\n";

constexpr char kSealHelp[] =
    "usage: webatm-bank seal-readers --deployment FILE --readers LIST\n"
    "\n"
    "Prints the extra PIN-pad reader list sealed for the page.\n"
    "\n"
    "  --deployment FILE   the deployment file; '-' reads standard input\n"
    "  --readers LIST      reader-name prefixes separated by ';', printable ASCII,\n"
    "                      at most 503 bytes with a ';' after each; '-' reads\n"
    "                      standard input\n";

#undef LUMO_SESSION_KEY_OPTIONS

const std::uint8_t kZeroIv[8] = {};

// The command being run, for the hint after a usage error.
const char* g_command = nullptr;

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "webatm-bank: %s\n", message.c_str());
  if (code == kUsage) {
    if (g_command != nullptr)
      std::fprintf(stderr, "Try 'webatm-bank %s --help'.\n", g_command);
    else
      std::fprintf(stderr, "Try 'webatm-bank --help'.\n");
  }
  return code;
}

void Warn(const std::string& message) { std::fprintf(stderr, "webatm-bank: warning: %s\n", message.c_str()); }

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

std::string_view Trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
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

// Reads all of a stream into a string reserved once (what it reads may be
// a key). kOk, kFileError with the system's reason, or kBadInput for more
// than any of the tool's inputs can hold.
int ReadAll(std::FILE* in, const std::string& name, std::string& out, std::string& error) {
  constexpr std::size_t kMaxBytes = 64 * 1024;
  out.clear();
  out.reserve(kMaxBytes + 1);
  char buffer[4096];
  for (std::size_t n; out.size() <= kMaxBytes && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
    out.append(buffer, std::min(n, kMaxBytes + 1 - out.size()));
  crypto::SecureWipe(buffer, sizeof buffer);
  if (std::ferror(in) != 0) {
    error = "cannot read " + name + ": " + std::strerror(errno);
    return kFileError;
  }
  if (out.size() > kMaxBytes) {
    error = name + " is longer than 64 KiB";
    return kBadInput;
  }
  return kOk;
}

enum class Kind {
  kFlag,   // no value
  kValue,  // a value, '-' for standard input
  kOut,    // a file to create, '-' for standard output
};

struct OptionRule {
  const char* name;   // without the leading "--"
  const char* alias;  // a one-letter form ("-o") or nullptr
  Kind kind;
};

struct Options {
  std::vector<std::pair<std::string, std::string>> values;
  std::set<std::string> flags;

  const std::string* Find(std::string_view name) const {
    for (const auto& [n, v] : values)
      if (n == name) return &v;
    return nullptr;
  }
  bool Flag(const char* name) const { return flags.count(name) != 0; }
};

// The command's options in order: --name VALUE, --name=VALUE, the alias, the
// flags; each once, and at most one of them reading standard input.
// kOk, or the exit code after the message; helpRequested for --help.
int ParseOptions(int argc, char** argv, const std::vector<OptionRule>& rules, Options& o, bool& helpRequested) {
  bool stdinTaken = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      helpRequested = true;
      return kOk;
    }
    std::string value;
    bool inlineValue = false;
    if (arg.rfind("--", 0) == 0) {
      if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg.resize(eq);
        inlineValue = true;
      }
    } else if (arg.size() < 2 || arg[0] != '-') {
      return Fail(kUsage, "unexpected argument '" + arg + "'");
    }
    const OptionRule* rule = nullptr;
    for (const OptionRule& s : rules)
      if (arg == std::string("--") + s.name || (s.alias != nullptr && arg == s.alias)) rule = &s;
    if (rule == nullptr) return Fail(kUsage, "unknown option " + arg);
    const std::string name = rule->name;
    if (o.Flag(rule->name) || o.Find(name) != nullptr) return Fail(kUsage, "option --" + name + " given twice");
    if (rule->kind == Kind::kFlag) {
      if (inlineValue) return Fail(kUsage, "option --" + name + " takes no value");
      o.flags.insert(name);
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) return Fail(kUsage, "option --" + name + " needs a value");
      value = argv[++i];
    }
    if (value == "-" && rule->kind == Kind::kValue) {
      if (stdinTaken) return Fail(kUsage, "only one option can read standard input");
      stdinTaken = true;
    }
    o.values.emplace_back(name, std::move(value));
  }
  return kOk;
}

// The value of a required option, standard input for '-'.
int Value(const Options& o, const char* name, std::string& value) {
  const std::string* v = o.Find(name);
  if (v == nullptr) return Fail(kUsage, std::string("missing --") + name);
  if (*v != "-") {
    value = *v;
    return kOk;
  }
  std::string error;
  if (const int st = ReadAll(stdin, "standard input", value, error); st != kOk) return Fail(st, error);
  value = std::string(Trim(value));
  return kOk;
}

int LoadDeployment(const Options& o, crypto::Deployment& d) {
  const std::string* path = o.Find("deployment");
  if (path == nullptr) return Fail(kUsage, "missing --deployment");
  // A file that cannot be read is a file error; one that reads but is no
  // deployment file is bad input.
  const std::string name = *path == "-" ? "standard input" : *path;
  std::FILE* in = *path == "-" ? stdin : std::fopen(path->c_str(), "rb");
  if (in == nullptr) return Fail(kFileError, "cannot read " + name + ": " + std::strerror(errno));
  std::string text, error;
  int st = ReadAll(in, name, text, error);
  if (in != stdin) std::fclose(in);
  if (st == kOk && !crypto::ParseDeployment(text, d, error)) {
    error = name + ": " + error;
    st = kBadInput;
  }
  crypto::SecureWipe(text.data(), text.size());
  if (st != kOk) return Fail(st, error);
  if (d.test) Warn((*path == "-" ? std::string("standard input") : *path) + " is a test deployment: its keys are public and protect nothing");
  return kOk;
}

int SessionKeyFromHex(std::string_view text, crypto::Secret<16>& key, const char* what) {
  std::vector<std::uint8_t> bytes;
  const bool ok = FromHex(text, bytes) && bytes.size() == 16;
  if (ok) std::memcpy(key.data(), bytes.data(), 16);
  crypto::SecureWipe(bytes.data(), bytes.size());
  return ok ? kOk : Fail(kBadInput, std::string(what) + " must be 32 hex digits (16 bytes)");
}

// --session-key-file (32 hex digits, or wrap-key's output with its
// session-key= line) or --session-key; random when neither is given and
// randomIfMissing.
int SessionKeyOption(const Options& o, crypto::Secret<16>& key, bool randomIfMissing) {
  const std::string* file = o.Find("session-key-file");
  const std::string* hex = o.Find("session-key");
  if (file != nullptr && hex != nullptr) return Fail(kUsage, "give --session-key or --session-key-file, not both");
  if (hex != nullptr) return SessionKeyFromHex(*hex, key, "--session-key");
  if (file == nullptr) {
    if (!randomIfMissing) return Fail(kUsage, "missing --session-key-file (or --session-key)");
    if (!RandomBytes(key.data(), key.size())) return Fail(kFileError, "no random source");
    return kOk;
  }
  std::string content, error;
  const std::string name = *file == "-" ? "standard input" : *file;
  std::FILE* in = *file == "-" ? stdin : std::fopen(file->c_str(), "rb");
  if (in == nullptr) return Fail(kFileError, "cannot read " + name + ": " + std::strerror(errno));
  int st = ReadAll(in, name, content, error);
  if (in != stdin) std::fclose(in);
  if (st != kOk) st = Fail(st, error);
  if (st == kOk) {
    std::string_view text = content;
    constexpr std::string_view kField = "session-key=";
    if (const std::size_t at = text.find(kField); at != std::string_view::npos && (at == 0 || text[at - 1] == '\n')) {
      text.remove_prefix(at + kField.size());
      text = text.substr(0, text.find('\n'));
    }
    st = SessionKeyFromHex(Trim(text), key, ("the session key in " + name).c_str());
  }
  crypto::SecureWipe(content.data(), content.size());
  return st;
}

// Writes output that holds a secret where --out says: a new private file,
// standard output when asked by '-'. Without --out, standard output only
// when no one else can read it there.
int WriteSecret(const Options& o, std::string& text) {
  const std::string* out = o.Find("out");
  int st = kOk;
  if (out != nullptr && *out != "-") {
    std::string error;
    const int number = bank::WritePrivateFile(*out, text, o.Flag("force"), error);
    if (number == EEXIST) error += " (use --force to replace it)";
    if (number != 0) st = Fail(kFileError, error);
  } else {
    std::string why;
    if (out == nullptr && !bank::StdoutKeepsSecrets(why)) {
      st = Fail(kUsage, "the output holds a secret and " + why +
                            ": give -o FILE for a file only you can read, or -o - to write it here");
    } else if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      st = Fail(kFileError, std::string("cannot write standard output: ") + std::strerror(errno));
    }
  }
  crypto::SecureWipe(text.data(), text.size());
  return st;
}

int CreateDeployment(const Options& o) {
  const std::string* out = o.Find("out");
  if (out == nullptr) return Fail(kUsage, "missing --out");
  std::string origins, error;
  if (const int st = Value(o, "origins", origins); st != kOk) return st;
  crypto::Deployment d;
  d.test = o.Flag("test");
  if (!crypto::CanonicalOrigins(origins, d.admittedOrigins, error)) return Fail(kBadInput, error);
  if (!RandomBytes(d.builtinKeyConstants.data(), 16) || !RandomBytes(d.keyEncryptionKey.data(), 16))
    return Fail(kFileError, "no random source");
  std::string_view rest = d.admittedOrigins;
  while (!rest.empty()) {
    const std::string_view entry = rest.substr(0, rest.find(';'));
    if (entry.rfind("https://", 0) != 0)
      Warn("origin " + std::string(entry) + " is not https: whoever is on the way can change the page that reaches the card");
    rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
  }
  if (d.test) Warn("a test deployment: treat its keys as public and never build a bank's module with it");
  std::string text = crypto::FormatDeployment(d);
  if (const int st = WriteSecret(o, text); st != kOk) return st;
  // With the file on standard output, the report goes to standard error.
  std::fprintf(*out == "-" ? stderr : stdout, "wrote %s (%s deployment) admitting %s\n", out->c_str(),
               d.test ? "test" : "production", d.admittedOrigins.c_str());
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
  std::string keyHex = Hex(key.data(), 16);
  std::string text;
  text.reserve(256);
  text.append("session-key=").append(keyHex).append("\nwrapped-key=").append(Hex(wrapped.data(), wrapped.size()));
  text.append("\ndigest=").append(Hex(digest, sizeof digest)).append("\n");
  crypto::SecureWipe(keyHex.data(), keyHex.size());
  return WriteSecret(o, text);
}

int CryptData(const Options& o, bool encrypt) {
  crypto::Secret<16> key;
  if (const int st = SessionKeyOption(o, key, false); st != kOk) return st;
  std::string dataText;
  if (const int st = Value(o, "data", dataText); st != kOk) return st;
  std::vector<std::uint8_t> data;
  if (!FromHex(dataText, data)) return Fail(kBadInput, "--data must be hex digits, two per byte");
  if (encrypt) {
    // An empty record encrypts to one block of padding that the module
    // would take for data: almost certainly a value that went missing.
    if (data.empty()) return Fail(kBadInput, "--data is empty: there is nothing to encrypt");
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
  if (const status::Status st =
          crypto::DesDecrypt(&desKey, &n, plain.data(), data.data(), crypto::kTwoKeyTdes, crypto::kEcb, nullptr);
      st != status::kOk)
    return Fail(kBadInput, "cannot decrypt: " + status::ToText(st));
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
  std::string list;
  if (const int st = Value(o, "readers", list); st != kOk) return st;
  // Every entry ends with ';', as the module reads the list: a list whose
  // last name has none is likely cut short.
  if (const std::string_view t = Trim(list); !t.empty() && t.back() != ';')
    return Fail(kBadInput, "every reader name must end with ';', the last one too");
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

struct Command {
  const char* name;
  const char* help;
  std::vector<OptionRule> options;
  int (*run)(const Options&);
};

const std::vector<Command>& Commands() {
  static const OptionRule kDeploymentOption{"deployment", nullptr, Kind::kValue};
  static const OptionRule kKeyFile{"session-key-file", nullptr, Kind::kValue};
  static const OptionRule kKey{"session-key", nullptr, Kind::kValue};
  static const OptionRule kOut{"out", "-o", Kind::kOut};
  static const OptionRule kForce{"force", nullptr, Kind::kFlag};
  static const OptionRule kData{"data", nullptr, Kind::kValue};
  static const std::vector<Command> commands = {
      {"create-deployment", kCreateHelp,
       {kOut, {"origins", nullptr, Kind::kValue}, {"test", nullptr, Kind::kFlag}, kForce},
       CreateDeployment},
      {"wrap-key", kWrapHelp, {kDeploymentOption, kKeyFile, kKey, kOut, kForce}, WrapKey},
      {"encrypt", kEncryptHelp, {kKeyFile, kKey, kData}, [](const Options& o) { return CryptData(o, true); }},
      {"decrypt", kDecryptHelp, {kKeyFile, kKey, kData}, [](const Options& o) { return CryptData(o, false); }},
      {"seal-readers", kSealHelp, {kDeploymentOption, {"readers", nullptr, Kind::kValue}}, SealReaders},
  };
  return commands;
}

const Command* FindCommand(std::string_view name) {
  for (const Command& c : Commands())
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Fail(kUsage, "no command");
  const std::string command = argv[1];
  if (command == "help" || command == "--help" || command == "-h") {
    if (argc > 3) return Fail(kUsage, "help takes at most one command");
    if (argc == 3) {
      const Command* c = FindCommand(argv[2]);
      if (c == nullptr) return Fail(kUsage, "unknown command '" + std::string(argv[2]) + "'");
      std::fputs(c->help, stdout);
      return kOk;
    }
    std::fputs(kHelp, stdout);
    return kOk;
  }
  if (command == "version" || command == "--version") {
    if (argc > 2) return Fail(kUsage, "unexpected argument '" + std::string(argv[2]) + "'");
    std::printf("webatm-bank %s\n", LUMO_BANK_VERSION);
    return kOk;
  }
  const Command* c = FindCommand(command);
  if (c == nullptr) {
    return Fail(kUsage, (command.rfind('-', 0) == 0 ? "unknown option " + command
                                                       : "unknown command '" + command + "'"));
  }
  g_command = c->name;
  Options o;
  bool help = false;
  if (const int st = ParseOptions(argc, argv, c->options, o, help); st != kOk) return st;
  if (help) {
    std::fputs(c->help, stdout);
    return kOk;
  }
  return c->run(o);
}
