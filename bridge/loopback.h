// The loopback service: HTTP/1.1 on 127.0.0.1 at the deployment's port when
// it is free, else at a port chosen at start, for the synchronous calls of
// legacy pages (synchronous XMLHttpRequest). Parsing and answering are plain
// functions; the server only moves bytes and hands each request to one
// handler.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net.h"

namespace bridge {

// A request's head and body together, at most.
constexpr std::size_t kMaxRequestBytes = (1u << 20) + 8192;
constexpr std::size_t kMaxConnections = 16;

// How long a connection may take: a request must arrive whole within
// requestMs of its first byte, and a kept-alive connection waits idleMs for
// its next request. A browser sends a call in one piece and opens a new
// connection when an idle one was closed.
struct ConnectionLimits {
  int requestMs = 2000;
  int idleMs = 10000;
};

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The header's value when it occurs exactly once, else null.
  const std::string* Header(std::string_view name) const;
};

enum class ParseStatus { Ok, NeedMore, Bad };

// Parses the request at the front of buffer; on Ok, consumed says how many
// bytes it took. Bad covers what the service never accepts: chunked or
// unbounded bodies, oversized requests, broken heads.
ParseStatus ParseHttpRequest(std::string_view buffer, HttpRequest& out, std::size_t& consumed);

struct HttpResponse {
  int status = 200;
  std::string body;         // JSON, or empty
  std::string allowOrigin;  // the CORS answer; empty: none, so the page reads nothing
  bool close = false;       // the connection ends after this answer
  int retryMs = 0;          // > 0: asked again a little later, for up to this long
};
std::string FormatHttpResponse(const HttpResponse& r);

class LoopbackServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  explicit LoopbackServer(Handler handler, ConnectionLimits limits = {})
      : m_handler(std::move(handler)), m_limits(limits) {}
  ~LoopbackServer() { Stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Listens (on preferredPort when it is free, else on a port the system
  // chooses) and serves from threads of its own; false when it cannot listen.
  bool Start(std::uint16_t preferredPort = 0);
  std::uint16_t Port() const { return m_port; }
  // Closes the listener and every connection, waits for their threads.
  void Stop();

 private:
  struct Connection {
    plat::SocketHandle socket = plat::kNoSocket;
    std::atomic<bool> done{false};
    std::atomic<bool> busy{false};   // a request of it is being answered
    std::atomic<bool> dropped{false};
    std::atomic<std::int64_t> lastActive{0};  // milliseconds, steady clock
  };
  // Each worker in turn accepts the next connection and then serves it
  // itself, another idle worker (or a new one, when none is idle) taking
  // over the accepting: a browser that opens a connection for every
  // request (Firefox does) pays no thread start, and no hand-over between
  // threads, for each; a call that blocks its worker stalls no other
  // connection.
  void Work();
  // The accepted connection, admitted under the cap (m_mutex held); null
  // when every connection is answering.
  Connection* Admit(plat::SocketHandle s);
  void Serve(Connection& c);
  // At the cap: drops the connection idle (or reading) the longest, so
  // that a new connection is served; false when every one is answering.
  bool DropOneIdle();

  Handler m_handler;
  ConnectionLimits m_limits;
  std::uint16_t m_port = 0;
  plat::SocketHandle m_listener = plat::kNoSocket;
  std::mutex m_mutex;
  std::condition_variable m_wake;      // an idle worker may take over accepting
  std::vector<std::thread> m_workers;  // grows to the most connections served at once, ends at Stop
  std::size_t m_idle = 0;              // workers waiting to accept
  bool m_accepting = false;            // a worker waits in accept
  bool m_listenerGone = false;         // accepting failed: nobody accepts again
  std::list<std::unique_ptr<Connection>> m_connections;
  bool m_stopping = false;
};

}  // namespace bridge
