#include "commands/automations.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <type_traits>
#include <variant>

#include <fmt/core.h>

#include "app/meeting_rules.hpp"
#include "app/output.hpp"
#include "app/settings.hpp"
#include "app/policy.hpp"
#include "orvane/cli_tree/display.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/events_automations/address.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/events_automations/delivery.hpp"
#include "orvane/events_automations/pending.hpp"
#include "orvane/events_automations/secrets.hpp"

namespace orvane::cli_app::automations {

namespace {

namespace fs = std::filesystem;
namespace ea = events_automations;
namespace dl = events::automations;

// The webhook URL works as a password for its receiver: it is printed by `list` only and
// never put into an error text.

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

CliResult<> fail(std::string message) { return std::unexpected(CliError(std::move(message))); }

std::string trimmed(std::string_view text) { return std::string(base::text::trim_white_space(text)); }

const config::WebhookConfig* find_webhook(const config::Config& config, std::string_view id) {
  for (const auto& webhook : config.automations.webhooks)
    if (webhook.id == id) return &webhook;
  return nullptr;
}

// ---- list ----------------------------------------------------------------------------

// The time as it was recorded, in the record's own offset.
std::string delivery_time(const base::timefmt::DateTime& at) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", at.year, at.month, at.day, at.hour, at.minute);
}

std::string last_delivery_text(const std::optional<dl::Delivery>& delivery) {
  if (!delivery) return "not sent yet";
  const std::string state = delivery->ok ? fmt::format("delivered ({})", delivery->status.value_or(0))
                                         : fmt::format("failed: {}", delivery->error.value_or(""));
  return fmt::format("{} · {}{}", state, delivery_time(delivery->at), delivery->test ? " · test" : "");
}

// A webhook's delivery still under way, or one a stopped process left for the next run.
std::string pending_text(const ea::PendingState& pending) {
  const std::string since = delivery_time(pending.record.since);
  if (pending.running) return fmt::format("sending since {}", since);
  return fmt::format("interrupted · {} · the next processing run sends it", since);
}

// The newest of a webhook's pending deliveries; none when it has none.
const ea::PendingState* newest_pending(const std::vector<ea::PendingState>& pending, std::string_view id) {
  const ea::PendingState* newest = nullptr;
  for (const auto& p : pending)
    if (p.record.webhook_id == id &&
        (!newest || base::timefmt::unix_seconds(p.record.since) >= base::timefmt::unix_seconds(newest->record.since)))
      newest = &p;
  return newest;
}

nlohmann::json pending_json(const std::vector<ea::PendingState>& pending, std::string_view id) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& p : pending) {
    if (p.record.webhook_id != id) continue;
    auto row = nlohmann::json::parse(json::dump(json::write(p.record)));
    row["running"] = p.running;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string conditions_line(const config::AutomationsConfig& a) {
  std::string matching;
  for (const auto& name : a.match_any) matching += (matching.empty() ? "" : ", ") + name;
  return fmt::format("Conditions: {} · at least {}s{}{}{}\n", a.only_meetings ? "meetings only" : "every kind of note",
                     a.min_duration_secs, a.calendar_only ? " · calendar meetings only" : "",
                     a.match_any.empty() ? "" : " · matching " + matching,
                     a.send_restricted ? " · restricted meetings SENT" : " · restricted meetings kept");
}

nlohmann::json conditions_json(const config::AutomationsConfig& a) {
  nlohmann::json out;
  out["calendar_only"] = a.calendar_only;
  out["match_any"] = a.match_any;
  out["min_duration_secs"] = a.min_duration_secs;
  out["only_meetings"] = a.only_meetings;
  out["send_restricted"] = a.send_restricted;
  return out;
}

nlohmann::json delivery_json(const std::optional<dl::Delivery>& delivery) {
  if (!delivery) return nullptr;
  // The log's own line form: `status` null when none, `error` only when recorded.
  return nlohmann::json::parse(dl::delivery_line(*delivery));
}

CliResult<> list_webhooks(const cli_tree::automations::List& options, const config::Config& config, const fs::path& dir) {
  const auto& webhooks = config.automations.webhooks;
  const auto pending = ea::list_pending(dir);
  if (options.json) {
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& webhook : webhooks) {
      nlohmann::json row;
      row["enabled"] = webhook.enabled;
      row["id"] = webhook.id;
      row["last_delivery"] = delivery_json(dl::last_delivery(dir, webhook.id));
      row["name"] = webhook.name;
      row["pending"] = pending_json(pending, webhook.id);
      row["secret_env"] = text_or_null(webhook.secret_env);
      row["url"] = webhook.url;
      rows.push_back(std::move(row));
    }
    nlohmann::json document;
    document["conditions"] = conditions_json(config.automations);
    document["webhooks"] = std::move(rows);
    return out_json(document);
  }
  if (webhooks.empty())
    err("No webhooks yet. Add one with: pellum automations add --name Veyo --url https://…\n");
  std::string text;
  for (const auto& webhook : webhooks) {
    const auto* under_way = newest_pending(pending, webhook.id);
    // A file written by hand or by an older version may hold control characters.
    text += fmt::format("{}  {}  {}  [{}]  {}\n", cli_tree::escape_controls(webhook.id),
                        cli_tree::escape_controls(webhook.name), cli_tree::escape_controls(webhook.url),
                        webhook.enabled ? "on" : "off",
                        under_way ? pending_text(*under_way) : last_delivery_text(dl::last_delivery(dir, webhook.id)));
  }
  text += conditions_line(config.automations);
  return out(text);
}

// ---- changes -------------------------------------------------------------------------

// What an add or a removal that was killed left in the automations folder: secrets of
// webhooks never saved (or saved away) and their staging files. Every subcommand sweeps
// first, so a retry that finds nothing to do (a removal whose webhook is gone) still
// clears what the killed one left.
void sweep_left_secrets(const fs::path& dir) {
  ea::sweep_secrets(dir, []() -> std::optional<std::set<std::string>> {
    auto stored = load_config_strictly();
    if (!stored) return std::nullopt;
    std::set<std::string> ids;
    for (const config::WebhookConfig& webhook : stored->automations.webhooks) ids.insert(webhook.id);
    return ids;
  });
}

CliResult<> add(const cli_tree::automations::Add& options, const fs::path& dir) {
  if (auto refused = ea::validate_url(options.url)) return fail(std::move(*refused));
  auto stored = load_config_strictly();
  if (!stored) return std::unexpected(std::move(stored.error()));
  auto id = ea::new_webhook_id(stored->automations.webhooks);
  if (!id) return fail(std::move(id.error().message));
  config::WebhookConfig webhook;
  webhook.id = *id;
  webhook.name = trimmed(options.name);
  webhook.url = trimmed(options.url);
  webhook.secret_env = options.secret_env;
  webhook.enabled = true;
  // Held until the webhook is saved, so no sweep takes the secret before the settings
  // name it.
  std::optional<ea::SecretClaim> claim;
  if (!webhook.secret_env) {
    auto made = ea::claim_secret(dir, webhook.id);
    if (!made) return fail(std::move(made.error().message));
    claim = std::move(*made);
  }
  stored->automations.webhooks.push_back(std::move(webhook));
  ea::SecretSeam::reach("webhook.before_save");
  if (auto saved = save_settings(*stored); !saved) {
    // The id was new, so its secret belongs to nothing once the webhook is not saved.
    if (!options.secret_env) ea::remove_secret(dir, *id);
    return saved;
  }
  ea::SecretSeam::reach("webhook.saved");
  if (options.json) return out_json_line(nlohmann::ordered_json{{"id", *id}});
  return out(fmt::format("Added {}. Copy its signing secret with: pellum automations secret {}\n", *id, *id));
}

CliResult<> remove_webhook(const cli_tree::automations::Remove& options, const fs::path& dir) {
  auto stored = load_config_strictly();
  if (!stored) return std::unexpected(std::move(stored.error()));
  const auto removed =
      std::erase_if(stored->automations.webhooks, [&](const config::WebhookConfig& w) { return w.id == options.id; });
  if (removed == 0) return fail(fmt::format("no webhook {}", options.id));
  ea::SecretSeam::reach("webhook.before_save");
  if (auto saved = save_settings(*stored); !saved) return saved;
  ea::SecretSeam::reach("webhook.removed");
  ea::remove_secret(dir, options.id);
  return out(fmt::format("Removed {}.\n", options.id));
}

CliResult<> enable(const cli_tree::automations::Enable& options) {
  auto stored = load_config_strictly();
  if (!stored) return std::unexpected(std::move(stored.error()));
  auto& webhooks = stored->automations.webhooks;
  auto found = std::ranges::find(webhooks, options.id, &config::WebhookConfig::id);
  if (found == webhooks.end()) return fail(fmt::format("no webhook {}", options.id));
  found->enabled = !options.off;
  if (auto saved = save_settings(*stored); !saved) return saved;
  return out(fmt::format("{} is {}.\n", options.id, options.off ? "off" : "on"));
}

std::vector<std::string> comma_separated(std::string_view text) {
  std::vector<std::string> pieces;
  while (true) {
    const auto comma = text.find(',');
    std::string piece = trimmed(text.substr(0, comma));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return pieces;
}

CliResult<> conditions(const cli_tree::automations::Conditions& options) {
  auto stored = load_config_strictly();
  if (!stored) return std::unexpected(std::move(stored.error()));
  auto& a = stored->automations;
  if (options.include_non_meetings) a.only_meetings = false;
  if (options.min_duration_secs) a.min_duration_secs = *options.min_duration_secs;
  if (options.calendar_only) a.calendar_only = *options.calendar_only;
  if (options.match_any) a.match_any = comma_separated(*options.match_any);
  if (options.send_restricted) a.send_restricted = *options.send_restricted;
  if (auto saved = save_settings(*stored); !saved) return saved;
  return out("Saved.\n");
}

CliResult<> secret(const cli_tree::automations::Secret& options, const config::Config& config, const fs::path& dir) {
  const auto* webhook = find_webhook(config, options.id);
  if (!webhook) return fail(fmt::format("no webhook {}", options.id));
  auto value = ea::secret_for(dir, *webhook);
  if (!value) return fail(std::move(value.error().message));
  return out(*value + "\n");
}

// ---- meetings ------------------------------------------------------------------------

// An assistant session may not have a restricted or private note sent or shown.
CliResult<> policy_admits(const ea::ReadyMeeting& meeting) {
  if (meeting.restricted() && !restricted_policy_allows())
    return fail("a restricted or private meeting is unavailable under the active assistant policy");
  return {};
}

CliResult<ea::ReadyMeeting> chosen_meeting(const config::Config& config, bool last_meeting,
                                           const std::optional<fs::path>& path) {
  auto meeting = resolve_meeting(config, last_meeting, path);
  if (!meeting) return std::unexpected(CliError(std::move(meeting.error())));
  if (auto admitted = policy_admits(*meeting); !admitted) return std::unexpected(std::move(admitted.error()));
  // Its id goes out in the payload and its link: one another note holds too is made its own.
  auto own = ea::with_own_id(config.output_dir, std::move(*meeting));
  if (!own) return std::unexpected(CliError(std::move(own.error().message)));
  return std::move(*own);
}

CliResult<> test(const cli_tree::automations::Test& options, const config::Config& config) {
  auto meeting = chosen_meeting(config, options.last_meeting, options.meeting);
  if (!meeting) return std::unexpected(std::move(meeting.error()));
  if (config.automations.webhooks.empty())
    return fail("no webhooks yet; add one with: pellum automations add --name … --url …");
  if (options.webhook && !find_webhook(config, *options.webhook))
    return fail(fmt::format("no webhook {}", *options.webhook));
  const auto outcomes = send_test(config, *meeting, options.webhook);
  if (outcomes.empty() && options.webhook) return fail(fmt::format("no webhook {}", *options.webhook));
  const auto report = test_report(*meeting, ea::check_conditions(*meeting, config.automations), outcomes, options.json);
  if (auto written = report.json ? out_json(*report.json) : out(report.text); !written) return written;
  // The report is the whole message; the status alone says a delivery failed.
  if (report.failed) return std::unexpected(CliError::notice(""));
  return {};
}

CliResult<> payload(const cli_tree::automations::Payload& options, const config::Config& config) {
  if (options.sample) return out_json(ea::sample_payload());
  auto meeting = chosen_meeting(config, options.last_meeting, options.meeting);
  if (!meeting) return std::unexpected(std::move(meeting.error()));
  return out_json(ea::build_payload(*meeting, config, false));
}

nlohmann::json result_json(const TestOutcome& outcome) {
  const auto& delivery = outcome.delivery;
  nlohmann::json row;
  row["attempts"] = delivery ? nlohmann::json(delivery->attempts) : nlohmann::json(nullptr);
  row["error"] = text_or_null(delivery && delivery->error ? delivery->error : std::optional<std::string>{});
  row["name"] = outcome.webhook.name;
  row["ok"] = delivery && delivery->ok;
  row["status"] = delivery && delivery->status ? nlohmann::json(*delivery->status) : nlohmann::json(nullptr);
  row["webhook"] = outcome.webhook.id;
  return row;
}

}  // namespace

std::vector<TestOutcome> send_test(const config::Config& config, const ea::ReadyMeeting& meeting,
                                   std::optional<std::string> webhook_id) {
  std::vector<TestOutcome> outcomes;
  for (auto& [webhook, sent] : ea::send_test(config, meeting, webhook_id))
    outcomes.push_back({std::move(webhook), sent.kind == ea::SendOutcome::Kind::Sent, std::move(sent.delivery)});
  return outcomes;
}

TestReport test_report(const ea::ReadyMeeting& meeting, const std::optional<ea::Skip>& skip,
                       const std::vector<TestOutcome>& outcomes, bool json) {
  TestReport report;
  nlohmann::json results = nlohmann::json::array();
  for (const auto& outcome : outcomes) {
    results.push_back(result_json(outcome));
    if (!outcome.sent) report.failed = true;
  }
  if (json) {
    nlohmann::json document;
    document["meeting"] = meeting.id;
    document["results"] = results;
    document["skip_reason"] = skip ? nlohmann::json(skip->text()) : nlohmann::json(nullptr);
    document["title"] = meeting.frontmatter.title;
    document["would_send"] = !skip.has_value();
    report.json = std::move(document);
    return report;
  }
  report.text = fmt::format("Test of “{}” ({}):\n", meeting.frontmatter.title, meeting.path.string());
  for (const auto& row : results) {
    const auto& error = row["error"];
    if (row["ok"] == true)
      report.text += fmt::format("  {} {}: sent · HTTP {}\n", row["webhook"].get<std::string>(),
                                 row["name"].get<std::string>(), row["status"].dump());
    else
      report.text += fmt::format("  {} {}: failed · {}\n", row["webhook"].get<std::string>(),
                                 row["name"].get<std::string>(),
                                 error.is_string() ? error.get<std::string>() : "unknown error");
  }
  if (skip) report.text += fmt::format("Note: outside a test this meeting would not be sent: {}.\n", skip->text());
  return report;
}

std::expected<ea::ReadyMeeting, std::string> resolve_meeting(const config::Config& config, bool last_meeting,
                                                             const std::optional<fs::path>& meeting) {
  fs::path path;
  if (meeting) {
    // A slug, a file name or a path, as every command that takes a meeting reads it.
    auto named = resolve_meeting_arg(meeting->native(), config, "meeting");
    if (!named) return std::unexpected(named.error().message());
    path = std::move(*named);
  } else if (last_meeting) {
    // The automatic choice passes over what the user has not allowed to be sent.
    auto latest = ea::latest_meeting(config, {.meetings_only = config.automations.only_meetings,
                                              .allow_restricted = config.automations.send_restricted});
    if (!latest) return std::unexpected(std::move(latest.error().message));
    if (!*latest) return std::unexpected(fmt::format("no finished meeting in {} yet", config.output_dir.string()));
    path = **latest;
  } else {
    return std::unexpected(std::string("pass --last-meeting or --meeting <file>"));
  }
  auto ready = ea::ReadyMeeting::read(path);
  if (!ready) return std::unexpected(std::move(ready.error().message));
  return std::move(*ready);
}

CliResult<> run(const cli_tree::Automations& options, const config::Config& config) {
  const fs::path dir = ea::automations_dir();
  sweep_left_secrets(dir);
  return std::visit(
      [&](const auto& command) -> CliResult<> {
        using C = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<C, cli_tree::automations::List>) return list_webhooks(command, config, dir);
        else if constexpr (std::is_same_v<C, cli_tree::automations::Add>) return add(command, dir);
        else if constexpr (std::is_same_v<C, cli_tree::automations::Remove>) return remove_webhook(command, dir);
        else if constexpr (std::is_same_v<C, cli_tree::automations::Enable>) return enable(command);
        else if constexpr (std::is_same_v<C, cli_tree::automations::Secret>) return secret(command, config, dir);
        else if constexpr (std::is_same_v<C, cli_tree::automations::Conditions>) return conditions(command);
        else if constexpr (std::is_same_v<C, cli_tree::automations::Test>) return test(command, config);
        else return payload(command, config);
      },
      options.command);
}

}  // namespace orvane::cli_app::automations
