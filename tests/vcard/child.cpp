#include "tests/vcard/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace vcard {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// waitpid with a deadline; true when the child was reaped.
bool WaitExit(pid_t pid, Clock::time_point deadline, int* status) {
  while (true) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

Child::~Child() { Finish(std::chrono::milliseconds(500)); }

bool Child::Start(const std::vector<std::string>& argv, const std::string& stderrPath) {
  int inPipe[2];
  int outPipe[2];
  if (argv.empty() || pipe2(inPipe, O_CLOEXEC) != 0) return false;
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    close(inPipe[0]);
    close(inPipe[1]);
    return false;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    if (!stderrPath.empty()) {
      int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (err >= 0) dup2(err, 2);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  if (pid < 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    return false;
  }
  m_pid = pid;
  m_in = inPipe[1];
  m_out = outPipe[0];
  return true;
}

bool Child::WriteLine(const std::string& line) {
  if (m_in < 0) return false;
  std::string data = line + "\n";
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = write(m_in, data.data() + sent, data.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> Child::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    std::size_t nl = m_buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = m_buffer.substr(0, nl);
      m_buffer.erase(0, nl + 1);
      return line;
    }
    if (m_out < 0) return std::nullopt;
    pollfd p{m_out, POLLIN, 0};
    int r = poll(&p, 1, RemainingMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char chunk[512];
    ssize_t n = read(m_out, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(m_out);
      m_out = -1;
      continue;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

int Child::Finish(std::chrono::milliseconds grace) {
  if (m_pid < 0) return -1;
  if (m_in >= 0) close(m_in);
  m_in = -1;
  int status = 0;
  int result = -1;
  if (WaitExit(m_pid, Clock::now() + grace, &status)) {
    result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    kill(m_pid, SIGKILL);
    WaitExit(m_pid, Clock::now() + std::chrono::seconds(5), &status);
  }
  if (m_out >= 0) close(m_out);
  m_out = -1;
  m_pid = -1;
  return result;
}

int RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
               std::string* output) {
  Child child;
  if (!child.Start(argv)) return -1;
  auto deadline = Clock::now() + timeout;
  std::string text;
  while (auto line = child.ReadLine(std::chrono::milliseconds(RemainingMs(deadline)))) {
    text += *line + "\n";
  }
  if (output) *output = text;
  return child.Finish(std::chrono::milliseconds(RemainingMs(deadline)));
}

}  // namespace vcard
