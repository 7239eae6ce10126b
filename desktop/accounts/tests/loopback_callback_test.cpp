// The sign-in listener: other paths get the empty 404 while the wait goes on, the
// callback's connection stays open for the caller's answer, the limit and the cancel
// end the wait, and only this computer's addresses count as loopback peers.
#include "orvane/desktop_main/loopback_callback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "cloud_fixture.hpp"

namespace orvane::desktop_accounts::loopback_test {
namespace {

using namespace std::chrono_literals;
using cloud_test::http_get;
namespace lc = desktop_main::loopback_callback;

lc::WaitOptions options(std::chrono::milliseconds limit) {
  lc::WaitOptions o;
  o.path = "/auth/callback";
  o.limit = limit;
  o.poll = 5ms;
  return o;
}

TEST(LoopbackCallback, OtherPathsGetTheEmpty404AndTheCallbackIsAnsweredByItsCaller) {
  auto listener = lc::Listener::open();
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->port();
  ASSERT_NE(port, 0);
  auto wait = std::async(std::launch::async, [l = std::move(*listener)]() mutable {
    auto callback = lc::wait_for_callback(std::move(l), options(60s));
    if (!callback) return std::string("no callback");
    const std::string target = callback->target();
    callback->answer(lc::html_answer("<p>done</p>"));
    return target;
  });
  EXPECT_EQ(http_get(port, "/favicon.ico"), lc::not_found_answer);
  EXPECT_EQ(http_get(port, "/auth"), lc::not_found_answer);
  EXPECT_EQ(http_get(port, "/auth/callback?state=s&code=c"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
            "Referrer-Policy: no-referrer\r\nContent-Security-Policy: default-src 'none'; style-src "
            "'unsafe-inline'; script-src 'unsafe-inline'\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
            "<p>done</p>");
  EXPECT_EQ(wait.get(), "/auth/callback?state=s&code=c");
  EXPECT_EQ(http_get(port, "/auth/callback"), "refused") << "the listener is closed after the wait";
}

TEST(LoopbackCallback, TheLimitAndTheCancelEndTheWait) {
  std::atomic<std::int64_t> elapsed{0};
  lc::Clock clock{[&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(elapsed.load())); },
                  [&](std::chrono::milliseconds pause) { elapsed += pause.count(); }};
  auto o = options(180s);
  o.clock = clock;
  EXPECT_EQ(lc::wait_for_callback(*lc::Listener::open(), o).error(), lc::WaitFault::TimedOut);
  EXPECT_GE(elapsed.load(), 180'000);

  o.cancelled = [] { return true; };
  EXPECT_EQ(lc::wait_for_callback(*lc::Listener::open(), o).error(), lc::WaitFault::Cancelled);
}

TEST(LoopbackCallback, OnlyThisComputersAddressesAreLoopbackPeers) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const Case cases[] = {{"127.0.0.1", true},   {"127.8.9.10", true},         {"10.0.0.1", false},
                        {"128.0.0.1", false},  {"::1", true},                {"::ffff:127.0.0.1", true},
                        {"::ffff:10.0.0.1", false}, {"fe80::1", false}, {"::", false}};
  for (const Case& c : cases) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, c.address, &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      length = sizeof(sockaddr_in);
    } else {
      ASSERT_EQ(::inet_pton(AF_INET6, c.address, &v6->sin6_addr), 1) << c.address;
      v6->sin6_family = AF_INET6;
      length = sizeof(sockaddr_in6);
    }
    EXPECT_EQ(lc::loopback_peer(&storage, length), c.loopback) << c.address;
  }
}

}  // namespace
}  // namespace orvane::desktop_accounts::loopback_test
