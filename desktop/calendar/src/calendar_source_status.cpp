// The calendar record's `sources`: what the windows show of each source (its state, its
// connection, its error in status form and its calendars by account), and the setup
// row's attention text about Google Calendar.
#include <algorithm>
#include <map>

#include "orvane/desktop_calendar/calendar_settings.hpp"
#include "orvane/desktop_calendar/google_calendar_state.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "orvane/desktop_calendar/tray_calendar.hpp"
#include "orvane/desktop_main/calendar_errors.hpp"
#include "orvane/desktop_state/status_records.hpp"

namespace orvane::desktop_calendar::google_calendar {
namespace {

using json::Json;

constexpr std::string_view helper_unavailable = "System calendar helper unavailable";
constexpr std::string_view access_denied = "Calendar access denied by the system";

template <class List, class Value>
bool contains(const List& list, const Value& value) {
  return std::ranges::find(list, value) != std::ranges::end(list);
}

bool source_enabled(const config::CalendarConfig& settings, config::CalendarSource source) {
  return contains(settings.enabled_sources(), source);
}

std::size_t event_count(const std::vector<calendar::CalendarEvent>& merged, std::string_view source) {
  return static_cast<std::size_t>(std::ranges::count_if(merged, [&](const calendar::CalendarEvent& event) {
    return event.source == source ||
           std::ranges::any_of(event.also_in, [&](const auto& origin) { return origin.source == source; });
  }));
}

// The members both entries begin with; both sources are always available here.
Json entry_head(std::string_view id, std::string_view label, bool enabled, std::string_view state) {
  Json entry;
  entry["id"] = id;
  entry["label"] = label;
  entry["enabled"] = enabled;
  entry["available"] = true;
  entry["state"] = state;
  return entry;
}


std::string_view google_state(const config::CalendarConfig& settings, const GoogleCalendarState& state, bool enabled,
                              bool config_invalid, bool pending) {
  if (!enabled) return "disabled";
  if (config_invalid) return "config_invalid";
  if (settings.google_accounts.empty()) return "not_connected";
  if (state.error == main::google_keyring_problem) return "no_permission";
  if (state.error) return "error";
  // Calendars already known from a refresh of this run stay "ok" while the next runs.
  if (pending && (!state.last_updated || state.stale)) return "updating";
  return "ok";
}

Json google_accounts(const config::CalendarConfig& settings, const GoogleCalendarState& state) {
  Json accounts = Json::array();
  for (const auto& account : settings.google_accounts) {
    const std::string prefix = account.id + "::";
    Json calendars = Json::array();
    for (const Json& summary : state.calendars) {
      const auto id = summary.find("id");
      if (id != summary.end() && id->is_string() && id->get_ref<const std::string&>().starts_with(prefix))
        calendars.push_back(decorate_calendar("google", settings, summary));
    }
    accounts.push_back(
        {{"id", account.id}, {"email", account.email}, {"label", account.email}, {"calendars", std::move(calendars)}});
  }
  return accounts;
}

Json google_entry(const config::CalendarConfig& settings, const GoogleCalendarState& state, bool config_invalid,
                  const std::vector<calendar::CalendarEvent>& merged) {
  const bool enabled = source_enabled(settings, config::CalendarSource::Google);
  const bool pending = refresh_pending(state);
  const std::string_view kind = google_state(settings, state, enabled, config_invalid, pending);
  const bool keyring = state.error == main::google_keyring_problem;
  std::string_view connection = "connected";
  if (config_invalid)
    connection = "config_invalid";
  else if (settings.google_accounts.empty())
    connection = "disconnected";
  else if (keyring)
    connection = "needs_keychain";
  Json entry = entry_head("google", "Google Calendar", enabled, kind);
  entry["error"] = (kind == "error" || kind == "no_permission")
                       ? desktop_main::google_calendar::calendar_status_error(*state.error)
                       : Json(nullptr);
  entry["connection"] = connection;
  entry["configuration_required"] = !resolve_client_id(settings).has_value();
  entry["updating"] = enabled && pending;
  entry["stale"] = state.stale;
  entry["last_updated"] = json::text_or_null(state.last_updated);
  entry["checked_at"] = json::text_or_null(state.checked_at);
  entry["event_count"] = event_count(merged, "google");
  entry["accounts"] = google_accounts(settings, state);
  return entry;
}

std::string_view platform_state(const MacosSnapshot* snapshot, bool enabled, bool config_invalid, bool read_running) {
  if (!enabled) return "disabled";
  if (config_invalid) return "config_invalid";
  if (snapshot == nullptr) return read_running ? "updating" : "ok";
  if (snapshot->upcoming) return "ok";
  switch (snapshot->upcoming.error()) {
    case calendar::MacosReadError::Disabled:
      return "ok";
    case calendar::MacosReadError::AccessNotGranted:
      return "no_permission";
    case calendar::MacosReadError::Unavailable:
      break;
  }
  // A helper that cannot run says nothing of access; the access status may.
  using calendar::CalendarAccess;
  const auto access = snapshot->access;
  const bool refused =
      access == CalendarAccess::WriteOnly || access == CalendarAccess::Denied || access == CalendarAccess::Restricted;
  return refused ? "no_permission" : "error";
}

Json platform_accounts(const config::CalendarConfig& settings, const MacosSnapshot* snapshot) {
  Json accounts = Json::array();
  if (snapshot == nullptr) return accounts;
  std::vector<std::string> order;
  std::map<std::string, Json> groups;
  for (const auto& system : snapshot->calendars) {
    if (!groups.contains(system.account)) {
      order.push_back(system.account);
      groups[system.account] = Json::array();
    }
    Json calendar{{"id", system.id}, {"title", system.title}, {"account", system.account}, {"color", nullptr}};
    groups[system.account].push_back(decorate_calendar("macos", settings, std::move(calendar)));
  }
  for (const std::string& account : order)
    accounts.push_back(
        {{"id", account}, {"email", nullptr}, {"label", account}, {"calendars", std::move(groups[account])}});
  return accounts;
}

Json platform_entry(const config::CalendarConfig& settings, const MacosSnapshot* snapshot, bool read_running,
                    bool config_invalid, const std::vector<calendar::CalendarEvent>& merged) {
  const bool enabled = source_enabled(settings, config::CalendarSource::Macos);
  const std::string_view kind = platform_state(snapshot, enabled, config_invalid, read_running);
  Json entry = entry_head("macos", "Calendar on this computer", enabled, kind);
  entry["error"] = kind == "error"           ? desktop_main::google_calendar::calendar_status_error(helper_unavailable)
                   : kind == "no_permission" ? desktop_main::google_calendar::calendar_status_error(access_denied)
                                             : Json(nullptr);
  entry["access"] = snapshot != nullptr ? Json(desktop_state::google_calendar::calendar_access_name(snapshot->access))
                                        : Json(nullptr);
  entry["updating"] = enabled && read_running;
  entry["stale"] = false;
  entry["last_updated"] = snapshot != nullptr && snapshot->upcoming
                              ? Json(base::timefmt::format_rfc3339_z(base::timefmt::to_utc(snapshot->taken_at)))
                              : Json(nullptr);
  entry["event_count"] = event_count(merged, "macos");
  entry["accounts"] = platform_accounts(settings, snapshot);
  // Where the calendars are read from, so Settings can say where to put them.
  const std::filesystem::path folder = system_calendars_folder();
  std::error_code ec;
  entry["folder"] = folder.string();
  entry["folder_exists"] = std::filesystem::is_directory(folder, ec);
  return entry;
}

}  // namespace

Json decorate_calendar(std::string_view source, const config::CalendarConfig& settings, Json calendar) {
  calendar["source"] = source;
  bool visible = true;
  if (settings.selected_calendar_ids && contains(settings.selection_sources, source)) {
    const auto id = calendar.find("id");
    const std::string key = id != calendar.end() && id->is_string() ? id->get<std::string>() : std::string();
    visible = contains(*settings.selected_calendar_ids, key);
  }
  calendar["visible"] = visible;
  return calendar;
}

Json source_statuses(const config::CalendarConfig& settings, const GoogleCalendarState& state,
                     const MacosSnapshot* snapshot, bool platform_read_running, bool config_invalid,
                     const std::vector<calendar::CalendarEvent>& merged) {
  Json list = Json::array();
  list.push_back(google_entry(settings, state, config_invalid, merged));
  list.push_back(platform_entry(settings, snapshot, platform_read_running, config_invalid, merged));
  return list;
}

std::optional<std::string> calendar_access_status(const config::CalendarConfig& settings) {
  if (!source_enabled(settings, config::CalendarSource::Google)) return std::nullopt;
  if (settings.google_accounts.empty()) return "Add a Google account in Calendars.";
  const auto locked = lock_feed_state();
  if (locked.state.error == main::google_keyring_problem)
    return "Google Calendar needs keyring access. Choose Allow access in Calendars.";
  if (locked.state.error) return "Google Calendar can’t be read right now. Calendars says why and can try again.";
  return std::nullopt;
}

}  // namespace orvane::desktop_calendar::google_calendar
