// The calendar section's pieces: labels, keys, services of links, groups, the change
// fingerprint and the tray label.
#include <fmt/format.h>

#include <algorithm>

#include "orvane/base/i18n.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/encoding.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/calendar/meeting_room.hpp"
#include "orvane/desktop_calendar/tray_calendar.hpp"

namespace orvane::desktop_calendar::main {

using desktop_state::commands::HourCycle;

namespace text = base::text;
namespace timefmt = base::timefmt;
using base::i18n::tr;
using calendar::CalendarEvent;

namespace {

constexpr std::size_t per_group = 12;
constexpr std::string_view separator_text = "──────────";
constexpr std::array<std::string_view, 3> group_names = {"In Progress", "Today", "Tomorrow"};

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::int64_t seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

std::chrono::sys_days local_day(Clock::time_point t) {
  const auto dt = timefmt::to_local(t);
  return std::chrono::sys_days(std::chrono::year(dt.year) / std::chrono::month(static_cast<unsigned>(dt.month)) /
                               std::chrono::day(static_cast<unsigned>(dt.day)));
}

// 0 In Progress, 1 Today, 2 Tomorrow, none for the rest.
std::optional<std::size_t> group_of(const EventTimes& times, Clock::time_point now) {
  if (!times.start) return std::nullopt;
  if (event_in_progress(times, now)) return 0;
  const auto days = (local_day(*times.start) - local_day(now)).count();
  if (days == 0) return 1;
  if (days == 1) return 2;
  return std::nullopt;
}

// Started and not ended (an unreadable end counts as ending now).
bool running(const EventTimes& times, Clock::time_point now) {
  return times.start && *times.start <= now && (!times.end || *times.end > now);
}

TrayCalendarEntry meeting_submenu(const CalendarEvent& event, const std::string& key, const EventTimes& times,
                                  Clock::time_point now, HourCycle cycle,
                                  TrayItemTitle& title) {
  const std::string name = truncate_label(event.title, 40);
  const std::string start = desktop_state::commands::format_clock_time(*times.start, cycle);
  const std::string end = times.end ? desktop_state::commands::format_clock_time(*times.end, cycle) : std::string();
  std::string text = name + " · " + (times.end ? start + "–" + end : start);
  if (running(times, now)) {
    const std::int64_t left = times.end ? seconds_between(now, *times.end) : 0;
    text += " · " + desktop_state::commands::format_time_left(left, true, false);
  }
  std::vector<std::string> parts;
  parts.push_back(times.end ? start + " – " + end : start);
  if (event_in_progress(times, now))
    parts.push_back(desktop_state::commands::format_time_left(seconds_between(now, *times.end), true, false));
  if (event.url)
    if (const auto service = meeting_service(*event.url)) parts.emplace_back(*service);
  title.title = name;
  title.second_line = fmt::format("{}", fmt::join(parts, " · "));

  const bool has_url = event.url.has_value();
  TrayCalendarEntry entry{"calendar-event-" + key, std::move(text), true, {}};
  entry.submenu = {{"calendar-join_and_record-" + key, std::string(tr("Join Meeting & Record")), has_url, {}},
                   {"calendar-join-" + key, std::string(tr("Join Meeting")), has_url, {}},
                   {"calendar-record-" + key, std::string(tr("Start Recording")), true, {}},
                   {"calendar-notes-" + key, std::string(tr("Open Notes")), true, {}}};
  return entry;
}

}  // namespace

std::string truncate_label(std::string_view input, std::size_t max) {
  const std::string trimmed(text::trim_white_space(text::to_valid_utf8(input)));
  if (text::count_chars(trimmed) <= max) return trimmed;
  std::vector<std::pair<char32_t, std::size_t>> kept;  // each scalar and the byte after it
  for (std::size_t at = 0; at < trimmed.size() && kept.size() < max;) {
    const auto scalar = text::decode(trimmed, at);
    at += scalar.size;
    kept.emplace_back(scalar.value, at);
  }
  const auto droppable = [](char32_t c) { return c == U' ' || c == 0x200D || c == 0xFE0F; };
  while (!kept.empty() && droppable(kept.back().first)) kept.pop_back();
  return trimmed.substr(0, kept.empty() ? 0 : kept.back().second) + "…";
}

std::string item_key(const CalendarEvent& event) { return text::base64url(calendar::event_identity(event)); }

std::optional<std::string_view> meeting_service(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string host(url.substr(scheme + 3, url.find('/', scheme + 3) - (scheme + 3)));
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto& hosts = calendar::MEETING_HOSTS;
  if (host == hosts.meet) return "Google Meet";
  if (ends_with(host, hosts.zoom[0]) || ends_with(host, hosts.zoom[1])) return "Zoom";
  if (ends_with(host, hosts.teams_business) || ends_with(host, hosts.teams_personal)) return "Microsoft Teams";
  if (ends_with(host, hosts.webex)) return "Webex";
  return std::nullopt;
}

std::int64_t reminder_lead_minutes(std::int64_t configured) {
  switch (configured) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 10:
      return configured;
    default:
      return 3;
  }
}

EventTimes event_times(const CalendarEvent& event) {
  return {calendar::meeting_room::parse_event_time(event.start), calendar::meeting_room::parse_event_time(event.end)};
}

bool event_in_progress(const EventTimes& times, Clock::time_point now) {
  return times.start && times.end && *times.start <= now && now < *times.end;
}

bool google_only(const CalendarEvent& event) {
  const auto google = [](std::string_view s) { return s.empty() || s == "google"; };
  return google(event.source) &&
         std::all_of(event.also_in.begin(), event.also_in.end(), [&](const auto& o) { return google(o.source); });
}

bool meeting_soon(const std::vector<CalendarEvent>& events) {
  return std::any_of(events.begin(), events.end(),
                     [](const CalendarEvent& e) { return e.minutes_until >= 0 && e.minutes_until <= 10; });
}

std::chrono::seconds refresh_delay(bool window_in_front, bool soon) {
  return std::chrono::seconds(window_in_front || soon ? 15 : 60);
}

std::optional<std::string> status_text(const CalendarStatus& status) {
  using config::CalendarSource;
  const auto enabled = [&](CalendarSource s) {
    return std::find(status.enabled_sources.begin(), status.enabled_sources.end(), s) != status.enabled_sources.end();
  };
  if (!status.healthy) return "Pellum Settings Need Attention…";
  if (status.enabled_sources.empty()) return "Connect a Calendar…";
  if (enabled(CalendarSource::Macos) && status.access != calendar::CalendarAccess::FullAccess)
    return "Allow Calendar Access…";
  if (enabled(CalendarSource::Google) && status.google_accounts_empty) return "Connect Google Account…";
  if (status.google_problem) {
    if (*status.google_problem == google_keyring_problem) return "Allow Keyring Access…";
    return "Check Google Connection…";
  }
  return std::nullopt;
}

Section build_section(const std::vector<CalendarEvent>& events, Clock::time_point now,
                      const std::optional<std::string>& status, HourCycle cycle) {
  Section section;
  if (status) section.entries.push_back({"calendar-open-settings", std::string(tr(*status)), true, {}});
  std::array<std::vector<std::pair<const CalendarEvent*, EventTimes>>, 3> groups;
  for (const CalendarEvent& event : events) {
    const EventTimes times = event_times(event);
    if (const auto group = group_of(times, now); group && groups[*group].size() < per_group)
      groups[*group].emplace_back(&event, times);
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].empty()) continue;
    section.entries.push_back({fmt::format("calendar-group-{}", g), std::string(tr(group_names[g])), false, {}});
    for (const auto& [event, times] : groups[g]) {
      const std::string key = item_key(*event);
      TrayItemTitle title;
      title.position = section_position + section.entries.size();
      section.entries.push_back(meeting_submenu(*event, key, times, now, cycle, title));
      if (title.second_line && title.second_line->empty()) title.second_line.reset();
      section.titles.push_back(std::move(title));
      section.events_by_key.insert_or_assign(key, *event);
    }
  }
  if (!section.entries.empty())
    section.entries.push_back({"calendar-separator", std::string(separator_text), false, {}});
  return section;
}

std::string fingerprint(const std::vector<CalendarEvent>& events, bool google_problem) {
  nlohmann::json list = nlohmann::json::array();
  for (const CalendarEvent& e : events)
    list.push_back({calendar::event_identity(e), e.end, e.title, e.url ? nlohmann::json(*e.url) : nlohmann::json(),
                    e.calendar_id, e.attendees});
  // Outside text need not be UTF-8; the fingerprint only has to change with it.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "|" +
         (google_problem ? "true" : "false");
}

std::optional<TrayLabel> tray_label(const std::vector<CalendarEvent>& events, Clock::time_point now,
                                    HourCycle cycle, bool google_problem) {
  const CalendarEvent* chosen = nullptr;
  EventTimes times;
  for (const CalendarEvent& e : events)
    if (const auto t = event_times(e); event_in_progress(t, now)) {
      chosen = &e;
      times = t;
      break;
    }
  if (chosen == nullptr)
    for (const CalendarEvent& e : events)
      if (const auto t = event_times(e); t.start && *t.start > now && local_day(*t.start) == local_day(now)) {
        chosen = &e;
        times = t;
        break;
      }
  if (chosen == nullptr) return std::nullopt;
  std::string when;
  if (event_in_progress(times, now)) {
    when = desktop_state::commands::format_time_left(seconds_between(now, *times.end), true, true);
  } else if (const auto until = seconds_between(now, *times.start); until <= 43200) {
    when = desktop_state::commands::format_time_left(until, false, true);
  } else {
    when = desktop_state::commands::format_event_day(*times.start, now, cycle);
  }
  std::string label = truncate_label(chosen->title, 12) + " · " + when;
  if (google_problem && google_only(*chosen)) label += " · sync unavailable";
  return TrayLabel{std::move(label), chosen->title};
}

std::vector<const CalendarEvent*> events_to_prompt(const std::vector<CalendarEvent>& events, std::int64_t lead,
                                                   bool google_problem, Clock::time_point now,
                                                   const std::function<bool(const CalendarEvent&)>& dismissed,
                                                   const std::set<std::string>& prompted) {
  std::vector<const CalendarEvent*> due;
  for (const CalendarEvent& e : events) {
    if (google_problem && google_only(e)) continue;
    if (e.minutes_until < -reminder_latest_minutes || e.minutes_until > lead) continue;
    if (const auto end = event_times(e).end; end && *end <= now) continue;
    if (dismissed && dismissed(e)) continue;
    if (prompted.contains(calendar::event_identity(e))) continue;
    due.push_back(&e);
  }
  return due;
}

std::vector<CalendarEvent> visible_events(const std::vector<CalendarEvent>& events,
                                          const config::CalendarConfig& section, const CalendarVisible& visible) {
  const auto sources = section.enabled_sources();
  const auto enabled = [&](std::string_view name) {
    const auto source = config::calendar_source_from_name(name);
    return source && std::find(sources.begin(), sources.end(), *source) != sources.end();
  };
  std::vector<CalendarEvent> kept;
  for (const CalendarEvent& e : events) {
    const bool shown = visible(section, e.source, e.calendar_id) ||
                       std::any_of(e.also_in.begin(), e.also_in.end(), [&](const calendar::EventOrigin& o) {
                         return (o.source == "macos" || o.source == "google") && enabled(o.source) &&
                                visible(section, o.source, o.calendar_id);
                       });
    if (shown) kept.push_back(e);
  }
  return kept;
}

}  // namespace orvane::desktop_calendar::main
