#include "orvane/calendar/calendar.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/encoding.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/calendar/calendar_merge.hpp"
#include "orvane/calendar/helper.hpp"
#include "orvane/config/config.hpp"

namespace orvane::calendar {

namespace timefmt = base::timefmt;
using Clock = timefmt::Clock;

namespace {

struct GoogleCache {
  std::shared_mutex lock;
  std::vector<CalendarEvent> events;
};

GoogleCache& google_cache() {
  static GoogleCache cache;
  return cache;
}

// The Google-only reads take only RFC 3339; the helper's local form is unreadable here.
std::optional<std::int64_t> rfc3339_seconds(const std::string& text) {
  const auto dt = timefmt::parse_rfc3339(text);
  if (!dt) return std::nullopt;
  return timefmt::unix_seconds(*dt);
}

std::int64_t seconds_of(Clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

config::CalendarConfig calendar_section() { return config::Config::load_from(config::Config::config_path()).calendar; }

// The events of a recording made at `reference`: under way then, or starting within
// the lead after it. The system calendar answers two hours on each side, so an event
// 18 minutes later is left out: a memo recorded before a meeting is not that meeting.
std::vector<CalendarEvent> around_recording(std::vector<CalendarEvent> events, Clock::time_point reference) {
  const auto at = std::chrono::floor<std::chrono::minutes>(reference);
  std::erase_if(events, [&](const CalendarEvent& e) {
    const auto start = calendar_merge::event_instant(e.start);
    const auto end = calendar_merge::event_instant(e.end);
    return !start || *start > at + recording_lead || !end || *end <= at;
  });
  return events;
}

}  // namespace

void set_google_events(std::vector<CalendarEvent> events) {
  fill_missing_source(events, "google");
  GoogleCache& cache = google_cache();
  const std::unique_lock guard(cache.lock);
  cache.events = std::move(events);
}

std::vector<CalendarEvent> google_snapshot(Clock::time_point reference, Clock::time_point now) {
  std::vector<CalendarEvent> events;
  {
    GoogleCache& cache = google_cache();
    const std::shared_lock guard(cache.lock);
    events = cache.events;
  }
  const std::int64_t now_s = seconds_of(now);
  const std::int64_t ref_s = seconds_of(reference);
  for (CalendarEvent& e : events)
    if (const auto start = rfc3339_seconds(e.start)) e.minutes_until = (*start - now_s) / 60;  // toward zero
  std::erase_if(events, [&](const CalendarEvent& e) {
    const auto end = rfc3339_seconds(e.end);
    return !end || *end <= ref_s;
  });
  std::stable_sort(events.begin(), events.end(), [](const CalendarEvent& a, const CalendarEvent& b) {
    const auto sa = rfc3339_seconds(a.start);
    const auto sb = rfc3339_seconds(b.start);
    if (!sa || !sb) return sa.has_value() && !sb.has_value();
    return *sa < *sb;
  });
  return events;
}

std::vector<CalendarEvent> google_upcoming(std::uint32_t look_ahead, Clock::time_point now) {
  // 32-bit minutes are about 8,000 years: added in seconds they cannot overflow.
  const std::int64_t limit = seconds_of(now) + std::int64_t{look_ahead} * 60;
  std::vector<CalendarEvent> events = google_snapshot(now, now);
  std::erase_if(events, [&](const CalendarEvent& e) {
    const auto start = rfc3339_seconds(e.start);
    return !start || *start > limit;
  });
  return events;
}

UpcomingRead upcoming_events_read(std::uint32_t look_ahead) {
  const config::CalendarConfig section = calendar_section();
  UpcomingRead read;
  std::vector<calendar_merge::SourceEvents> lists;
  for (const config::CalendarSource source : section.enabled_sources()) {
    const std::string name{config::calendar_source_name(source)};
    if (source == config::CalendarSource::Macos) {
      auto events = read_macos_upcoming(look_ahead);
      if (!events) read.macos_readable = false;
      lists.emplace_back(name, events ? std::move(*events) : std::vector<CalendarEvent>{});
    } else {
      lists.emplace_back(name, google_upcoming(look_ahead));
    }
  }
  read.events = calendar_merge::combine_sources(section, std::move(lists));
  return read;
}

OverlapRead events_overlapping_read(const timefmt::DateTime& reference, Clock::time_point now) {
  const config::CalendarConfig section = calendar_section();
  std::vector<calendar_merge::SourceEvents> lists;
  std::vector<std::string> warnings;
  for (const config::CalendarSource source : section.enabled_sources()) {
    const std::string name{config::calendar_source_name(source)};
    if (source == config::CalendarSource::Macos) {
      auto read = query_overlap_read(reference, now);
      warnings = std::move(read.warnings);
      lists.emplace_back(name, around_recording(std::move(read.events), timefmt::to_time_point(reference)));
    } else {
      lists.emplace_back(name, around_recording(google_snapshot(timefmt::to_time_point(reference), now),
                                                timefmt::to_time_point(reference)));
    }
  }
  return {calendar_merge::combine_sources(section, std::move(lists)), std::move(warnings)};
}

std::vector<CalendarEvent> events_overlapping(const timefmt::DateTime& reference, Clock::time_point now) {
  return events_overlapping_read(reference, now).events;
}

std::vector<CalendarEvent> events_overlapping(const timefmt::DateTime& reference) {
  return events_overlapping(reference, Clock::now());
}

std::vector<CalendarEvent> events_overlapping_now() {
  const Clock::time_point now = Clock::now();
  return events_overlapping(timefmt::to_local(now), now);
}

std::vector<CalendarEvent> filter_events(std::vector<CalendarEvent> events, const config::CalendarConfig& section) {
  std::vector<std::string> terms;
  for (const std::string& term : section.ignore_title_contains)
    if (!term.empty()) terms.push_back(base::text::to_lower(term));
  const auto selected = [&](const CalendarEvent& e) {
    const auto& ids = section.selected_calendar_ids;
    if (!ids) return true;
    const auto& covered = section.selection_sources;
    if (!e.source.empty() && !covered.empty() && std::find(covered.begin(), covered.end(), e.source) == covered.end())
      return true;  // no selection was made for that source
    return std::find(ids->begin(), ids->end(), e.calendar_id) != ids->end();
  };
  const auto title_allowed = [&](const CalendarEvent& e) {
    if (terms.empty()) return true;
    const std::string title = base::text::to_lower(e.title);
    return std::none_of(terms.begin(), terms.end(),
                        [&](const std::string& t) { return title.find(t) != std::string::npos; });
  };
  std::erase_if(events, [&](const CalendarEvent& e) {
    return !selected(e) || !title_allowed(e) ||
           (section.require_attendees_or_url && e.attendees.empty() && !e.url.has_value());
  });
  sort_and_dedup(events);
  return events;
}

std::string event_identity(const CalendarEvent& event) {
  const auto instant = calendar_merge::event_instant(event.start);
  const std::string time_key = instant ? std::to_string(instant->time_since_epoch().count()) : event.start;
  return time_key + "|" + (event.id.empty() ? event.title : event.id);
}

void fill_missing_source(std::vector<CalendarEvent>& events, std::string_view source) {
  for (CalendarEvent& e : events)
    if (e.source.empty()) e.source = source;
}

void sort_and_dedup(std::vector<CalendarEvent>& events) {
  std::vector<std::pair<std::string, CalendarEvent>> keyed;
  keyed.reserve(events.size());
  for (CalendarEvent& e : events) keyed.emplace_back(event_identity(e), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  keyed.erase(std::unique(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              keyed.end());
  events.clear();
  for (auto& [key, e] : keyed) events.push_back(std::move(e));
  std::stable_sort(events.begin(), events.end(), [](const CalendarEvent& a, const CalendarEvent& b) {
    return calendar_merge::nearness(a.minutes_until) < calendar_merge::nearness(b.minutes_until);
  });
}

namespace {

constexpr std::string_view https = "https://";

bool equal_or_below(std::string_view host, std::string_view listed) {
  if (host == listed) return true;
  return host.size() > listed.size() && host.ends_with(listed) && host[host.size() - listed.size() - 1] == '.';
}

bool begins_with_any(std::string_view path, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return path.starts_with(p); });
}

// The host (lowercased ASCII) and the path from its first "/" of a text after "https://".
std::pair<std::string, std::string> host_and_path(std::string_view rest) {
  const std::string lower = base::text::ascii_lower(rest);
  const std::size_t slash = lower.find('/');
  if (slash == std::string::npos) return {lower, {}};
  return {lower.substr(0, slash), lower.substr(slash)};
}

bool ends_candidate(std::string_view text, std::size_t at, std::size_t& size) {
  const auto scalar = base::text::decode(text, at);
  size = scalar.size;
  const char c = text[at];
  if (c == '"' || c == ')' || c == '<' || c == '>' || c == ']') return true;
  return scalar.valid && base::text::is_white_space(scalar.value);
}

std::string form_decode(std::string_view value) { return base::text::to_valid_utf8(base::text::form_decode(value)); }

// The target of a Google redirect link ("…/url?q=<link>&sa=D"), when it is a join link.
std::optional<std::string> redirect_target(std::string_view candidate) {
  const std::string_view rest = candidate.substr(https.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string host = base::text::ascii_lower(rest.substr(0, slash));
  if (host != MEETING_HOSTS.google_redirect[0] && host != MEETING_HOSTS.google_redirect[1]) return std::nullopt;
  const std::string_view path = rest.substr(slash);
  if (!path.starts_with("/url?")) return std::nullopt;
  std::string_view query = path.substr(5);
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    if (name == "q" || name == "url") {
      std::string decoded = form_decode(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1));
      if (is_meeting_url(decoded)) return decoded;
      return std::nullopt;  // only the first such piece is tried
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

bool is_meeting_url(std::string_view text) {
  if (!text.starts_with(https)) return false;
  const auto [host, path] = host_and_path(text.substr(https.size()));
  const MeetingHosts& h = MEETING_HOSTS;
  if (equal_or_below(host, h.zoom[0]) || equal_or_below(host, h.zoom[1]))
    return begins_with_any(path, {"/j/", "/s/", "/my/", "/wc/join/", "/join", "/meeting/register/", "/webinar/register/"});
  if (host == h.teams_personal) return path.starts_with("/meet/");
  if (host == h.teams_business) return path.starts_with("/l/meetup-join/");
  if (host == h.meet) return path.size() >= 2;
  if (equal_or_below(host, h.webex) && path.starts_with("/meet/")) return true;
  if (host == h.facetime && path.size() >= 2) return true;
  return false;
}

std::optional<std::string> extract_meeting_url(std::string_view text) {
  std::size_t from = 0;
  while (true) {
    const std::size_t begin = text.find(https, from);
    if (begin == std::string_view::npos) return std::nullopt;
    std::size_t end = begin;
    while (end < text.size()) {
      std::size_t size = 1;
      if (ends_candidate(text, end, size)) break;
      end += size;
    }
    std::string_view candidate = text.substr(begin, end - begin);
    while (!candidate.empty() && std::string_view(",.';").find(candidate.back()) != std::string_view::npos)
      candidate.remove_suffix(1);
    if (auto target = redirect_target(candidate)) return target;
    if (is_meeting_url(candidate)) return std::string(candidate);
    from = std::max(end, begin + 1);
  }
}

}  // namespace orvane::calendar
