// The Google change look of each calendar refresh pass.
#include "orvane/desktop_calendar/google_change_look.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "orvane/base/logging.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/google_access.hpp"
#include "orvane/desktop_calendar/google_backoff.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "orvane/desktop_state/bounded_parallel.hpp"

namespace orvane::desktop_calendar::google_calendar {
namespace {

namespace timefmt = base::timefmt;
using calendar_changes::ChangeCheckResult;
using calendar_changes::ChangeOutcome;
using calendar_changes::WatchedCalendar;

// Google's own limit of requests in flight that the reads keep to.
constexpr std::size_t checks_in_flight = 6;

struct Look {
  bool changed = false;
  std::optional<std::string> failure;
};

bool listed(const std::vector<std::string>& list, std::string_view word) {
  return std::ranges::find(list, word) != list.end();
}

// The change checks of the watched calendars; `sync_tokens` takes what they answer.
Look look(const desktop_state::Settings& settings, const std::vector<WatchedCalendar>& watched,
          std::map<std::string, std::string>& sync_tokens, bool needs_full) {
  std::map<std::string, std::string> access_tokens;
  for (const WatchedCalendar& calendar : watched) {
    if (access_tokens.contains(calendar.account_id)) continue;
    auto token = access_token(settings, calendar.account_id);
    if (!token) return {false, token.error().text()};
    access_tokens.emplace(calendar.account_id, std::move(*token));
  }
  // A full read is coming anyway: only the calendars without a baseline need one now.
  std::optional<std::set<std::string>> skip;
  if (needs_full) {
    skip.emplace();
    for (const auto& [key, token] : sync_tokens) skip->insert(key);
  }
  const auto inputs =
      calendar_changes::change_check_inputs(watched, skip, access_tokens, sync_tokens, timefmt::Clock::now());
  using Checked = std::expected<ChangeCheckResult, calendar_changes::GoogleApiError>;
  std::vector<std::function<Checked()>> jobs;
  for (const auto& input : inputs) jobs.emplace_back([&input] { return calendar_changes::check_calendar(input); });
  Look result;
  for (auto& checked : desktop_state::run_ordered(checks_in_flight, std::move(jobs))) {
    if (!checked) return {false, std::move(checked.error().message)};
    if (checked->outcome == ChangeOutcome::NoSyncToken || !checked->sync_token) {
      sync_tokens.erase(checked->calendar_key);
    } else {
      sync_tokens.insert_or_assign(checked->calendar_key, *checked->sync_token);
    }
    if (checked->outcome != ChangeOutcome::Unchanged) result.changed = true;
  }
  return result;
}

// The refresh this pass asks for. One already running began before the pass found its
// reason, so it is waited out and a new one read.
Outcome full_read(const std::shared_ptr<const desktop_state::Settings>& settings) {
  SharedRefresh refresh = shared_refresh(settings, true);
  if (refresh.started) return refresh.outcome.get();
  refresh.outcome.wait();
  return shared_refresh(settings, true).outcome.get();
}

// Unchanged: Google was seen up to date now, unless the settings moved meanwhile.
void record_check(std::uint64_t generation) {
  const std::lock_guard settings(settings_lock());
  if (settings_generation() != generation) return;
  auto locked = lock_feed_state();
  locked.state.attempted_at = Monotonic::now();
  locked.state.checked_at = timefmt::format_rfc3339_z(timefmt::to_utc(timefmt::Clock::now()));
}

}  // namespace

std::vector<WatchedCalendar> watched_calendars(const config::CalendarConfig& settings,
                                               const std::vector<json::Json>& summaries) {
  const bool selection = settings.selected_calendar_ids && listed(settings.selection_sources, "google");
  std::vector<WatchedCalendar> watched;
  for (const json::Json& summary : summaries) {
    const auto key = text_member(summary, "id");
    if (!key) continue;
    if (selection && !listed(*settings.selected_calendar_ids, *key)) continue;
    const auto separator = key->find("::");
    if (separator == std::string_view::npos) continue;
    const std::string_view account = key->substr(0, separator);
    if (std::ranges::none_of(settings.google_accounts, [&](const auto& a) { return a.id == account; })) continue;
    watched.push_back({std::string(account), std::string(key->substr(separator + 2)), std::string(*key)});
  }
  return watched;
}

bool full_read_needed(const GoogleCalendarState& state, bool force, Monotonic::time_point now) {
  if (force || !state.succeeded_at || state.error || state.stale) return true;
  // A clock that reads earlier than the success is no reason.
  return now >= *state.succeeded_at && now - *state.succeeded_at >= full_read_age;
}

Outcome look_for_changes(const std::shared_ptr<const desktop_state::Settings>& program_settings, bool force) {
  ensure_cache_loaded(*program_settings);
  const config::CalendarConfig settings = program_settings->load().calendar;
  const auto sources = settings.enabled_sources();
  if (std::ranges::find(sources, config::CalendarSource::Google) == sources.end() || settings.google_accounts.empty())
    return std::nullopt;
  if (api_backoff_active()) return last_google_error();
  // A fresh failure is answered again; a fresh success still looks for changes.
  if (!force)
    if (auto fresh = fresh_google_outcome(); fresh && *fresh) return *fresh;

  const std::uint64_t generation = settings_generation();
  bool needs_full = false;
  std::vector<json::Json> summaries;
  {
    auto locked = lock_feed_state();
    needs_full = full_read_needed(locked.state, force, Monotonic::now());
    summaries = locked.state.calendars;
  }
  const auto watched = watched_calendars(settings, summaries);
  auto sync_tokens = generation_map_get(generation);
  std::erase_if(sync_tokens, [&](const auto& entry) {
    return std::ranges::none_of(watched, [&](const auto& w) { return w.calendar_key == entry.first; });
  });

  const Look found = look(*program_settings, watched, sync_tokens, needs_full);
  std::string_view reason;
  if (found.failure) {
    if (api_backoff_active()) return last_google_error();
    reason = force ? "refresh" : "look_failed";
  } else {
    generation_map_put(generation, std::move(sync_tokens));
    if (!needs_full && !found.changed) {
      record_check(generation);
      return std::nullopt;
    }
    reason = force ? "refresh" : needs_full ? "start_error_or_15_min" : "changed";
  }

  const auto began = Monotonic::now();
  Outcome outcome = full_read(program_settings);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Monotonic::now() - began);
  base::logging::log_step("calendar_read", "", took.count() > 0 ? static_cast<std::uint64_t>(took.count()) : 0,
                          {{"reason", std::string(reason)}, {"calendars", watched.size()}, {"ok", !outcome}});
  return outcome;
}

}  // namespace orvane::desktop_calendar::google_calendar
