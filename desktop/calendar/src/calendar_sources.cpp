// The calendar record, the on-demand Google refresh and the start-up warm-up.
#include "orvane/desktop_calendar/calendar_sources.hpp"

#include <algorithm>
#include <memory>
#include <thread>

#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/never_destroyed.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/calendar/calendar_merge.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/google_backoff.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "orvane/desktop_calendar/tray_calendar.hpp"
#include "orvane/desktop_calendar/tray_calendar_refresh.hpp"
#include "orvane/desktop_main/calendar_errors.hpp"
#include "orvane/desktop_state/status_records.hpp"

namespace orvane::desktop_calendar::calendar_feed {

desktop_state::calendar_feed::PlatformReadSlot<google_calendar::MacosSnapshot>& macos_read_slot() {
  // Never destroyed: a detached read may still store into it while the process exits.
  static base::util::NeverDestroyed<desktop_state::calendar_feed::PlatformReadSlot<google_calendar::MacosSnapshot>>
      slot([] { return std::optional(google_calendar::macos_snapshot()); });
  return *slot;
}

}  // namespace orvane::desktop_calendar::calendar_feed

namespace orvane::desktop_calendar::google_calendar {
namespace {

namespace timefmt = base::timefmt;
using config::CalendarSource;
using json::Json;
using namespace std::chrono_literals;

// Readers never wait longer for the calendar helper, whatever they wait for Google.
constexpr auto platform_wait = 1500ms;
constexpr std::uint32_t look_ahead_minutes = 2880;

using Snapshot = std::shared_ptr<const MacosSnapshot>;

struct PlatformView {
  Snapshot snapshot;
  bool running = false;
};

// The system calendar's side: an unread snapshot of the current key at once, else the
// read of that key (joined or started), waited for until `deadline`; past it the
// latest snapshot stands in and the read is still running.
class PlatformBranch {
 public:
  explicit PlatformBranch(bool on) {
    if (!on) return;
    auto& slot = desktop_calendar::calendar_feed::macos_read_slot();
    const std::uint64_t key = desktop_state::calendar_feed::platform_read_key(
        settings_generation(), calendar_feed::calendar_change_count().load());
    if ((view_.snapshot = slot.take(key))) return;
    auto joined = slot.join_or_start(key);
    // Runs to its end on its own thread, even when nobody waits for it any more.
    if (joined.run) std::thread(std::move(joined.run)).detach();
    read_ = std::move(joined.read);
  }

  PlatformView wait_until(Monotonic::time_point deadline) {
    if (!read_.valid()) return view_;
    auto& slot = desktop_calendar::calendar_feed::macos_read_slot();
    if (read_.wait_until(deadline) == std::future_status::ready) {
      view_.snapshot = read_.get();
      slot.mark_read();
    } else {
      view_ = {slot.latest(), true};
    }
    return view_;
  }

 private:
  PlatformView view_;
  std::shared_future<Snapshot> read_;
};

bool has(const std::vector<CalendarSource>& sources, CalendarSource source) {
  return std::ranges::find(sources, source) != sources.end();
}

// Whether the last lenient load fell back to the defaults for this very file.
std::optional<config::ConfigLoadProblem> problem_of(const std::filesystem::path& path) {
  auto problem = config::Config::load_problem();
  if (!problem) return std::nullopt;
  if (problem->path.native() == path.native() || problem->path == path) return problem;
  return std::nullopt;
}


std::string snapshot_time(const MacosSnapshot& snapshot) {
  return timefmt::format_rfc3339_z(timefmt::to_utc(snapshot.taken_at));
}

// Every calendar of every account of every source, in the sources' order.
Json all_calendars(const Json& sources) {
  Json calendars = Json::array();
  if (!sources.is_array()) return calendars;
  for (const Json& source : sources) {
    if (!source.is_object() || !source.contains("accounts") || !source["accounts"].is_array()) continue;
    for (const Json& account : source["accounts"]) {
      if (!account.is_object() || !account.contains("calendars") || !account["calendars"].is_array()) continue;
      for (const Json& calendar : account["calendars"]) calendars.push_back(calendar);
    }
  }
  return calendars;
}

struct Summary {
  const config::CalendarConfig& settings;
  const GoogleCalendarState& state;
  const PlatformView& platform;
  bool config_invalid = false;
};

// `provider` to `stale`: what the first enabled source says of itself.
void summarise(Json& record, const Summary& s) {
  const auto sources = s.settings.enabled_sources();
  const auto unconnected = [&] { return s.config_invalid ? "config_invalid" : "disconnected"; };
  if (sources.empty()) {
    record["provider"] = "";
    record["source"] = "none";
    record["access"] = "NotConnected";
    record["connection"] = unconnected();
    record["error"] = nullptr;
    record["last_updated"] = nullptr;
    record["updating"] = false;
    return;
  }
  record["provider"] = std::string(config::calendar_source_name(sources.front()));
  if (sources.front() == CalendarSource::Macos) {
    const MacosSnapshot* snapshot = s.platform.snapshot.get();
    record["source"] = "macos-eventkit";
    record["access"] =
        std::string(snapshot ? desktop_state::google_calendar::calendar_access_name(snapshot->access) : "Unknown");
    record["connection"] = "";
    record["error"] = nullptr;
    record["last_updated"] =
        snapshot ? snapshot_time(*snapshot) : timefmt::format_rfc3339_z(timefmt::to_utc(timefmt::Clock::now()));
    record["updating"] = s.platform.running;
    return;
  }
  const bool accounts = !s.settings.google_accounts.empty();
  const auto& error = s.state.error;
  record["source"] = "google-calendar";
  record["access"] = !accounts ? "NotConnected" : !error ? "FullAccess" : "Unavailable";
  if (!accounts || s.config_invalid)
    record["connection"] = unconnected();
  else
    record["connection"] = error && *error == main::google_keyring_problem ? "needs_keychain" : "connected";
  record["error"] = json::text_or_null(error);
  record["last_updated"] = json::text_or_null(s.state.last_updated);
  record["updating"] = refresh_pending(s.state);
  record["stale"] = s.state.stale;
}

// The members read from the settings alone.
void add_settings_members(Json& record, const config::CalendarConfig& settings, bool configuration_required,
                          const std::optional<config::ConfigLoadProblem>& problem) {
  record["selected_calendar_ids"] = settings.selected_calendar_ids ? Json(*settings.selected_calendar_ids) : Json();
  record["reminder_enabled"] = settings.reminder_enabled;
  Json accounts = Json::array();
  for (const auto& account : settings.google_accounts)
    accounts.push_back({{"id", account.id}, {"email", account.email}});
  record["accounts"] = std::move(accounts);
  record["configuration_required"] = configuration_required;
  if (problem)
    record["config_problem"] = {{"message", problem->message},
                                {"preserved_copy", problem->kept_as ? Json(problem->kept_as->string()) : Json()}};
  else
    record["config_problem"] = nullptr;
  Json enabled = Json::array();
  for (CalendarSource source : settings.enabled_sources())
    enabled.push_back(std::string(config::calendar_source_name(source)));
  record["enabled_sources"] = std::move(enabled);
}

}  // namespace

std::expected<Json, CalendarError> read_calendar_sources(const std::shared_ptr<const desktop_state::Settings>& program,
                                                         std::chrono::milliseconds cached_wait,
                                                         std::chrono::milliseconds first_wait) {
  ensure_cache_loaded(*program);
  const auto path = program->path();
  const config::CalendarConfig settings = program->load().calendar;
  const auto sources = settings.enabled_sources();
  const bool google_on = has(sources, CalendarSource::Google);
  const bool google_read = google_on && !settings.google_accounts.empty();
  const auto started = Monotonic::now();

  // Both reads start before either is waited for, so the two waits overlap.
  std::shared_future<Outcome> google;
  std::chrono::milliseconds google_wait{0};
  if (google_read && !fresh_google_outcome()) {
    google_wait = lock_feed_state().state.last_updated ? cached_wait : first_wait;
    google = shared_refresh(program, false).outcome;
  }
  PlatformBranch platform_branch(has(sources, CalendarSource::Macos));
  if (google.valid() && google_wait > 0ms) google.wait_until(started + google_wait);
  const PlatformView platform = platform_branch.wait_until(started + platform_wait);

  const auto problem = problem_of(path);
  const bool configuration_required = !resolve_client_id(settings);
  const GoogleCalendarState state = state_copy();

  std::vector<calendar::calendar_merge::SourceEvents> lists;
  if (google_on) lists.emplace_back("google", calendar::google_upcoming(look_ahead_minutes));
  const MacosSnapshot* snapshot = platform.snapshot.get();
  if (snapshot && snapshot->upcoming) lists.emplace_back("macos", *snapshot->upcoming);
  const auto merged = calendar::calendar_merge::combine_sources(settings, std::move(lists));

  Json record = Json::object();
  summarise(record, {settings, state, platform, problem.has_value()});
  Json statuses = source_statuses(settings, state, snapshot, platform.running, problem.has_value(), merged);
  if (google_read)
    record["checked_at"] = json::text_or_null(state.checked_at);
  else if (snapshot && snapshot->upcoming)
    record["checked_at"] = snapshot_time(*snapshot);
  else
    record["checked_at"] = nullptr;
  Json events = Json::array();
  for (const auto& event : merged) events.push_back(json::write_record(event));
  record["events"] = std::move(events);
  record["calendars"] = all_calendars(statuses);
  record["sources"] = std::move(statuses);
  add_settings_members(record, settings, configuration_required, problem);
  roll_up_updating(record);
  return record;
}

std::expected<Json, CalendarError> merged_events_future(
    const std::shared_ptr<const desktop_state::Settings>& settings) {
  return read_calendar_sources(settings, 0ms, platform_wait);
}

std::expected<Json, UserError> sources_status(const std::shared_ptr<const desktop_state::Settings>& settings) {
  auto record = merged_events_future(settings);
  if (!record) return std::unexpected(desktop_main::google_calendar::calendar_user_error(record.error().text()));
  if (!record->is_object() || !record->contains("sources")) return Json(nullptr);
  return (*record)["sources"];
}

Outcome refresh_google_now(const std::shared_ptr<const desktop_state::Settings>& program) {
  ensure_cache_loaded(*program);
  const config::CalendarConfig settings = program->load().calendar;
  if (!has(settings.enabled_sources(), CalendarSource::Google) || settings.google_accounts.empty())
    return std::nullopt;
  if (auto fresh = fresh_google_outcome()) return *fresh;
  if (api_backoff_active()) return last_google_error();
  return shared_refresh(program, false).outcome.get();
}

void startup_warmup(const std::shared_ptr<const desktop_state::Settings>& settings) {
  ensure_cache_loaded(*settings);
  (void)refresh_google_now(settings);
}

}  // namespace orvane::desktop_calendar::google_calendar

namespace orvane::desktop_calendar::commands {

json::Json upcoming_meetings_answer(const std::expected<json::Json, google_calendar::CalendarError>& record) {
  if (record && record->is_object() && record->contains("events")) return (*record)["events"];
  return json::Json::array();
}

std::expected<json::Json, UserError> calendar_snapshot_answer(
    std::expected<json::Json, google_calendar::CalendarError> record) {
  if (!record) return std::unexpected(desktop_main::google_calendar::calendar_user_error(record.error().text()));
  return std::move(*record);
}

}  // namespace orvane::desktop_calendar::commands
