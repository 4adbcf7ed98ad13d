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
  // Lets the thread connect again; returns at once (see WaitConnected).
  void PutBack();
  bool WaitConnected(std::chrono::milliseconds timeout);
  bool Connected() const;
  std::uint16_t Port() const { return port_; }

 private:
  void Run();
  void Serve(int fd);

  Card& card_;
  std::uint16_t port_;
  std::string host_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool inserted_ = true;
  bool connected_ = false;
  int fd_ = -1;
  std::thread thread_;
};

}  // namespace vcard
