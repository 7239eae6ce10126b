#include "orvane/calendar/meeting_room.hpp"

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/encoding.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/calendar/calendar.hpp"

namespace orvane::calendar::meeting_room {

namespace {

namespace timefmt = base::timefmt;
using base::text::ascii_lower;

// Equal to `listed`, or any subdomain of it.
bool at_or_below(std::string_view host, std::string_view listed) {
  if (host == listed) return true;
  return host.size() > listed.size() && host.ends_with(listed) && host[host.size() - listed.size() - 1] == '.';
}

bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_lower(c) || (c >= 'A' && c <= 'Z'); }

std::string_view before_any(std::string_view s, std::string_view stops) { return s.substr(0, s.find_first_of(stops)); }

std::vector<std::string_view> nonempty_pieces(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    const auto slash = s.find('/');
    const auto piece = s.substr(0, slash);
    if (!piece.empty()) out.push_back(piece);
    if (slash == std::string_view::npos) break;
    s.remove_prefix(slash + 1);
  }
  return out;
}

std::optional<MeetingRoom> meet_room(std::string_view path) {
  const auto code = before_any(path, "/?#");
  if (code.size() != 12 || code[3] != '-' || code[8] != '-') return std::nullopt;
  for (std::size_t i = 0; i < code.size(); ++i)
    if (i != 3 && i != 8 && !is_ascii_lower(code[i])) return std::nullopt;
  return MeetingRoom{std::string(code), MeetingRoomKind::meet};
}

std::optional<MeetingRoom> teams_room(std::string_view path) {
  const std::string text = ascii_lower(base::text::to_valid_utf8(base::text::percent_decode(path)));
  constexpr std::string_view marker = "19:meeting_";
  if (const auto at = text.find(marker); at != std::string::npos) {
    const auto thread = before_any(std::string_view(text).substr(at), " \"#&/?");
    if (thread.size() > marker.size()) return MeetingRoom{std::string(thread), MeetingRoomKind::teams};
    return std::nullopt;
  }
  std::size_t after;
  if (text.starts_with("meet/"))
    after = 5;
  else if (const auto at = text.find("/meet/"); at != std::string::npos)
    after = at + 6;
  else
    return std::nullopt;
  std::size_t end = after;
  while (end < text.size() && is_ascii_alnum(text[end])) ++end;
  if (end - after < 6) return std::nullopt;
  return MeetingRoom{text.substr(after, end - after), MeetingRoomKind::teams};
}

std::optional<MeetingRoom> zoom_room(std::string_view path) {
  const auto pieces = nonempty_pieces(before_any(path, "?#"));
  if (pieces.size() < 2) return std::nullopt;
  std::string_view id;
  if (pieces[0] == "j" || pieces[0] == "s")
    id = pieces[1];
  else if (pieces[0] == "wc")
    id = pieces.size() >= 3 && pieces[1] == "join" ? pieces[2] : pieces[1];
  else
    return std::nullopt;
  if (id.size() < 9) return std::nullopt;
  for (char c : id)
    if (!is_ascii_digit(c)) return std::nullopt;
  return MeetingRoom{std::string(id), MeetingRoomKind::zoom};
}

std::optional<MeetingRoom> webex_room(std::string_view path) {
  const auto question = path.find('?');
  const auto query = question == std::string_view::npos ? std::string_view{} : path.substr(question + 1);
  const auto pieces = nonempty_pieces(path.substr(0, question));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i] != "meet") continue;
    if (i + 1 < pieces.size()) return MeetingRoom{"meet/" + ascii_lower(pieces[i + 1]), MeetingRoomKind::webex};
    break;
  }
  if (pieces.empty() || pieces.back() != "j.php") return std::nullopt;
  for (std::string_view rest = query;;) {
    const auto amp = rest.find('&');
    const auto param = rest.substr(0, amp);
    if (param.starts_with("MTID=")) {
      const auto value = param.substr(5);
      if (value.empty()) return std::nullopt;
      return MeetingRoom{fmt::format("mtid/{}", value), MeetingRoomKind::webex};
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

// Under way or starting within 15 minutes: the start reads and `now` is at or after
// it less 15 minutes.
bool started_or_near(const CalendarEvent& event, timefmt::Clock::time_point now) {
  const auto start = parse_event_time(event.start);
  return start && now >= *start - std::chrono::minutes(15);
}

std::optional<MeetingRoom> event_room(const CalendarEvent& event) {
  return event.url ? room_from_url(*event.url) : std::nullopt;
}

}  // namespace

std::string_view kind_name(MeetingRoomKind kind) {
  switch (kind) {
    case MeetingRoomKind::meet: return "meet";
    case MeetingRoomKind::teams: return "teams";
    case MeetingRoomKind::zoom: return "zoom";
    case MeetingRoomKind::webex: return "webex";
  }
  return "meet";
}

std::string MeetingRoom::key() const { return fmt::format("{}:{}", kind_name(kind), id); }

std::optional<MeetingRoom> room_from_url(std::string_view link) {
  std::string_view rest = base::text::trim_raw(link);
  if (rest.starts_with("https://"))
    rest.remove_prefix(8);
  else if (rest.starts_with("http://"))
    rest.remove_prefix(7);
  else
    return std::nullopt;
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::string host = ascii_lower(authority.substr(0, authority.find(':')));

  const auto& hosts = MEETING_HOSTS;
  if (host == hosts.meet) return meet_room(path);
  if (at_or_below(host, hosts.teams_business) || at_or_below(host, hosts.teams_personal)) return teams_room(path);
  for (std::string_view zoom : hosts.zoom)
    if (at_or_below(host, zoom)) return zoom_room(path);
  if (at_or_below(host, hosts.webex)) return webex_room(path);
  return std::nullopt;
}

std::optional<timefmt::Clock::time_point> parse_event_time(std::string_view text) {
  if (auto dt = timefmt::parse_rfc3339(text)) return timefmt::to_time_point(*dt);
  if (auto local = timefmt::parse_local_minute(text)) return timefmt::to_time_point(*local);
  return std::nullopt;
}

const CalendarEvent* event_for_room(const MeetingRoom& room, const std::vector<CalendarEvent>& events,
                                    timefmt::Clock::time_point now) {
  const CalendarEvent* same_kind = nullptr;
  int same_kind_count = 0;
  for (const auto& event : events) {
    if (!started_or_near(event, now)) continue;
    const auto end = parse_event_time(event.end);
    if (end && now >= *end) continue;
    if (base::text::is_blank(event.title)) continue;
    const auto candidate = event_room(event);
    if (!candidate || candidate->kind != room.kind) continue;
    if (candidate->id == room.id) return &event;
    same_kind = &event;
    ++same_kind_count;
  }
  return same_kind_count == 1 ? same_kind : nullptr;
}

std::vector<const CalendarEvent*> events_for_room(const MeetingRoom& room, timefmt::Clock::time_point now,
                                                  const std::vector<CalendarEvent>& events) {
  std::vector<const CalendarEvent*> out;
  for (const auto& event : events) {
    if (!started_or_near(event, now)) continue;
    const auto end = parse_event_time(event.end);
    if (!end || *end <= now) continue;
    if (event_room(event) == room) out.push_back(&event);
  }
  return out;
}

}  // namespace orvane::calendar::meeting_room
