// The process's Google calendar state, its freshness and pending rules, the one-time
// restore of the saved feed, the shared refresh of a settings generation, the change
// look's text map, and the system calendar's snapshot job.
#include "orvane/desktop_calendar/google_calendar_state.hpp"

#include <system_error>
#include <thread>

#include "orvane/calendar/calendar.hpp"
#include "orvane/calendar/google_calendar_feed.hpp"
#include "orvane/calendar/helper.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "orvane/desktop_calendar/google_refresh.hpp"
#include "orvane/desktop_calendar/tray_calendar.hpp"

namespace orvane::desktop_calendar::google_calendar {
namespace {

struct SharedState {
  std::mutex mutex;
  GoogleCalendarState state;
};

SharedState& calendar_state() {
  static SharedState s;
  return s;
}

// The refresh of one generation that every caller joins; its sequence number tells a
// finishing refresh whether the slot is still its own.
struct RefreshSlot {
  std::mutex mutex;
  bool present = false;
  std::uint64_t generation = 0;
  std::uint64_t sequence = 0;
  std::shared_future<Outcome> outcome;
};

RefreshSlot& refresh_slot() {
  static RefreshSlot slot;
  return slot;
}

std::uint64_t next_sequence() {
  static std::mutex mutex;
  static std::uint64_t last = 0;
  const std::lock_guard lock(mutex);
  return ++last;
}

bool refresh_running() {
  RefreshSlot& slot = refresh_slot();
  const std::lock_guard lock(slot.mutex);
  return slot.present;
}

void clear_slot(std::uint64_t sequence) {
  RefreshSlot& slot = refresh_slot();
  const std::lock_guard lock(slot.mutex);
  // A refresh displaced by one of a newer generation leaves that one in place.
  if (!slot.present || slot.sequence != sequence) return;
  slot.present = false;
  slot.outcome = {};
}

Outcome run_refresh(const desktop_state::Settings& settings, std::uint64_t generation, bool force) {
  try {
    return refresh_google_calendar(settings, generation, force);
  } catch (const std::exception&) {
    // Nothing a waiter can act on beyond the refresh having failed.
    return std::string(refresh_commit_failed);
  }
}

struct GenerationMap {
  std::mutex mutex;
  std::optional<std::map<std::string, std::string>> map;
  std::uint64_t generation = 0;
};

GenerationMap& generation_map() {
  static GenerationMap m;
  return m;
}

bool flag_set(const json::Json& object, std::string_view key) {
  const auto found = object.find(std::string(key));
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

LockedState lock_feed_state() {
  SharedState& s = calendar_state();
  return LockedState{std::unique_lock(s.mutex), s.state};
}

GoogleCalendarState state_copy() {
  const auto locked = lock_feed_state();
  return locked.state;
}

std::optional<Outcome> fresh_outcome(const GoogleCalendarState& state, Monotonic::time_point now) {
  using std::chrono::seconds;
  seconds ttl(75);
  if (state.error)
    ttl = state.failures <= 1   ? seconds(2)
          : state.failures == 2 ? seconds(5)
          : state.failures == 3 ? seconds(15)
                                : seconds(45);
  if (!state.attempted_at) return std::nullopt;
  // Whole seconds, as a clock that went backwards counts as no time at all.
  const bool future = now < *state.attempted_at;
  if (!future && std::chrono::duration_cast<seconds>(now - *state.attempted_at) >= ttl) return std::nullopt;
  return Outcome(state.error);
}

std::optional<Outcome> fresh_google_outcome() {
  const auto locked = lock_feed_state();
  return fresh_outcome(locked.state, Monotonic::now());
}

bool refresh_pending(const GoogleCalendarState& state) {
  if (refresh_running()) return true;
  // The refresh schedules a quick retry after the first three failures in a row.
  return state.error && *state.error != main::google_keyring_problem && state.failures >= 1 && state.failures <= 3;
}

std::optional<std::string> last_google_error() {
  const auto locked = lock_feed_state();
  return locked.state.error;
}

std::optional<std::string> google_checked_at() {
  const auto locked = lock_feed_state();
  return locked.state.checked_at;
}

std::filesystem::path calendar_cache_path() { return calendar::saved_feed_path(); }

void load_calendar_cache(const desktop_state::Settings& settings) {
  auto feed = restore_feed(calendar_cache_path(), settings.load().calendar, base::timefmt::Clock::now());
  if (!feed) return;
  // The refresh commits under the same two locks in the same order, so a feed read
  // before a refresh committed cannot replace what it fetched.
  const std::lock_guard settings_held(settings_lock());
  auto locked = lock_feed_state();
  if (locked.state.last_updated) return;
  calendar::set_google_events(std::move(feed->events));
  locked.state = GoogleCalendarState{};
  locked.state.calendars = std::move(feed->calendars);
  locked.state.last_updated = std::move(feed->saved_at);
  locked.state.stale = true;
}

void ensure_cache_loaded(const desktop_state::Settings& settings) {
  static std::once_flag once;
  std::call_once(once, [&settings] { load_calendar_cache(settings); });
}

SharedRefresh shared_refresh(std::shared_ptr<const desktop_state::Settings> settings, bool force) {
  const std::uint64_t generation = settings_generation();
  RefreshSlot& slot = refresh_slot();
  std::unique_lock lock(slot.mutex);
  if (slot.present && slot.generation == generation) return {slot.outcome, false};
  const std::uint64_t sequence = next_sequence();
  auto promise = std::make_shared<std::promise<Outcome>>();
  // An older generation's refresh goes on for those already waiting on it.
  slot.present = true;
  slot.generation = generation;
  slot.sequence = sequence;
  slot.outcome = promise->get_future().share();
  SharedRefresh started{slot.outcome, true};
  lock.unlock();
  auto run = [settings = std::move(settings), promise, generation, force, sequence] {
    Outcome outcome = run_refresh(*settings, generation, force);
    clear_slot(sequence);
    promise->set_value(std::move(outcome));
  };
  // Runs to its end even when every waiter has given up; without a thread to spare it
  // runs here, so the slot is never left holding a refresh that will not end.
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    run();
  }
  return started;
}

std::map<std::string, std::string> generation_map_get(std::uint64_t generation) {
  GenerationMap& m = generation_map();
  const std::lock_guard lock(m.mutex);
  if (!m.map || m.generation != generation) return {};
  return *m.map;
}

void generation_map_put(std::uint64_t generation, std::map<std::string, std::string> map) {
  // A map made under settings that are gone belongs to nobody.
  if (generation != settings_generation()) return;
  GenerationMap& m = generation_map();
  const std::lock_guard lock(m.mutex);
  m.map = std::move(map);
  m.generation = generation;
}

MacosSnapshot macos_snapshot() {
  MacosSnapshot snapshot;
  snapshot.access = calendar::calendar_access_status();
  snapshot.upcoming = calendar::read_macos_upcoming(2880);
  // The calendars are asked for only when the helper just answered for the events.
  if (snapshot.upcoming) snapshot.calendars = calendar::system_calendars();
  snapshot.taken_at = base::timefmt::Clock::now();
  return snapshot;
}

void roll_up_updating(json::Json& record) {
  if (!record.is_object()) return;
  bool updating = flag_set(record, "updating");
  if (const auto sources = record.find("sources"); !updating && sources != record.end() && sources->is_array())
    for (const json::Json& source : *sources)
      if (source.is_object() && flag_set(source, "enabled") && flag_set(source, "updating")) updating = true;
  record["updating"] = updating;
}

}  // namespace orvane::desktop_calendar::google_calendar
