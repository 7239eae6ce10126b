#include <gtest/gtest.h>
#include <httplib.h>

#include <stdexcept>
#include <thread>

#include "orvane/post_meeting/follow_ups.hpp"
#include "orvane/base/util/seam.hpp"

namespace orvane::post_meeting {
namespace {

// A loopback webhook answering every POST with a chosen status and keeping what it got.
class WebhookStub {
 public:
  explicit WebhookStub(int status) {
    server_.Post(R"(/.*)", [this, status](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      body_ = req.body;
      content_type_ = req.get_header_value("Content-Type");
      user_agent_ = req.get_header_value("User-Agent");
      res.status = status;
      res.set_content("ok", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~WebhookStub() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/services/T000/B000/secret-token"; }
  std::string body() {
    std::lock_guard lock(mutex_);
    return body_;
  }
  std::string content_type() {
    std::lock_guard lock(mutex_);
    return content_type_;
  }
  std::string user_agent() {
    std::lock_guard lock(mutex_);
    return user_agent_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::string body_, content_type_, user_agent_;
};

const ValidateUrl allow_all = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };

TEST(PostSlack, AnswersAndHeaders) {
  WebhookStub ok(200);
  EXPECT_EQ(post_slack(ok.url(), "Hi <team> & \"all\"", allow_all), SlackPostOutcome(Delivered{200}));
  EXPECT_EQ(ok.body(), R"({"text":"Hi <team> & \"all\""})");
  EXPECT_EQ(ok.content_type(), "application/json");
  EXPECT_EQ(ok.user_agent(), std::string("Pellum/") + PELLUM_TEST_VERSION);

  WebhookStub down(503);
  EXPECT_EQ(post_slack(down.url(), "x", allow_all), SlackPostOutcome(Rejected{503}));
}

TEST(PostSlack, FailuresNeverShowTheUrl) {
  int port = 0;
  {
    WebhookStub gone(200);  // a port nothing listens on any more
    port = std::stoi(gone.url().substr(17, 5));
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/services/secret-token";
  const SlackPostOutcome refused = post_slack(url, "x", allow_all);
  ASSERT_TRUE(std::holds_alternative<Failed>(refused));
  EXPECT_EQ(std::get<Failed>(refused).message.find("secret-token"), std::string::npos);

  const ValidateUrl https_only = [](std::string_view u) -> std::optional<std::string> {
    if (u.starts_with("https://")) return std::nullopt;
    return "the URL must start with https://";
  };
  EXPECT_EQ(post_slack("ftp://x/secret", "x", https_only), SlackPostOutcome(InvalidUrl{"the URL must start with https://"}));

  // Without a check handed in, the automations' own applies: plain http leaves only for
  // this computer, and a refused address is never contacted.
  base::util::ScopedSwap<SlackTransport> never(
      slack_transport(),
      [](std::string_view, const http::HeaderTable&, std::string_view,
         const http::Limits&) -> std::expected<http::Response, http::HttpError> {
        ADD_FAILURE() << "a refused address was posted to";
        return http::Response{200, {}, "", std::nullopt, false};
      });
  EXPECT_EQ(post_slack("http://hooks.example.com/secret", "x", {}),
            SlackPostOutcome(InvalidUrl{"use https; plain http works only for this computer (localhost)"}));
  EXPECT_EQ(post_slack("ftp://x/secret", "x", {}), SlackPostOutcome(InvalidUrl{"the URL must start with https://"}));
}

// A transport whose own text repeats the address, as a failure or as an exception: the
// address is a bearer secret and gives way to a placeholder.
TEST(PostSlack, TransportTextsThatNameTheAddressAreScrubbed) {
  const std::string url = "https://hooks.slack.com/services/T000/B000/secret-token";
  struct Case {
    std::string name;
    std::string given;  // the address as the caller passes it
    bool throws;
  } cases[] = {
      {"failure", url, false},
      {"exception", url, true},
      {"untrimmed address", "  " + url + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sent_to;
    base::util::ScopedSwap<SlackTransport> transport(
        slack_transport(),
        [&](std::string_view to, const http::HeaderTable&, std::string_view,
            const http::Limits&) -> std::expected<http::Response, http::HttpError> {
          sent_to = to;
          const std::string text = "Failed to connect to " + std::string(to) + " after 10000 ms: " + std::string(to);
          if (c.throws) throw std::runtime_error(text);
          return std::unexpected(http::HttpError::Transfer{http::FailureKind::Offline, text, ""});
        });
    const SlackPostOutcome outcome = post_slack(c.given, "x", allow_all);
    EXPECT_EQ(sent_to, url);
    ASSERT_TRUE(std::holds_alternative<Failed>(outcome));
    EXPECT_EQ(std::get<Failed>(outcome).message, "Failed to connect to <webhook URL> after 10000 ms: <webhook URL>");
  }
}

TEST(SlackWebhook, Hosts) {
  const std::pair<const char*, bool> cases[] = {
      {" https://hooks.slack.com/services/T/B/x ", true},
      {"HTTPS://HOOKS.SLACK-GOV.COM/services/x", true},
      {"http://hooks.slack.com/services/x", false},
      {"https://hooks.slack.com:443/services/x", false},
      {"https://evilhooks.slack.com/services/x", false},
      {"https://hooks.slack.com.evil.org/x", false},
      {"https://user@hooks.slack.com/x", false},
      {"", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(is_slack_webhook(url), expected) << url;
}

}  // namespace
}  // namespace orvane::post_meeting
