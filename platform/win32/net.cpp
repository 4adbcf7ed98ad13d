#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come before windows.h.
#include <fcntl.h>
#include <io.h>
#include <ntsecapi.h>
#include <windows.h>

#include <cstdio>

namespace plat {
namespace {

SOCKET Sock(SocketHandle s) { return static_cast<SOCKET>(s); }

bool Started() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void NoDelay(SOCKET s) {
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

// A listener on 127.0.0.1:wanted (0: a port the system chooses).
SocketHandle ListenOn(std::uint16_t wanted, std::uint16_t& port) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  // No other program may take over the port while the bridge holds it.
  BOOL exclusive = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in a = Loopback(wanted);
  int len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    closesocket(s);
    return kNoSocket;
  }
  port = ntohs(a.sin_port);
  return static_cast<SocketHandle>(s);
}

}  // namespace

SocketHandle ListenLoopback(std::uint16_t& port, std::uint16_t preferred) {
  if (!Started()) return kNoSocket;
  if (preferred != 0) {
    const SocketHandle s = ListenOn(preferred, port);
    if (s != kNoSocket) return s;
  }
  return ListenOn(0, port);
}

SocketHandle AcceptConnection(SocketHandle listener) {
  for (;;) {
    const SOCKET s = accept(Sock(listener), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      NoDelay(s);
      return static_cast<SocketHandle>(s);
    }
    // A peer that gave up before it was accepted ends only its own
    // connection, not the listener's service (the listener closed under a
    // waiting accept answers WSAEINTR: that one ends it).
    if (WSAGetLastError() != WSAECONNRESET) return kNoSocket;
  }
}

SocketHandle ConnectLoopback(std::uint16_t port) {
  if (!Started()) return kNoSocket;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  const sockaddr_in a = Loopback(port);
  if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    closesocket(s);
    return kNoSocket;
  }
  NoDelay(s);
  return static_cast<SocketHandle>(s);
}

int WaitReadable(SocketHandle s, int milliseconds) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(Sock(s), &readable);
  timeval t{milliseconds / 1000, (milliseconds % 1000) * 1000};
  const int n = select(0, &readable, nullptr, nullptr, &t);
  return n == SOCKET_ERROR ? -1 : (n > 0 ? 1 : 0);
}

std::ptrdiff_t ReceiveSome(SocketHandle s, char* buffer, std::size_t size) {
  const int cap = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
  return recv(Sock(s), buffer, cap, 0);
}

bool SendAll(SocketHandle s, const char* data, std::size_t size) {
  while (size > 0) {
    const int cap = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
    const int n = send(Sock(s), data, cap, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void ShutdownSocket(SocketHandle s) { shutdown(Sock(s), SD_BOTH); }
void CloseSocket(SocketHandle s) { closesocket(Sock(s)); }

bool RandomBytes(void* out, std::size_t size) {
  // RtlGenRandom, exported by advapi32 as SystemFunction036.
  return RtlGenRandom(out, static_cast<ULONG>(size)) != FALSE;
}

namespace {

BOOL CALLBACK CloseIfOurs(HWND window, LPARAM) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // A dialog takes WM_CLOSE as its cancel button; a box as its answer.
  if (process == GetCurrentProcessId() && IsWindowVisible(window)) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

void CloseOwnWindows() { EnumWindows(&CloseIfOurs, 0); }

void SetBinaryStdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace plat
