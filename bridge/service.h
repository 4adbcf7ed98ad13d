// The bridge as a whole: native messages from the browser's extension and
// requests on the loopback service, all run one at a time on one thread (the
// plug-in thread: the module was written for a browser's single plug-in
// thread, and its dialogs run there too).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/frame.h"
#include "bridge/loopback.h"
#include "bridge/page_host.h"

namespace bridge {

// How long a claim waits at most for its page to be opened (the page may
// ask for less), and how many claims wait at once (a waiting claim holds
// its connection, which the cap does not drop; the others are answered at
// once).
constexpr int kClaimWaitMs = 3000;
constexpr int kMaxWaitingClaims = 4;

// Work for the plug-in thread, posted from any thread.
class TaskQueue {
 public:
  // False once the queue is closed: the task will never run.
  bool Post(std::function<void()> task);
  // Runs tasks until Close, then what was posted before it.
  void Run();
  void Close();
  // Tasks posted and not yet started (a moment's view).
  int Pending() const { return m_pending.load(std::memory_order_acquire); }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::function<void()>> m_tasks;
  std::atomic<int> m_pending{0};  // m_tasks' size, read without the lock
  bool m_closed = false;
};

// Native messages (as frame bodies) and loopback requests, answered.
class Service {
 public:
  using Writer = std::function<void(const std::string& message)>;
  Service(PageHost& pages, Writer write, std::uint16_t port) : m_pages(pages), m_write(std::move(write)), m_port(port) {}

  // The first message: where the loopback service listens.
  void Hello();
  void HandleMessage(std::string_view body);
  // A frame above the cap, already dropped.
  void HandleOversized(std::uint32_t length);
  HttpResponse HandleHttp(const HttpRequest& request);

 private:
  void Reply(Json message);

  PageHost& m_pages;
  Writer m_write;
  std::uint16_t m_port;
};

// Serves until the input ends (the extension disconnected): pages closed,
// loopback service stopped. The loopback service listens on preferredPort
// when it is free (the port the extension's page script knows before the
// extension answers), else on a port of the system's choice. Messages go out
// framed through writeFrame. Answers the process's exit status.
int RunBridge(NpBrowser& browser, ByteSource input, const std::function<void(const std::string&)>& writeFrame,
              const std::function<void(const std::string&)>& log, std::uint16_t preferredPort = 0);

}  // namespace bridge
