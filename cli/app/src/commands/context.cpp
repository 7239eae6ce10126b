#include "commands/context.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include <fmt/core.h>

#include "app/output.hpp"
#include "commands/query_text.hpp"
#include "app/policy.hpp"
#include "commands/context_source.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/graph/context_queries.hpp"
#include "orvane/graph/screen_context_store.hpp"
#include "orvane/cli_tree/display.hpp"

namespace orvane::cli_app {

namespace {

namespace fs = std::filesystem;
namespace store = graph::context_store;
namespace timefmt = base::timefmt;
using timefmt::DateTime;
using Ordered = nlohmann::ordered_json;
using cli_tree::escape_controls;

constexpr std::string_view needs_path = "assistant context reads require an exact linked normal meeting path";
constexpr std::string_view not_found = "the requested context session or linked path was not found";
constexpr std::size_t top_count = 10;

CliError store_error(const store::ContextStoreError& error) { return CliError(error.text()); }

CliResult<> require_path_under_policy(const std::optional<fs::path>& path) {
  if (!path && !restricted_policy_allows()) return std::unexpected(CliError(std::string(needs_path)));
  return {};
}

// Resolves the session; a named one that is not there is an error.
CliResult<std::optional<store::ContextSession>> named_session(const std::optional<std::string>& id,
                                                             const std::optional<fs::path>& path) {
  auto session = resolve_context_session(id, path);
  if (!session) return session;
  if (!*session && (id || path)) return std::unexpected(CliError(std::string(not_found)));
  return session;
}

Ordered events_json(const std::vector<store::ContextEvent>& events) {
  Ordered out = Ordered::array();
  for (const auto& e : events) out.push_back(store::to_json(e));
  return out;
}

Ordered links_json(const std::vector<store::ContextLink>& links) {
  Ordered out = Ordered::array();
  for (const auto& l : links) out.push_back(store::to_json(l));
  return out;
}

Ordered session_json(const std::optional<store::ContextSession>& session) {
  return session ? store::to_json(*session) : Ordered(nullptr);
}

void put_authorization(Ordered& out, const std::optional<ContextSourceAuthorization>& authorization) {
  if (authorization) out["source_authorization"] = to_json(copy_source_authorization(*authorization));
}

Ordered window_json(const DateTime& start, const DateTime& end) {
  return {{"start", timefmt::format_rfc3339(start)}, {"end", timefmt::format_rfc3339(end)}};
}

// Most frequent first, then by name; white space around a value does not count.
std::vector<store::NameCount> top(const std::vector<store::ContextEvent>& events,
                                  std::optional<std::string> store::ContextEvent::*member) {
  std::map<std::string, std::uint64_t> counts;
  for (const auto& e : events) {
    const auto& value = e.*member;
    if (!value) continue;
    const auto first = value->find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) continue;
    ++counts[value->substr(first, value->find_last_not_of(" \t\n\r\f\v") - first + 1)];
  }
  std::vector<store::NameCount> rows;
  for (auto& [name, count] : counts) rows.push_back({name, count});
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  if (rows.size() > top_count) rows.resize(top_count);
  return rows;
}

Ordered counts_json(const std::vector<store::NameCount>& rows) {
  Ordered out = Ordered::array();
  for (const auto& r : rows) out.push_back(store::to_json(r));
  return out;
}

std::string counts_line(const std::vector<store::NameCount>& rows) {
  std::string line;
  for (const auto& r : rows) {
    if (!line.empty()) line += ", ";
    line += fmt::format("{} ({})", escape_controls(r.name), r.count);
  }
  return line;
}

DateTime now_local() { return timefmt::to_local(timefmt::Clock::now()); }

// The anchor moved by whole minutes; a bound past what a date can hold is refused
// before the store is asked.
CliResult<DateTime> shifted(const DateTime& anchor, std::int64_t minutes) {
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 60'000;  // 64-bit milliseconds
  // Years 1 to 9999 are all RFC 3339 can write.
  constexpr std::int64_t first = -62'135'596'800, last = 253'402'300'799;
  const std::int64_t base = timefmt::unix_seconds(anchor);
  if (minutes > limit || minutes < -limit) return std::unexpected(CliError("the moment window is out of range"));
  const std::int64_t at = base + minutes * 60;
  if (at < first || at > last) return std::unexpected(CliError("the moment window is out of range"));
  return timefmt::local_from_unix(at, anchor.nanosecond);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool matches(const store::ContextEvent& e, const std::string& query) {
  for (const auto* member : {&e.app_name, &e.bundle_id, &e.window_title, &e.url, &e.domain, &e.artifact_path})
    if (*member && ascii_lower(**member).find(query) != std::string::npos) return true;
  return false;
}

std::string event_time(const store::ContextEvent& e) { return timefmt::format_rfc3339(e.observed_at); }

CliResult<> print(const Ordered& document) { return out_json(document); }

CliResult<> run_status(const cli_tree::context::Status& o, const config::Config& config) {
  if (auto ok = require_path_under_policy(o.path); !ok) return ok;
  auto session = named_session(o.session, o.path);
  if (!session) return std::unexpected(std::move(session.error()));
  if (!*session && !o.session && !o.path) {
    auto latest = store::latest_context_session();
    if (!latest) return std::unexpected(store_error(latest.error()));
    *session = std::move(*latest);
  }
  std::optional<ContextSourceAuthorization> authorization;
  store::ScreenContextStatus status;
  if (*session) {
    auto authorized = authorize_context_source((*session)->id, o.path, config);
    if (!authorized) return std::unexpected(std::move(authorized.error()));
    authorization = std::move(*authorized);
    auto stored = store::screen_context_status_for_session((*session)->id);
    if (!stored) return std::unexpected(store_error(stored.error()));
    if (*stored) status = std::move(**stored);
  }
  const bool configured = config::Config::load_from(config::Config::config_path()).desktop_context.enabled;
  // A generic object: every key, at every depth, sorted.
  nlohmann::json report = {
      {"desktop_context",
       {{"configured", configured}, {"note", "Desktop context contains app/window metadata, not screen pixels."}}},
      {"screen_context", nlohmann::json(json::write(status))},
      {"session", nlohmann::json(session_json(*session))}};
  if (authorization) report["source_authorization"] = nlohmann::json(to_json(copy_source_authorization(*authorization)));
  if (auto ok = verify_context_source_unchanged(authorization, config); !ok) return ok;
  if (!o.json)
    err(fmt::format("Screen context: {} ({} successful captures)\n", json::enum_form(status.state),
                    status.successful_capture_count));
  return json_wanted(o.json) ? out_json(report) : CliResult<>{};
}

CliResult<> run_screen(const cli_tree::context::Screen& o, const config::Config& config) {
  if (auto ok = require_path_under_policy(o.path); !ok) return ok;
  std::optional<DateTime> anchor;
  if (o.at) {
    auto parsed = parse_rfc3339_local(*o.at);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    anchor = *parsed;
  }
  auto session = named_session(o.session, o.path);
  if (!session) return std::unexpected(std::move(session.error()));
  if (!*session) {
    auto found = anchor ? store::get_session_covering_time(*anchor) : store::latest_context_session();
    if (!found) return std::unexpected(store_error(found.error()));
    if (!*found) return std::unexpected(CliError("no context session is available"));
    *session = std::move(*found);
  }
  auto authorization = authorize_context_source((*session)->id, o.path, config);
  if (!authorization) return std::unexpected(std::move(authorization.error()));
  // A count past 3 stays past 3 for the store's check, however wide the option was.
  const auto limit = static_cast<std::uint32_t>(std::min<std::size_t>(o.limit, store::max_screen_images + 1));
  auto result = store::get_screen_context((*session)->id, anchor, limit);
  if (!result) return std::unexpected(store_error(result.error()));
  Ordered document = store::to_json(*result);
  put_authorization(document, *authorization);
  if (auto ok = verify_context_source_unchanged(*authorization, config); !ok) return ok;
  if (!o.json) {
    err(fmt::format("Screen context: {} — {} verified image(s)\n", json::enum_form(result->status.state),
                    result->images.size()));
    if (result->reason) err(fmt::format("  {}\n", escape_controls(*result->reason)));
  }
  return print(document);
}

CliResult<> run_activity_summary(const cli_tree::context::ActivitySummary& o, const config::Config& config) {
  if (auto ok = require_path_under_policy(o.path); !ok) return ok;
  auto session = named_session(o.session, o.path);
  if (!session) return std::unexpected(std::move(session.error()));
  std::optional<ContextSourceAuthorization> authorization;
  std::vector<store::ContextEvent> events;
  std::vector<store::ContextLink> links;
  DateTime start, end;
  if (!*session) {
    constexpr std::string_view needs_window = "provide --session, --path, or both --start and --end";
    if (!o.start) return std::unexpected(CliError(std::string(needs_window)));
    auto from = parse_rfc3339_local(*o.start);
    if (!from) return std::unexpected(std::move(from.error()));
    if (!o.end) return std::unexpected(CliError(std::string(needs_window)));
    auto to = parse_rfc3339_local(*o.end);
    if (!to) return std::unexpected(std::move(to.error()));
    start = *from;
    end = *to;
    auto found = store::list_events_in_window(start, end);
    if (!found) return std::unexpected(store_error(found.error()));
    events = std::move(*found);
  } else {
    auto authorized = authorize_context_source((*session)->id, o.path, config);
    if (!authorized) return std::unexpected(std::move(authorized.error()));
    authorization = std::move(*authorized);
    auto found = store::list_events_for_session((*session)->id, std::nullopt, std::nullopt);
    if (!found) return std::unexpected(store_error(found.error()));
    events = std::move(*found);
    auto linked = store::list_links_for_session((*session)->id);
    if (!linked) return std::unexpected(store_error(linked.error()));
    links = restrict_links_for_policy(std::move(*linked)).second;
    start = (*session)->started_at;
    end = (*session)->ended_at ? *(*session)->ended_at : now_local();
  }
  const auto apps = top(events, &store::ContextEvent::app_name);
  const auto windows = top(events, &store::ContextEvent::window_title);
  Ordered document = {{"session", session_json(*session)}, {"links", links_json(links)},
                      {"events", events_json(events)},     {"top_apps", counts_json(apps)},
                      {"top_windows", counts_json(windows)}, {"window", window_json(start, end)}};
  put_authorization(document, authorization);
  if (auto ok = verify_context_source_unchanged(authorization, config); !ok) return ok;
  if (!o.json) {
    std::string lines = fmt::format("Desktop context summary: {} → {}\n", timefmt::format_rfc3339(start),
                                    timefmt::format_rfc3339(end));
    if (*session)
      lines += fmt::format("  session: {} [{} / {}]\n", escape_controls((*session)->id),
                           store::text((*session)->session_type), store::text((*session)->state));
    if (!apps.empty()) lines += fmt::format("  top apps: {}\n", counts_line(apps));
    if (!windows.empty()) lines += fmt::format("  top windows: {}\n", counts_line(windows));
    err(lines);
  }
  return print(document);
}

CliResult<> run_search(const cli_tree::context::Search& o, const config::Config& config) {
  if (auto ok = require_path_under_policy(o.path); !ok) return ok;
  const auto limit = static_cast<std::uint32_t>(std::min<std::size_t>(o.limit, std::numeric_limits<std::uint32_t>::max()));
  std::optional<ContextSourceAuthorization> authorization;
  std::vector<store::ContextEvent> results;
  if (!o.path) {
    auto found = store::search_events(o.query, limit);
    if (!found) return std::unexpected(store_error(found.error()));
    results = std::move(*found);
  } else {
    auto session = resolve_context_session(std::nullopt, o.path);
    if (!session) return std::unexpected(std::move(session.error()));
    if (!*session) return std::unexpected(CliError("the linked meeting path was not found"));
    auto authorized = authorize_context_source((*session)->id, o.path, config);
    if (!authorized) return std::unexpected(std::move(authorized.error()));
    authorization = std::move(*authorized);
    auto found = store::list_events_for_session((*session)->id, std::nullopt, std::nullopt);
    if (!found) return std::unexpected(store_error(found.error()));
    const std::string query = ascii_lower(o.query);
    for (auto& e : *found)
      if (matches(e, query)) results.push_back(std::move(e));
    // Oldest first from the store, ties by row: reversed is newest first, ties by the higher row.
    std::reverse(results.begin(), results.end());
    if (results.size() > limit) results.resize(limit);
  }
  Ordered document = {{"results", events_json(results)}};
  put_authorization(document, authorization);
  if (auto ok = verify_context_source_unchanged(authorization, config); !ok) return ok;
  if (!o.json) {
    const std::string query = escape_controls(o.query);
    if (results.empty()) {
      err(fmt::format("No desktop-context events found for \"{}\".\n", query));
    } else {
      std::string lines = fmt::format("Desktop-context matches for \"{}\":\n", query);
      for (const auto& e : results) {
        const std::string app = e.app_name ? *e.app_name : e.bundle_id ? *e.bundle_id : "unknown";
        lines += fmt::format("  {} — {}{}{}\n", event_time(e), escape_controls(app),
                             e.window_title ? " :: " + escape_controls(*e.window_title) : "",
                             e.url ? " <" + escape_controls(*e.url) + ">" : "");
      }
      err(lines);
    }
  }
  return print(document);
}

CliResult<> run_get_moment(const cli_tree::context::GetMoment& o, const config::Config& config) {
  if (auto ok = require_path_under_policy(o.path); !ok) return ok;
  auto session = named_session(o.session, o.path);
  if (!session) return std::unexpected(std::move(session.error()));
  std::optional<ContextSourceAuthorization> authorization;
  DateTime anchor;
  if (!*session) {
    if (!o.at) return std::unexpected(CliError("provide --session, --path, or --at"));
    auto parsed = parse_rfc3339_local(*o.at);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    anchor = *parsed;
  } else {
    auto authorized = authorize_context_source((*session)->id, o.path, config);
    if (!authorized) return std::unexpected(std::move(authorized.error()));
    authorization = std::move(*authorized);
    anchor = (*session)->started_at;
  }
  if (o.before_minutes == std::numeric_limits<std::int64_t>::min())
    return std::unexpected(CliError("the moment window is out of range"));
  auto start = shifted(anchor, -o.before_minutes);
  if (!start) return std::unexpected(std::move(start.error()));
  auto end = shifted(anchor, o.after_minutes);
  if (!end) return std::unexpected(std::move(end.error()));
  std::vector<store::ContextEvent> events;
  std::vector<store::ContextLink> links;
  if (!*session) {
    auto found = store::list_events_in_window(*start, *end);
    if (!found) return std::unexpected(store_error(found.error()));
    events = std::move(*found);
  } else {
    auto found = store::list_events_for_session((*session)->id, *start, *end);
    if (!found) return std::unexpected(store_error(found.error()));
    events = std::move(*found);
    auto linked = store::list_links_for_session((*session)->id);
    if (!linked) return std::unexpected(store_error(linked.error()));
    links = restrict_links_for_policy(std::move(*linked)).second;
  }
  Ordered document = {{"session", session_json(*session)},
                      {"links", links_json(links)},
                      {"events", events_json(events)},
                      {"window", window_json(*start, *end)}};
  put_authorization(document, authorization);
  if (auto ok = verify_context_source_unchanged(authorization, config); !ok) return ok;
  if (!o.json) {
    std::string lines = fmt::format("Desktop-context moment window: {} → {}\n", timefmt::format_rfc3339(*start),
                                    timefmt::format_rfc3339(*end));
    if (*session) lines += fmt::format("  session: {}\n", escape_controls((*session)->id));
    for (const auto& e : events)
      lines += fmt::format("  {} — {}{}\n", event_time(e), escape_controls(e.app_name.value_or("unknown")),
                           e.window_title ? " :: " + escape_controls(*e.window_title) : "");
    err(lines);
  }
  return print(document);
}

}  // namespace

CliResult<> cmd_context(const cli_tree::Context& options, const config::Config& config) {
  return std::visit(
      [&](const auto& sub) -> CliResult<> {
        using T = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<T, cli_tree::context::Status>) return run_status(sub, config);
        else if constexpr (std::is_same_v<T, cli_tree::context::Screen>) return run_screen(sub, config);
        else if constexpr (std::is_same_v<T, cli_tree::context::ActivitySummary>) return run_activity_summary(sub, config);
        else if constexpr (std::is_same_v<T, cli_tree::context::Search>) return run_search(sub, config);
        else return run_get_moment(sub, config);
      },
      options.command);
}

}  // namespace orvane::cli_app
