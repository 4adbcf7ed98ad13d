// A child process with pipes to its standard input and output, for the test
// helpers that run beside a test (the card program, the PC/SC probe).
#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vcard {

class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts argv[0] (a path) with the given arguments; its stderr goes to
  // stderrPath when given, else to ours. The child dies with this thread.
  bool Start(const std::vector<std::string>& argv, const std::string& stderrPath = "");
  bool WriteLine(const std::string& line);
  // Next line of its output without the newline; nullopt at end of output
  // or when the timeout passes.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Closes its input and waits for it to exit; after the grace period it is
  // killed. Answers the exit status (-1 when killed or never started).
  int Finish(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_buffer;
};

// Runs a program to its end and answers its exit status, -1 on a timeout
// (the program is then killed) or a failure to start it.
int RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
               std::string* output = nullptr);

}  // namespace vcard
