#include "bridge/service.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>

#include "bridge/json_input.h"
#include <thread>

namespace bridge {
namespace {

// The JSON of a reply; text the module returned that is not UTF-8 (it holds
// code page 950) is replaced rather than refused.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

HttpResponse Status(int status) {
  HttpResponse r;
  r.status = status;
  return r;
}

// Waits awake until ready() answers true or the time is up, and answers
// ready(): a thread woken from sleep starts late, by more than a whole call
// costs the module, so the two threads of a loopback call (the plug-in
// thread between calls, a connection's thread for its answer) wait this way
// for a moment before they sleep. The processor goes to any other thread
// that wants it meanwhile; with fewer than 4 processors nobody waits awake.
template <class Ready>
bool WaitAwake(std::chrono::microseconds time, Ready ready) {
  static const bool spare = std::thread::hardware_concurrency() >= 4;
  if (!spare) return ready();
  const auto until = std::chrono::steady_clock::now() + time;
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    std::this_thread::yield();
    if (i % 16 == 0 && std::chrono::steady_clock::now() >= until) return ready();
  }
}

// A loopback request's answer from the plug-in thread. A call that takes
// longer than the moment its connection's thread waits awake (a dialog)
// finds it asleep.
class Answer {
 public:
  void Set(HttpResponse r) {
    m_value = std::move(r);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ready.store(true, std::memory_order_release);
    if (m_sleeping) m_wake.notify_one();
  }
  // awake: whether to wait awake first (not when other calls are queued
  // before this one: its answer is far off).
  HttpResponse Take(bool awake) {
    if (!awake ||
        !WaitAwake(std::chrono::microseconds(200), [this] { return m_ready.load(std::memory_order_acquire); })) {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_sleeping = true;
      m_wake.wait(lock, [this] { return m_ready.load(std::memory_order_relaxed); });
    }
    return std::move(m_value);
  }

 private:
  HttpResponse m_value;
  std::atomic<bool> m_ready{false};
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_sleeping = false;
};

}  // namespace

bool TaskQueue::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return false;
    m_tasks.push_back(std::move(task));
    ++m_pending;
  }
  m_ready.notify_one();
  return true;
}

void TaskQueue::Run() {
  bool ranOne = false;
  for (;;) {
    std::function<void()> task;
    {
      // A page's synchronous calls come one after another, each after the
      // browser's own turn-around (a millisecond or two).
      if (ranOne) WaitAwake(std::chrono::microseconds(3000), [this] { return m_pending.load(std::memory_order_acquire) > 0; });
      ranOne = true;
      std::unique_lock<std::mutex> lock(m_mutex);
      m_ready.wait(lock, [&] { return m_closed || !m_tasks.empty(); });
      if (m_tasks.empty()) return;
      --m_pending;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    task();
  }
}

void TaskQueue::Close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
  }
  m_ready.notify_all();
}

void Service::Reply(Json message) { m_write(Dump(message)); }

void Service::Hello() { Reply({{"type", "ready"}, {"port", m_port}}); }

void Service::HandleOversized(std::uint32_t length) {
  Reply({{"type", "error"}, {"error", "message of " + std::to_string(length) + " bytes exceeds the limit"}});
}

void Service::HandleMessage(std::string_view body) {
  std::string parseError;
  const Json m = ParseBounded(body, &parseError);
  Json reply = {{"type", "error"}};
  if (m.is_object()) {
    // Whatever else is wrong, the answer names the call and page it is for.
    for (const char* key : {"id", "page"})
      if (const auto it = m.find(key); it != m.end() && it->is_number_integer()) reply[key] = *it;
  }
  if (!parseError.empty()) {
    // A call's refusal is its result, so that the page's Promise settles.
    if (reply.contains("id") && reply.contains("page") && m.value("type", "") == "call") {
      reply["type"] = "result";
      reply["ok"] = false;
    }
    reply["error"] = parseError;
    return Reply(reply);
  }
  const auto field = [&](const char* key) -> const Json* {
    if (!m.is_object()) return nullptr;
    const auto it = m.find(key);
    return it == m.end() ? nullptr : &*it;
  };
  const Json* type = field("type");
  const Json* page = field("page");
  if (type == nullptr || !type->is_string()) {
    reply["error"] = "malformed message";
    return Reply(reply);
  }
  if (page == nullptr || !page->is_number_integer()) {
    reply["error"] = "message without a page";
    return Reply(reply);
  }
  const std::int64_t pageId = page->get<std::int64_t>();
  if (*type == "open") {
    const Json* url = field("url");
    const Json* origin = field("origin");
    if (url == nullptr || !url->is_string() || origin == nullptr || !origin->is_string()) {
      reply["error"] = "open without url and origin";
      return Reply(reply);
    }
    PageHost::PageKeys keys;
    for (auto [name, to] : {std::pair{"secret", &keys.secret}, {"key", &keys.key}, {"proof", &keys.proof}})
      if (const Json* v = field(name); v != nullptr && v->is_string()) *to = v->get<std::string>();
    const bool given = !keys.secret.empty();
    std::string error;
    const std::string secret =
        m_pages.Open(pageId, url->get<std::string>(), origin->get<std::string>(), &error, keys);
    if (secret.empty()) {
      reply["error"] = error;
      return Reply(reply);
    }
    // A secret the page's script made itself never travels back.
    if (given) return Reply({{"type", "opened"}, {"page", pageId}, {"port", m_port}});
    return Reply({{"type", "opened"}, {"page", pageId}, {"secret", secret}, {"port", m_port}});
  }
  if (*type == "close") {
    m_pages.Close(pageId);
    return Reply({{"type", "closed"}, {"page", pageId}});
  }
  if (*type == "call") {
    Json result = m_pages.Call(pageId, m);
    result["type"] = "result";
    result["page"] = pageId;
    if (reply.contains("id")) result["id"] = reply["id"];
    return Reply(result);
  }
  reply["error"] = "unknown message type";
  Reply(reply);
}

HttpResponse Service::HandleHttp(const HttpRequest& request) {
  const std::string* origin = request.Header("origin");
  // A refusal an open page's origin may read, so that its script tells
  // "refused" from "not there"; any other origin learns nothing.
  const auto refuse = [&](int status) {
    HttpResponse r = Status(status);
    if (origin != nullptr && m_pages.HasOrigin(*origin)) r.allowOrigin = *origin;
    return r;
  };
  // A name that resolves to the loopback address but is not the service's
  // own (DNS rebinding) never reaches a page.
  const std::string* host = request.Header("host");
  if (host == nullptr || *host != "127.0.0.1:" + std::to_string(m_port)) return refuse(421);
  if (request.method != "POST" || request.target != "/call") return refuse(403);
  if (origin == nullptr) return refuse(403);
  std::string parseError;
  const Json call = ParseBounded(request.body, &parseError);
  if (!call.is_object()) return refuse(403);
  if (const auto claim = call.find("claim"); claim != call.end() && claim->is_string()) {
    // The page's first request, to a port its script knew before the
    // extension answered: its number and the proof that this is the card
    // service, once the extension has opened it (asked again until then, for
    // as long as the page said it waits, at most kClaimWaitMs).
    const auto wait = call.find("wait");
    const bool waitGiven = wait != call.end();
    if (call.size() != (waitGiven ? 2u : 1u) || (waitGiven && !wait->is_number_integer())) return refuse(403);
    std::int64_t id = 0;
    std::string proof;
    if (!m_pages.Claim(claim->get<std::string>(), *origin, id, proof)) {
      HttpResponse r = refuse(403);
      r.retryMs = waitGiven ? static_cast<int>(std::clamp<std::int64_t>(wait->get<std::int64_t>(), 0, kClaimWaitMs))
                            : kClaimWaitMs;
      return r;
    }
    HttpResponse r;
    r.body = Dump({{"page", id}, {"proof", proof}});
    r.allowOrigin = *origin;
    return r;
  }
  const auto page = call.find("page");
  const auto secret = call.find("secret");
  if (page == call.end() || !page->is_number_integer() || secret == call.end() || !secret->is_string())
    return refuse(403);
  const std::int64_t pageId = page->get<std::int64_t>();
  if (!m_pages.Admits(pageId, *origin, secret->get<std::string>())) return refuse(403);
  HttpResponse r;
  r.body = Dump(parseError.empty() ? m_pages.Call(pageId, call) : Json{{"ok", false}, {"error", parseError}});
  r.allowOrigin = *origin;
  return r;
}

int RunBridge(NpBrowser& browser, ByteSource input, const std::function<void(const std::string&)>& writeFrame,
              const std::function<void(const std::string&)>& log, std::uint16_t preferredPort) {
  PageHost pages(browser);
  TaskQueue queue;
  const auto write = [&](const std::string& message) {
    if (message.size() > kMaxMessageBytes) {
      writeFrame(EncodeFrame(Dump({{"type", "error"}, {"error", "answer exceeds the message limit"}})));
      return;
    }
    writeFrame(EncodeFrame(message));
  };
  std::uint16_t port = 0;
  Service* service = nullptr;
  std::atomic<int> waitingClaims{0};
  LoopbackServer server([&](const HttpRequest& request) {
    // A claim may come before the extension's message that opens its page:
    // it is asked again, on this connection's thread, for a short while.
    const auto arrived = std::chrono::steady_clock::now();
    bool waiting = false;
    const auto stopWaiting = [&] {
      if (waiting) --waitingClaims;
      waiting = false;
    };
    for (;;) {
      // Shared: the plug-in thread may still be leaving Set when the answer
      // is taken.
      auto answer = std::make_shared<Answer>();
      const bool first = queue.Pending() == 0;
      if (!queue.Post([&request, &service, answer] { answer->Set(service->HandleHttp(request)); })) return Status(503);
      HttpResponse r = answer->Take(first);
      if (r.retryMs > 0 && std::chrono::steady_clock::now() < arrived + std::chrono::milliseconds(r.retryMs)) {
        if (!waiting) {
          if (waitingClaims.fetch_add(1) < kMaxWaitingClaims) {
            waiting = true;
          } else {
            --waitingClaims;
          }
        }
        if (waiting) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
      }
      stopWaiting();
      if (r.status != 200) log("refused a loopback request with " + std::to_string(r.status));
      return r;
    }
  });
  if (!server.Start(preferredPort)) {
    log("cannot listen on the loopback address");
    return 1;
  }
  port = server.Port();
  log("loopback service on 127.0.0.1:" + std::to_string(port));
  if (preferredPort != 0 && port != preferredPort)
    log("port " + std::to_string(preferredPort) + " is taken: pages wait for the extension's answer before calling");
  Service s(pages, write, port);
  service = &s;
  s.Hello();

  std::promise<void> ranOut;
  std::future<void> drained = ranOut.get_future();
  std::thread reader([&] {
    FrameReader frames(input);
    std::string body;
    for (;;) {
      const FrameStatus st = frames.Next(body);
      if (st == FrameStatus::Ok) {
        queue.Post([&s, message = std::move(body)] { s.HandleMessage(message); });
      } else if (st == FrameStatus::TooLarge) {
        queue.Post([&s, length = frames.LastLength()] { s.HandleOversized(length); });
      } else {
        break;
      }
    }
    // The extension went away: the bridge, and its service, end with it.
    queue.Post([&] { pages.CloseAll(); });
    queue.Close();
    // The plug-in thread may be inside a dialog or box that waits for a
    // person the page no longer has: they are closed as that person would
    // (a transfer's dialog cancels) until the thread is out.
    while (drained.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) plat::CloseOwnWindows();
  });
  queue.Run();
  ranOut.set_value();
  reader.join();
  server.Stop();
  pages.CloseAll();
  const std::string problems = browser.Problems();
  if (!problems.empty()) log("browser accounting: " + problems);
  return problems.empty() ? 0 : 2;
}

}  // namespace bridge
