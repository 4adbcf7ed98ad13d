// The bridge's framing, HTTP parsing and origin rules, without a module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridge/frame.h"
#include "bridge/loopback.h"
#include "bridge/page_host.h"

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
