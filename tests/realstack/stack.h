// A private PC/SC stack: pcscd as a child process, listening on a socket of
// its own in a temporary folder, with virtual readers on free TCP ports.
// Several stacks (one a process) run side by side.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace realstack {

class PcscStack {
 public:
  // One reader file per friendly name; each gives the readers "NAME 00 00"
  // and "NAME 00 01" on two ports. Answers null and says why in error when
  // pcscd does not come up with every reader listed. probePath is the
  // pcsc_tool program, used to see the readers.
  static std::unique_ptr<PcscStack> Start(const std::vector<std::string>& friendlyNames,
                                          const std::string& probePath, std::string* error);
  ~PcscStack();
  PcscStack(const PcscStack&) = delete;
  PcscStack& operator=(const PcscStack&) = delete;

  const std::string& Dir() const { return m_dir; }
  // The value for PCSCLITE_CSOCK_NAME; Start also sets it in this process.
  const std::string& SocketPath() const { return m_socket; }
  std::string ReaderName(std::size_t file, int slot) const;
  std::uint16_t Port(std::size_t file, int slot) const;
  std::size_t ReaderFiles() const { return m_names.size(); }
  pid_t Pid() const { return m_pid; }
  std::string PcscdLog() const;
  // Stops pcscd and removes the folder. Safe from a signal-free watchdog.
  void Stop();

 private:
  PcscStack() = default;
  bool Launch(std::string* error);

  std::vector<std::string> m_names;
  std::vector<std::uint16_t> m_ports;  // first port of each reader file
  std::string m_dir;
  std::string m_socket;
  pid_t m_pid = -1;
};

}  // namespace realstack
