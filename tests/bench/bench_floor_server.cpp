// bench_bridge's floor: an HTTP/1.1 server on 127.0.0.1 that answers every
// request at once with what the bridge's loopback service answers a call
// with no work in it (200, the page's origin admitted, a short JSON body).
// A page's request to it costs what the browser's own request path costs;
// the bridge's calls are measured against that.
//
// Prints "port N" when it listens. Each line on stdin is a command:
// "stats" prints "connections C requests R open O" (connections accepted and
// requests answered since the last "stats", connections open now); end of
// input stops it.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "bridge/loopback.h"
#include "platform/net.h"

namespace {

struct Client {
  plat::SocketHandle socket;
  std::string buffer;
};

// Answers every whole request in the buffer; false when the peer is done.
bool Serve(Client& c, long& requests) {
  char chunk[65536];
  const std::ptrdiff_t n = plat::ReceiveSome(c.socket, chunk, sizeof chunk);
  if (n <= 0) return false;
  c.buffer.append(chunk, static_cast<std::size_t>(n));
  for (;;) {
    bridge::HttpRequest request;
    std::size_t consumed = 0;
    const bridge::ParseStatus status = bridge::ParseHttpRequest(c.buffer, request, consumed);
    if (status == bridge::ParseStatus::NeedMore) return true;
    if (status == bridge::ParseStatus::Bad) return false;
    c.buffer.erase(0, consumed);
    bridge::HttpResponse response;
    response.body = R"({"ok":true,"value":0})";
    if (const std::string* origin = request.Header("origin")) response.allowOrigin = *origin;
    const std::string out = bridge::FormatHttpResponse(response);
    if (!plat::SendAll(c.socket, out.data(), out.size())) return false;
    ++requests;
  }
}

}  // namespace

int main() {
  std::uint16_t port = 0;
  const plat::SocketHandle listener = plat::ListenLoopback(port);
  if (listener == plat::kNoSocket) {
    std::fprintf(stderr, "bench_floor_server: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("port %u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
  std::vector<Client> clients;
  long connections = 0, requests = 0;
  std::string command;
  for (;;) {
    std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}, {static_cast<int>(listener), POLLIN, 0}};
    for (const Client& c : clients) fds.push_back({static_cast<int>(c.socket), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) {
      char chunk[256];
      const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n <= 0) break;
      command.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t e; (e = command.find('\n')) != std::string::npos; command.erase(0, e + 1)) {
        if (command.compare(0, e, "stats") != 0) continue;
        std::printf("connections %ld requests %ld open %zu\n", connections, requests, clients.size());
        std::fflush(stdout);
        connections = requests = 0;
      }
    }
    if (fds[1].revents & POLLIN) {
      const plat::SocketHandle s = plat::AcceptConnection(listener);
      if (s != plat::kNoSocket) {
        clients.push_back({s, {}});
        ++connections;
      }
    }
    // Walk the polled clients from the back so erasing keeps indices valid.
    for (std::size_t i = fds.size(); i-- > 2;) {
      if (!fds[i].revents) continue;
      Client& c = clients[i - 2];
      if (!Serve(c, requests)) {
        plat::CloseSocket(c.socket);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i - 2));
      }
    }
  }
  for (Client& c : clients) plat::CloseSocket(c.socket);
  plat::CloseSocket(listener);
  return 0;
}
