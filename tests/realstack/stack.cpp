#include "tests/realstack/stack.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/vcard/child.h"

namespace realstack {
namespace {

constexpr const char* kDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";

bool PortFree(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Two consecutive free ports, picked at random so that stacks starting at
// the same moment rarely collide; a collision shows as a missing reader and
// Start tries again. Below the usual ephemeral range (32768 on), so that
// no outgoing connection takes a port between the pick and the bind.
std::uint16_t PickPortPair(std::mt19937& rng) {
  std::uniform_int_distribution<int> dist(20000, 32766);
  for (int i = 0; i < 200; ++i) {
    auto port = static_cast<std::uint16_t>(dist(rng));
    if (PortFree(port) && PortFree(static_cast<std::uint16_t>(port + 1))) return port;
  }
  return 0;
}

std::string FindPcscd() {
  for (const char* path : {"/usr/sbin/pcscd", "/usr/local/sbin/pcscd", "/sbin/pcscd"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

bool WaitGone(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

std::unique_ptr<PcscStack> PcscStack::Start(const std::vector<std::string>& friendlyNames,
                                            const std::string& probePath, std::string* error) {
  std::unique_ptr<PcscStack> stack(new PcscStack());
  stack->m_names = friendlyNames;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumo-pcsc-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    if (error) *error = "mkdtemp failed";
    return nullptr;
  }
  stack->m_dir = pattern;
  stack->m_socket = stack->m_dir + "/pcscd.comm";
  // Clients read the socket's name once, at their first context.
  setenv("PCSCLITE_CSOCK_NAME", stack->m_socket.c_str(), 1);

  std::random_device rd;
  std::mt19937 rng(rd());
  std::string why;
  for (int attempt = 0; attempt < 5; ++attempt) {
    stack->m_ports.clear();
    for (std::size_t i = 0; i < friendlyNames.size(); ++i) stack->m_ports.push_back(PickPortPair(rng));
    if (!stack->Launch(&why)) break;
    bool all = true;
    for (std::size_t f = 0; f < friendlyNames.size() && all; ++f) {
      for (int slot = 0; slot < 2 && all; ++slot) {
        all = vcard::RunProgram({probePath, "wait", stack->ReaderName(f, slot), "known", "8000"},
                                std::chrono::milliseconds(10000)) == 0;
      }
    }
    if (all) return stack;
    why = "pcscd did not list every reader; log:\n" + stack->PcscdLog();
    kill(stack->m_pid, SIGKILL);
    WaitGone(stack->m_pid, std::chrono::milliseconds(3000));
    stack->m_pid = -1;
  }
  if (error) *error = why;
  stack->Stop();
  return nullptr;
}

bool PcscStack::Launch(std::string* error) {
  namespace fs = std::filesystem;
  std::string pcscd = FindPcscd();
  if (pcscd.empty() || access(kDriver, R_OK) != 0) {
    *error = "pcscd or the vpcd driver is not installed (packages pcscd, vsmartcard-vpcd)";
    return false;
  }
  std::string conf = m_dir + "/conf";
  fs::remove_all(conf);
  fs::create_directories(conf);
  for (std::size_t i = 0; i < m_names.size(); ++i) {
    std::ofstream out(conf + "/reader" + std::to_string(i));
    out << "FRIENDLYNAME \"" << m_names[i] << "\"\n"
        << "DEVICENAME /dev/null:" << m_ports[i] << "\n"
        << "LIBPATH " << kDriver << "\n"
        << "CHANNELID " << m_ports[i] << "\n";
  }

  // pcscd takes its listening socket from socket activation: fd 3 with
  // LISTEN_FDS and LISTEN_PID, as a service manager would hand it over.
  unlink(m_socket.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || m_socket.size() >= sizeof addr.sun_path) {
    *error = "cannot make the socket " + m_socket;
    if (fd >= 0) close(fd);
    return false;
  }
  std::memcpy(addr.sun_path, m_socket.c_str(), m_socket.size() + 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
    *error = "cannot bind " + m_socket + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  std::string log = m_dir + "/pcscd.log";
  // Everything the child needs is made before fork: the card threads may
  // hold locks (malloc, the environment) at that moment.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "LISTEN_", 7) != 0) env.emplace_back(*e);
  }
  env.emplace_back("LISTEN_FDS=1");
  env.emplace_back("LISTEN_PID=" + std::string(20, '\0'));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* listenPid = env.back().data() + std::strlen("LISTEN_PID=");
  std::vector<std::string> argv = {pcscd, "--foreground", "--debug", "--apdu", "-c", conf};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, 0);
    if (logFd >= 0) {
      dup2(logFd, 1);
      dup2(logFd, 2);
    }
    if (fd != 3) {
      dup2(fd, 3);
      close(fd);
    }
    for (int i = 4; i < 1024; ++i) close(i);
    // The pid in decimal, without allocating.
    char digits[20];
    int n = 0;
    for (auto v = static_cast<unsigned long>(getpid()); v || n == 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    for (int i = 0; i < n; ++i) listenPid[i] = digits[n - 1 - i];
    listenPid[n] = '\0';
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(fd);
  if (pid < 0) {
    *error = "fork failed";
    return false;
  }
  m_pid = pid;
  return true;
}

PcscStack::~PcscStack() { Stop(); }

void PcscStack::Stop() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    if (!WaitGone(m_pid, std::chrono::milliseconds(3000))) {
      kill(m_pid, SIGKILL);
      WaitGone(m_pid, std::chrono::milliseconds(3000));
    }
    m_pid = -1;
  }
  if (!m_dir.empty() && !std::getenv("LUMO_KEEP_PCSC_DIR")) {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
}

std::string PcscStack::ReaderName(std::size_t file, int slot) const {
  return m_names.at(file) + (slot ? " 00 01" : " 00 00");
}

std::uint16_t PcscStack::Port(std::size_t file, int slot) const {
  return static_cast<std::uint16_t>(m_ports.at(file) + slot);
}

std::string PcscStack::PcscdLog() const {
  std::ifstream in(m_dir + "/pcscd.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace realstack
