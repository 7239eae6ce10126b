// One run of the tray's calendar section, over the services of the parts around it.
#include <spdlog/spdlog.h>

#include <utility>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/tray_calendar.hpp"

namespace orvane::desktop_calendar::main {

namespace timefmt = base::timefmt;
using calendar::CalendarEvent;

namespace {

// 48 hours ahead.
constexpr std::uint32_t look_ahead_minutes = 2880;
// A fixture is a few events; a larger file is not one.
constexpr std::size_t fixture_budget = 4u << 20;

struct EventRead {
  std::vector<CalendarEvent> events;
  bool complete = false;
  bool fixture = false;
  std::optional<std::string> google_problem;
};

std::optional<std::vector<CalendarEvent>> read_fixture(const std::filesystem::path& data_dir) {
  auto text = base::util::read_file(data_dir / "debug-calendar-fixture.json", fixture_budget);
  if (!text) return std::nullopt;
  auto events = json::read<std::vector<CalendarEvent>>(*text);
  if (!events) return std::nullopt;
  return std::move(*events);
}

EventRead read_events(const TrayCalendarServices& services, bool forced) {
  if (services.development)
    if (auto events = read_fixture(services.data_dir)) return {std::move(*events), true, true, std::nullopt};
  EventRead read;
  if (services.refresh_google) read.google_problem = services.refresh_google(forced);
  if (services.read_upcoming) {
    auto upcoming = services.read_upcoming(look_ahead_minutes);
    read.events = std::move(upcoming.events);
    read.complete = upcoming.macos_readable;
  }
  return read;
}

void reconcile_reminders(const TrayCalendarServices& services, const EventRead& read,
                         const config::CalendarConfig& section, bool healthy) {
  if (!services.withdraw_changed_reminder) return;
  if (!read.google_problem && read.complete) services.withdraw_changed_reminder(read.events);
  if (healthy && services.calendar_visible)
    services.withdraw_changed_reminder(visible_events(read.events, section, services.calendar_visible));
}

std::optional<std::string> status_for(const TrayCalendarServices& services, const config::CalendarConfig& section,
                                      const std::optional<std::string>& google_problem) {
  CalendarStatus status;
  status.healthy = !services.config_healthy || services.config_healthy();
  status.enabled_sources = section.enabled_sources();
  const bool macos = std::find(status.enabled_sources.begin(), status.enabled_sources.end(),
                               config::CalendarSource::Macos) != status.enabled_sources.end();
  // The helper is asked only when its answer matters.
  if (macos && services.calendar_access) status.access = services.calendar_access();
  status.google_accounts_empty = section.google_accounts.empty();
  status.google_problem = google_problem;
  return status_text(status);
}

// The meetings whose prompt is due now, read under the section's lock.
std::vector<CalendarEvent> due_prompts(const TrayCalendarServices& services, TrayCalendarState& state,
                                       const EventRead& read, const config::CalendarConfig& section,
                                       Clock::time_point now) {
  if (!section.reminder_enabled || !services.show_meeting_prompt) return {};
  if (!std::exchange(state.reminded_read, true) && !services.reminded_file.empty())
    state.prompted_identities.merge(read_reminded_meetings(services.reminded_file, now));
  std::vector<CalendarEvent> due;
  for (const CalendarEvent* event :
       events_to_prompt(read.events, reminder_lead_minutes(section.reminder_minutes), read.google_problem.has_value(),
                        now, services.reminder_dismissed, state.prompted_identities))
    due.push_back(*event);
  return due;
}

// Outside the lock, as the prompt may say so at once: a meeting counts as reminded of
// only once its prompt was on screen. One that did not open (a recording ran) stays due,
// and a later run, or a later start of the program, offers it again.
void open_prompts(desktop_state::Guarded<TrayCalendarState>& guarded, const TrayCalendarServices& services,
                  const std::vector<CalendarEvent>& due, Clock::time_point now) {
  for (const CalendarEvent& event : due) {
    services.show_meeting_prompt(event, [&guarded, event, file = services.reminded_file, now] {
      guarded.with([&](TrayCalendarState& state) { state.prompted_identities.insert(calendar::event_identity(event)); });
      if (!file.empty()) remember_reminded_meeting(file, event, now);
    });
  }
}

void emit(desktop_state::Shell& shell, std::string_view event, const std::string& payload) {
  if (auto sent = shell.emit(event, payload); !sent)
    spdlog::warn("{} could not be sent: {}", event, sent.error().text());
}

void report_change(desktop_state::Shell& shell, TrayCalendarState& state, const EventRead& read) {
  std::string print = fingerprint(read.events, read.google_problem.has_value());
  if (state.last_fingerprint == print) return;
  state.last_fingerprint = std::move(print);
  json::Json list = json::Json::array();
  for (const CalendarEvent& e : read.events) list.push_back(json::write_record(e));
  emit(shell, "calendar-updated", json::dump(list));
}

void report_check(desktop_state::Shell& shell, const TrayCalendarServices& services, const EventRead& read,
                  const config::CalendarConfig& section, Clock::time_point now) {
  if (read.google_problem) return;
  const auto sources = section.enabled_sources();
  const bool google = std::find(sources.begin(), sources.end(), config::CalendarSource::Google) != sources.end();
  std::optional<std::string> checked;
  if (!google) {
    if (read.complete) checked = timefmt::format_rfc3339(timefmt::to_utc(now));
  } else if (services.google_checked_at) {
    checked = services.google_checked_at();
  }
  nlohmann::json payload{{"checked_at", checked ? nlohmann::json(*checked) : nlohmann::json()}};
  emit(shell, "calendar-checked", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

std::chrono::nanoseconds tray_calendar_section(desktop_state::Shell& shell,
                                               desktop_state::Guarded<TrayCalendarState>& guarded,
                                               const TrayCalendarServices& services, bool forced) {
  const Clock::time_point now = services.now();
  const desktop_state::commands::HourCycle cycle =
      services.hour_cycle ? services.hour_cycle() : desktop_state::commands::HourCycle::h23;
  const config::Config settings = services.load_config ? services.load_config() : config::Config{};
  const config::CalendarConfig& section = settings.calendar;
  const bool healthy = !services.config_healthy || services.config_healthy();

  const EventRead read = read_events(services, forced);
  const bool soon = meeting_soon(read.events);
  reconcile_reminders(services, read, section, healthy);

  // Asking the calendar helper for its access may take seconds: not while the menu's
  // handler waits for the lock on the main thread.
  const auto status = read.fixture ? std::nullopt : status_for(services, section, read.google_problem);
  std::vector<CalendarEvent> due;
  guarded.with([&](TrayCalendarState& state) {
    due = due_prompts(services, state, read, section, now);
    report_change(shell, state, read);
    report_check(shell, services, read, section, now);
    if (services.set_tray_label)
      services.set_tray_label(tray_label(read.events, now, cycle, read.google_problem.has_value()));

    Section built = build_section(read.events, now, status, cycle);
    state.entries = std::move(built.entries);
    state.events_by_key = std::move(built.events_by_key);
    if (services.set_section) services.set_section(state.entries);
    if (services.refresh_update_item) services.refresh_update_item();
    if (services.retitle_submenu)
      commands::queue_tray_item_title(shell, std::move(built.titles), services.retitle_submenu);
  });
  open_prompts(guarded, services, due, now);
  return refresh_delay(services.window_in_front && services.window_in_front(), soon);
}

}  // namespace orvane::desktop_calendar::main

namespace orvane::desktop_calendar::commands {

void queue_tray_item_title(desktop_state::Shell& shell, std::vector<main::TrayItemTitle> rows,
                           std::function<void(std::size_t position, const std::string& text)> retitle) {
  if (rows.empty() || !retitle) return;
  shell.post_to_main([rows = std::move(rows), retitle = std::move(retitle)] {
    for (const auto& row : rows)
      retitle(row.position, row.second_line ? row.title + " · " + *row.second_line : row.title);
  });
}

}  // namespace orvane::desktop_calendar::commands
