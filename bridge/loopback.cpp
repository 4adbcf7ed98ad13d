#include "bridge/loopback.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "crypto/secret.h"
#include <cstdlib>

namespace bridge {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Whether the request asks for the connection to end after its answer.
bool WantsClose(const HttpRequest& r) {
  const std::string* c = r.Header("connection");
  return c != nullptr && Lower(*c).find("close") != std::string::npos;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 421: return "Misdirected Request";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

}  // namespace

const std::string* HttpRequest::Header(std::string_view name) const {
  const std::string* found = nullptr;
  for (const auto& [n, v] : headers) {
    if (n != name) continue;
    if (found) return nullptr;
    found = &v;
  }
  return found;
}

ParseStatus ParseHttpRequest(std::string_view buffer, HttpRequest& out, std::size_t& consumed) {
  const auto headEnd = buffer.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return buffer.size() > 8192 ? ParseStatus::Bad : ParseStatus::NeedMore;
  out = HttpRequest{};
  std::string_view head = buffer.substr(0, headEnd);
  const auto lineEnd = head.find("\r\n");
  const std::string_view requestLine = head.substr(0, lineEnd);
  const auto sp1 = requestLine.find(' ');
  const auto sp2 = requestLine.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return ParseStatus::Bad;
  out.method = std::string(requestLine.substr(0, sp1));
  out.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
  if (requestLine.substr(sp2 + 1) != "HTTP/1.1") return ParseStatus::Bad;
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    const auto e = rest.find("\r\n");
    const std::string_view line = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return ParseStatus::Bad;
    out.headers.emplace_back(Lower(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
  }
  // One body length, given once: anything else could be read two ways.
  int lengths = 0;
  for (const auto& h : out.headers) {
    if (h.first == "transfer-encoding") return ParseStatus::Bad;
    if (h.first == "content-length") ++lengths;
  }
  if (lengths > 1) return ParseStatus::Bad;
  std::size_t length = 0;
  if (const std::string* cl = out.Header("content-length")) {
    if (cl->empty() || cl->size() > 8) return ParseStatus::Bad;
    for (char c : *cl)
      if (c < '0' || c > '9') return ParseStatus::Bad;
    length = static_cast<std::size_t>(std::strtoul(cl->c_str(), nullptr, 10));
  }
  const std::size_t total = headEnd + 4 + length;
  if (total > kMaxRequestBytes) return ParseStatus::Bad;
  if (buffer.size() < total) return ParseStatus::NeedMore;
  out.body = std::string(buffer.substr(headEnd + 4, length));
  consumed = total;
  return ParseStatus::Ok;
}

std::string FormatHttpResponse(const HttpResponse& r) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + Reason(r.status) + "\r\n";
  out += "Content-Type: application/json\r\n";
  out += "Cache-Control: no-store\r\n";
  out += "X-Content-Type-Options: nosniff\r\n";
  if (r.close) out += "Connection: close\r\n";
  if (!r.allowOrigin.empty()) {
    out += "Access-Control-Allow-Origin: " + r.allowOrigin + "\r\n";
    out += "Vary: Origin\r\n";
  }
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
  out += r.body;
  return out;
}

bool LoopbackServer::Start(std::uint16_t preferredPort) {
  m_listener = plat::ListenLoopback(m_port, preferredPort);
  if (m_listener == plat::kNoSocket) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_workers.emplace_back([this] { Work(); });
  return true;
}

void LoopbackServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_listener == plat::kNoSocket || m_stopping) return;
    m_stopping = true;
    plat::ShutdownSocket(m_listener);
    plat::CloseSocket(m_listener);
    for (auto& c : m_connections) plat::ShutdownSocket(c->socket);
  }
  m_wake.notify_all();
  // No worker is added once m_stopping is set.
  for (auto& t : m_workers)
    if (t.joinable()) t.join();
}

void LoopbackServer::Work() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    ++m_idle;
    m_wake.wait(lock, [this] { return m_stopping || m_listenerGone || !m_accepting; });
    --m_idle;
    if (m_stopping || m_listenerGone) return;
    m_accepting = true;
    lock.unlock();
    const plat::SocketHandle s = plat::AcceptConnection(m_listener);
    lock.lock();
    m_accepting = false;
    if (s == plat::kNoSocket || m_stopping) {
      // The listener is closed (or broken): nobody accepts again.
      if (s != plat::kNoSocket) plat::CloseSocket(s);
      m_listenerGone = true;
      lock.unlock();
      m_wake.notify_all();
      return;
    }
    Connection* c = Admit(s);
    if (c == nullptr) {
      plat::CloseSocket(s);
      continue;
    }
    // Another worker accepts while this one serves: an idle one, else a new
    // one (only while the most connections yet are open at once).
    const bool handOver = m_idle > 0;
    if (!handOver) m_workers.emplace_back([this] { Work(); });
    lock.unlock();
    if (handOver) m_wake.notify_one();
    Serve(*c);
    lock.lock();
    plat::CloseSocket(c->socket);
    m_connections.remove_if([c](const auto& p) { return p.get() == c; });
  }
}

LoopbackServer::Connection* LoopbackServer::Admit(plat::SocketHandle s) {
  const auto open = std::count_if(m_connections.begin(), m_connections.end(),
                                  [](const auto& c) { return !c->done && !c->dropped; });
  if (static_cast<std::size_t>(open) >= kMaxConnections && !DropOneIdle()) return nullptr;
  auto c = std::make_unique<Connection>();
  c->socket = s;
  c->lastActive = NowMs();
  m_connections.push_back(std::move(c));
  return m_connections.back().get();
}

bool LoopbackServer::DropOneIdle() {
  Connection* oldest = nullptr;
  for (auto& c : m_connections) {
    if (c->done || c->dropped || c->busy) continue;
    if (oldest == nullptr || c->lastActive < oldest->lastActive) oldest = c.get();
  }
  if (oldest == nullptr) return false;
  oldest->dropped = true;
  plat::ShutdownSocket(oldest->socket);
  return true;
}

void LoopbackServer::Serve(Connection& c) {
  std::string buffer;
  char chunk[16384];
  std::int64_t requestStart = 0;  // when the first byte of the pending request came
  for (;;) {
    HttpRequest request;
    std::size_t consumed = 0;
    const ParseStatus st = ParseHttpRequest(buffer, request, consumed);
    if (st == ParseStatus::Bad) {
      HttpResponse refusal;
      refusal.status = 403;
      refusal.close = true;
      const std::string text = FormatHttpResponse(refusal);
      plat::SendAll(c.socket, text.data(), text.size());
      break;
    }
    if (st == ParseStatus::NeedMore) {
      // Idle between requests, or reading one against its budget.
      const int wait = buffer.empty()
                           ? m_limits.idleMs
                           : static_cast<int>(std::max<std::int64_t>(0, requestStart + m_limits.requestMs - NowMs()));
      if (plat::WaitReadable(c.socket, wait) <= 0) break;
      const std::ptrdiff_t n = plat::ReceiveSome(c.socket, chunk, sizeof chunk);
      if (n <= 0) break;
      if (buffer.empty()) requestStart = NowMs();
      buffer.append(chunk, static_cast<std::size_t>(n));
      crypto::SecureWipe(chunk, static_cast<std::size_t>(n));
      continue;
    }
    c.busy = true;
    buffer.erase(0, consumed);
    // What the request left past the buffer's new end goes too.
    crypto::SecureWipe(buffer.data() + buffer.size(), buffer.capacity() - buffer.size());
    HttpResponse response = m_handler(request);
    response.close = response.close || WantsClose(request);
    const std::string text = FormatHttpResponse(response);
    const bool sent = plat::SendAll(c.socket, text.data(), text.size());
    c.lastActive = NowMs();
    requestStart = c.lastActive;
    c.busy = false;
    if (!sent || response.close || c.dropped) break;
  }
  crypto::WipeString(buffer);
  plat::ShutdownSocket(c.socket);
  c.done = true;
}

}  // namespace bridge
