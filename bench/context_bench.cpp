// The context store at a heavy user's size (10,000 recording hours: 10,000 sessions, each
// linked to its note, and 3.6 million events, one every 10 s), written through the
// store's own calls. First its writers and the desktop's status poll: `append_event`
// with its own connection per call beside the same insert on a connection held open,
// and `latest_active_context_session`. Then what `pellum context` reads: `get-moment
// --at`, `activity-summary --session` and `search --path` for one session, and `search`
// without `--path` (a full LIKE scan), each beside the bare SQL statement on one held
// connection; then `pellum export` of a generated library of 50,000 notes beside one
// plain read of each note writing the same CSV. CONTEXT_BENCH_SESSIONS,
// CONTEXT_BENCH_EVENTS and CONTEXT_BENCH_NOTES make it smaller for a quick look;
// CONTEXT_BENCH_STORE names a folder that keeps the filled store between runs (filled
// there on the first run, only read after), since the fill takes minutes at full size.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane/base/timefmt.hpp"
#include "orvane/graph/context_queries.hpp"
#include "orvane/graph/context_store.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/note_kinds.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace {

namespace fs = std::filesystem;
namespace context = orvane::graph::context_store;
namespace timefmt = orvane::base::timefmt;
using orvane::json::Json;
using Clock = std::chrono::steady_clock;

// The first session's start, a Monday; sessions follow hour after hour.
constexpr std::int64_t first_start = 1'736'121'600;  // 2025-01-06T00:00:00Z
constexpr std::string_view event_columns =
    "id, session_id, observed_at, source, app_name, bundle_id, window_title, url, domain, artifact_path, "
    "privacy_scope, metadata_json";
constexpr std::string_view needle = "needle";

long from_env(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

template <class T>
T checked(T result) {
  if (!result) throw std::runtime_error(result.error().text());
  return result;
}

context::DateTime at_seconds(std::int64_t seconds) {
  return timefmt::to_utc(timefmt::Clock::time_point(std::chrono::seconds(seconds)));
}

std::string note_target(long session) { return fmt::format("/meetings/2025/session-{}.md", session); }

// Mean microseconds per call of `body` over `calls`.
double mean_us(int calls, const std::function<void(int)>& body) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) body(i);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

// The median of `runs` runs of `body`, in milliseconds.
double median_ms(int runs, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::ranges::sort(ms);
  return ms[ms.size() / 2];
}

struct Store {
  std::vector<std::string> ids;  // by session number
  std::string active;
};

// Every session through `start_session`, its note through `upsert_link`, its end through
// `update_session_state` (one in a thousand stays active); its events through
// `append_event` on one held connection, one transaction per session.
Store fill(long sessions, long events) {
  const long per_session = std::max(1L, events / sessions);
  const std::int64_t step = std::max<std::int64_t>(1, 3600 / per_session);
  constexpr std::string_view apps[] = {"Firefox", "Terminal", "Slack", "Editor"};
  auto db = checked(context::open_db_at(context::db_path()));
  Store store;
  for (long i = 0; i < sessions; ++i) {
    const std::int64_t start = first_start + i * 3600;
    context::NewContextSession fresh;
    fresh.started_at = at_seconds(start);
    fresh.title = fmt::format("Meeting {}", i);
    const std::string id = checked(context::start_session(fresh))->id;
    store.ids.push_back(id);
    (void)checked(context::upsert_link(id, context::ContextLinkKind::MarkdownArtifact, note_target(i), Json::object()));
    (void)checked(db->exec("BEGIN IMMEDIATE"));
    for (long k = 0; k < per_session; ++k) {
      context::NewContextEvent event;
      event.observed_at = at_seconds(start + k * step);
      event.source = context::ContextEventSource::WindowFocus;
      event.app_name = std::string(apps[k % 4]);
      event.window_title = fmt::format("Window {}", k % 97);
      if (k % 4 == 0) {
        event.domain = fmt::format("site{}.example", k % 50);
        event.url = fmt::format("https://{}/page/{}", *event.domain, k);
      }
      // A handful of matches in the whole store: the search without a path reads it all.
      if (k == per_session / 2 && i % 1000 == std::min(500L, sessions / 2))
        event.window_title = "Quarterly needle review";
      (void)checked(context::append_event(*db, id, event));
    }
    (void)checked(db->exec("COMMIT"));
    if (i % 1000 == 7) {
      store.active = id;
      continue;
    }
    (void)checked(context::update_session_state(id, context::ContextSessionState::Complete,
                                                at_seconds(start + 3600), std::nullopt, std::nullopt, Json()));
  }
  return store;
}

// A store an earlier run filled: its sessions in start order, the first active one.
Store reopen() {
  auto db = checked(context::Connection::open_read_only(context::db_path(), 5000));
  auto select = checked(db->prepare("SELECT id, state FROM context_sessions ORDER BY started_at ASC"));
  Store store;
  while (checked(select->step()).value()) {
    store.ids.push_back(select->column_text(0));
    if (store.active.empty() && select->column_text(1) == "active") store.active = store.ids.back();
  }
  if (store.ids.empty() || store.active.empty()) throw std::runtime_error("the kept store holds no sessions");
  return store;
}

std::int64_t event_count() {
  auto db = checked(context::Connection::open_read_only(context::db_path(), 5000));
  auto select = checked(db->prepare("SELECT count(*) FROM context_events"));
  (void)checked(select->step());
  return select->column_int64(0);
}

// Steps a statement to its end, reading every column as the store's reader would.
std::size_t drain(orvane::storage::sqlite::Statement& select, int columns) {
  std::size_t rows = 0;
  for (;;) {
    if (!checked(select.step()).value()) return rows;
    for (int c = 0; c < columns; ++c) (void)select.column_text(c);
    ++rows;
  }
}

// One bare statement, bound and drained.
std::size_t raw(context::Connection& db, const std::string& sql, const std::vector<std::string>& params, int columns) {
  auto select = checked(db.prepare(sql));
  for (std::size_t i = 0; i < params.size(); ++i)
    (void)checked(select->bind(static_cast<int>(i + 1), std::string_view(params[i])));
  return drain(*select, columns);
}

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// What `context search --path` keeps of a session's events, as the command filters them.
bool matches(const context::ContextEvent& e, const std::string& query) {
  for (const auto* member : {&e.app_name, &e.bundle_id, &e.window_title, &e.url, &e.domain, &e.artifact_path})
    if (*member && lower_ascii(**member).find(query) != std::string::npos) return true;
  return false;
}

std::string like_filter(int parameter) {
  std::string filter;
  for (const char* column : {"app_name", "bundle_id", "window_title", "url", "domain", "artifact_path"})
    filter += fmt::format("{}lower(coalesce({}, '')) LIKE ?{}", filter.empty() ? "" : " OR ", column, parameter);
  return "(" + filter + ")";
}

struct Row {
  std::string name;
  double ours = 0, bare = 0;
  std::size_t rows = 0;
  std::string goal;
  double reference = 0;  // a narrower statement that is not the same question, if any
};

void print_row(const Row& row) {
  fmt::print("{:<44} {:>9.2f} ms {:>9.2f} ms {:>6.2f}  ({} rows; goal: {})\n", row.name, row.ours, row.bare,
             row.ours / row.bare, row.rows, row.goal);
  if (row.reference > 0)
    fmt::print("{:<44} {:>9} {:>12.2f} ms {:>6.2f}  (reference, no goal)\n", "  beside the exact window's texts only", "",
               row.reference, row.ours / row.reference);
}

std::vector<Row> query_rows(const Store& store) {
  auto db = checked(context::Connection::open_read_only(context::db_path(), 5000));
  const long middle = static_cast<long>(store.ids.size() / 2);
  const std::string& id = store.ids[static_cast<std::size_t>(middle)];
  const std::int64_t anchor = first_start + middle * 3600 + 1800;
  const context::DateTime start = at_seconds(anchor - 600), end = at_seconds(anchor + 600);
  std::vector<Row> rows;

  Row moment{"context get-moment --at (20 minutes)", 0, 0, 0, "<= 20 ms; ratio <= 1.5", 0};
  moment.ours = median_ms(21, [&] { moment.rows = checked(context::list_events_in_window(start, end))->size(); });
  // The same question in SQL: the text bounds widened by the offsets a stored text may
  // carry (-12:00 to +14:00), and the instant compared in the statement itself.
  moment.bare = median_ms(21, [&] {
    (void)raw(*db,
              fmt::format("SELECT {} FROM context_events WHERE observed_at >= ?1 AND observed_at <= ?2 "
                          "AND unixepoch(observed_at) BETWEEN CAST(?3 AS INTEGER) AND CAST(?4 AS INTEGER) "
                          "ORDER BY observed_at ASC, id ASC",
                          event_columns),
              {context::store_timestamp(at_seconds(anchor - 600 - 12 * 3600)),
               context::store_timestamp(at_seconds(anchor + 600 + 14 * 3600 + 1)), std::to_string(anchor - 600),
               std::to_string(anchor + 600)},
              12);
  });
  // Only right while every text carries one offset, as here: for reference.
  moment.reference = median_ms(21, [&] {
    (void)raw(*db,
              fmt::format("SELECT {} FROM context_events WHERE observed_at >= ?1 AND observed_at <= ?2 "
                          "ORDER BY observed_at ASC, id ASC",
                          event_columns),
              {context::store_timestamp(start), context::store_timestamp(end)}, 12);
  });
  rows.push_back(moment);

  Row summary{"context activity-summary --session", 0, 0, 0, "<= 20 ms; ratio <= 1.5", 0};
  summary.ours = median_ms(21, [&] {
    (void)checked(context::get_session(id));
    summary.rows = checked(context::list_events_for_session(id, std::nullopt, std::nullopt))->size();
    (void)checked(context::list_links_for_session(id));
  });
  summary.bare = median_ms(21, [&] {
    (void)raw(*db, "SELECT * FROM context_sessions WHERE id = ?1", {id}, 9);
    (void)raw(*db,
              fmt::format("SELECT {} FROM context_events WHERE session_id = ?1 ORDER BY observed_at ASC, id ASC",
                          event_columns),
              {id}, 12);
    (void)raw(*db, "SELECT session_id, kind, target, linked_at, metadata_json FROM context_links WHERE session_id = ?1",
              {id}, 5);
  });
  rows.push_back(summary);

  const std::string query = "window 4";
  const std::string pattern = fmt::format("%{}%", query);
  Row by_path{"context search --path", 0, 0, 0, "<= 20 ms; ratio <= 1.5", 0};
  by_path.ours = median_ms(21, [&] {
    const auto session = checked(context::get_session_for_artifact(note_target(middle)));
    if (!*session) throw std::runtime_error("the linked session was not found");
    const auto events = checked(context::list_events_for_session((*session)->id, std::nullopt, std::nullopt));
    std::size_t kept = 0;
    for (const auto& e : *events) kept += matches(e, query) && kept < 20;
    by_path.rows = kept;
  });
  by_path.bare = median_ms(21, [&] {
    (void)raw(*db,
              fmt::format("SELECT {} FROM context_events WHERE session_id = (SELECT session_id FROM context_links "
                          "WHERE target = ?1 ORDER BY linked_at DESC LIMIT 1) AND {} ORDER BY observed_at DESC, "
                          "id DESC LIMIT 20",
                          event_columns, like_filter(2)),
              {note_target(middle), pattern}, 12);
  });
  rows.push_back(by_path);

  const std::string scan_pattern = fmt::format("%{}%", needle);
  Row everywhere{"context search (no --path, full LIKE scan)", 0, 0, 0, "ratio <= 1.2", 0};
  everywhere.ours = median_ms(3, [&] { everywhere.rows = checked(context::search_events(needle, 20))->size(); });
  everywhere.bare = median_ms(3, [&] {
    (void)raw(*db,
              fmt::format("SELECT {} FROM context_events WHERE {} ORDER BY observed_at DESC, id DESC LIMIT 20",
                          event_columns, like_filter(1)),
              {scan_pattern}, 12);
  });
  rows.push_back(everywhere);
  return rows;
}

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// `pellum export --output`, as a user runs it, in the bench's temporary home.
int run_export(const fs::path& root, const fs::path& output) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("ORVANE_CONFIG_PATH", (root / "config.toml").c_str(), 1);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, STDERR_FILENO);
    ::execl(PELLUM_BINARY, "pellum", "export", "--output", output.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The notes the export listed, in its order, each read once and written as its row.
std::string plain_csv(const std::string& exported) {
  std::string csv = "date,title,type,duration,path\n";
  std::istringstream lines(exported);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    const fs::path note = line.substr(line.rfind(',') + 1);
    const std::string text = slurp(note);
    const auto fm = orvane::note::markdown::read_frontmatter(orvane::note::markdown::split_frontmatter(text).frontmatter);
    if (!fm) throw std::runtime_error("a generated note did not parse");
    csv += fmt::format("{},{},{},{},{}\n", csv_field(timefmt::format_rfc3339(fm->date)), csv_field(fm->title),
                       csv_field(orvane::note::markdown::written_form(fm->type)), csv_field(fm->duration),
                       csv_field(note.native()));
  }
  return csv;
}

void export_row(const fs::path& root, long notes) {
  const auto generating = Clock::now();
  const auto library = orvane::test_support::generate_library(root / "meetings", {.notes = static_cast<std::size_t>(notes)});
  fmt::print("library: {} notes, {:.0f} MB, generated in {:.1f} s\n", library.notes.size(), library.bytes / 1e6,
             std::chrono::duration<double>(Clock::now() - generating).count());
  std::ofstream(root / "config.toml") << fmt::format("output_dir = \"{}\"\n", (root / "meetings").string());
  const fs::path output = root / "export.csv";
  int status = 0;
  const double ours = median_ms(1, [&] { status = run_export(root, output); });
  if (status != 0) throw std::runtime_error(fmt::format("pellum export ended with status {}", status));
  const std::string exported = slurp(output);
  std::string plain;
  const double bare = median_ms(1, [&] {
    plain = plain_csv(exported);
    std::ofstream(root / "plain.csv", std::ios::binary) << plain;
  });
  const auto listed = static_cast<std::size_t>(std::ranges::count(exported, '\n') - 1);
  fmt::print("{:<44} {:>9.0f} ms {:>9.0f} ms {:>6.2f}  ({} rows; same CSV: {}; reported, no goal)\n",
             fmt::format("pellum export, {} notes", notes), ours, bare, ours / bare, listed,
             plain == exported ? "yes" : "NO");
}

}  // namespace

int main() {
  const long sessions = from_env("CONTEXT_BENCH_SESSIONS", 10'000);
  const long events = from_env("CONTEXT_BENCH_EVENTS", 3'600'000);
  const long notes = from_env("CONTEXT_BENCH_NOTES", 50'000);
  char pattern[] = "/tmp/pellum-context-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const char* kept = std::getenv("CONTEXT_BENCH_STORE");
  const fs::path data = kept && *kept ? fs::absolute(kept) : root / "data";
  ::setenv("ORVANE_DATA_DIR", data.c_str(), 1);
  ::setenv("ORVANE_HOME", data.c_str(), 1);
  // One offset for every stored instant, so the bare statements' text bounds are exact.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  try {
    const auto filling = Clock::now();
    const bool reused = fs::exists(data / "context.db");
    const Store store = reused ? reopen() : fill(sessions, events);
    const std::int64_t stored_events = event_count();
    if (reused)
      fmt::print("reused the store in {}: {} sessions, {} events\n", data.string(), store.ids.size(), stored_events);
    else
      fmt::print("filled {} sessions with their links and {} events through the store in {:.1f} s\n", sessions,
                 stored_events, std::chrono::duration<double>(Clock::now() - filling).count());

    context::NewContextEvent observed;
    observed.observed_at = timefmt::to_local(timefmt::Clock::now());
    observed.source = context::ContextEventSource::WindowFocus;
    observed.app_name = "Firefox";
    observed.window_title = "Inbox";
    const int calls = 500;
    const std::vector<Row> rows = query_rows(store);
    const double own = mean_us(calls, [&](int) { (void)checked(context::append_event(store.active, observed)); });
    auto db = checked(context::open_db_at(context::db_path()));
    const double held = mean_us(calls, [&](int) {
      auto insert = checked(db->prepare(
          "INSERT INTO context_events(session_id, observed_at, source, app_name, window_title, privacy_scope, "
          "metadata_json) VALUES(?1, ?2, 'window-focus', 'Firefox', 'Inbox', 'normal', '{}')"));
      (void)checked(insert->bind(1, std::string_view(store.active)));
      (void)checked(insert->bind(2, std::string_view("2025-03-04T09:15:27+00:00")));
      (void)checked(insert->run());
    });
    const double latest = mean_us(100, [](int) {
      auto found = checked(context::latest_active_context_session());
      if (!*found) throw std::runtime_error("no active session");
    });
    fmt::print("append_event, its own connection per call: {:.0f} us\n", own);
    fmt::print("the same insert on an open connection:     {:.0f} us ({:.1f} times faster)\n", held, own / held);
    fmt::print("latest_active_context_session:             {:.0f} us\n", latest);

    fmt::print("{:<44} {:>12} {:>12} {:>6}\n", "median", "ours", "bare SQL", "ratio");
    for (const Row& row : rows) print_row(row);
    export_row(root, notes);
    fs::remove_all(root);
    const Row& moment = rows.front();
    fmt::print("context get-moment at {:.1f}M events: {:.1f} ms, ratio {:.2f} to raw SQL (goal: \u2264 20 ms; ratio "
               "\u2264 1.5)\n",
               static_cast<double>(stored_events) / 1e6, moment.ours,
               moment.ours / moment.bare);
  } catch (const std::exception& e) {
    fs::remove_all(root);
    fmt::print(stderr, "context_bench: {}\n", e.what());
    return 1;
  }
  return 0;
}
