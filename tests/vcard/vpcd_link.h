// The card's side of the virtual reader: a TCP connection to the reader
// driver, served on a thread of its own. Connecting inserts the card,
// closing the connection pulls it out.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tests/vcard/card.h"

namespace vcard {

class VpcdLink {
 public:
  VpcdLink(Card& card, std::uint16_t port, std::string host = "127.0.0.1");
  ~VpcdLink();
  VpcdLink(const VpcdLink&) = delete;
  VpcdLink& operator=(const VpcdLink&) = delete;

  // Starts the thread with the card inserted: it connects (retrying while
  // the driver is not listening yet) and serves until stopped.
  void Start();
  void Stop();

  // Closes the connection and keeps it closed; returns once it is closed.
  void PullOut();
  // The card goes away when the `n`th command APDU from now arrives (1 for
  // the next), before it answers it, and stays out until PutBack; 0 cancels.
  void PullOutAtApdu(std::size_t n);
  // Lets the thread connect again; returns at once (see WaitConnected).
  void PutBack();
  bool WaitConnected(std::chrono::milliseconds timeout);
  bool Connected() const;
  std::uint16_t Port() const { return m_port; }

 private:
  void Run();
  void Serve(int fd);

  Card& m_card;
  std::uint16_t m_port;
  std::string m_host;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_stop = false;
  bool m_inserted = true;
  bool m_connected = false;
  std::size_t m_apdusUntilPull = 0;  // 0: no pull armed
  int m_fd = -1;
  std::thread m_thread;
};

}  // namespace vcard
