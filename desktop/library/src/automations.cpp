// The automations commands over the settings file and the automations service. The
// signing secret leaves only as the secret command's answer: it is never logged and no
// error text carries it.
#include "orvane/desktop_library/automations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/events_automations/address.hpp"
#include "orvane/events_automations/conditions.hpp"
#include "orvane/events_automations/delivery.hpp"
#include "orvane/events_automations/payload.hpp"
#include "orvane/events_automations/secrets.hpp"

namespace orvane::desktop_library::automations {

namespace {

namespace dd = desktop_dispatch;
namespace ea = events_automations;
namespace fs = std::filesystem;

using State = std::expected<AutomationsState, UserError>;

UserError logged(std::string_view code, std::string_view detail, std::string_view step) {
  UserError error = UserError::make(code, std::nullopt, detail);
  error.log(std::string(step));
  return error;
}

std::string trimmed(std::string_view text) { return std::string(base::text::trim_white_space(text)); }

config::WebhookConfig* find_webhook(config::Config& config, std::string_view id) {
  auto& webhooks = config.automations.webhooks;
  const auto found = std::ranges::find(webhooks, id, &config::WebhookConfig::id);
  return found == webhooks.end() ? nullptr : &*found;
}

// A change starts from the file as it is: one that does not load is refused, so the
// defaults are never saved over what the user wrote.
std::expected<config::Config, UserError> load_for_change(const AutomationsServices& services, std::string_view step) {
  auto loaded = services.settings->load_strict();
  if (!loaded) return std::unexpected(logged("automations.save_failed", loaded.error().message(), step));
  return std::move(*loaded);
}

State save_and_state(const config::Config& config, const AutomationsServices& services, std::string_view step) {
  if (auto saved = config.save_to(services.settings->path()); !saved)
    return std::unexpected(logged("automations.save_failed", saved.error().text(), step));
  return automations_state(config, ea::automations_dir());
}

// Loads for a change, applies `change` (which may refuse) and saves.
template <class Change>
State changed(const AutomationsServices& services, std::string_view step, Change change) {
  auto config = load_for_change(services, step);
  if (!config) return std::unexpected(std::move(config.error()));
  if (std::optional<UserError> refused = change(*config)) return std::unexpected(std::move(*refused));
  return save_and_state(*config, services, step);
}

}  // namespace

const json::Record<WebhookView>& WebhookView::json_record() {
  using W = WebhookView;
  static const json::Record<W> r{"WebhookView",
                                 {json::required("id", &W::id), json::required("name", &W::name),
                                  json::required("url", &W::url), json::required("enabled", &W::enabled),
                                  json::optional("last", &W::last)}};
  return r;
}

const json::Record<AutomationsState>& AutomationsState::json_record() {
  using S = AutomationsState;
  static const json::Record<S> r{
      "AutomationsState",
      {json::required("only_meetings", &S::only_meetings), json::required("min_duration_secs", &S::min_duration_secs),
       json::required("calendar_only", &S::calendar_only), json::required("match_any", &S::match_any),
       json::required("send_restricted", &S::send_restricted), json::required("webhooks", &S::webhooks)}};
  return r;
}

const json::Record<ConditionsInput>& ConditionsInput::json_record() {
  using C = ConditionsInput;
  static const json::Record<C> r{
      "ConditionsInput",
      {json::required("only_meetings", &C::only_meetings), json::required("min_duration_secs", &C::min_duration_secs),
       json::required("calendar_only", &C::calendar_only), json::required("match_any", &C::match_any),
       json::required("send_restricted", &C::send_restricted)}};
  return r;
}

const json::Record<AutomationTestResult>& AutomationTestResult::json_record() {
  using T = AutomationTestResult;
  static const json::Record<T> r{
      "AutomationTestResult",
      {json::required("ok", &T::ok), json::optional("status", &T::status), json::optional("error", &T::error),
       json::required("meeting_title", &T::meeting_title), json::optional("skip_reason", &T::skip_reason),
       json::required("state", &T::state)}};
  return r;
}

AutomationsState automations_state(const config::Config& config, const fs::path& dir) {
  const auto& a = config.automations;
  AutomationsState state{a.only_meetings, a.min_duration_secs, a.calendar_only, a.match_any, a.send_restricted, {}};
  for (const auto& webhook : a.webhooks)
    state.webhooks.push_back(
        {webhook.id, webhook.name, webhook.url, webhook.enabled, events::automations::last_delivery(dir, webhook.id)});
  return state;
}

State state(const AutomationsServices& services) {
  return automations_state(services.settings->load(), ea::automations_dir());
}

State add(const AutomationsServices& services, std::string_view name, std::string_view url) {
  constexpr std::string_view step = "automations.add";
  const std::string given_name = trimmed(name);
  const std::string given_url = trimmed(url);
  if (given_name.empty()) return std::unexpected(logged("automations.name_missing", "", step));
  if (auto refused = ea::validate_url(given_url)) return std::unexpected(logged("automations.invalid_url", *refused, step));
  // Held until the webhook is saved, so the command line's sweep never takes it first.
  std::optional<ea::SecretClaim> claim;
  return changed(services, step, [&](config::Config& config) -> std::optional<UserError> {
    auto id = ea::new_webhook_id(config.automations.webhooks);
    if (!id) return logged("automations.save_failed", id.error().message, step);
    // The secret exists before the webhook is saved, so a saved webhook always has one.
    auto made = ea::claim_secret(ea::automations_dir(), *id);
    if (!made) return logged("automations.save_failed", made.error().message, step);
    claim = std::move(*made);
    config.automations.webhooks.push_back({*id, given_name, given_url, true, std::nullopt});
    return std::nullopt;
  });
}

State update(const AutomationsServices& services, const std::string& id, std::string_view name, std::string_view url) {
  constexpr std::string_view step = "automations.update";
  const std::string given_url = trimmed(url);
  if (auto refused = ea::validate_url(given_url)) return std::unexpected(logged("automations.invalid_url", *refused, step));
  return changed(services, step, [&](config::Config& config) -> std::optional<UserError> {
    config::WebhookConfig* webhook = find_webhook(config, id);
    if (webhook == nullptr) return logged("automations.not_found", id, step);
    if (std::string given_name = trimmed(name); !given_name.empty()) webhook->name = std::move(given_name);
    webhook->url = given_url;
    return std::nullopt;
  });
}

State set_enabled(const AutomationsServices& services, const std::string& id, bool enabled) {
  constexpr std::string_view step = "automations.set_enabled";
  return changed(services, step, [&](config::Config& config) -> std::optional<UserError> {
    config::WebhookConfig* webhook = find_webhook(config, id);
    if (webhook == nullptr) return logged("automations.not_found", id, step);
    webhook->enabled = enabled;
    return std::nullopt;
  });
}

State remove(const AutomationsServices& services, const std::string& id) {
  constexpr std::string_view step = "automations.remove";
  auto done = changed(services, step, [&](config::Config& config) -> std::optional<UserError> {
    std::erase_if(config.automations.webhooks, [&](const config::WebhookConfig& w) { return w.id == id; });
    return std::nullopt;
  });
  // Only a saved removal takes the secret: a webhook still listed keeps its signature.
  if (done) ea::remove_secret(ea::automations_dir(), id);
  return done;
}

std::expected<std::string, UserError> secret(const AutomationsServices& services, const std::string& id) {
  constexpr std::string_view step = "automations.secret";
  config::Config config = services.settings->load();
  const config::WebhookConfig* webhook = find_webhook(config, id);
  if (webhook == nullptr) return std::unexpected(logged("automations.not_found", id, step));
  auto value = ea::secret_for(ea::automations_dir(), *webhook);
  if (!value) return std::unexpected(logged("automations.secret_missing", value.error().message, step));
  return std::move(*value);
}

State save_conditions(const AutomationsServices& services, const ConditionsInput& conditions) {
  return changed(services, "automations.save_conditions", [&](config::Config& config) -> std::optional<UserError> {
    auto& a = config.automations;
    a.only_meetings = conditions.only_meetings;
    a.min_duration_secs = conditions.min_duration_secs;
    a.calendar_only = conditions.calendar_only;
    a.send_restricted = conditions.send_restricted;
    a.match_any.clear();
    for (const auto& text : conditions.match_any)
      if (std::string kept = trimmed(text); !kept.empty()) a.match_any.push_back(std::move(kept));
    return std::nullopt;
  });
}

std::expected<AutomationTestResult, UserError> run_test(const AutomationsServices& services, const std::string& id) {
  constexpr std::string_view step = "automations.test";
  const config::Config config = services.settings->load();
  const auto& a = config.automations;
  auto latest = ea::latest_meeting(config, {.meetings_only = a.only_meetings, .allow_restricted = a.send_restricted});
  if (!latest) return std::unexpected(logged("automations.test_failed", latest.error().message, step));
  if (!*latest) return std::unexpected(logged("automations.no_meeting", "", step));
  // The test hands the meeting's id out: one another note holds too is first made its own.
  auto meeting = ea::ReadyMeeting::read(**latest);
  if (meeting) meeting = ea::with_own_id(config.output_dir, std::move(*meeting));
  if (!meeting) return std::unexpected(logged("automations.test_failed", meeting.error().message, step));

  const auto outcomes = ea::send_test(config, *meeting, id);
  if (outcomes.empty()) return std::unexpected(logged("automations.not_found", id, step));
  const ea::SendOutcome& outcome = outcomes.front().second;
  if (!outcome.delivery) return std::unexpected(logged("automations.test_failed", "test was not sent", step));

  AutomationTestResult result;
  result.ok = outcome.kind == ea::SendOutcome::Kind::Sent;
  result.status = outcome.delivery->status;
  result.error = outcome.delivery->error;
  result.meeting_title = outcome.delivery->meeting_title;
  if (auto skip = ea::check_conditions(*meeting, a)) result.skip_reason = skip->text();
  // Read after the delivery, so the webhook's last delivery is this test.
  result.state = automations_state(config, ea::automations_dir());
  return result;
}

std::expected<AutomationTestResult, UserError> test(const AutomationsServices& services, const std::string& id) {
  dd::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
  auto work = [services, id] { return run_test(services, id); };
  try {
    return pool != nullptr ? pool->blocking(std::move(work)).get() : work();
  } catch (const std::exception& e) {
    return std::unexpected(logged("automations.test_failed", e.what(), "automations.test"));
  }
}

}  // namespace orvane::desktop_library::automations

namespace orvane::desktop_library {

void bind_automations_rows(desktop_dispatch::Rows& rows, const automations::AutomationsServices& services) {
  namespace dd = desktop_dispatch;
  namespace au = automations;
  rows.bind("cmd_automations_state", dd::command([services] { return au::state(services); }));
  rows.bind("cmd_automations_add",
            dd::command(dd::key<std::string>("name"), dd::key<std::string>("url"),
                        [services](const std::string& name, const std::string& url) {
                          return au::add(services, name, url);
                        }));
  rows.bind("cmd_automations_update",
            dd::command(dd::key<std::string>("id"), dd::key<std::string>("name"), dd::key<std::string>("url"),
                        [services](const std::string& id, const std::string& name, const std::string& url) {
                          return au::update(services, id, name, url);
                        }));
  rows.bind("cmd_automations_set_enabled",
            dd::command(dd::key<std::string>("id"), dd::key<bool>("enabled"),
                        [services](const std::string& id, bool enabled) {
                          return au::set_enabled(services, id, enabled);
                        }));
  rows.bind("cmd_automations_remove", dd::command(dd::key<std::string>("id"), [services](const std::string& id) {
              return au::remove(services, id);
            }));
  rows.bind("cmd_automations_secret", dd::command(dd::key<std::string>("id"), [services](const std::string& id) {
              return au::secret(services, id);
            }));
  rows.bind("cmd_automations_save_conditions",
            dd::command(dd::key<au::ConditionsInput>("conditions"), [services](const au::ConditionsInput& conditions) {
              return au::save_conditions(services, conditions);
            }));
  rows.bind("cmd_automations_test", dd::command(dd::key<std::string>("id"), [services](const std::string& id) {
              return au::test(services, id);
            }));
}

}  // namespace orvane::desktop_library
