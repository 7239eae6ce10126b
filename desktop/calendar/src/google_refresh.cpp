// The Google refresh: tokens one account at a time, then the calendar lists and the
// chosen calendars' events six requests at a time, results in input order so the lists
// read the same from one refresh to the next; then the commit, refused when the
// settings moved while the network answered.
#include "orvane/desktop_calendar/google_refresh.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include "orvane/calendar/calendar.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/google_access.hpp"
#include "orvane/desktop_calendar/google_api.hpp"
#include "orvane/desktop_calendar/google_backoff.hpp"
#include "orvane/desktop_calendar/google_calendar_feed.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "orvane/desktop_calendar/tray_calendar.hpp"
#include "orvane/desktop_state/bounded_parallel.hpp"

namespace orvane::desktop_calendar::google_calendar {
namespace {

using calendar::CalendarEvent;
using json::Json;
namespace tf = base::timefmt;

struct Fetched {
  std::vector<Json> calendars;
  std::vector<CalendarEvent> events;
};

// One calendar whose events are read.
struct Chosen {
  std::size_t account = 0;
  Json entry;
};

struct RetryServices {
  std::mutex mutex;
  std::function<GoogleRefreshServices()> provider;
};

RetryServices& retry_services() {
  static RetryServices s;
  return s;
}

std::optional<tf::Clock::time_point> start_instant(const CalendarEvent& event) {
  auto parsed = tf::parse_rfc3339(event.start);
  if (!parsed) return std::nullopt;
  return tf::to_time_point(*parsed);
}

Json summary_of(const config::GoogleCalendarAccount& account, const Json& entry, const std::string& key) {
  std::string_view title = *text_member(entry, "id");
  if (auto summary = text_member(entry, "summary")) title = *summary;
  if (auto override_title = text_member(entry, "summaryOverride")) title = *override_title;
  auto color = calendar_color(entry);
  return Json{{"id", key}, {"title", title}, {"account", account.email}, {"color", color ? Json(*color) : Json()}};
}

bool chosen(const config::CalendarConfig& settings, const std::string& key) {
  if (!settings.selected_calendar_ids) return true;
  if (std::ranges::find(settings.selection_sources, "google") == settings.selection_sources.end()) return true;
  return std::ranges::find(*settings.selected_calendar_ids, key) != settings.selected_calendar_ids->end();
}

// Earliest start first, the order of the reads kept among equals; a start that does not
// read goes last.
void sort_by_start(std::vector<CalendarEvent>& events) {
  std::vector<std::pair<std::optional<tf::Clock::time_point>, CalendarEvent>> keyed;
  keyed.reserve(events.size());
  for (auto& event : events) keyed.emplace_back(start_instant(event), std::move(event));
  std::ranges::stable_sort(keyed,
                           [](const auto& a, const auto& b) { return a.first && (!b.first || *a.first < *b.first); });
  events.clear();
  for (auto& [start, event] : keyed) events.push_back(std::move(event));
}

std::expected<Fetched, CalendarError> fetch(const desktop_state::Settings& program_settings,
                                            const config::CalendarConfig& settings, TimePoint now) {
  const auto& accounts = settings.google_accounts;
  std::vector<std::string> tokens;
  for (const auto& account : accounts) {
    auto token = access_token(program_settings, account.id);
    if (!token) return std::unexpected(std::move(token.error()));
    tokens.push_back(std::move(*token));
  }

  using ListRead = std::expected<std::vector<Json>, GoogleApiError>;
  std::vector<std::function<ListRead()>> list_reads;
  for (const std::string& token : tokens) list_reads.emplace_back([&token] { return list_calendars(token); });
  auto lists = desktop_state::run_ordered(parallel_requests, std::move(list_reads));

  Fetched fetched;
  std::vector<Chosen> reads;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (!lists[i]) return std::unexpected(std::move(lists[i].error()));
    for (Json& entry : *lists[i]) {
      const auto id = text_member(entry, "id");
      if (!id) continue;
      const std::string key = accounts[i].id + "::" + std::string(*id);
      fetched.calendars.push_back(summary_of(accounts[i], entry, key));
      if (chosen(settings, key)) reads.push_back({i, std::move(entry)});
    }
  }

  using EventRead = std::expected<std::vector<CalendarEvent>, GoogleApiError>;
  std::vector<std::function<EventRead()>> event_reads;
  for (const Chosen& read : reads)
    event_reads.emplace_back(
        [&, read] { return list_events(accounts[read.account], read.entry, tokens[read.account], now); });
  for (auto& events : desktop_state::run_ordered(parallel_requests, std::move(event_reads))) {
    if (!events) return std::unexpected(std::move(events.error()));
    std::ranges::move(*events, std::back_inserter(fetched.events));
  }
  sort_by_start(fetched.events);
  fetched.events = calendar::filter_events(std::move(fetched.events), settings);
  return fetched;
}

// Under the settings lock: the last known calendars stay, the failure is counted.
Outcome record_failure(std::string text, std::uint64_t generation) {
  std::uint32_t failures = 0;
  {
    auto locked = lock_feed_state();
    GoogleCalendarState& state = locked.state;
    state.error = text;
    state.attempted_at = Monotonic::now();
    if (state.failures < std::numeric_limits<std::uint32_t>::max()) ++state.failures;
    failures = state.failures;
  }
  if (auto delay = quick_retry_delay(failures, text, api_backoff_active())) {
    std::function<GoogleRefreshServices()> provider;
    {
      RetryServices& retry = retry_services();
      const std::lock_guard lock(retry.mutex);
      provider = retry.provider;
    }
    if (provider) {
      GoogleRefreshServices services = provider();
      if (!services.settings_generation) services.settings_generation = settings_generation;
      schedule_delayed_retry(services, *delay, generation);
    }
  }
  return text;
}

// Under the settings lock: the store, the state and the saved feed take what was read.
void commit(const desktop_state::Settings& settings, Fetched fetched) {
  const auto saved_settings = settings.load().calendar;
  const TimePoint saved = tf::Clock::now();
  const std::string saved_at = tf::format_rfc3339_z(tf::to_utc(saved));
  calendar::set_google_events(fetched.events);
  {
    auto locked = lock_feed_state();
    GoogleCalendarState& state = locked.state;
    state.calendars = fetched.calendars;
    state.last_updated = saved_at;
    state.checked_at = saved_at;
    state.error.reset();
    state.attempted_at = state.succeeded_at = Monotonic::now();
    state.failures = 0;
    state.stale = false;
  }
  std::vector<CalendarEvent> kept;
  std::ranges::copy_if(fetched.events, std::back_inserter(kept),
                       [&](const CalendarEvent& event) { return calendar_feed::in_event_window(event, saved); });
  save_feed(calendar_cache_path(), connected_accounts(saved_settings), saved_settings.selected_calendar_ids,
            std::move(fetched.calendars), std::move(kept), saved);
}

}  // namespace

std::optional<std::string> calendar_color(const Json& entry) {
  const auto color = text_member(entry, "backgroundColor");
  if (!color || color->size() != 7 || color->front() != '#') return std::nullopt;
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  if (!std::all_of(color->begin() + 1, color->end(), hex)) return std::nullopt;
  return std::string(*color);
}

std::optional<std::chrono::seconds> quick_retry_delay(std::uint32_t failures, std::string_view error,
                                                      bool backoff_active) {
  if (error == main::google_keyring_problem || backoff_active) return std::nullopt;
  switch (failures) {
    case 1:
      return std::chrono::seconds(2);
    case 2:
      return std::chrono::seconds(5);
    case 3:
      return std::chrono::seconds(15);
    default:
      return std::nullopt;
  }
}

void set_refresh_services(std::function<GoogleRefreshServices()> provider) {
  RetryServices& retry = retry_services();
  const std::lock_guard lock(retry.mutex);
  retry.provider = std::move(provider);
}

Outcome refresh_google_calendar(const desktop_state::Settings& settings, std::uint64_t generation, bool force) {
  if (!force)
    if (auto fresh = fresh_google_outcome()) return *fresh;
  auto fetched = fetch(settings, settings.load().calendar, tf::Clock::now());
  // Settings changes hold this lock and then move the generation: holding it, the
  // generation cannot move before the commit is done.
  const std::lock_guard held(settings_lock());
  if (settings_generation() != generation) return std::string(settings_changed_during_refresh);
  if (!fetched) return record_failure(fetched.error().text(), generation);
  commit(settings, std::move(*fetched));
  return std::nullopt;
}

}  // namespace orvane::desktop_calendar::google_calendar
