#include "orvane/graph/context_queries.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/graph/screen_context_store.hpp"
#include "orvane/note/note_kinds.hpp"

#include "context_rows.hpp"
#include "context_statements.hpp"

namespace orvane::graph::context_store {

namespace fs = std::filesystem;
namespace timefmt = base::timefmt;

namespace {

constexpr std::string_view session_columns_s =
    "s.id, s.session_type, s.state, s.capture_mode, s.content_type, s.title, s.started_at, s.ended_at, "
    "s.metadata_json";
// Offsets lie between -12:00 and +14:00: a stored text's wall clock is its instant's UTC
// wall clock moved by that much at most, and two texts of one instant differ by at most
// 26 hours. Bounds are whole seconds, so the upper ones take one more for a fraction.
constexpr std::int64_t earliest_offset = -12 * 3600;
constexpr std::int64_t latest_offset = 14 * 3600 + 1;
constexpr std::int64_t slack_seconds = latest_offset - earliest_offset;

using Statement = storage::sqlite::Statement;

// Nanoseconds since the epoch are not needed: (seconds, nanosecond) orders instants.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanosecond = 0;
  auto operator<=>(const Instant&) const = default;
};

Instant instant_of(const DateTime& at) { return {timefmt::unix_seconds(at), at.nanosecond}; }

// The UTC wall-clock text `shift` seconds from `at`: as a bound on stored texts it is
// safe whatever offset they carry once `shift` is at least the slack.
std::string bound_text(const DateTime& at, std::int64_t shift) {
  const std::int64_t seconds = timefmt::unix_seconds(at) + shift;
  DateTime utc = timefmt::to_utc(timefmt::Clock::time_point(std::chrono::seconds(seconds)));
  utc.nanosecond = 0;
  return timefmt::format_rfc3339(utc);
}

void sort_oldest_first(std::vector<ContextEvent>& events) {
  std::stable_sort(events.begin(), events.end(), [](const ContextEvent& a, const ContextEvent& b) {
    const Instant x = instant_of(a.observed_at), y = instant_of(b.observed_at);
    return x != y ? x < y : a.id < b.id;
  });
}

// The events a select of whole rows gives whose instant lies within the bounds, oldest
// first. The text bounds select hours more than a window; the statement may drop most
// of those on a coarse instant of its own, the exact one is judged here.
ContextResult<std::vector<ContextEvent>> read_events_within(Statement& select, const std::optional<DateTime>& since,
                                                            const std::optional<DateTime>& until) {
  std::vector<ContextEvent> events;
  for (;;) {
    auto row = select.step();
    if (!row) return detail::db_error<std::vector<ContextEvent>>(row.error());
    if (!*row) break;
    auto event = detail::read_event(select);
    if (!event) return std::unexpected(std::move(event.error()));
    const Instant at = instant_of(event->observed_at);
    if ((since && at < instant_of(*since)) || (until && at > instant_of(*until))) continue;
    events.push_back(std::move(*event));
  }
  sort_oldest_first(events);
  return events;
}

// Walks sessions a statement gives newest text first and keeps the newest instant that
// `accept` takes; stops once the texts are older than the best by more than the slack.
// `column` is the timestamp that orders, `started` the session's own start.
template <class Accept>
ContextResult<std::optional<ContextSession>> newest_session(Statement& select, int column, Accept accept) {
  std::optional<ContextSession> best;
  std::optional<Instant> best_at;
  std::optional<std::string> stop_below;
  for (;;) {
    auto row = select.step();
    if (!row) return detail::db_error<std::optional<ContextSession>>(row.error());
    if (!*row) return best;
    const std::string stored = select.column_text(column);
    if (stop_below && stored < *stop_below) return best;
    auto at = detail::read_timestamp(stored);
    if (!at) return std::unexpected(std::move(at.error()));
    auto session = detail::read_session(select);
    if (!session) return std::unexpected(std::move(session.error()));
    if (!accept(*session)) continue;
    const Instant instant = instant_of(*at);
    if (!best_at || instant > *best_at) {
      best_at = instant;
      best = std::move(*session);
      stop_below = bound_text(*at, -slack_seconds);
    }
  }
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_png_name(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "png";
}

bool inside(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;
    if (p == path.end() || *p != *d) return false;
  }
  return p != path.end();
}

std::string_view no_image_reason(ScreenContextState state) {
  switch (state) {
    case ScreenContextState::Off: return "screen context is disabled for this session";
    case ScreenContextState::Configured:
    case ScreenContextState::WaitingForFirstCapture: return "screen context is waiting for its first successful capture";
    case ScreenContextState::PermissionUnavailable: return "screen context permission is unavailable";
    case ScreenContextState::CaptureDegraded: return "screen capture is degraded and no readable image is available";
    case ScreenContextState::Cleaned: return "screen context was cleaned after summarization";
    case ScreenContextState::Capturing:
    case ScreenContextState::Stopped: break;
  }
  return "no verified readable screenshot is available";
}

}  // namespace

// A missing store is made (schema and all) so that an empty one answers as empty; an
// existing one is only read.
ContextResult<Connection> detail::open_read() {
  const fs::path path = db_path();
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    auto made = open_db_at(path);
    if (!made) return std::unexpected(std::move(made.error()));
  }
  auto db = Connection::open_read_only(path, detail::busy_timeout_ms);
  if (!db) return detail::db_error<Connection>(db.error());
  return std::move(*db);
}

std::string detail::covering_session_statement() {
  return fmt::format(
      "SELECT {} FROM context_sessions WHERE started_at <= ?1 AND (ended_at IS NULL OR ended_at >= ?2) "
      "ORDER BY started_at DESC",
      detail::session_columns);
}

std::string detail::session_events_statement() {
  return fmt::format(
      "SELECT {} FROM context_events WHERE session_id = ?1 AND (?2 IS NULL OR observed_at >= ?2) "
      "AND (?3 IS NULL OR observed_at <= ?3) ORDER BY observed_at ASC, id ASC",
      detail::event_select_columns());
}

// SQLite's own reading of the text gives whole seconds, a second either way of the
// window keeps every row that may be in it; a text it cannot read is kept (read once:
// a second call costs as much again), so that the reader reports it.
std::string detail::window_events_statement() {
  return fmt::format(
      "SELECT {} FROM context_events WHERE observed_at >= ?1 AND observed_at <= ?2 "
      "AND coalesce(unixepoch(observed_at), ?3) BETWEEN ?3 AND ?4 "
      "ORDER BY observed_at ASC, id ASC",
      detail::event_select_columns());
}

ContextResult<std::optional<ContextSession>> get_session(std::string_view id) {
  auto db = detail::open_read();
  if (!db) return std::unexpected(std::move(db.error()));
  return query_session_by_id(*db, id);
}

ContextResult<std::optional<ContextSession>> latest_context_session() {
  auto db = detail::open_read();
  if (!db) return std::unexpected(std::move(db.error()));
  auto select =
      db->prepare(fmt::format("SELECT {} FROM context_sessions ORDER BY started_at DESC", detail::session_columns));
  if (!select) return detail::db_error<std::optional<ContextSession>>(select.error());
  return newest_session(*select, 6, [](const ContextSession&) { return true; });
}

ContextResult<std::optional<ContextSession>> get_session_for_artifact(std::string_view target) {
  auto db = detail::open_read();
  if (!db) return std::unexpected(std::move(db.error()));
  auto select = db->prepare(fmt::format(
      "SELECT {}, l.linked_at FROM context_links l JOIN context_sessions s ON s.id = l.session_id "
      "WHERE l.target = ?1 ORDER BY l.linked_at DESC, l.id DESC",
      session_columns_s));
  if (!select) return detail::db_error<std::optional<ContextSession>>(select.error());
  if (auto bound = select->bind(1, target); !bound)
    return detail::db_error<std::optional<ContextSession>>(bound.error());
  return newest_session(*select, 9, [](const ContextSession&) { return true; });
}

ContextResult<std::optional<ContextSession>> get_session_covering_time(const DateTime& at) {
  auto db = detail::open_read();
  if (!db) return std::unexpected(std::move(db.error()));
  auto select = db->prepare(detail::covering_session_statement());
  if (!select) return detail::db_error<std::optional<ContextSession>>(select.error());
  const std::string upper = bound_text(at, slack_seconds), lower = bound_text(at, -slack_seconds);
  for (auto bound : {select->bind(1, std::string_view(upper)), select->bind(2, std::string_view(lower))})
    if (!bound) return detail::db_error<std::optional<ContextSession>>(bound.error());
  const Instant anchor = instant_of(at);
  return newest_session(*select, 6, [&](const ContextSession& s) {
    return instant_of(s.started_at) <= anchor && (!s.ended_at || instant_of(*s.ended_at) >= anchor);
  });
}

ContextResult<std::vector<ContextEvent>> list_events_for_session(std::string_view id,
                                                                 const std::optional<DateTime>& since,
                                                                 const std::optional<DateTime>& until) {
  auto db = detail::open_read();
  if (!db) return std::unexpected(std::move(db.error()));
  auto select = db->prepare(detail::session_events_statement());
  if (!select) return detail::db_error<std::vector<ContextEvent>>(select.error());
  std::optional<std::string> lower, upper;
  if (since) lower = bound_text(*since, earliest_offset);
  if (until) upper = bound_text(*until, latest_offset);
  for (auto bound : {select->bind(1, id), select->bind(2, lower), select->bind(3, upper)})
    if (!bound) return detail::db_error<std::vector<ContextEvent>>(bound.error());
  return read_events_within(*select, since, until);
}

ContextResult<std::vector<ContextEvent>> list_events_in_window(const DateTime& start, const DateTime& end) {
  auto db = detail::open_read();
  if (!db) return std::unexpected(std::move(db.error()));
  // A window's texts span 26 hours more than it, many pages for a connection whose cache
  // starts empty: mapped, they are read without a copy each.
  if (auto mapped = db->exec("PRAGMA mmap_size = 268435456"); !mapped)
    return detail::db_error<std::vector<ContextEvent>>(mapped.error());
  auto select = db->prepare(detail::window_events_statement());
  if (!select) return detail::db_error<std::vector<ContextEvent>>(select.error());
  const std::string lower = bound_text(start, earliest_offset), upper = bound_text(end, latest_offset);
  const std::int64_t first = timefmt::unix_seconds(start) - 1, last = timefmt::unix_seconds(end) + 1;
  for (auto bound : {select->bind(1, std::string_view(lower)), select->bind(2, std::string_view(upper)),
                     select->bind(3, first), select->bind(4, last)})
    if (!bound) return detail::db_error<std::vector<ContextEvent>>(bound.error());
  return read_events_within(*select, start, end);
}

ContextResult<std::vector<ContextEvent>> search_events(std::string_view query, std::uint32_t limit) {
  if (limit == 0) return std::vector<ContextEvent>();
  auto db = detail::open_read();
  if (!db) return std::unexpected(std::move(db.error()));
  auto select = db->prepare(fmt::format(
      "SELECT {} FROM context_events WHERE lower(coalesce(app_name, '')) LIKE ?1 "
      "OR lower(coalesce(bundle_id, '')) LIKE ?1 OR lower(coalesce(window_title, '')) LIKE ?1 "
      "OR lower(coalesce(url, '')) LIKE ?1 OR lower(coalesce(domain, '')) LIKE ?1 "
      "OR lower(coalesce(artifact_path, '')) LIKE ?1 ORDER BY observed_at DESC, id DESC",
      detail::event_select_columns()));
  if (!select) return detail::db_error<std::vector<ContextEvent>>(select.error());
  const std::string pattern = fmt::format("%{}%", ascii_lower(query));
  if (auto bound = select->bind(1, std::string_view(pattern)); !bound)
    return detail::db_error<std::vector<ContextEvent>>(bound.error());
  // Newest text first; once `limit` are held, a text older than the oldest held by more
  // than the slack cannot name a newer instant.
  std::vector<ContextEvent> held;
  const auto newer = [](const ContextEvent& a, const ContextEvent& b) {
    const Instant x = instant_of(a.observed_at), y = instant_of(b.observed_at);
    return x != y ? x > y : a.id > b.id;
  };
  for (;;) {
    auto row = select->step();
    if (!row) return detail::db_error<std::vector<ContextEvent>>(row.error());
    if (!*row) break;
    if (held.size() == limit && select->column_text(2) < bound_text(held.back().observed_at, -slack_seconds)) break;
    auto event = detail::read_event(*select);
    if (!event) return std::unexpected(std::move(event.error()));
    held.push_back(std::move(*event));
    std::stable_sort(held.begin(), held.end(), newer);
    if (held.size() > limit) held.pop_back();
  }
  return held;
}

ContextResult<ScreenContextResult> get_screen_context(std::string_view session_id, const std::optional<DateTime>& anchor,
                                                      std::uint32_t limit) {
  if (limit < 1 || limit > max_screen_images)
    return std::unexpected(ContextStoreError::InvalidRequest{
        fmt::format("screen image limit must be between 1 and {}", max_screen_images)});
  auto session = get_session(session_id);
  if (!session) return std::unexpected(std::move(session.error()));
  if (!*session)
    return std::unexpected(ContextStoreError::InvalidRequest{fmt::format("unknown context session '{}'", session_id)});
  ScreenContextResult result;
  result.status = screen_context_status_from_metadata(**session);
  auto links = list_links_for_session(session_id);
  if (!links) return std::unexpected(std::move(links.error()));
  std::vector<fs::path> dirs;
  for (const auto& link : *links) {
    if (link.kind != ContextLinkKind::ScreenshotDirectory) continue;
    std::error_code ec;
    fs::path dir = fs::canonical(link.target, ec);
    if (!ec) dirs.push_back(std::move(dir));
  }
  auto events = list_events_for_session(session_id, std::nullopt, std::nullopt);
  if (!events) return std::unexpected(std::move(events.error()));
  std::vector<ContextEvent> candidates;
  for (auto& e : *events)
    if (e.source == ContextEventSource::ScreenshotRef) candidates.push_back(std::move(e));

  const DateTime at = anchor ? *anchor : timefmt::to_local(timefmt::Clock::now());
  const Instant mark = instant_of(at);
  const auto newest_first = [](const ContextEvent& a, const ContextEvent& b) {
    const Instant x = instant_of(a.observed_at), y = instant_of(b.observed_at);
    return x != y ? x > y : a.id > b.id;
  };
  if (anchor) {
    auto after = std::stable_partition(candidates.begin(), candidates.end(),
                                       [&](const ContextEvent& e) { return instant_of(e.observed_at) <= mark; });
    std::stable_sort(candidates.begin(), after, newest_first);
    std::stable_sort(after, candidates.end(), [&](const ContextEvent& a, const ContextEvent& b) { return newest_first(b, a); });
    std::stable_sort(candidates.begin(), candidates.end(), [&](const ContextEvent& a, const ContextEvent& b) {
      return std::llabs(instant_of(a.observed_at).seconds - mark.seconds) <
             std::llabs(instant_of(b.observed_at).seconds - mark.seconds);
    });
  } else {
    std::stable_sort(candidates.begin(), candidates.end(), newest_first);
  }

  std::error_code screens_ec;
  const fs::path screens = fs::canonical(base::data_dir() / "screens", screens_ec);
  for (const auto& candidate : candidates) {
    if (result.images.size() == limit) break;
    if (!candidate.artifact_path || !is_png_name(*candidate.artifact_path)) continue;
    std::error_code ec;
    const fs::path path = fs::canonical(*candidate.artifact_path, ec);
    if (ec || screens_ec || !inside(path, screens)) continue;
    if (std::none_of(dirs.begin(), dirs.end(), [&](const fs::path& dir) { return inside(path, dir); })) continue;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::unexpected(ContextStoreError(IoError::from_error_code(ec)));
    // Whole seconds from the anchor, truncated toward zero.
    const std::int64_t nanos = (timefmt::unix_seconds(candidate.observed_at) - mark.seconds) * 1'000'000'000 +
                               (static_cast<std::int64_t>(candidate.observed_at.nanosecond) - mark.nanosecond);
    result.images.push_back(ScreenContextImage{path_text(path), candidate.observed_at, nanos / 1'000'000'000, size, true});
  }
  if (result.images.empty()) result.reason = std::string(no_image_reason(result.status.state));
  result.session = std::move(*session);
  return result;
}

json::Json to_json(const ContextSession& session) {
  json::Json out{{"id", session.id}, {"session_type", text(session.session_type)}, {"state", text(session.state)}};
  if (session.capture_mode) out["capture_mode"] = text(*session.capture_mode);
  if (session.content_type) out["content_type"] = note::markdown::written_form(*session.content_type);
  if (session.title) out["title"] = *session.title;
  out["started_at"] = timefmt::format_rfc3339_z(session.started_at);
  if (session.ended_at) out["ended_at"] = timefmt::format_rfc3339_z(*session.ended_at);
  if (!session.metadata.is_null() && !(session.metadata.is_object() && session.metadata.empty()))
    out["metadata"] = session.metadata;
  return out;
}

json::Json to_json(const ScreenContextResult& result) {
  json::Json out = json::Json::object();
  if (result.session) out["session"] = to_json(*result.session);
  out["status"] = json::write(result.status);
  json::Json images = json::Json::array();
  for (const auto& image : result.images) images.push_back(to_json(image));
  out["images"] = std::move(images);
  if (result.reason) out["reason"] = *result.reason;
  return out;
}

}  // namespace orvane::graph::context_store
