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
    : m_card(card), m_port(port), m_host(std::move(host)) {}

VpcdLink::~VpcdLink() { Stop(); }

void VpcdLink::Start() {
  std::lock_guard lock(m_mutex);
  if (m_thread.joinable()) return;
  m_stop = false;
  m_inserted = true;
  m_thread = std::thread([this] { Run(); });
}

void VpcdLink::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
    if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
  }
  m_cv.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void VpcdLink::PullOut() {
  std::unique_lock lock(m_mutex);
  m_inserted = false;
  if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
  m_cv.notify_all();
  m_cv.wait(lock, [this] { return !m_connected; });
}

void VpcdLink::PullOutAtApdu(std::size_t n) {
  std::lock_guard lock(m_mutex);
  m_apdusUntilPull = n;
}

void VpcdLink::PutBack() {
  {
    std::lock_guard lock(m_mutex);
    m_inserted = true;
  }
  m_cv.notify_all();
}

bool VpcdLink::WaitConnected(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, timeout, [this] { return m_connected || m_stop; }) && m_connected;
}

bool VpcdLink::Connected() const {
  std::lock_guard lock(m_mutex);
  return m_connected;
}

void VpcdLink::Run() {
  std::unique_lock lock(m_mutex);
  while (!m_stop) {
    if (!m_inserted) {
      m_cv.wait(lock, [this] { return m_inserted || m_stop; });
      continue;
    }
    lock.unlock();
    int fd = ConnectTo(m_host, m_port);
    lock.lock();
    if (fd < 0) {
      // The driver listens only once pcscd has loaded it.
      m_cv.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_stop || !m_inserted; });
      continue;
    }
    if (m_stop || !m_inserted) {
      close(fd);
      continue;
    }
    m_fd = fd;
    m_connected = true;
    lock.unlock();
    m_cv.notify_all();
    m_card.NoteInserted(true);
    Serve(fd);
    m_card.NoteInserted(false);
    lock.lock();
    close(fd);
    m_fd = -1;
    m_connected = false;
    m_cv.notify_all();
    if (!m_stop && m_inserted) {
      // The driver closed on us; come back as a freshly inserted card.
      m_cv.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_stop; });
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
        case 0x00: m_card.PowerOff(); break;
        case 0x01: m_card.PowerOn(); break;
        case 0x02: m_card.Reset(); break;
        case 0x04:
          m_card.CountAtrRequest();
          if (!SendMessage(fd, m_card.Atr())) return;
          break;
        default: break;
      }
    } else if (length > 1) {
      {
        // Leaving without an answer is what a card pulled mid-command does.
        std::lock_guard lock(m_mutex);
        if (m_apdusUntilPull > 0 && --m_apdusUntilPull == 0) {
          m_inserted = false;
          return;
        }
      }
      if (!SendMessage(fd, m_card.Process(message))) return;
    }
  }
}

}  // namespace vcard
