// The bank-side tool against the module's own code: what the tool wraps and
// encrypts, the module unwraps and decrypts, and the other way round.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "crypto/builtin_key.h"
#include "crypto/deployment_file.h"
#include "crypto/session.h"
#include "test_support.h"
#include "tests/status/status_matchers.h"

namespace {

// 'text', built by appending (GCC 12 misreads some string concatenations).
std::string Quoted(const std::string& text) {
  std::string q(1, '\'');
  q.append(text).append(1, '\'');
  return q;
}

struct ToolRun {
  int exitCode = -1;
  std::string out;
};

ToolRun Tool(const std::string& args) {
  std::string command = Quoted(LUMO_BANK_TOOL);
  command.append(" ").append(args).append(" 2>/dev/null");
  ToolRun r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::map<std::string, std::string> Fields(const std::string& out) {
  std::map<std::string, std::string> m;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t eol = out.find('\n', start);
    const std::string line = out.substr(start, eol - start);
    if (const std::size_t eq = line.find('='); eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    if (eol == std::string::npos) break;
    start = eol + 1;
  }
  return m;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

const std::string kDeployment = std::string("--deployment ").append(Quoted(LUMO_TEST_DEPLOYMENT_FILE));

TEST(BankTool, WhatItWrapsTheModuleUnwraps) {
  for (const char* keyOption : {"", "--session-key 0123456789abcdef0123456789ABCDEF"}) {
    const ToolRun r = Tool("wrap-key " + kDeployment + " " + keyOption);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    auto f = Fields(r.out);
    ASSERT_EQ(f["session-key"].size(), 32u);
    ASSERT_EQ(f["wrapped-key"].size(), 48u);
    ASSERT_EQ(f["digest"].size(), 40u);
    crypto::SessionKey key;
    ASSERT_STATUS(crypto::UnwrapSessionKey(f["digest"], f["wrapped-key"], key), status::kOk);
    EXPECT_EQ(crypto_test::ToHex(key.data(), 16), f["session-key"]);
  }
}

TEST(BankTool, SessionDataBothWays) {
  const auto f = Fields(Tool("wrap-key " + kDeployment).out);
  const std::string sessionKey = f.at("session-key");
  const std::string record = "3031323334353637383930414243444546";
  // The server encrypts a record; the module decrypts it.
  const ToolRun enc = Tool("encrypt --session-key " + sessionKey + " --data " + record);
  ASSERT_EQ(enc.exitCode, 0);
  const std::string cipher = Trimmed(enc.out);
  std::string plain;
  ASSERT_EQ(crypto::SessionDecryptHex(f.at("digest"), f.at("wrapped-key"), static_cast<std::int32_t>(cipher.size() / 2),
                                      cipher, plain),
            status::kOk);
  EXPECT_EQ(plain, record);
  // The module encrypts a TAC; the server decrypts it.
  std::string tac;
  ASSERT_STATUS(crypto::SessionEncryptHex(f.at("digest"), f.at("wrapped-key"), 8, "0102030405060708", tac), status::kOk);
  const ToolRun dec = Tool("decrypt --session-key " + sessionKey + " --data " + tac);
  ASSERT_EQ(dec.exitCode, 0);
  EXPECT_EQ(Trimmed(dec.out), "0102030405060708");
  // A plaintext whose padding does not check out is refused: under the
  // all-zero key this block decrypts to 00 00 00 00 00 00 00 09. (Data under
  // a wrong random key would check out now and then, by chance.)
  EXPECT_EQ(Tool("decrypt --session-key " + std::string(32, '0') + " --data 692BB9BF752B0F58").exitCode, 1);
}

TEST(BankTool, SealedReaderListOpensInTheModule) {
  const ToolRun r = Tool("seal-readers " + kDeployment + " --readers 'Vendor Pad X;Other 2;'");
  ASSERT_EQ(r.exitCode, 0);
  crypto::KekPlaintext out;
  ASSERT_STATUS(crypto::DecryptWithKeyEncryptionKey(Trimmed(r.out), out), status::kOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data())), "Vendor Pad X;Other 2;");
}

TEST(BankTool, CreatesADeploymentTheBuildAccepts) {
  const auto dir = std::filesystem::temp_directory_path() / ("webatm-bank-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "deployment.conf").string();
  const std::string out = "create-deployment --out " + Quoted(file);
  ToolRun r = Tool(out + " --origins 'HTTPS://Bank.Example;https://atm.bank.example:8443'");
  ASSERT_EQ(r.exitCode, 0);
  crypto::Deployment d;
  std::string error;
  ASSERT_TRUE(crypto::ReadDeploymentFile(file, d, error)) << error;
  EXPECT_FALSE(d.test);
  EXPECT_EQ(d.admittedOrigins, "https://bank.example;https://atm.bank.example:8443");
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // An existing file is kept unless forced; a new run makes new keys.
  EXPECT_EQ(Tool(out + " --origins https://a.example").exitCode, 3);
  ASSERT_EQ(Tool(out + " --origins https://a.example --test --force").exitCode, 0);
  crypto::Deployment again;
  ASSERT_TRUE(crypto::ReadDeploymentFile(file, again, error)) << error;
  EXPECT_TRUE(again.test);
  EXPECT_NE(crypto_test::ToHex(again.keyEncryptionKey.data(), 16), crypto_test::ToHex(d.keyEncryptionKey.data(), 16));
  // The build step seals it.
  const std::string generated = (dir / "data.cpp").string();
  std::string generate = Quoted(LUMO_DEPLOYGEN);
  generate.append(" ").append(Quoted(file)).append(" ").append(Quoted(generated));
  EXPECT_EQ(std::system(generate.c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(generated));
  std::filesystem::remove_all(dir);
}


// A run with every stream of the tool's own: arguments as given (no shell),
// text on standard input, standard output a pipe or a terminal.
struct FullRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

FullRun RunTool(const std::vector<std::string>& args, const std::string& input = "", bool stdoutTerminal = false) {
  FullRun r;
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(err) != 0) return r;
  int terminal = -1;
  if (stdoutTerminal) {
    out[0] = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (out[0] < 0 || ::grantpt(out[0]) != 0 || ::unlockpt(out[0]) != 0) return r;
    terminal = ::open(::ptsname(out[0]), O_RDWR | O_NOCTTY);
    out[1] = terminal;
  } else if (::pipe(out) != 0) {
    return r;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    std::vector<char*> argv{const_cast<char*>(LUMO_BANK_TOOL)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(LUMO_BANK_TOOL, argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) r.err = "cannot feed standard input";
  ::close(in[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  for (int open = 2; open > 0;) {
    if (::poll(fds, 2, 10000) <= 0) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<std::size_t>(n));
      } else {  // the end, or EIO from a terminal whose other side closed
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // A terminal turns "\n" into "\r\n".
  if (stdoutTerminal) r.out = std::regex_replace(r.out, std::regex("\r\n"), "\n");
  return r;
}

class BankToolFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("webatm-bank-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string Path(const std::string& name) const { return (dir / name).string(); }

  std::filesystem::path dir;
};

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::perms Mode(const std::string& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
}

constexpr auto kOwnerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

TEST_F(BankToolFiles, CommandLineConventions) {
  const std::string dep = LUMO_REPO_TEST_DEPLOYMENT;
  const std::string key = "00112233445566778899AABBCCDDEEFF";
  std::filesystem::create_symlink(Path("nowhere"), Path("dangling"));
  std::filesystem::create_directory(Path("adir"));
  std::ofstream(Path("malformed.conf")) << "kind: test\n";
  std::string manyOrigins;
  for (int i = 0; manyOrigins.size() < 1331; ++i) manyOrigins += "https://branch" + std::to_string(i) + ".bank.example;";
  const std::string longOrigin = "https://" + std::string(250, 'a') + ".example";
  const std::string testWarning = "warning: " + dep + " is a test deployment: its keys are public and protect nothing\n";
  const std::string wrapLines = "session-key=[0-9A-F]{32}\nwrapped-key=[0-9A-F]{48}\ndigest=[0-9A-F]{40}\n";

  struct Case {
    std::vector<std::string> args;
    std::string input;  // standard input
    bool terminal;      // standard output is a terminal
    int exitCode;
    std::string out;  // regular expressions over the whole stream
    std::string err;
  };
  const std::string usage = "Try 'webatm-bank --help'.\n";
  auto usageOf = [](const char* command) { return std::string("Try 'webatm-bank ") + command + " --help'.\n"; };
  const Case cases[] = {
      // The tool and its commands describe themselves.
      {{}, "", false, 2, "", "webatm-bank: no command\n" + usage},
      {{"--version"}, "", false, 0, "webatm-bank 1\\.0\\.2\\.6\n", ""},
      {{"version"}, "", false, 0, "webatm-bank 1\\.0\\.2\\.6\n", ""},
      {{"--help"}, "", false, 0, "usage: webatm-bank <command> \\[options\\]\n[^]*wrap-key[^]*", ""},
      {{"help"}, "", false, 0, "usage: webatm-bank <command>[^]*", ""},
      {{"help", "encrypt"}, "", false, 0, "usage: webatm-bank encrypt [^]*--session-key-file[^]*", ""},
      {{"wrap-key", "--help"}, "", false, 0,
       "usage: webatm-bank wrap-key --deployment FILE \\[--session-key-file FILE \\| --session-key HEX\\]\n"
       " +\\[-o FILE \\[--force\\]\\]\n[^]*",
       ""},
      {{"create-deployment", "-h"}, "", false, 0, "usage: webatm-bank create-deployment [^]*", ""},
      {{"help", "frobnicate"}, "", false, 2, "", "webatm-bank: unknown command 'frobnicate'\n" + usage},
      {{"frobnicate"}, "", false, 2, "", "webatm-bank: unknown command 'frobnicate'\n" + usage},
      {{"--frobnicate"}, "", false, 2, "", "webatm-bank: unknown option --frobnicate\n" + usage},
      // Options: --name VALUE and --name=VALUE, each once; '-' reads standard input.
      {{"encrypt", "--session-key", key, "--data", "00"}, "", false, 0, "BC432C9B42CBF194\n", ""},
      {{"encrypt", "--session-key=" + key, "--data=30313233343536373839"}, "", false, 0,
       "B4C9F01A3F7EBDAF6859CC253E4043D6\n", ""},
      {{"encrypt", "--session-key-file", "-", "--data", "00"}, key + "\n", false, 0, "BC432C9B42CBF194\n", ""},
      {{"encrypt", "--session-key", key, "--data", "-"}, "00\n", false, 0, "BC432C9B42CBF194\n", ""},
      {{"decrypt", "--session-key", key, "--data", "BC432C9B42CBF194"}, "", false, 0, "00\n", ""},
      {{"encrypt", "--session-key-file", "-", "--data", "-"}, key, false, 2, "",
       "webatm-bank: only one option can read standard input\n" + usageOf("encrypt")},
      {{"encrypt", "--session-key", key, "--data", "00", "--data", "01"}, "", false, 2, "",
       "webatm-bank: option --data given twice\n" + usageOf("encrypt")},
      {{"encrypt", "--session-key", key, "--session-key-file", "-", "--data", "00"}, key, false, 2, "",
       "webatm-bank: give --session-key or --session-key-file, not both\n" + usageOf("encrypt")},
      {{"encrypt", "--session-key-file", Path("missing"), "--data", "00"}, "", false, 3, "",
       "webatm-bank: cannot read " + Path("missing") + ": No such file or directory\n"},
      {{"encrypt", "--session-key", key, "--data", "0G"}, "", false, 1, "",
       "webatm-bank: --data must be hex digits, two per byte\n"},
      {{"encrypt", "--session-key", key, "--data", "123"}, "", false, 1, "", "webatm-bank: --data must be [^]*"},
      {{"decrypt", "--session-key", key, "--data", "0011"}, "", false, 1, "",
       "webatm-bank: ciphertext must be a non-zero multiple of 8 bytes\n"},
      {{"decrypt", "--session-key", key}, "", false, 2, "", "webatm-bank: missing --data\n" + usageOf("decrypt")},
      {{"decrypt", "--data", "00"}, "", false, 2, "",
       "webatm-bank: missing --session-key-file \\(or --session-key\\)\n" + usageOf("decrypt")},
      {{"encrypt", "stray"}, "", false, 2, "", "webatm-bank: unexpected argument 'stray'\n" + usageOf("encrypt")},
      {{"encrypt", "--session-key", key, "--data", ""}, "", false, 1, "",
       "webatm-bank: --data is empty: there is nothing to encrypt\n"},
      {{"encrypt", "--session-key", key, "--data", "-"}, "\n", false, 1, "",
       "webatm-bank: --data is empty: there is nothing to encrypt\n"},
      // The session key: output that holds it never reaches a terminal unasked.
      {{"wrap-key", "--deployment", dep}, "", false, 0, wrapLines, "webatm-bank: " + testWarning},
      {{"wrap-key", "--deployment", dep}, "", true, 2, "",
       "webatm-bank: " + testWarning +
           "webatm-bank: the output holds a secret and standard output is a terminal: give -o FILE for a file "
           "only you can read, or -o - to write it here\n" + usageOf("wrap-key")},
      {{"wrap-key", "--deployment", dep, "-o", "-"}, "", true, 0, wrapLines, "webatm-bank: " + testWarning},
      {{"wrap-key", "--deployment", "-"}, FileText(dep), false, 0, wrapLines,
       "webatm-bank: warning: standard input is a test deployment: its keys are public and protect nothing\n"},
      {{"wrap-key", "--deployment", dep, "--session-key", "0011"}, "", false, 1, "",
       "webatm-bank: " + testWarning + "webatm-bank: --session-key must be 32 hex digits \\(16 bytes\\)\n"},
      {{"wrap-key", "--deployment", dep, "--session-key"}, "", false, 2, "",
       "webatm-bank: option --session-key needs a value\n" + usageOf("wrap-key")},
      {{"wrap-key", "--deployment", dep, "--colour", "red"}, "", false, 2, "",
       "webatm-bank: unknown option --colour\n" + usageOf("wrap-key")},
      {{"wrap-key"}, "", false, 2, "", "webatm-bank: missing --deployment\n" + usageOf("wrap-key")},
      {{"wrap-key", "--deployment", "/nonexistent/file"}, "", false, 3, "",
       "webatm-bank: cannot read /nonexistent/file: No such file or directory\n"},
      // A file that reads but is no deployment file is bad input.
      {{"wrap-key", "--deployment", Path("malformed.conf")}, "", false, 1, "",
       "webatm-bank: " + Path("malformed.conf") + ": line 1: [^\n]*\n"},
      {{"seal-readers", "--deployment", "-", "--readers", "A;"}, "kind = test\n", false, 1, "",
       "webatm-bank: standard input: missing 'builtin-key-constants'\n"},
      // Deployment files: new files only, every limit of the module, warnings.
      {{"create-deployment", "--out", Path("new.conf"), "--origins", "HTTPS://Bank.Example;http://atm.bank.example"},
       "", false, 0, "wrote " + Path("new.conf") + " \\(production deployment\\) admitting "
                     "https://bank.example;http://atm.bank.example\n",
       "webatm-bank: warning: origin http://atm.bank.example is not https: [^\n]*\n"},
      {{"create-deployment", "-o", Path("test.conf"), "--origins=https://a.example", "--test"}, "", false, 0,
       "wrote [^\n]*test.conf \\(test deployment\\) admitting https://a.example\n",
       "webatm-bank: warning: a test deployment: [^\n]*\n"},
      {{"create-deployment", "--out", "-", "--origins", "-"}, "https://a.example\n", false, 0,
       "# WebATM module deployment data[^]*\nkind = production\n[^]*admitted-origins = https://a.example\n",
       "wrote - \\(production deployment\\) admitting https://a.example\n"},
      {{"create-deployment", "--out", Path("dangling"), "--origins", "https://a.example"}, "", false, 3, "",
       "webatm-bank: cannot create " + Path("dangling") + ": File exists \\(use --force to replace it\\)\n"},
      {{"create-deployment", "--out", Path("adir"), "--origins", "https://a.example", "--force"}, "", false, 3, "",
       "webatm-bank: cannot replace " + Path("adir") + ": Is a directory\n"},
      {{"create-deployment", "--out", Path("nodir/x.conf"), "--origins", "https://a.example"}, "", false, 3, "",
       "webatm-bank: cannot create " + Path("nodir/x.conf") + ": No such file or directory\n"},
      {{"create-deployment", "--out", Path("many.conf"), "--origins", manyOrigins}, "", false, 1, "",
       "webatm-bank: admitted origins take 13[0-9]{2} bytes; the module carries at most 1000\n"},
      {{"create-deployment", "--out", Path("long.conf"), "--origins", longOrigin}, "", false, 1, "",
       "webatm-bank: origin '[^']*' longer than 255 bytes [^\n]*\n"},
      {{"create-deployment", "--out", Path("x.conf"), "--origins", "https://a.example/path"}, "", false, 1, "",
       "webatm-bank: bad origin 'https://a.example/path' \\(expected scheme://host\\[:port\\]\\)\n"},
      {{"create-deployment", "--origins", "https://a.example"}, "", false, 2, "",
       "webatm-bank: missing --out\n" + usageOf("create-deployment")},
      {{"create-deployment", "-o", Path("y.conf"), "--origins", "https://a.example", "--test=yes"}, "", false, 2, "",
       "webatm-bank: option --test takes no value\n" + usageOf("create-deployment")},
      // Reader lists.
      {{"seal-readers", "--deployment", dep, "--readers", "-"}, "Vendor Pad X;Other 2;\n", false, 0, "[0-9A-F]{48}\n",
       "webatm-bank: " + testWarning},
      {{"seal-readers", "--deployment", dep, "--readers", "Vendor Pad X;Other 2"}, "", false, 1, "",
       "webatm-bank: " + testWarning + "webatm-bank: every reader name must end with ';', the last one too\n"},
      {{"seal-readers", "--deployment", dep, "--readers", ";;"}, "", false, 1, "",
       "webatm-bank: " + testWarning + "webatm-bank: no reader name\n"},
      {{"seal-readers", "--deployment", dep, "--readers", std::string(503, 'R') + ";"}, "", false, 1, "",
       "webatm-bank: " + testWarning + "webatm-bank: reader list longer than 503 bytes\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += (a.size() > 60 ? a.substr(0, 60) + "..." : a) + " ";
    SCOPED_TRACE(shown + (c.terminal ? "(terminal)" : ""));
    const FullRun r = RunTool(c.args, c.input, c.terminal);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << "standard output:\n" << r.out;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << "standard error:\n" << r.err;
  }
  // Nothing was created through the link or beside the refused files.
  EXPECT_FALSE(std::filesystem::exists(Path("nowhere")));
  for (const char* name : {"many.conf", "long.conf", "x.conf", "y.conf"}) EXPECT_FALSE(std::filesystem::exists(Path(name))) << name;
  EXPECT_EQ(Mode(Path("new.conf")), kOwnerOnly);
}

TEST_F(BankToolFiles, SecretsGoToNewOwnerOnlyFiles) {
  const std::string keys = Path("session.keys");
  const FullRun wrap = RunTool({"wrap-key", "--deployment", LUMO_TEST_DEPLOYMENT_FILE, "-o", keys});
  ASSERT_EQ(wrap.exitCode, 0) << wrap.err;
  EXPECT_EQ(wrap.out, "");
  EXPECT_EQ(Mode(keys), kOwnerOnly);
  const auto f = Fields(FileText(keys));
  // The file serves as the key of the next commands, as the key itself does.
  const FullRun byFile = RunTool({"encrypt", "--session-key-file", keys, "--data", "0102"});
  const FullRun byValue = RunTool({"encrypt", "--session-key", f.at("session-key"), "--data", "0102"});
  ASSERT_EQ(byFile.exitCode, 0) << byFile.err;
  EXPECT_EQ(byFile.out, byValue.out);
  crypto::SessionKey unwrapped;
  ASSERT_EQ(crypto::UnwrapSessionKey(f.at("digest"), f.at("wrapped-key"), unwrapped), status::kOk);

  // An existing file is kept; --force puts a new file in its place, and a
  // symbolic link is replaced itself, never written through.
  EXPECT_EQ(RunTool({"wrap-key", "--deployment", LUMO_TEST_DEPLOYMENT_FILE, "-o", keys}).exitCode, 3);
  EXPECT_EQ(Fields(FileText(keys)).at("session-key"), f.at("session-key"));
  const std::string target = Path("target"), link = Path("link");
  { std::ofstream(target) << "keep me\n"; }
  std::filesystem::create_symlink(target, link);
  ASSERT_EQ(RunTool({"wrap-key", "--deployment", LUMO_TEST_DEPLOYMENT_FILE, "-o", link, "--force"}).exitCode, 0);
  EXPECT_EQ(FileText(target), "keep me\n");
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Mode(link), kOwnerOnly);
  EXPECT_EQ(Fields(FileText(link)).count("wrapped-key"), 1u);
  // Redirected into a file that others may read, the key is refused.
  const std::string script = "umask 022; '" + std::string(LUMO_BANK_TOOL) + "' wrap-key --deployment '" +
                             LUMO_TEST_DEPLOYMENT_FILE + "' > '" + Path("open.txt") + "' 2>/dev/null";
  EXPECT_NE(std::system(script.c_str()), 0);
  EXPECT_EQ(FileText(Path("open.txt")), "");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 4) << "no temporary file left behind";
}

}  // namespace
