// The HTTP client against a loopback server that sends exactly the bytes each case
// needs: the request it sends, the limits per call (time, response head, size,
// redirects), error statuses as answers or failures, and a body handed to a sink.
#include "orvane/http/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "orvane/http/url.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_hub.hpp"

namespace orvane::http {
namespace {

using orvane::test_support::LoopbackHub;
using orvane::test_support::response;
using orvane::test_support::send_all;
using std::chrono::milliseconds;
using std::chrono::seconds;

orvane::test_support::Responder reply(std::string status, std::string headers, std::string body) {
  return [=](int fd, const std::string&) { send_all(fd, response(status, headers, body)); };
}

// Keeps a responder until its case is over, so a silent server never outlives it.
std::atomic<bool> released{false};
void hold() {
  for (int i = 0; i < 1000 && !released; ++i) std::this_thread::sleep_for(milliseconds(10));
}

TEST(HttpClient, SendsTheRequestAsGiven) {
  std::string seen;
  LoopbackHub hub([&](int fd, const std::string& request) {
    seen = request;
    // The rest of the body, read before answering so the close resets nothing.
    char buffer[4096];
    while (seen.size() < seen.find("\r\n\r\n") + 4 + 2000) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    send_all(fd, response("200 OK", "X-Answer:  yes \r\nContent-Length: 2\r\n", "ok"));
  });
  const std::string body(2000, 'b');
  const auto answer = post(hub.url("/hook"), {{"Content-Type", "application/json"}, {"X-Pellum-Event", "e"}}, body,
                           Limits{seconds(20)});
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "ok");
  EXPECT_EQ(answer->header("x-answer"), "yes");
  EXPECT_TRUE(seen.starts_with("POST /hook HTTP/1.1\r\n")) << seen;
  EXPECT_NE(seen.find("\r\nX-Pellum-Event: e\r\n"), std::string::npos);
  EXPECT_NE(seen.find("\r\nContent-Length: 2000\r\n"), std::string::npos);
  EXPECT_EQ(seen.find("Expect:"), std::string::npos) << "no 100-continue round trip";
}

// The answer to a HEAD declares a length it never sends: nothing is waited for.
TEST(HttpClient, AHeadRequestReadsNoBody) {
  std::string seen;
  LoopbackHub hub([&](int fd, const std::string& request) {
    seen = request;
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1024\r\n\r\n");
    hold();
  });
  released = false;
  Request head{hub.url("/archive")};
  head.head = true;
  const auto answer = send(head, Limits{seconds(20)});
  released = true;
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->header("content-length"), "1024");
  EXPECT_EQ(answer->body, "");
  EXPECT_FALSE(answer->body_failure);
  EXPECT_TRUE(seen.starts_with("HEAD /archive HTTP/1.1\r\n")) << seen;
}

TEST(HttpClient, ErrorStatusesAreAnswersUnlessTheCallFailsOnThem) {
  LoopbackHub hub(reply("503 Service Unavailable", "Content-Length: 4\r\n", "busy"));
  const auto answer = get(hub.url("/x"), {}, Limits{seconds(20)});
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(answer->body, "busy");
  EXPECT_FALSE(answer->body_failure);

  Request failing{hub.url("/x")};
  failing.fail_on_error_status = true;
  const auto failed = send(failing, Limits{seconds(20)});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("HTTP response code said error")) << failed.error().text();
  EXPECT_EQ(failed.error().kind(), FailureKind::Other);

  // How a caller names a status to the user.
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599");
}

TEST(HttpClient, TimeLimitsEndTheExchange) {
  struct Case {
    const char* name;
    orvane::test_support::Responder respond;
    Limits limits;
    FailureKind kind;
    std::string text;  // the failure's text starts so
  };
  const auto silent = [](int, const std::string&) { hold(); };
  Limits head;
  head.overall = milliseconds(0);
  head.response_head = seconds(1);
  Limits stall;
  stall.low_speed = Limits::LowSpeed{1024, seconds(1)};
  const Case cases[] = {
      {"the overall limit", silent, Limits{milliseconds(300)}, FailureKind::Timeout, "Timeout was reached"},
      {"no response head", silent, head, FailureKind::Other, "the server sent no response within 1 seconds"},
      {"a stall before the head", silent, stall, FailureKind::Timeout, "Timeout was reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    released = false;
    LoopbackHub hub(c.respond);
    const auto answer = get(hub.url("/slow"), {}, c.limits);
    released = true;
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), c.kind);
    EXPECT_TRUE(answer.error().text().starts_with(c.text)) << answer.error().text();
  }
}

TEST(HttpClient, ABodyCutByATimeLimitIsAFailureWithItsStatus) {
  released = false;
  LoopbackHub hub([](int fd, const std::string&) {
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\nabc");
    hold();
  });
  const auto answer = get(hub.url("/slow"), {}, Limits{milliseconds(500)});
  released = true;
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->status, 200);
  ASSERT_TRUE(answer->body_failure);
  EXPECT_EQ(answer->body_failure->kind(), FailureKind::Timeout);
  EXPECT_EQ(answer->body, "") << "a cut-off body is never handed over";
}

TEST(HttpClient, TheSizeLimitIsAFailureNeverACutBody) {
  const std::string body(4096, 'x');
  for (const std::size_t limit : {std::size_t{4096}, std::size_t{4095}, std::size_t{100}}) {
    SCOPED_TRACE(limit);
    LoopbackHub hub(reply("200 OK", "Content-Length: 4096\r\n", body));
    const auto answer = get(hub.url("/big"), {}, Limits{seconds(20), limit});
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->status, 200);
    if (limit >= body.size()) {
      EXPECT_FALSE(answer->body_failure);
      EXPECT_EQ(answer->body, body);
    } else {
      ASSERT_TRUE(answer->body_failure);
      EXPECT_EQ(answer->body_failure->text(), "the answer is larger than the size limit");
      EXPECT_EQ(answer->body, "");
    }
  }
}

TEST(HttpClient, RedirectsOnlyWhenAllowedAndWithinTheirCount) {
  // /0 redirects to /1, /1 to /2; /2 answers.
  const auto chain = [](int fd, const std::string& request) {
    if (request.starts_with("GET /0 "))
      send_all(fd, response("302 Found", "Location: /1\r\nContent-Length: 0\r\n", ""));
    else if (request.starts_with("GET /1 "))
      send_all(fd, response("301 Moved Permanently", "Location: /2\r\nContent-Length: 0\r\n", ""));
    else
      send_all(fd, response("200 OK", "Content-Length: 4\r\nX-Last: 2\r\n", "done"));
  };
  struct Case {
    const char* name;
    std::string path;
    Redirects redirects;
    std::optional<std::uint16_t> status;  // none: a failure
    std::string text;                     // the body, or the failure's text
  };
  const Case cases[] = {
      {"not followed: the redirect is the answer", "/0", {}, 302, ""},
      {"followed within the count", "/0", {true, 2}, 200, "done"},
      {"one past the count", "/0", {true, 1}, std::nullopt, "Number of redirects hit maximum amount"},
      {"to a file", "/file", {true, 5}, std::nullopt, "Unsupported protocol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHub hub(c.path == "/file" ? reply("302 Found", "Location: file:///etc/passwd\r\n", "") : chain);
    Limits limits{seconds(20)};
    limits.redirects = c.redirects;
    const auto answer = get(hub.url(c.path), {}, limits);
    if (!c.status) {
      ASSERT_FALSE(answer);
      EXPECT_TRUE(answer.error().text().starts_with(c.text)) << answer.error().text();
      continue;
    }
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->status, *c.status);
    EXPECT_EQ(answer->body, c.text);
    if (*c.status == 200) {
      EXPECT_EQ(answer->header("X-Last"), "2") << "the last response's headers";
    }
  }
}

TEST(HttpClient, ABodyStreamsToTheSink) {
  std::string body;
  for (int i = 0; i < 20000; ++i) body += static_cast<char>('a' + i % 26);
  LoopbackHub hub(reply("200 OK", "Content-Length: 30\r\n", body));
  struct Seen {
    std::string data;
    std::optional<std::string> declared;
    std::uint16_t status = 0;
  } seen;
  Sink sink;
  sink.on_data = [&seen](std::string_view data, const Response& head) {
    if (seen.data.empty()) seen.declared = head.header("content-length").transform([](auto v) { return std::string(v); });
    seen.status = head.status;
    seen.data.append(data);
    return true;
  };
  // Read to the connection's end: a server sending more than it declared is caught by
  // the caller, not cut off at the declared length.
  Request request{hub.url("/m.bin")};
  request.read_to_close = true;
  Limits limits{seconds(20), std::nullopt};
  const auto answer = send_to(request, limits, sink);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "") << "the sink took it";
  EXPECT_EQ(seen.status, 200);
  EXPECT_EQ(seen.declared, "30");
  EXPECT_EQ(seen.data, body);

  // A sink that has enough ends the transfer; that is no failure.
  LoopbackHub again(reply("200 OK", "", body));
  std::size_t pieces = 0;
  sink.on_data = [&pieces](std::string_view, const Response&) { return ++pieces < 1; };
  const auto stopped = send_to(Request{again.url("/m.bin")}, limits, sink);
  ASSERT_TRUE(stopped) << stopped.error().text();
  EXPECT_TRUE(stopped->stopped);
  EXPECT_FALSE(stopped->body_failure);
  EXPECT_EQ(pieces, 1u);
}

TEST(HttpUrl, LoopbackHostsAndParts) {
  for (const char* url : {"http://localhost:1/x", "http://LOCALHOST/", "http://127.3.4.5:8/", "http://[::1]:9/",
                          "http://[::ffff:127.0.0.1]/", "localhost:11434"})
    EXPECT_TRUE(loopback_url(url)) << url;
  for (const char* url : {"http://localhost.evil/", "http://128.0.0.1/", "https://example.com/", "http://[::2]/", "::"})
    EXPECT_FALSE(loopback_url(url)) << url;

  const auto parts = parse_url("http://me:pw@localhost:1/x");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->user, "me");
  EXPECT_EQ(parts->password, "pw");
  EXPECT_EQ(parts->host, "localhost");
  EXPECT_EQ(parts->port, "1");
  EXPECT_EQ(parse_url("https://example.com/")->port, std::nullopt) << "only a port that is written";
  EXPECT_FALSE(parse_url("no scheme"));
}

TEST(HttpClient, PinnedNamesReachTheirAddressesDirectly) {
  std::string seen;
  LoopbackHub hub([&](int fd, const std::string& request) {
    seen = request;
    send_all(fd, response("200 OK", "Content-Length: 2\r\n", "ok"));
  });
  const auto port = static_cast<std::uint16_t>(std::stoi(*parse_url(hub.base())->port));
  // A name that exists nowhere, behind a proxy that does not either: only the pin reaches the hub.
  orvane::test_support::ScopedEnv proxy("https_proxy", "http://192.0.2.1:9");
  orvane::test_support::ScopedEnv plain_proxy("http_proxy", "http://192.0.2.1:9");
  Request request{"http://pinned.invalid/x"};
  request.port = port;
  request.pins = {{"pinned.invalid", port, {"127.0.0.1"}}};
  const auto answer = send(request, Limits{seconds(20)});
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->body, "ok");
  EXPECT_NE(seen.find("\r\nHost: pinned.invalid"), std::string::npos) << seen;

  Request unpinned{"http://pinned.invalid/x"};
  unpinned.port = port;
  EXPECT_FALSE(send(unpinned, Limits{seconds(20)}));
}

TEST(HttpUrl, ReferencesResolveAgainstTheirBase) {
  struct Case {
    const char* base;
    const char* reference;
    std::optional<std::string> resolved;
  };
  for (const Case& c : {
           Case{"https://a.example/x/page", "icon.png", "https://a.example/x/icon.png"},
           Case{"https://a.example/x/page", "/icon.png", "https://a.example/icon.png"},
           Case{"https://a.example/x/page", "//b.example/i.png", "https://b.example/i.png"},
           Case{"https://a.example/", "http://c.example/i", "http://c.example/i"},
           Case{"https://a.example/", "javascript:alert(1)", std::nullopt},
           Case{"not a url", "/i.png", std::nullopt},
       })
    EXPECT_EQ(resolve_url(c.base, c.reference), c.resolved) << c.base << " + " << c.reference;
  EXPECT_FALSE(resolve_url("https://a.example/", std::string_view("/i\0.png", 7)));
  const auto parts = parse_url("https://a.example/P/i.SVG?q");
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->path, "/P/i.SVG");
}

}  // namespace
}  // namespace orvane::http
