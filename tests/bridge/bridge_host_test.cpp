// The bridge on the built module: pages and their instances, the browser
// accounting, the native messages, the loopback service's checks, and the
// whole bridge driven as the browser drives it (frames in, frames out, HTTP
// on its loopback port).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "bridge/service.h"
#include "platform/net.h"

namespace bridge {
namespace {

constexpr const char* kPage = "https://webatm.test.example/atm/index.html";
constexpr const char* kOrigin = "https://webatm.test.example";

class BridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#if !defined(_WIN32)
    // Nothing the module shows may wait for a user.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
#endif
  }
  void SetUp() override {
    std::string error;
    browser = NpBrowser::Load(LUMO_MODULE_PATH, &error);
    ASSERT_NE(browser, nullptr) << error;
  }
  void TearDown() override {
    if (!browser) return;
    EXPECT_EQ(browser->Problems(), "");
    EXPECT_EQ(browser->LiveObjects(), 0u);
    EXPECT_EQ(browser->LiveAllocations(), 0u);
    browser.reset();
  }
  std::unique_ptr<NpBrowser> browser;
};

Json Invoke(PageHost& pages, std::int64_t page, int element, const char* name, Json args = Json::array()) {
  return pages.Call(page, {{"element", element}, {"op", "invoke"}, {"name", name}, {"args", std::move(args)}});
}

TEST_F(BridgeTest, PagesHaveTheirOwnInstancesAndState) {
  PageHost pages(*browser);
  std::string error;
  const std::string s1 = pages.Open(1, kPage, kOrigin, &error);
  const std::string s2 = pages.Open(2, std::string(kPage) + "?tab=2", kOrigin, &error);
  ASSERT_EQ(s1.size(), 2 * kSecretBytes) << error;
  ASSERT_EQ(s2.size(), 2 * kSecretBytes);
  EXPECT_NE(s1, s2);

  const Json des = Invoke(pages, 1, 0, "DesCrypto",
                          {0, 1, 16, "0123456789ABCDEFFEDCBA9876543210", "4E6F77206973207468652074696D6520"});
  EXPECT_EQ(des, (Json{{"ok", true}, {"value", 0}}));
  EXPECT_NE(Invoke(pages, 1, 0, "GetRespData")["value"], "");
  EXPECT_EQ(Invoke(pages, 2, 0, "GetRespData")["value"], "") << "page 2's instance has its own registers";
  EXPECT_EQ(Invoke(pages, 1, 1, "GetRespData")["value"], "") << "so does a second element of page 1";
  EXPECT_EQ(pages.LiveInstances(), 3u);

  pages.Close(1);
  EXPECT_EQ(pages.LiveInstances(), 1u);
  EXPECT_EQ(Invoke(pages, 1, 0, "GetAPIVersion")["ok"], false) << "a closed page reaches nothing";
  EXPECT_EQ(Invoke(pages, 2, 0, "GetAPIVersion")["value"], "1.0.2.6");
}

TEST_F(BridgeTest, ScriptOperationsAsThePageSeesThem) {
  PageHost pages(*browser);
  std::string error;
  ASSERT_FALSE(pages.Open(1, kPage, kOrigin, &error).empty());
  struct Case {
    const char* name;
    Json call;
    Json answer;
  };
  const std::vector<Case> cases = {
      {"string result", {{"op", "invoke"}, {"name", "GetSha1Val"}, {"args", {"616263"}}},
       {{"ok", true}, {"value", "A9993E364706816ABA3E25717850C26C9CD0D89D"}}},
      {"integer result", {{"op", "invoke"}, {"name", "GetLastError"}}, {{"ok", true}, {"value", 0}}},
      {"a number given as text", {{"op", "invoke"}, {"name", "GetReaderName"}, {"args", {"9"}}},
       {{"ok", true}, {"value", ""}}},
      {"too few arguments", {{"op", "invoke"}, {"name", "DesCrypto"}, {"args", {0}}}, {{"ok", true}, {"value", 4099}}},
      {"an object argument fails conversion",
       {{"op", "invoke"}, {"name", "DesCrypto"}, {"args", {Json::object(), 1, 8, "00", "00"}}},
       {{"ok", true}, {"value", -1}}},
      {"a name without an operation raises",
       {{"op", "invoke"}, {"name", "AccountInquiryEx2"}},
       {{"ok", false}, {"error", "the plug-in raised an exception"}}},
      {"every name is a method", {{"op", "hasMethod"}, {"name", "Anything"}}, {{"ok", true}, {"value", true}}},
      {"and no name a property", {{"op", "hasProperty"}, {"name", "bar"}}, {{"ok", true}, {"value", false}}},
      {"the counter property", {{"op", "get"}, {"name", "bar"}}, {{"ok", true}, {"value", 17}}},
      {"an object property", {{"op", "get"}, {"name", "PluginType"}}, {{"ok", true}, {"object", true}}},
      {"setting bar", {{"op", "set"}, {"name", "bar"}, {"value", 3}}, {{"ok", true}}},
      {"setting anything else", {{"op", "set"}, {"name", "x"}, {"value", 3}},
       {{"ok", false}, {"error", "the plug-in refused the property"}}},
      {"calling the object", {{"op", "invokeDefault"}}, {{"ok", true}, {"value", "default method return val"}}},
      {"unknown operation", {{"op", "destroy"}, {"name", "x"}}, {{"ok", false}, {"error", "unknown operation"}}},
      {"no operation", {{"name", "x"}}, {{"ok", false}, {"error", "malformed call"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json call = c.call;
    call["element"] = 0;
    EXPECT_EQ(pages.Call(1, call), c.answer);
  }
}

TEST_F(BridgeTest, ElementsAndTargetsAreBounded) {
  PageHost pages(*browser);
  std::string error;
  ASSERT_FALSE(pages.Open(1, kPage, kOrigin, &error).empty());
  // The window's pluginobj: published by the first instance, started for it.
  EXPECT_EQ(pages.Call(1, {{"target", "pluginobj"}, {"op", "invoke"}, {"name", "GetAPIVersion"}})["value"], "1.0.2.6");
  EXPECT_EQ(pages.LiveInstances(), 1u);
  for (const Json& element : {Json(-1), Json(kMaxElementsPerPage), Json("0"), Json(nullptr)}) {
    SCOPED_TRACE(element.dump());
    EXPECT_EQ(pages.Call(1, {{"element", element}, {"op", "invoke"}, {"name", "GetAPIVersion"}})["error"],
              "no such element");
  }
  EXPECT_EQ(pages.Call(1, {{"target", "window"}, {"op", "get"}, {"name", "location"}})["error"], "unknown target");
}

TEST_F(BridgeTest, OpeningRefusesWhatDoesNotAddUp) {
  PageHost pages(*browser);
  std::string error;
  ASSERT_FALSE(pages.Open(1, kPage, kOrigin, &error).empty());
  EXPECT_TRUE(pages.Open(1, kPage, kOrigin, &error).empty()) << "a page is opened once";
  EXPECT_TRUE(pages.Open(2, kPage, "https://other.example", &error).empty()) << "origin not the address's";
  EXPECT_TRUE(pages.Open(3, "file:///tmp/x.html", "null", &error).empty());
  for (std::int64_t id = 10; pages.OpenPages() < kMaxPages; ++id) ASSERT_FALSE(pages.Open(id, kPage, kOrigin, &error).empty());
  EXPECT_TRUE(pages.Open(999, kPage, kOrigin, &error).empty());
  EXPECT_EQ(error, "too many pages");
}

TEST_F(BridgeTest, NamesAreBoundedAPageAndGoWithIt) {
  PageHost pages(*browser);
  std::string error;
  ASSERT_FALSE(pages.Open(1, kPage, kOrigin, &error).empty());
  ASSERT_FALSE(pages.Open(2, kPage, kOrigin, &error).empty());
  EXPECT_EQ(Invoke(pages, 1, 0, "GetAPIVersion")["value"], "1.0.2.6");
  EXPECT_EQ(Invoke(pages, 2, 0, "GetAPIVersion")["value"], "1.0.2.6");
  const std::size_t before = browser->IdentifierCount();
  EXPECT_EQ(pages.Call(1, {{"element", 0}, {"op", "get"}, {"name", std::string(1 << 20, 'N')}}),
            (Json{{"ok", false}, {"error", "the name is longer than 256 bytes"}}));
  EXPECT_EQ(browser->IdentifierCount(), before) << "a refused name is not kept";
  const auto name = [](std::size_t i) { return "Name" + std::to_string(i) + std::string(40, 'x'); };
  std::size_t taken = 0;
  for (; taken < 1000; ++taken)
    if (pages.Call(1, {{"element", 0}, {"op", "hasMethod"}, {"name", name(taken)}})["ok"] != true) break;
  EXPECT_EQ(pages.Call(1, {{"element", 0}, {"op", "hasMethod"}, {"name", name(taken)}})["error"],
            "too many distinct names");
  EXPECT_LE(taken * name(0).size(), kMaxPageNameBytes);
  EXPECT_EQ(pages.Call(1, {{"element", 0}, {"op", "hasMethod"}, {"name", name(0)}})["ok"], true)
      << "a name the page holds is used again";
  EXPECT_EQ(Invoke(pages, 1, 0, "GetLastError")["ok"], true) << "the module's own names are no page's";
  EXPECT_EQ(pages.Call(2, {{"element", 0}, {"op", "hasMethod"}, {"name", name(1)}})["ok"], true)
      << "another page has its own allowance";
  pages.Close(1);
  EXPECT_EQ(browser->IdentifierCount(), before + 1) << "the names go with the page, but the one page 2 uses";
  pages.Close(2);
  EXPECT_EQ(browser->IdentifierCount(), before);
}

#if !defined(_WIN32)
// The module checks the address the bridge gave the instance: the browser's
// account of the page, whatever the page says. (Linux: the refusal's message
// box has no display to wait on.)
TEST_F(BridgeTest, TheModuleSeesTheReportedAddress) {
  PageHost pages(*browser);
  std::string error;
  ASSERT_FALSE(pages.Open(1, "https://other.test.example/atm/index.html", "https://other.test.example", &error).empty());
  EXPECT_EQ(Invoke(pages, 1, 0, "ConnectReader", {"Virtual PCD 00 00"})["value"], 0x1601);
}
#endif

HttpRequest Post(std::uint16_t port, const Json& body, const char* origin = kOrigin) {
  HttpRequest r;
  r.method = "POST";
  r.target = "/call";
  r.headers = {{"host", "127.0.0.1:" + std::to_string(port)}, {"content-type", "text/plain"}};
  if (origin) r.headers.emplace_back("origin", origin);
  r.body = body.dump();
  return r;
}

TEST_F(BridgeTest, LoopbackRequestsMustProveTheirPage) {
  PageHost pages(*browser);
  std::string error;
  const std::string s1 = pages.Open(1, kPage, kOrigin, &error);
  const std::string s2 = pages.Open(2, kPage, kOrigin, &error);
  constexpr std::uint16_t port = 4321;
  Service service(pages, [](const std::string&) {}, port);
  const Json call = {{"page", 1}, {"secret", s1}, {"element", 0}, {"op", "invoke"}, {"name", "GetAPIVersion"}};

  const HttpResponse ok = service.HandleHttp(Post(port, call));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(Json::parse(ok.body)["value"], "1.0.2.6");
  EXPECT_EQ(ok.allowOrigin, kOrigin);

  struct Case {
    const char* name;
    HttpRequest request;
    int status;
    std::string cors = kOrigin;  // an open page's origin may read the refusal
  };
  std::vector<Case> cases;
  auto withHost = [&](const char* host) {
    HttpRequest r = Post(port, call);
    r.headers[0].second = host;
    return r;
  };
  cases.push_back({"a rebound name", withHost("evil.example:4321"), 421});
  cases.push_back({"localhost", withHost("localhost:4321"), 421});
  cases.push_back({"another port", withHost("127.0.0.1:4322"), 421});
  HttpRequest noHost = Post(port, call);
  noHost.headers.erase(noHost.headers.begin());
  cases.push_back({"no Host", noHost, 421});
  cases.push_back({"no Origin", Post(port, call, nullptr), 403, ""});
  cases.push_back({"another origin", Post(port, call, "https://evil.example"), 403, ""});
  Json noSecret = call;
  noSecret.erase("secret");
  cases.push_back({"no secret", Post(port, noSecret), 403});
  Json otherSecret = call;
  otherSecret["secret"] = s2;
  cases.push_back({"another page's secret", Post(port, otherSecret), 403});
  Json otherPage = call;
  otherPage["page"] = 2;
  cases.push_back({"its secret for another page", Post(port, otherPage), 403});
  Json noPage = call;
  noPage["page"] = 77;
  cases.push_back({"a page not open", Post(port, noPage), 403});
  HttpRequest get = Post(port, call);
  get.method = "GET";
  cases.push_back({"GET", get, 403});
  HttpRequest options = Post(port, call);
  options.method = "OPTIONS";
  cases.push_back({"a preflight", options, 403});
  HttpRequest path = Post(port, call);
  path.target = "/call/../x";
  cases.push_back({"another path", path, 403});
  HttpRequest junk = Post(port, call);
  junk.body = "{not json";
  cases.push_back({"a body that is no JSON", junk, 403});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResponse r = service.HandleHttp(c.request);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.allowOrigin, c.cors);
    EXPECT_EQ(r.body, "");
  }
  EXPECT_EQ(pages.LiveInstances(), 1u) << "no refused request started an instance";
}

// Frames into the bridge as a pipe carries them, frames out as they come.
class Pipe {
 public:
  void Write(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    m_ready.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_ready.notify_all();
  }
  std::size_t Read(char* out, std::size_t size) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ready.wait(lock, [&] { return m_closed || !m_bytes.empty(); });
    const std::size_t n = std::min(size, m_bytes.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = m_bytes[i];
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<char> m_bytes;
  bool m_closed = false;
};

class RunningBridge {
 public:
  explicit RunningBridge(NpBrowser& browser)
      : m_thread([this, &browser] {
          m_status = RunBridge(
              browser, [this](char* b, std::size_t n) { return m_in.Read(b, n); },
              [this](const std::string& frame) { m_out.Write(frame); }, [](const std::string&) {});
        }) {}
  ~RunningBridge() {
    m_in.Close();
    if (m_thread.joinable()) m_thread.join();
  }
  void Send(const Json& m) { m_in.Write(EncodeFrame(m.dump())); }
  void SendRaw(const std::string& bytes) { m_in.Write(bytes); }
  Json Receive() {
    FrameReader reader([this](char* b, std::size_t n) { return m_out.Read(b, n); });
    std::string body;
    if (reader.Next(body) != FrameStatus::Ok) return {};
    return Json::parse(body, nullptr, false);
  }
  int Finish() {
    m_in.Close();
    m_thread.join();
    return m_status;
  }

 private:
  Pipe m_in;
  Pipe m_out;
  int m_status = -1;
  std::thread m_thread;
};

std::string Exchange(std::uint16_t port, const std::string& request) {
  const plat::SocketHandle s = plat::ConnectLoopback(port);
  if (s == plat::kNoSocket) return "no connection";
  plat::SendAll(s, request.data(), request.size());
  std::string reply;
  char buf[4096];
  for (std::ptrdiff_t n; (n = plat::ReceiveSome(s, buf, sizeof buf)) > 0;) {
    reply.append(buf, static_cast<std::size_t>(n));
    // Both answers of a keep-alive exchange, or one refusal.
    const auto first = reply.find("\r\n\r\n");
    if (first != std::string::npos && reply.find("HTTP/1.1", first) != std::string::npos &&
        reply.rfind("}") == reply.size() - 1)
      break;
    if (reply.find("HTTP/1.1 4") == 0 && first != std::string::npos) break;
  }
  plat::CloseSocket(s);
  return reply;
}

TEST_F(BridgeTest, TheWholeBridgeAsTheBrowserDrivesIt) {
  RunningBridge bridge(*browser);
  const Json ready = bridge.Receive();
  ASSERT_EQ(ready["type"], "ready");
  const auto port = ready["port"].get<std::uint16_t>();

  bridge.Send({{"type", "open"}, {"page", 5}, {"url", kPage}, {"origin", kOrigin}});
  const Json opened = bridge.Receive();
  ASSERT_EQ(opened["type"], "opened");
  const std::string secret = opened["secret"];

  bridge.Send({{"type", "call"}, {"page", 5}, {"id", 1}, {"element", 0}, {"op", "invoke"}, {"name", "GetSha1Val"},
               {"args", {"616263"}}});
  EXPECT_EQ(bridge.Receive(), (Json{{"type", "result"}, {"page", 5}, {"id", 1}, {"ok", true},
                                    {"value", "A9993E364706816ABA3E25717850C26C9CD0D89D"}}));

  // What the browser can never send is answered, and the bridge goes on.
  std::string oversized(4, '\0');
  const std::uint32_t big = kMaxMessageBytes + 1;
  std::memcpy(oversized.data(), &big, 4);
  bridge.SendRaw(oversized + std::string(big, ' '));
  EXPECT_EQ(bridge.Receive()["type"], "error");
  for (const char* junk : {"{", "[]", R"({"type":"call"})", R"({"type":7,"page":5})", R"({"type":"fly","page":5})"}) {
    SCOPED_TRACE(junk);
    bridge.SendRaw(EncodeFrame(junk));
    EXPECT_EQ(bridge.Receive()["type"], "error");
  }

  // Two synchronous calls over one kept-alive connection.
  const std::string body =
      Json{{"page", 5}, {"secret", secret}, {"element", 0}, {"op", "invoke"}, {"name", "GetRespLength"}}.dump();
  const std::string request = "POST /call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nOrigin: " + kOrigin + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string replies = Exchange(port, request + request);
  EXPECT_EQ(replies.find("HTTP/1.1 200 OK"), 0u) << replies;
  EXPECT_NE(replies.find("HTTP/1.1 200 OK", 10), std::string::npos) << replies;
  EXPECT_NE(replies.find(R"({"ok":true,"value":0})"), std::string::npos) << replies;
  EXPECT_EQ(Exchange(port, "POST /call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                               "\r\nTransfer-Encoding: chunked\r\n\r\n")
                .find("HTTP/1.1 403"),
            0u);

  bridge.Send({{"type", "close"}, {"page", 5}});
  EXPECT_EQ(bridge.Receive()["type"], "closed");
  // The extension goes away: the bridge ends, and its service with it.
  EXPECT_EQ(bridge.Finish(), 0) << browser->Problems();
  EXPECT_EQ(plat::ConnectLoopback(port), plat::kNoSocket);
}

// One request on a connection of its own: the answer's head and body.
std::string OneCall(std::uint16_t port, const std::string& body, const std::string& origin = kOrigin) {
  const plat::SocketHandle s = plat::ConnectLoopback(port);
  if (s == plat::kNoSocket) return "no connection";
  const std::string request = "POST /call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nOrigin: " + origin + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  plat::SendAll(s, request.data(), request.size());
  std::string reply;
  char buf[4096];
  for (std::ptrdiff_t n; (n = plat::ReceiveSome(s, buf, sizeof buf)) > 0;) {
    reply.append(buf, static_cast<std::size_t>(n));
    const auto head = reply.find("\r\n\r\n");
    const auto length = reply.find("Content-Length: ");
    if (head != std::string::npos && length != std::string::npos &&
        reply.size() >= head + 4 + std::stoul(reply.substr(length + 16)))
      break;
  }
  plat::CloseSocket(s);
  return reply;
}

// What a hostile page or local program sends: each answered, with its call's
// id, and the bridge serves on.
TEST_F(BridgeTest, AttacksAreAnsweredAndTheBridgeServesOn) {
  RunningBridge bridge(*browser);
  const auto port = bridge.Receive()["port"].get<std::uint16_t>();
  bridge.Send({{"type", "open"}, {"page", 5}, {"url", kPage}, {"origin", kOrigin}});
  const std::string secret = bridge.Receive()["secret"];
  const std::string deep = std::string(131000, '[') + std::string(131000, ']');
  const Json tooDeep = {{"ok", false}, {"error", "the message is nested deeper than 16 levels"}};

  struct Case {
    const char* name;
    std::string frame;
    Json answer;
  };
  const std::vector<Case> cases = {
      {"a value nested 131 000 levels",
       R"({"type":"call","page":5,"id":1,"element":0,"op":"set","name":"bar","value":)" + deep + "}", tooDeep},
      {"an argument nested 131 000 levels",
       R"({"type":"call","page":5,"id":2,"element":0,"op":"invoke","name":"GetSha1Val","args":[)" + deep + "]}",
       tooDeep},
      // U+FFFD in place of the surrogate, as a browser encodes it: no hex.
      {"a lone surrogate in an argument",
       R"({"type":"call","page":5,"id":3,"element":0,"op":"invoke","name":"GetSha1Val","args":["\ud800"]})",
       {{"ok", true}, {"value", ""}}},
      {"bytes that are not UTF-8",
       "{\"type\":\"call\",\"page\":5,\"id\":4,\"element\":0,\"op\":\"invoke\",\"name\":\"GetSha1Val\","
       "\"args\":[\"\xff\"]}",
       {{"ok", true}, {"value", ""}}},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.SendRaw(EncodeFrame(c.frame));
    Json expected = c.answer;
    expected["type"] = "result";
    expected["page"] = 5;
    expected["id"] = ++id;
    EXPECT_EQ(bridge.Receive(), expected);
  }
  const std::string deepHttp = OneCall(
      port, R"({"page":5,"secret":")" + secret + R"(","element":0,"op":"set","name":"bar","value":)" + deep + "}");
  EXPECT_EQ(deepHttp.find("HTTP/1.1 200 OK"), 0u) << deepHttp.substr(0, 200);
  EXPECT_NE(deepHttp.find(tooDeep.dump()), std::string::npos) << deepHttp.substr(0, 300);

  // A full house of idle and slow connections, and of claims no page will
  // make good, gives way to the page's calls.
  std::vector<std::thread> claims;
  for (std::size_t i = 0; i < kMaxConnections; ++i)
    claims.emplace_back([port] { OneCall(port, Json{{"claim", std::string(32, 'f')}}.dump()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the claims in first
  std::vector<plat::SocketHandle> hogs;
  for (std::size_t i = 0; i < 2 * kMaxConnections; ++i) {
    hogs.push_back(plat::ConnectLoopback(port));
    if (i % 2) plat::SendAll(hogs.back(), "POST /call HTTP/1.1\r\n", 21);
  }
  const std::string call =
      Json{{"page", 5}, {"secret", secret}, {"element", 0}, {"op", "invoke"}, {"name", "GetAPIVersion"}}.dump();
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const std::string reply = OneCall(port, call);
    EXPECT_EQ(reply.find("HTTP/1.1 200 OK"), 0u) << reply;
    EXPECT_NE(reply.find(R"({"ok":true,"value":"1.0.2.6"})"), std::string::npos) << reply;
  }
  for (auto h : hogs) plat::CloseSocket(h);
  for (auto& t : claims) t.join();
  bridge.Send({{"type", "close"}, {"page", 5}});
  EXPECT_EQ(bridge.Receive()["type"], "closed");
  EXPECT_EQ(bridge.Finish(), 0) << browser->Problems();
}

// The page-world script's own keys: its secret never comes back, and its
// first request, the claim, finds the page's number and the proof, even
// when it comes before the extension's message that opens the page.
TEST_F(BridgeTest, APageOpenedWithItsScriptsKeysIsClaimed) {
  RunningBridge bridge(*browser);
  const auto port = bridge.Receive()["port"].get<std::uint16_t>();
  const std::string secret(64, 'c'), key(32, 'a'), proof(32, 'b');
  std::string claimed;
  std::thread early([&] { claimed = OneCall(port, Json{{"claim", key}}.dump()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  bridge.Send({{"type", "open"}, {"page", 9}, {"url", kPage}, {"origin", kOrigin}, {"secret", secret}, {"key", key},
               {"proof", proof}});
  EXPECT_EQ(bridge.Receive(), (Json{{"type", "opened"}, {"page", 9}, {"port", port}}));
  early.join();
  EXPECT_EQ(claimed.find("HTTP/1.1 200 OK"), 0u) << claimed;
  EXPECT_NE(claimed.find(Json{{"page", 9}, {"proof", proof}}.dump()), std::string::npos) << claimed;
  const std::string call =
      Json{{"page", 9}, {"secret", secret}, {"element", 0}, {"op", "invoke"}, {"name", "GetAPIVersion"}}.dump();
  EXPECT_NE(OneCall(port, call).find(R"({"ok":true,"value":"1.0.2.6"})"), std::string::npos);

  struct Case {
    const char* name;
    Json open;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"another page's key", {{"secret", std::string(64, 'd')}, {"key", key}, {"proof", proof}},
       "the page's keys are another page's"},
      {"another page's secret", {{"secret", secret}, {"key", std::string(32, 'e')}, {"proof", proof}},
       "the page's keys are another page's"},
      {"a short secret", {{"secret", "c0ffee"}, {"key", std::string(32, 'e')}, {"proof", proof}},
       "the page's keys are malformed"},
      {"upper-case hex", {{"secret", std::string(64, 'C')}, {"key", std::string(32, 'e')}, {"proof", proof}},
       "the page's keys are malformed"},
      {"no proof", {{"secret", std::string(64, 'd')}, {"key", std::string(32, 'e')}}, "the page's keys are malformed"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    Json open = c.open;
    open.update(Json{{"type", "open"}, {"page", 10}, {"url", kPage}, {"origin", kOrigin}});
    bridge.Send(open);
    EXPECT_EQ(bridge.Receive(), (Json{{"type", "error"}, {"page", 10}, {"error", c.error}}));
  }
  EXPECT_EQ(OneCall(port, "{\"claim\":\"" + std::string(32, 'f') + "\"}").find("HTTP/1.1 403"), 0u)
      << "a key no page has, after the wait";
  // The page may say how long it waits; nothing else goes with a claim.
  const std::vector<std::pair<Json, const char*>> claims = {
      {{{"claim", key}, {"wait", 100}}, "HTTP/1.1 200 OK"},
      {{{"claim", key}, {"wait", -5}}, "HTTP/1.1 200 OK"},
      {{{"claim", std::string(32, 'f')}, {"wait", 0}}, "HTTP/1.1 403"},
      {{{"claim", key}, {"wait", "100"}}, "HTTP/1.1 403"},
      {{{"claim", key}, {"wait", 1.5}}, "HTTP/1.1 403"},
      {{{"claim", key}, {"page", 9}}, "HTTP/1.1 403"},
      {{{"claim", key}, {"wait", 100}, {"secret", secret}}, "HTTP/1.1 403"},
  };
  for (const auto& [body, status] : claims) {
    SCOPED_TRACE(body.dump());
    const std::string reply = OneCall(port, body.dump());
    EXPECT_EQ(reply.find(status), 0u) << reply;
  }
  // The page's own key from another origin (the port is no secret) learns
  // nothing, not even that the refusal is one.
  const std::string foreign = OneCall(port, Json{{"claim", key}, {"wait", 0}}.dump(), "https://evil.example");
  EXPECT_EQ(foreign.find("HTTP/1.1 403"), 0u) << foreign;
  EXPECT_EQ(foreign.find("Access-Control-Allow-Origin"), std::string::npos) << foreign;
  EXPECT_EQ(foreign.find(proof), std::string::npos) << foreign;
  bridge.Send({{"type", "close"}, {"page", 9}});
  EXPECT_EQ(bridge.Receive()["type"], "closed");
  EXPECT_EQ(bridge.Finish(), 0) << browser->Problems();
}

TEST_F(BridgeTest, PagesOpenWhenTheExtensionLeavesAreClosed) {
  RunningBridge bridge(*browser);
  ASSERT_EQ(bridge.Receive()["type"], "ready");
  bridge.Send({{"type", "open"}, {"page", 1}, {"url", kPage}, {"origin", kOrigin}});
  ASSERT_EQ(bridge.Receive()["type"], "opened");
  bridge.Send({{"type", "call"}, {"page", 1}, {"id", 1}, {"element", 3}, {"op", "get"}, {"name", "PluginType"}});
  ASSERT_EQ(bridge.Receive()["object"], true);
  // Cut inside a frame, as a browser that dies mid-write leaves it.
  bridge.SendRaw(std::string("\x20\x00\x00\x00{\"ty", 8));
  EXPECT_EQ(bridge.Finish(), 0) << "every instance destroyed, every reference back";
}

}  // namespace
}  // namespace bridge
