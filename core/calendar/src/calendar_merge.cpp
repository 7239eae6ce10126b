#include "orvane/calendar/calendar_merge.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/calendar.hpp"

namespace orvane::calendar::calendar_merge {
namespace {

namespace text = base::text;
namespace timefmt = base::timefmt;

// The shortest title prefix that may stand for a longer title: "design review" (13)
// matches "design review with the agency", "sync" (4) never matches "sync with legal".
constexpr std::size_t TITLE_PREFIX_MIN_CHARS = 12;

// Seconds since the epoch floored to the minute (floored, so times before 1970 cut
// down as later ones do).
Instant to_minute(std::int64_t unix_seconds) {
  std::int64_t minute = unix_seconds / 60;
  if (unix_seconds % 60 < 0) --minute;
  return Instant{std::chrono::seconds{minute * 60}};
}

bool is_letter_or_digit(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string lower_trimmed(std::string_view s) {
  return text::to_lower(text::trim_white_space(text::to_valid_utf8(s)));
}

// Trimmed, with every trailing "/" dropped: "https://meet.example/abc/" and
// "https://meet.example/abc" are one link.
std::string_view bare_url(std::string_view url) {
  url = text::trim_raw(url);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

int source_rank(std::string_view source) {
  if (source == "google") return 0;
  return source == "macos" ? 1 : 2;
}

EventOrigin origin_of(const CalendarEvent& e) {
  return EventOrigin{e.source, e.calendar_id, e.calendar_name, e.account};
}

void add_origin(std::vector<EventOrigin>& also_in, EventOrigin origin) {
  if (std::find(also_in.begin(), also_in.end(), origin) == also_in.end())
    also_in.push_back(std::move(origin));
}

// The kept copy takes what it lacks from the dropped one; its own title, start,
// identifiers, source and `minutes_until` stay.
void complete_from(CalendarEvent& kept, const CalendarEvent& copy) {
  if (!kept.url && copy.url) kept.url = copy.url;
  if (kept.attendees.empty()) kept.attendees = copy.attendees;
  if (kept.attendee_identities.empty()) kept.attendee_identities = copy.attendee_identities;
  if (kept.uid.empty()) kept.uid = copy.uid;
  if (kept.end.empty()) kept.end = copy.end;
  add_origin(kept.also_in, origin_of(copy));
  for (const auto& origin : copy.also_in) add_origin(kept.also_in, origin);
}

}  // namespace

std::uint64_t nearness(std::int64_t minutes_until) {
  const auto magnitude = static_cast<std::uint64_t>(minutes_until);
  return minutes_until < 0 ? 0 - magnitude : magnitude;
}

std::vector<CalendarEvent> combine_sources(const config::CalendarConfig& section,
                                           std::vector<SourceEvents> lists) {
  for (auto& [source, events] : lists) {
    fill_missing_source(events, source);
    events = filter_events(std::move(events), section);
  }
  auto merged = merge_sources(std::move(lists));
  std::stable_sort(merged.begin(), merged.end(), [](const CalendarEvent& a, const CalendarEvent& b) {
    return nearness(a.minutes_until) < nearness(b.minutes_until);
  });
  return merged;
}

std::vector<CalendarEvent> merge_sources(std::vector<SourceEvents> lists) {
  // Google first, so the Google copy of a meeting seen in both is the one kept.
  std::stable_sort(lists.begin(), lists.end(), [](const SourceEvents& a, const SourceEvents& b) {
    return source_rank(a.first) < source_rank(b.first);
  });
  std::vector<CalendarEvent> result;
  for (auto& [source, events] : lists) {
    for (auto& event : events) {
      if (event.source.empty()) event.source = source;
      auto kept = std::find_if(result.begin(), result.end(),
                               [&](const CalendarEvent& k) { return same_meeting(k, event); });
      if (kept == result.end())
        result.push_back(std::move(event));
      else
        complete_from(*kept, event);
    }
  }
  return result;
}

bool same_meeting(const CalendarEvent& a, const CalendarEvent& b) {
  if (a.source.empty() || b.source.empty() || a.source == b.source) return false;
  const auto start_a = event_instant(a.start);
  if (!start_a || start_a != event_instant(b.start)) return false;
  const auto uid_a = text::trim_raw(a.uid);
  const auto uid_b = text::trim_raw(b.uid);
  if (!uid_a.empty() && !uid_b.empty()) return uid_a == uid_b;
  const auto end_a = event_instant(a.end);
  if (!end_a || end_a != event_instant(b.end)) return false;
  return titles_match(a.title, b.title) && attendees_match(a, b) && !urls_conflict(a, b);
}

std::optional<Instant> event_instant(std::string_view time) {
  const std::string valid = text::to_valid_utf8(time);
  const std::string_view trimmed = text::trim_white_space(valid);
  if (auto dt = timefmt::parse_rfc3339(trimmed)) return to_minute(timefmt::unix_seconds(*dt));
  if (auto dt = timefmt::parse_local_minute(trimmed)) return to_minute(timefmt::unix_seconds(*dt));
  return std::nullopt;
}

std::string normalize_title(std::string_view title) {
  const std::string valid = text::to_valid_utf8(title);
  std::string_view rest = text::trim_white_space(valid);
  // Trailing full stops and ellipses ("Sync…", "Sync...", "Sync.…") say nothing.
  for (;;) {
    if (rest.ends_with(".")) {
      rest.remove_suffix(1);
    } else if (rest.ends_with("\u2026")) {
      rest.remove_suffix(std::string_view("\u2026").size());
    } else {
      break;
    }
  }
  std::string spaced;
  spaced.reserve(rest.size());
  for (std::size_t at = 0; at < rest.size();) {
    const auto s = text::decode(rest, at);
    if (is_letter_or_digit(s.value))
      spaced.append(rest.substr(at, s.size));
    else
      spaced.push_back(' ');
    at += s.size;
  }
  const std::string lower = text::to_lower(spaced);
  std::string out;
  for (auto word : text::split_white_space(lower)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

bool titles_match(std::string_view a, std::string_view b) {
  const std::string na = normalize_title(a);
  const std::string nb = normalize_title(b);
  if (na.empty() || nb.empty()) return false;
  if (na == nb) return true;
  const bool a_short = text::count_chars(na) <= text::count_chars(nb);
  const std::string& short_one = a_short ? na : nb;
  const std::string& long_one = a_short ? nb : na;
  return text::count_chars(short_one) >= TITLE_PREFIX_MIN_CHARS && long_one.starts_with(short_one);
}

AttendeeKeys attendee_keys(const CalendarEvent& event) {
  AttendeeKeys keys;
  for (const auto& identity : event.attendee_identities) {
    std::set<std::string> set;
    if (auto name = normalize_title(identity.name); !name.empty()) set.insert(std::move(name));
    if (identity.email) {
      if (auto email = lower_trimmed(*identity.email); !email.empty()) set.insert(std::move(email));
    }
    if (!set.empty()) keys.push_back(std::move(set));
  }
  if (!keys.empty()) return keys;
  for (const auto& attendee : event.attendees) {
    std::string key = attendee.find('@') != std::string::npos ? lower_trimmed(attendee)
                                                              : normalize_title(attendee);
    if (!key.empty()) keys.push_back({std::move(key)});
  }
  return keys;
}

bool attendees_match(const CalendarEvent& a, const CalendarEvent& b) {
  const AttendeeKeys first = attendee_keys(a);
  AttendeeKeys second = attendee_keys(b);
  if (first.empty() || first.size() != second.size()) return false;
  for (const auto& set : first) {
    auto partner = std::find_if(second.begin(), second.end(), [&](const std::set<std::string>& other) {
      return std::any_of(set.begin(), set.end(), [&](const std::string& key) { return other.contains(key); });
    });
    if (partner == second.end()) return false;
    // The last set takes the partner's place: the order of the rest need not hold.
    if (partner != second.end() - 1) *partner = std::move(second.back());
    second.pop_back();
  }
  return true;
}

bool urls_conflict(const CalendarEvent& a, const CalendarEvent& b) {
  if (!a.url || !b.url) return false;
  return bare_url(*a.url) != bare_url(*b.url);
}

}  // namespace orvane::calendar::calendar_merge
