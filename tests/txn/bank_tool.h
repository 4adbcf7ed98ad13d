// The bank-side tool run as a program, for the tests on the real stack:
// it makes the session key and encrypts and decrypts under it.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <string>

namespace txn_test {

inline std::string Quoted(const std::string& text) {
  std::string q(1, '\'');
  q.append(text).append(1, '\'');
  return q;
}

// One run of the bank-side tool: its output lines as key=value (or the
// whole output under ""); exitStatus as pclose gives it (-1 when it did not
// start).
inline std::map<std::string, std::string> RunBank(const std::string& args, int& exitStatus) {
  std::string command = Quoted(LUMO_BANK_TOOL);
  command.append(" ").append(args).append(" 2>/dev/null");
  std::string out;
  exitStatus = -1;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return {};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  exitStatus = pclose(p);
  std::map<std::string, std::string> m;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t eol = out.find('\n', start);
    const std::string line = out.substr(start, eol - start);
    if (const std::size_t eq = line.find('='); eq != std::string::npos)
      m[line.substr(0, eq)] = line.substr(eq + 1);
    else if (!line.empty())
      m[""] = line;
    if (eol == std::string::npos) break;
    start = eol + 1;
  }
  return m;
}

inline std::map<std::string, std::string> Bank(const std::string& args) {
  int exitStatus = -1;
  auto m = RunBank(args, exitStatus);
  EXPECT_EQ(exitStatus, 0) << args;
  return m;
}

}  // namespace txn_test
