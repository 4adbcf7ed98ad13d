#include "tests/vcard/vpcd_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/vcard/tac.h"

namespace vcard {
namespace {

// Without a quick ACK before each receive the driver's small writes wait
// for the delayed ACK, about 40 ms an exchange.
void QuickAck(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

bool ReceiveAll(int fd, std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    QuickAck(fd);
    ssize_t got = recv(fd, out, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool SendMessage(int fd, const Bytes& payload) {
  Bytes frame;
  frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  frame.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
  frame.insert(frame.end(), payload.begin(), payload.end());
  std::size_t sent = 0;
  while (sent < frame.size()) {
    ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

int ConnectTo(const std::string& host, std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

VpcdLink::VpcdLink(Card& card, std::uint16_t port, std::string host)
    : card_(card), port_(port), host_(std::move(host)) {}

VpcdLink::~VpcdLink() { Stop(); }

void VpcdLink::Start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  stop_ = false;
  inserted_ = true;
  thread_ = std::thread([this] { Run(); });
}

void VpcdLink::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void VpcdLink::PullOut() {
  std::unique_lock lock(mutex_);
  inserted_ = false;
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  cv_.notify_all();
  cv_.wait(lock, [this] { return !connected_; });
}

void VpcdLink::PutBack() {
  {
    std::lock_guard lock(mutex_);
    inserted_ = true;
  }
  cv_.notify_all();
}

bool VpcdLink::WaitConnected(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return connected_ || stop_; }) && connected_;
}

bool VpcdLink::Connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

void VpcdLink::Run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (!inserted_) {
      cv_.wait(lock, [this] { return inserted_ || stop_; });
      continue;
    }
    lock.unlock();
    int fd = ConnectTo(host_, port_);
    lock.lock();
    if (fd < 0) {
      // The driver listens only once pcscd has loaded it.
      cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_ || !inserted_; });
      continue;
    }
    if (stop_ || !inserted_) {
      close(fd);
      continue;
    }
    fd_ = fd;
    connected_ = true;
    lock.unlock();
    cv_.notify_all();
    card_.NoteInserted(true);
    Serve(fd);
    card_.NoteInserted(false);
    lock.lock();
    close(fd);
    fd_ = -1;
    connected_ = false;
    cv_.notify_all();
    if (!stop_ && inserted_) {
      // The driver closed on us; come back as a freshly inserted card.
      cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_; });
    }
  }
  ReleaseThreadCrypto();
}

void VpcdLink::Serve(int fd) {
  while (true) {
    std::uint8_t header[2];
    if (!ReceiveAll(fd, header, 2)) return;
    std::size_t length = static_cast<std::size_t>(header[0] << 8 | header[1]);
    Bytes message(length);
    if (length && !ReceiveAll(fd, message.data(), length)) return;
    if (length == 1) {
      switch (message[0]) {
        case 0x00: card_.PowerOff(); break;
        case 0x01: card_.PowerOn(); break;
        case 0x02: card_.Reset(); break;
        case 0x04:
          card_.CountAtrRequest();
          if (!SendMessage(fd, card_.Atr())) return;
          break;
        default: break;
      }
    } else if (length > 1) {
      if (!SendMessage(fd, card_.Process(message))) return;
    }
  }
}

}  // namespace vcard
