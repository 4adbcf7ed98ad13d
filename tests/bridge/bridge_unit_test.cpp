// The bridge's framing, HTTP parsing and origin rules, without a module.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge/frame.h"
#include "bridge/json_input.h"
#include "bridge/loopback.h"
#include "bridge/page_host.h"
#include "platform/net.h"
#include "tests/bridge/same_json.h"

namespace bridge {
namespace {

std::string Prefix(std::uint32_t n) {
  std::string p(4, '\0');
  std::memcpy(p.data(), &n, 4);
  return p;
}

// A byte source over a string, handing out at most `step` bytes a read (a
// pipe gives what it has).
ByteSource Over(const std::string& bytes, std::size_t step) {
  auto pos = std::make_shared<std::size_t>(0);
  return [bytes, step, pos](char* out, std::size_t size) {
    const std::size_t n = std::min({size, step, bytes.size() - *pos});
    std::memcpy(out, bytes.data() + *pos, n);
    *pos += n;
    return n;
  };
}

TEST(Frames, ReadInStepsOfAnySize) {
  const std::string stream = EncodeFrame(R"({"a":1})") + EncodeFrame("") + EncodeFrame(std::string(5000, 'x'));
  for (std::size_t step : {1u, 3u, 4096u}) {
    SCOPED_TRACE(step);
    FrameReader reader(Over(stream, step));
    std::string body;
    ASSERT_EQ(reader.Next(body), FrameStatus::Ok);
    EXPECT_EQ(body, R"({"a":1})");
    ASSERT_EQ(reader.Next(body), FrameStatus::Ok);
    EXPECT_EQ(body, "");
    ASSERT_EQ(reader.Next(body), FrameStatus::Ok);
    EXPECT_EQ(body.size(), 5000u);
    EXPECT_EQ(reader.Next(body), FrameStatus::End);
  }
}

TEST(Frames, BrokenStreams) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<FrameStatus> expected;
  };
  const std::vector<Case> cases = {
      {"end inside the prefix", std::string("\x05\x00", 2), {FrameStatus::Truncated}},
      {"end inside the body", Prefix(10) + "abc", {FrameStatus::Truncated}},
      // Dropped whole: the next frame is read in step.
      {"over the cap, then a good one", Prefix(101) + std::string(101, 'y') + EncodeFrame("ok"),
       {FrameStatus::TooLarge, FrameStatus::Ok, FrameStatus::End}},
      {"exactly the cap", EncodeFrame(std::string(100, 'z')), {FrameStatus::Ok, FrameStatus::End}},
      {"a length near 4 GiB and nothing behind it", Prefix(0xFFFFFFF0u), {FrameStatus::Truncated}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReader reader(Over(c.stream, 7), 100);
    std::string body;
    for (FrameStatus want : c.expected) EXPECT_EQ(reader.Next(body), want);
  }
}

TEST(Frames, EncodeIsLengthThenBody) {
  const std::string f = EncodeFrame("hello");
  ASSERT_EQ(f.size(), 9u);
  EXPECT_EQ(f.substr(0, 4), Prefix(5));
  EXPECT_EQ(f.substr(4), "hello");
}

TEST(Http, ParsesRequestsAndRefusesAmbiguousOnes) {
  struct Case {
    const char* name;
    std::string text;
    ParseStatus status;
    std::string body;
  };
  const std::string head = "POST /call HTTP/1.1\r\nHost: 127.0.0.1:1\r\n";
  const std::vector<Case> cases = {
      {"body by length", head + "Content-Length: 2\r\n\r\n{}", ParseStatus::Ok, "{}"},
      {"no body", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", ParseStatus::Ok, ""},
      {"head not complete", head + "Content-Length: 2\r\n", ParseStatus::NeedMore, ""},
      {"body not complete", head + "Content-Length: 5\r\n\r\n{}", ParseStatus::NeedMore, ""},
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", ParseStatus::Bad, ""},
      {"two lengths", head + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", ParseStatus::Bad, ""},
      {"length not a number", head + "Content-Length: 2x\r\n\r\n{}", ParseStatus::Bad, ""},
      {"body over the limit", head + "Content-Length: 2000000\r\n\r\n", ParseStatus::Bad, ""},
      {"head without end, too long", head + std::string(9000, 'a'), ParseStatus::Bad, ""},
      {"HTTP/1.0", "POST /call HTTP/1.0\r\n\r\n", ParseStatus::Bad, ""},
      {"header without colon", head + "Broken\r\n\r\n", ParseStatus::Bad, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest r;
    std::size_t consumed = 0;
    EXPECT_EQ(ParseHttpRequest(c.text, r, consumed), c.status);
    if (c.status == ParseStatus::Ok) {
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(consumed, c.text.size());
    }
  }
}

TEST(Http, HeadersOnceOnlyAndInLowerCase) {
  HttpRequest r;
  std::size_t consumed = 0;
  ASSERT_EQ(ParseHttpRequest("POST /call HTTP/1.1\r\nHOST:  127.0.0.1:9 \r\nOrigin: a\r\nOrigin: b\r\n\r\nrest",
                             r, consumed),
            ParseStatus::Ok);
  ASSERT_NE(r.Header("host"), nullptr);
  EXPECT_EQ(*r.Header("host"), "127.0.0.1:9");
  EXPECT_EQ(r.Header("origin"), nullptr) << "a header given twice counts as none";
  EXPECT_EQ(consumed, std::string("POST /call HTTP/1.1\r\nHOST:  127.0.0.1:9 \r\nOrigin: a\r\nOrigin: b\r\n\r\n").size());
}

TEST(Http, ResponseCarriesCorsOnlyWhenGiven) {
  HttpResponse ok;
  ok.body = "{}";
  ok.allowOrigin = "https://webatm.test.example";
  const std::string a = FormatHttpResponse(ok);
  EXPECT_NE(a.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(a.find("Access-Control-Allow-Origin: https://webatm.test.example\r\n"), std::string::npos);
  EXPECT_NE(a.find("Content-Length: 2\r\n\r\n{}"), std::string::npos);
  HttpResponse refused;
  refused.status = 421;
  const std::string b = FormatHttpResponse(refused);
  EXPECT_NE(b.find("HTTP/1.1 421 Misdirected Request\r\n"), std::string::npos);
  EXPECT_EQ(b.find("Access-Control"), std::string::npos);
}

std::string Nested(std::size_t depth, const std::string& inner = "0") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonInput, DepthIsBoundedAsItIsRead) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
    Json value;  // what is kept: too deep a value's containers, emptied
  };
  const std::string deep = R"({"type":"call","id":4,"page":2,"value":)" + Nested(131000) + "}";
  const std::vector<Case> cases = {
      {"a call", R"({"id":1,"args":["a",2,true,null]})", "", Json{{"id", 1}, {"args", {"a", 2, true, nullptr}}}},
      {"at the limit", Nested(kMaxJsonDepth), "", Json::parse(Nested(kMaxJsonDepth))},
      {"one level more", Nested(kMaxJsonDepth + 1), "the message is nested deeper than 16 levels",
       Json::parse(Nested(kMaxJsonDepth + 1, ""))},
      {"131 000 levels: what is kept still names the call", deep, "the message is nested deeper than 16 levels",
       Json{{"type", "call"}, {"id", 4}, {"page", 2}, {"value", Json::parse(Nested(kMaxJsonDepth, ""))}}},
      {"brackets in a string are text", "[\"" + std::string(100000, '[') + "\"]", "",
       Json::array({std::string(100000, '[')})},
      {"no JSON", "{\"a\":", "malformed message", Json(Json::value_t::discarded)},
      {"unclosed deep", std::string(200000, '['), "malformed message", Json(Json::value_t::discarded)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const Json v = ParseBounded(c.text, &error);
    EXPECT_EQ(error, c.error);
    if (c.value.is_discarded()) {
      EXPECT_TRUE(v.is_discarded());
    } else {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(JsonInput, TextThatIsNotUnicodeIsRepaired) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string text;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"a lone high surrogate", R"({"id":7,"s":"a\ud800b"})", "a" + fffd + "b"},
      {"a lone low surrogate", R"({"id":7,"s":"\uDC00"})", fffd},
      {"a high surrogate at the end", R"({"id":7,"s":"\ud83d"})", fffd},
      {"two high surrogates", R"({"id":7,"s":"\ud83d\ud83d\ude00"})", fffd + "\xF0\x9F\x98\x80"},
      {"a pair is kept", R"({"id":7,"s":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {"an escaped backslash before u", R"({"id":7,"s":"\\ud800"})", "\\ud800"},
      {"a surrogate in raw bytes", "{\"id\":7,\"s\":\"\xED\xA0\x80\"}", fffd + fffd + fffd},
      {"a stray continuation byte", "{\"id\":7,\"s\":\"x\x80\"}", "x" + fffd},
      {"a cut sequence", "{\"id\":7,\"s\":\"\xE4\xB8\"}", fffd + fffd},
      {"valid text unchanged", "{\"id\":7,\"s\":\"\xE4\xB8\xAD\"}", "\xE4\xB8\xAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const Json v = ParseBounded(c.text, &error);
    EXPECT_EQ(error, "");
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v["id"], 7);
    EXPECT_EQ(v["s"], c.value);
  }
}

// ParseBounded reads most text with a streaming reader and gives the rest
// to the tree parser (ParseBoundedFully); whichever reads it, the answer is
// the tree parser's: the same value, number kinds and error.
enum class Reader { kPlain, kFully, kEither };

void ExpectAsTheTreeParser(const std::string& text) {
  std::string error, fullyError;
  const Json v = ParseBounded(text, &error);
  const Json fully = ParseBoundedFully(text, &fullyError);
  EXPECT_TRUE(bridgetest::SameJson(v, fully)) << v.dump() << " vs " << fully.dump();
  EXPECT_EQ(error, fullyError);
}

TEST(JsonInput, TheReaderAnswersAsTheTreeParser) {
  struct Case {
    const char* name;
    std::string text;
    Reader reader;  // which one must take it: the plain reader, or the tree parser
  };
  const std::string call = R"({"page":1,"secret":")" + std::string(64, '0') +
                           R"(","element":0,"op":"invoke","name":"GetSha1Val","args":[")" + std::string(2048, 'A') +
                           R"("]})";
  const std::string keys17 = [] {
    std::string t;
    for (int i = 0; i < 17; ++i) t += R"({"k":)";
    return t + "1" + std::string(17, '}');
  }();
  const std::vector<Case> cases = {
      {"a page's call", call, Reader::kPlain},
      {"every kind", R"({"n":null,"t":true,"f":false,"s":"x","a":[],"o":{},"i":-3,"u":3,"d":0.5})", Reader::kPlain},
      {"a value alone", R"("text")", Reader::kPlain},
      {"a number alone", "42", Reader::kPlain},
      {"white space around", " \t\r\n{ \"a\" : [ 1 , 2 ] } \n", Reader::kPlain},
      {"zero, minus zero", "[0,-0,0.0,-0.0,0e0]", Reader::kPlain},
      {"the integers' ends", "[18446744073709551615,-9223372036854775808,9223372036854775808]", Reader::kPlain},
      {"past the integers: floating point", "[18446744073709551616,-9223372036854775809]", Reader::kEither},
      {"exponents", "[1E+2,1e-2,-1.5e3,2.5E-310,1e308,1e-400]", Reader::kPlain},
      {"many digits", "[123456789012345678901234567890.123456789e-5," + std::string(300, '9') + "]", Reader::kEither},
      {"past the floating-point range", "[1e309]", Reader::kFully},
      {"escapes", R"(["\"\\\/\b\f\n\r\t\u0041\u00e9\u4e2d\ud83d\ude00"])", Reader::kPlain},
      {"a NUL escaped", R"({"a\u0000b":"c\u0000d"})", Reader::kPlain},
      {"UTF-8 text", "[\"\xE4\xB8\xAD\xF0\x9F\x98\x80\xC3\xA9\"]", Reader::kPlain},
      {"a duplicate key: the last wins", R"({"a":1,"b":2,"a":3})", Reader::kPlain},
      {"a duplicate key over a container", R"({"a":{"b":[1,{"c":2}]},"a":[4],"x":{"a":1,"a":{}}})", Reader::kPlain},
      {"the empty key", R"({"":1})", Reader::kPlain},
      {"at the depth limit", Nested(kMaxJsonDepth), Reader::kPlain},
      {"empty containers one level more", Nested(kMaxJsonDepth + 1, ""), Reader::kPlain},
      {"a value one level too deep", Nested(kMaxJsonDepth + 1), Reader::kFully},
      {"a key one level too deep", keys17, Reader::kFully},
      {"deep beside a call", R"({"id":3,"v":)" + Nested(40) + "}", Reader::kFully},
      {"a lone high surrogate", R"(["a\ud800b"])", Reader::kFully},
      {"a lone low surrogate", R"(["\udc00"])", Reader::kFully},
      {"a lone low surrogate in a key", R"({"\udfff":1})", Reader::kFully},
      {"a high surrogate and a non-surrogate", R"(["\ud800\u0041"])", Reader::kFully},
      {"an escaped backslash before u", R"(["\\ud800"])", Reader::kPlain},
      {"an overlong form", "[\"\xC0\x80\"]", Reader::kFully},
      {"a surrogate in raw bytes", "[\"\xED\xA0\x80\"]", Reader::kFully},
      {"past U+10FFFF", "[\"\xF4\x90\x80\x80\"]", Reader::kFully},
      {"a byte never in UTF-8", "[\"\xFF\"]", Reader::kFully},
      {"a cut sequence", "[\"\xE4\xB8\"]", Reader::kFully},
      {"a byte-order mark", "\xEF\xBB\xBF{\"a\":1}", Reader::kFully},
      {"a control character", "[\"a\x01\"]", Reader::kFully},
      // Past the first aligned 16 bytes, where a reader's vector scan looks.
      {"control characters in a long string", "[\"" + std::string(40, 'a') + "\x1A" + std::string(20, 'a') + "\x1F\"]",
       Reader::kFully},
      {"text after the value", "{} x", Reader::kFully},
      {"a NUL after the value", std::string("{}\0", 3), Reader::kFully},
      {"a NUL and a value after", std::string("{}\0{}", 5), Reader::kFully},
      {"a NUL in a string", std::string("[\"a\0b\"]", 7), Reader::kFully},
      {"an extra bracket", "[1]]", Reader::kFully},
      {"empty", "", Reader::kFully},
      {"white space alone", " \n", Reader::kFully},
      {"a form feed is no white space", "\f{}", Reader::kFully},
      {"numbers JSON does not have", "[01]", Reader::kFully},
      {"a point without digits", "[1.]", Reader::kFully},
      {"a leading point", "[.5]", Reader::kFully},
      {"a plus sign", "[+1]", Reader::kFully},
      {"a minus alone", "[-]", Reader::kFully},
      {"an exponent without digits", "[1e]", Reader::kFully},
      {"not a number", "[NaN,Infinity]", Reader::kFully},
      {"a comment", "/**/{}", Reader::kFully},
      {"a trailing comma", "[1,]", Reader::kFully},
      {"a single quote", "['a']", Reader::kFully},
      {"a literal cut short", "[tru]", Reader::kFully},
      {"an unknown escape", R"(["\x41"])", Reader::kFully},
      {"a short unicode escape", R"(["\u41"])", Reader::kFully},
      {"unclosed", R"({"a":[1,2)", Reader::kFully},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectAsTheTreeParser(c.text);
    Json plain;
    const bool read = ReadPlainJson(c.text, plain);
    if (c.reader != Reader::kEither) EXPECT_EQ(read, c.reader == Reader::kPlain);
    std::string error;
    if (read) EXPECT_TRUE(bridgetest::SameJson(plain, ParseBoundedFully(c.text, &error)));
  }
}

// Both readers convert a number's text in the process's locale, '.' taken
// for its decimal point (the module's dialog may set a locale).
TEST(JsonInput, NumbersReadAlikeInALocaleWithADecimalComma) {
  const char* names[] = {"de_DE.UTF-8", "de_DE", "German_Germany.1252", "de-DE"};
  bool set = false;
  for (const char* name : names) set = set || std::setlocale(LC_ALL, name) != nullptr;
  if (!set) GTEST_SKIP() << "no locale with a decimal comma on this system";
  const std::string text = "[0.5,-1.25e2,3E-1,7]";
  std::string error;
  const Json v = ParseBounded(text, &error);
  Json plain;
  const bool read = ReadPlainJson(text, plain);
  const Json fully = ParseBoundedFully(text, &error);
  std::setlocale(LC_ALL, "C");
  EXPECT_TRUE(read);
  EXPECT_TRUE(bridgetest::SameJson(v, fully)) << v.dump() << " vs " << fully.dump();
  EXPECT_EQ(v, Json::parse("[0.5,-125.0,0.3,7]"));
}

// Texts a byte or a few away from calls, with bytes that matter to either
// reader put in, cut out or repeated; the same PRNG seed every run.
TEST(JsonInput, NearMissesAnswerAsTheTreeParser) {
  const std::vector<std::string> seeds = {
      R"({"page":1,"secret":"00ff","element":0,"op":"invoke","name":"GetSha1Val","args":["ABCD",-1,2.5e3,true,null]})",
      R"({"type":"call","id":7,"page":2,"call":{"op":"set","name":"bar","value":"\u4e2d\ud83d\ude00"}})",
      R"([[[[[[[[[[[[[[[[0]]]]]]]]]]]]]]]])",
      "{\"s\":\"\xE4\xB8\xAD\\u00e9\\\\\",\"n\":[0,-0,18446744073709551615,1e-5]}",
  };
  const std::string alphabet = std::string("{}[]\",:\\/ \t\n0123456789-+.eEuUabcdfnrtDCF") +
                               std::string("\0\x01\x19\x1A\x1F\x7F\x80\xBF\xC0\xC2\xE0\xED\xA0\xEF\xBB\xF0\xF4\x8F\x90\xFF", 20);
  std::mt19937 random(20261231);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (const std::string& seed : seeds) {
    for (int round = 0; round < 1500; ++round) {
      std::string text = seed;
      for (int edits = 1 + static_cast<int>(pick(3)); edits > 0; --edits) {
        const std::size_t at = pick(text.size() + 1);
        switch (pick(4)) {
          case 0:
            if (at < text.size()) text[at] = alphabet[pick(alphabet.size())];
            break;
          case 1:
            text.insert(at, 1, alphabet[pick(alphabet.size())]);
            break;
          case 2:
            text.erase(at, 1 + pick(3));
            break;
          default:
            text.insert(at, text.substr(pick(text.size()), pick(8)));
            break;
        }
      }
      SCOPED_TRACE(::testing::PrintToString(text));
      ExpectAsTheTreeParser(text);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A server whose every answer is 200, with short limits.
class ServerTest : public ::testing::Test {
 protected:
  LoopbackServer server{[](const HttpRequest&) { return HttpResponse{200, "{}", ""}; }, {300, 60000}};
  void SetUp() override { ASSERT_TRUE(server.Start()); }
  void TearDown() override {
    for (auto s : sockets) plat::CloseSocket(s);
    server.Stop();
  }
  plat::SocketHandle Connect() {
    const plat::SocketHandle s = plat::ConnectLoopback(server.Port());
    sockets.push_back(s);
    return s;
  }
  // What the server sends until it closes the connection.
  static std::string UntilClosed(plat::SocketHandle s) {
    std::string out;
    char buf[4096];
    for (std::ptrdiff_t n; (n = plat::ReceiveSome(s, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  std::vector<plat::SocketHandle> sockets;
};

constexpr const char* kRequest = "POST /call HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";

TEST_F(ServerTest, ARequestThatDoesNotArriveWholeInTimeIsDropped) {
  const plat::SocketHandle s = Connect();
  ASSERT_TRUE(plat::SendAll(s, "POST /call HTTP/1.1\r\n", 21));
  // The rest never comes: the server ends the connection, unanswered.
  EXPECT_EQ(UntilClosed(s), "");
}

TEST_F(ServerTest, ConnectionCloseIsHonoured) {
  const plat::SocketHandle s = Connect();
  const std::string request = "POST /call HTTP/1.1\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}";
  ASSERT_TRUE(plat::SendAll(s, request.data(), request.size()));
  const std::string reply = UntilClosed(s);
  EXPECT_EQ(reply.find("HTTP/1.1 200 OK"), 0u) << reply;
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
}

TEST_F(ServerTest, IdleConnectionsGiveWayAtTheCap) {
  // Idle, and half-sent slowly: a full house that answers nobody.
  for (std::size_t i = 0; i < kMaxConnections; ++i) {
    const plat::SocketHandle s = Connect();
    if (i % 2) ASSERT_TRUE(plat::SendAll(s, "P", 1));
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const plat::SocketHandle s = Connect();
    ASSERT_TRUE(plat::SendAll(s, kRequest, std::strlen(kRequest)));
    char buf[64] = {};
    ASSERT_GT(plat::ReceiveSome(s, buf, sizeof buf - 1), 0);
    EXPECT_EQ(std::string(buf).find("HTTP/1.1 200 OK"), 0u) << buf;
  }
}

// One answer's head and body, read from a kept-alive connection; what came
// when the server sends nothing for 10 s (a stalled server fails, not hangs).
std::string OneReply(plat::SocketHandle s) {
  std::string out;
  char buf[4096];
  for (;;) {
    const auto head = out.find("\r\n\r\n");
    const auto length = out.find("Content-Length: ");
    if (head != std::string::npos && length != std::string::npos &&
        out.size() >= head + 4 + std::stoul(out.substr(length + 16)))
      return out;
    if (plat::WaitReadable(s, 10000) <= 0) return out;
    const std::ptrdiff_t n = plat::ReceiveSome(s, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::string Call(const std::string& body) {
  return "POST /call HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Calls that hold their connection (a dialog waiting for its person, a
// claim waiting for its page) stall no other connection: a kept-alive one,
// and new ones, one a request as some browsers open them, are answered
// meanwhile, more of them than the cap, each after the last has gone.
TEST(ServerWorkers, ACallThatWaitsStallsNoOtherConnection) {
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  bool released = false;
  LoopbackServer server{[&](const HttpRequest& r) {
    if (r.body == "wait") {
      std::unique_lock<std::mutex> lock(mutex);
      ++waiting;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    return HttpResponse{200, "[\"" + r.body + "\"]", ""};
  }};
  // Whatever fails, the waiting calls end before the server stops.
  const auto release = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
    }
    changed.notify_all();
  };
  struct AtExit {
    const decltype(release)& f;
    ~AtExit() { f(); }
  } atExit{release};
  ASSERT_TRUE(server.Start());
  std::vector<plat::SocketHandle> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(plat::ConnectLoopback(server.Port()));
    const std::string request = Call("wait");
    ASSERT_TRUE(plat::SendAll(held.back(), request.data(), request.size()));
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return waiting == 3; }));
  }
  const plat::SocketHandle kept = plat::ConnectLoopback(server.Port());
  for (std::size_t i = 0; i < 2 * kMaxConnections; ++i) {
    SCOPED_TRACE(i);
    const std::string body = std::to_string(i);
    const std::string request = Call(body);
    ASSERT_TRUE(plat::SendAll(kept, request.data(), request.size()));
    std::string reply = OneReply(kept);
    EXPECT_EQ(reply.find("HTTP/1.1 200 OK"), 0u) << reply;
    EXPECT_NE(reply.find("[\"" + body + "\"]"), std::string::npos) << reply;
    const plat::SocketHandle fresh = plat::ConnectLoopback(server.Port());
    ASSERT_TRUE(plat::SendAll(fresh, request.data(), request.size()));
    reply = OneReply(fresh);
    EXPECT_EQ(reply.find("HTTP/1.1 200 OK"), 0u) << reply;
    EXPECT_NE(reply.find("[\"" + body + "\"]"), std::string::npos) << reply;
    plat::CloseSocket(fresh);
  }
  release();
  for (const plat::SocketHandle s : held) {
    const std::string reply = OneReply(s);
    EXPECT_NE(reply.find("[\"wait\"]"), std::string::npos) << reply;
    plat::CloseSocket(s);
  }
  plat::CloseSocket(kept);
  server.Stop();
}

// A server on its preferred port while that is free, on another when a
// listener holds it, and on it again right after a predecessor that served
// connections (their TIME_WAIT does not keep it off).
TEST(ServerPort, ThePreferredPortWhenFreeElseAnother) {
  const auto ok = [](const HttpRequest&) { return HttpResponse{200, "{}", ""}; };
  // One call, which the server answers and then closes first.
  const auto served = [](std::uint16_t port) {
    const plat::SocketHandle s = plat::ConnectLoopback(port);
    if (s == plat::kNoSocket) return false;
    const std::string request = "POST /call HTTP/1.1\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}";
    std::string reply;
    if (plat::SendAll(s, request.data(), request.size())) {
      char buf[4096];
      for (std::ptrdiff_t n; (n = plat::ReceiveSome(s, buf, sizeof buf)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    }
    plat::CloseSocket(s);
    return reply.find("HTTP/1.1 200 OK") == 0;
  };
  // A port the system just handed out and took back: free now.
  std::uint16_t wanted = 0;
  const plat::SocketHandle probe = plat::ListenLoopback(wanted);
  ASSERT_NE(probe, plat::kNoSocket);
  plat::CloseSocket(probe);
  {
    LoopbackServer first(ok);
    ASSERT_TRUE(first.Start(wanted));
    EXPECT_EQ(first.Port(), wanted);
    EXPECT_TRUE(served(wanted));
    LoopbackServer second(ok);
    ASSERT_TRUE(second.Start(wanted));
    EXPECT_NE(second.Port(), wanted);
    EXPECT_TRUE(served(second.Port()));
    EXPECT_TRUE(served(wanted)) << "the holder keeps its port";
    // Its connections, which it ended first, linger on the port.
    first.Stop();
  }
  LoopbackServer next(ok);
  ASSERT_TRUE(next.Start(wanted));
  EXPECT_EQ(next.Port(), wanted);
  EXPECT_TRUE(served(wanted));
}

TEST(Origins, OfAddresses) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://webatm.test.example/atm/index.html", "https://webatm.test.example"},
      {"HTTPS://WebATM.Test.Example:443/x?y#z", "https://webatm.test.example"},
      {"https://webatm.test.example:8443/", "https://webatm.test.example:8443"},
      {"http://bank.example:80", "http://bank.example"},
      {"https://webatm.test.example?q=/x", "https://webatm.test.example"},
      {"https://user:pw@webatm.test.example/", ""},
      {"file:///etc/passwd", ""},
      {"chrome-extension://abc/page.html", ""},
      {"about:blank", ""},
      {"https://", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(OriginOf(url), origin) << url;
}

TEST(Origins, SecretsCompareWhole) {
  EXPECT_TRUE(SameSecret("abcd", "abcd"));
  EXPECT_FALSE(SameSecret("abcd", "abce"));
  EXPECT_FALSE(SameSecret("abcd", "abc"));
  EXPECT_FALSE(SameSecret("", "a"));
}

}  // namespace
}  // namespace bridge
