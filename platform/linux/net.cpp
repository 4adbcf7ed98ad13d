#include "platform/net.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace plat {
namespace {

int Fd(SocketHandle s) { return static_cast<int>(s); }

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A listener on 127.0.0.1:wanted (0: a port the system chooses).
SocketHandle ListenOn(std::uint16_t wanted, std::uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  // The connections of the last holder of a fixed port linger in TIME_WAIT
  // for a minute and must not keep its successor off the port. A second
  // listener cannot share the port this way (that takes SO_REUSEPORT).
  int one = 1;
  if (wanted != 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Loopback(wanted);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return kNoSocket;
  }
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

SocketHandle ListenLoopback(std::uint16_t& port, std::uint16_t preferred) {
  if (preferred != 0) {
    const SocketHandle s = ListenOn(preferred, port);
    if (s != kNoSocket) return s;
  }
  return ListenOn(0, port);
}

SocketHandle AcceptConnection(SocketHandle listener) {
  for (;;) {
    const int fd = accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      NoDelay(fd);
      return fd;
    }
    if (errno != EINTR && errno != ECONNABORTED) return kNoSocket;
  }
}

SocketHandle ConnectLoopback(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  const sockaddr_in a = Loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return kNoSocket;
  }
  NoDelay(fd);
  return fd;
}

int WaitReadable(SocketHandle s, int milliseconds) {
  pollfd p{Fd(s), POLLIN, 0};
  for (;;) {
    const int n = poll(&p, 1, milliseconds);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n;
    return (p.revents & POLLNVAL) ? -1 : 1;
  }
}

std::ptrdiff_t ReceiveSome(SocketHandle s, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = recv(Fd(s), buffer, size, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool SendAll(SocketHandle s, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(Fd(s), data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void ShutdownSocket(SocketHandle s) { shutdown(Fd(s), SHUT_RDWR); }
void CloseSocket(SocketHandle s) { close(Fd(s)); }

bool RandomBytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t n = getrandom(p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// GTK 3, as the module loaded it: its windows live in its default main
// context, which the module's dialog and boxes run.
struct GList {
  void* data;
  GList* next;
  GList* prev;
};
struct Gtk {
  GList* (*listToplevels)() = nullptr;
  void (*windowClose)(void*) = nullptr;
  void (*listFree)(GList*) = nullptr;
  unsigned (*timeoutAdd)(unsigned, int (*)(void*), void*) = nullptr;
};
std::atomic<bool> g_closePending{false};

const Gtk* LoadedGtk() {
  static Gtk gtk;
  static std::atomic<bool> bound{false};
  if (bound) return &gtk;
  // Only a library already in the process: the bridge loads none itself.
  void* lib = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (lib == nullptr) return nullptr;
  gtk.listToplevels = reinterpret_cast<GList* (*)()>(dlsym(lib, "gtk_window_list_toplevels"));
  gtk.windowClose = reinterpret_cast<void (*)(void*)>(dlsym(lib, "gtk_window_close"));
  gtk.listFree = reinterpret_cast<void (*)(GList*)>(dlsym(lib, "g_list_free"));
  gtk.timeoutAdd = reinterpret_cast<unsigned (*)(unsigned, int (*)(void*), void*)>(dlsym(lib, "g_timeout_add"));
  if (!gtk.listToplevels || !gtk.windowClose || !gtk.listFree || !gtk.timeoutAdd) return nullptr;
  bound = true;  // the reference taken stays: the module keeps GTK loaded
  return &gtk;
}

int CloseToplevels(void* data) {
  const Gtk* gtk = static_cast<const Gtk*>(data);
  GList* windows = gtk->listToplevels();
  for (GList* w = windows; w != nullptr; w = w->next) gtk->windowClose(w->data);
  gtk->listFree(windows);
  g_closePending = false;
  return 0;  // once; the caller asks again while windows may remain
}

}  // namespace

void CloseOwnWindows() {
  const Gtk* gtk = LoadedGtk();
  if (gtk == nullptr || g_closePending.exchange(true)) return;
  gtk->timeoutAdd(0, &CloseToplevels, const_cast<Gtk*>(gtk));
}

void SetBinaryStdio() {}

}  // namespace plat
