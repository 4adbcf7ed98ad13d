// The bank-side tool against the module's own code: what the tool wraps and
// encrypts, the module unwraps and decrypts, and the other way round.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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
  // Under another key the padding does not check out.
  EXPECT_EQ(Tool("decrypt --session-key " + std::string(32, '0') + " --data " + tac).exitCode, 1);
}

TEST(BankTool, SealedReaderListOpensInTheModule) {
  const ToolRun r = Tool("seal-readers " + kDeployment + " --readers 'Vendor Pad X;Other 2'");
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

TEST(BankTool, ClearErrorsAndExitCodes) {
  struct Case {
    std::string args;
    int exitCode;
  };
  const Case cases[] = {
      {"", 2},
      {"--help", 0},
      {"help", 0},
      {"frobnicate", 2},
      {"wrap-key", 2},
      {"wrap-key --deployment /nonexistent/file", 3},
      {"wrap-key " + kDeployment + " --session-key 0011", 1},
      {"wrap-key " + kDeployment + " --session-key", 2},
      {"wrap-key " + kDeployment + " --colour red", 2},
      {"encrypt --session-key 00112233445566778899AABBCCDDEEFF --data 0G", 1},
      {"encrypt --session-key 00112233445566778899AABBCCDDEEFF --data 123", 1},
      {"decrypt --session-key 00112233445566778899AABBCCDDEEFF --data 0011", 1},
      {"decrypt --session-key 00112233445566778899AABBCCDDEEFF", 2},
      {"seal-readers " + kDeployment + " --readers ';;'", 1},
      {"seal-readers " + kDeployment + " --readers " + std::string(504, 'R'), 1},
      {"create-deployment --out /tmp/x --origins 'https://a.example/path'", 1},
      {"create-deployment --origins https://a.example", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(Tool(c.args).exitCode, c.exitCode) << c.args;
  EXPECT_NE(Tool("--help").out.find("wrap-key --deployment FILE"), std::string::npos);
}

}  // namespace
