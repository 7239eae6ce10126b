// What the cloud account's tests share: the hosted service's stand-in named by the
// environment, an in-process keyring, an account record of the test's own with a clock
// the test sets, a wait clock that moves only when told, and the e-mail link waiters
// kept so they are joined before the record goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvane/desktop_accounts/cloud_account.hpp"
#include "orvane/desktop_accounts/cloud_account_state.hpp"
#include "orvane/desktop_accounts/cloud_session.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/platform_test_support/secret_service_fake.hpp"
#include "orvane/test_support/cloud_service_stub.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_accounts::cloud_test {

using cloud::cloud_auth::CloudUser;
using cloud::cloud_auth::Session;
using test_support::CloudAnswer;

inline constexpr std::int64_t test_now = 1'800'000'000;
inline constexpr const char* token_path = "/auth/v1/token";

// Time stands still until `advance`; each poll still yields the processor a little.
class ManualClock {
 public:
  desktop_main::loopback_callback::Clock clock() {
    return {[this] {
              ++reads_;
              return std::chrono::steady_clock::time_point(std::chrono::milliseconds(elapsed_.load()));
            },
            [](std::chrono::milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }};
  }
  void advance(std::chrono::milliseconds by) { elapsed_ += by.count(); }
  // Returns once a wait has noted its start and polled at least once since the call.
  void await_polling() {
    const auto seen = reads_.load();
    while (reads_.load() < seen + 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  std::atomic<std::int64_t> elapsed_{1'000'000};
  std::atomic<std::int64_t> reads_{0};
};

// A browser's GET on the loopback port, and everything it got back; "refused" when
// nothing listens.
inline std::string http_get(std::uint16_t port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "refused";
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return answer;
}

// The service's answer to a token request: a session for `access`.
inline CloudAnswer session_answer(const std::string& access, const std::string& refresh, std::int64_t expires_at) {
  return CloudAnswer::json({{"access_token", access},
                            {"refresh_token", refresh},
                            {"expires_at", expires_at},
                            {"user",
                             {{"id", "u-1"}, {"email", "ada@example.com"}, {"app_metadata", {{"provider", "email"}}}}}});
}

class CloudFixture : public ::testing::Test {
 protected:
  test_support::CloudServiceStub stub;
  test_support::ScopedEnv url{"PELLUM_CLOUD_URL", stub.url()};
  test_support::ScopedEnv key{"PELLUM_CLOUD_PUBLISHABLE_KEY", "pk-test"};
  test_support::ScopedEnv web{"PELLUM_CLOUD_WEB_URL", std::nullopt};
  platform::secret_service::FakeSecretStore keyring;
  keys::ScopedSecretStore scoped{keyring};
  std::atomic<std::int64_t> now{test_now};
  cloud_account::CloudAccount account{[this] { return now.load(); }};
  ManualClock wait_clock;
  std::atomic<int> changes{0};
  std::atomic<int> shown{0};
  std::mutex waiters_lock;
  std::vector<std::jthread> waiters;

  // The home is the test program's: a cloud folder an earlier test left starts afresh.
  CloudFixture() {
    std::error_code ec;
    std::filesystem::remove_all(cloud_account::cloud_folder(), ec);
  }
  ~CloudFixture() override { join_waiters(); }

  cloud_account::CloudServices services() {
    cloud_account::CloudServices s;
    s.account = &account;
    s.emit_changed = [this] { ++changes; };
    s.show_main_window = [this] { ++shown; };
    s.wait_clock = wait_clock.clock();
    s.start_waiter = [this](std::function<void()> work) {
      const std::lock_guard lock(waiters_lock);
      waiters.emplace_back(std::move(work));
    };
    return s;
  }

  // Each leaves within its limit; moving the clock past the longest ends them now.
  // Without `expire`, only the waiters that stop on their own are waited for.
  void join_waiters(bool expire = true) {
    std::vector<std::jthread> done;
    {
      const std::lock_guard lock(waiters_lock);
      done.swap(waiters);
    }
    if (expire) wait_clock.advance(std::chrono::hours(1));
    done.clear();
  }

  void store(const Session& session) { ASSERT_TRUE(cloud_account::store_session(session)); }
  std::optional<Session> stored() { return cloud_account::load_session().session; }
  cloud_account::CloudState status(bool retry = false) {
    return cloud_account::cloud_state(account, retry, *desktop_state::Settings::program());
  }
  std::uint64_t generation() {
    return account.with([](cloud_account::CloudAccountState& s) { return s.generation; });
  }
  std::uint64_t revision() {
    return account.with([](cloud_account::CloudAccountState& s) { return s.revision; });
  }
};

inline const Session stored_session{"at-stored", "rt-stored", test_now + 3600,
                                    CloudUser{"u-1", "ada@example.com", "google"}};

}  // namespace orvane::desktop_accounts::cloud_test
