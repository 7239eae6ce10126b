// Sending a follow-up chat message to a Slack incoming webhook. The webhook address is a
// bearer secret: it is never logged and never part of an error text.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/http/client.hpp"

namespace orvane::post_meeting {

struct InvalidUrl {
  std::string message;
  bool operator==(const InvalidUrl&) const = default;
};
struct Rejected {
  std::uint16_t status = 0;
  bool operator==(const Rejected&) const = default;
};
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
struct Delivered {
  std::uint16_t status = 0;
  bool operator==(const Delivered&) const = default;
};
using SlackPostOutcome = std::variant<InvalidUrl, Rejected, Failed, Delivered>;

// The automations' webhook address check: the refusal's message, or none for a usable URL.
using ValidateUrl = std::function<std::optional<std::string>(std::string_view url)>;

// One POST of {"text": message}, bounded by 10 seconds; never throws. Without a check
// handed in, the automations' own address check applies: nothing is posted unchecked.
SlackPostOutcome post_slack(std::string_view url, std::string_view message, const ValidateUrl& validate_url);

bool is_slack_webhook(std::string_view url);

// The POST that `post_slack` makes, which a test may replace for the calling thread
// (base::util::ScopedSwap) to fail with any text; empty means the real one.
using SlackTransport = std::function<std::expected<http::Response, http::HttpError>(
    std::string_view url, const http::HeaderTable& headers, std::string_view body, const http::Limits& limits)>;
SlackTransport& slack_transport();

}  // namespace orvane::post_meeting
