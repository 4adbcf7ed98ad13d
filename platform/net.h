// The seams the native bridge needs beyond the module's: a TCP listener on
// the loopback address, its connections, random bytes for secrets, and binary
// standard streams. One implementation per platform (linux/, win32/).
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// A socket handle wide enough for both platforms; kNoSocket when invalid.
using SocketHandle = std::intptr_t;
constexpr SocketHandle kNoSocket = -1;

// Listens on 127.0.0.1 only: on the preferred port when it is free (0: no
// preference), else on a port the system chooses; the port is answered in
// port.
SocketHandle ListenLoopback(std::uint16_t& port, std::uint16_t preferred = 0);
// Waits for the next connection; kNoSocket once the listener is closed.
SocketHandle AcceptConnection(SocketHandle listener);
// Connects to 127.0.0.1:port (tests and the benchmark act as the browser).
SocketHandle ConnectLoopback(std::uint16_t port);
// Whether bytes (or the peer's end) are there to receive within the time:
// 1 yes, 0 the time ran out, negative on error or a shut-down socket.
int WaitReadable(SocketHandle s, int milliseconds);
// Bytes received (0 at the peer's end, negative on error).
std::ptrdiff_t ReceiveSome(SocketHandle s, char* buffer, std::size_t size);
bool SendAll(SocketHandle s, const char* data, std::size_t size);
// Ends both directions so that a thread blocked on the socket returns.
void ShutdownSocket(SocketHandle s);
void CloseSocket(SocketHandle s);

// Bytes from the system's cryptographic random source; false when it fails.
bool RandomBytes(void* out, std::size_t size);

// Asks every window of this process (the module's dialog and message
// boxes) to close, as a person closing it would: a dialog cancels, a box
// answers. Callable from any thread; the windows' own thread closes them
// when it next runs its loop. Nothing when no window system is in use.
void CloseOwnWindows();

// Standard input and output carry binary frames (no newline translation).
void SetBinaryStdio();

}  // namespace plat
