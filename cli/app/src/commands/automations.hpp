// `pellum automations`: the webhooks that receive a signed meeting.ready delivery and
// the conditions they share, kept in the settings' [automations] section; test
// deliveries of a real meeting and the payload a meeting would produce.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/config/config.hpp"
#include "orvane/events_automations/conditions.hpp"
#include "orvane/events_automations/payload.hpp"
#include "orvane/cli_tree/library.hpp"

#include "orvane/events/delivery.hpp"

namespace orvane::cli_app::automations {

// One webhook a test delivery was tried on: sent or failed, with the delivery record
// when one was written.
struct TestOutcome {
  config::WebhookConfig webhook;
  bool sent = false;
  std::optional<events::automations::Delivery> delivery;
};

// Sends a test of the meeting to every configured webhook, or only to the one named.
std::vector<TestOutcome> send_test(const config::Config& config, const events_automations::ReadyMeeting& meeting,
                                   std::optional<std::string> webhook_id);

// What `test` prints (the document with --json, else the text) and whether it ends
// with status 1.
struct TestReport {
  std::optional<nlohmann::json> json;
  std::string text;
  bool failed = false;
};
TestReport test_report(const events_automations::ReadyMeeting& meeting,
                       const std::optional<events_automations::Skip>& skip, const std::vector<TestOutcome>& outcomes,
                       bool json);

// The meeting `test` and `payload` work on: `--meeting` when given, else the newest
// finished one with `--last-meeting`.
std::expected<events_automations::ReadyMeeting, std::string> resolve_meeting(
    const config::Config& config, bool last_meeting, const std::optional<std::filesystem::path>& meeting);

CliResult<> run(const cli_tree::Automations& options, const config::Config& config);

}  // namespace orvane::cli_app::automations
