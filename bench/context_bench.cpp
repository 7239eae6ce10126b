// What a context session's writers and the desktop's status poll pay on a store of a
// heavy user's size (20,000 sessions, 2 million events: 10,000 hours of recordings):
// `append_event` with its own connection per call, as every store operation opens one,
// beside the same insert on a connection held open, and `latest_active_context_session`.
// CONTEXT_BENCH_SESSIONS and CONTEXT_BENCH_EVENTS make the store smaller for a quick look.
#include <stdlib.h>
#include <unistd.h>

#include <fmt/core.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "orvane/graph/context_store.hpp"

namespace {

namespace fs = std::filesystem;
namespace context = orvane::graph::context_store;
using orvane::json::Json;

long from_env(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

template <class T>
T checked(T result) {
  if (!result) throw std::runtime_error(result.error().text());
  return result;
}

// Mean microseconds per call of `body` over `calls`.
double mean_us(int calls, const std::function<void(int)>& body) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) body(i);
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / calls;
}

// The store filled through one connection and one transaction, as fast as SQLite goes.
std::string fill(long sessions, long events) {
  auto db = checked(context::open_db_at(context::db_path()));
  (void)checked(db->exec("BEGIN IMMEDIATE"));
  auto session = checked(db->prepare(
      "INSERT INTO context_sessions(id, session_type, state, started_at, metadata_json) VALUES(?1, 'recording', ?2, ?3, "
      "'{}')"));
  std::string last_active;
  for (long i = 0; i < sessions; ++i) {
    const std::string id = fmt::format("ctx-recording-bench-{}", i);
    const bool active = i % 1000 == 7;
    if (active) last_active = id;
    (void)checked(session->bind(1, std::string_view(id)));
    (void)checked(session->bind(2, std::string_view(active ? "active" : "complete")));
    (void)checked(session->bind(3, std::string_view(fmt::format("2025-{:02}-{:02}T{:02}:00:00+01:00", 1 + i % 12,
                                                                   1 + i % 28, i % 24))));
    (void)checked(session->run());
    session->reset();
  }
  auto event = checked(db->prepare(
      "INSERT INTO context_events(session_id, observed_at, source, app_name, window_title, metadata_json) "
      "VALUES(?1, ?2, 'window-focus', 'Firefox', ?3, '{}')"));
  for (long i = 0; i < events; ++i) {
    (void)checked(event->bind(1, std::string_view(fmt::format("ctx-recording-bench-{}", i % sessions))));
    (void)checked(event->bind(2, std::string_view("2025-03-04T09:15:27+01:00")));
    (void)checked(event->bind(3, std::string_view(fmt::format("Window {}", i % 97))));
    (void)checked(event->run());
    event->reset();
  }
  (void)checked(db->exec("COMMIT"));
  return last_active;
}

}  // namespace

int main() {
  const long sessions = from_env("CONTEXT_BENCH_SESSIONS", 20'000);
  const long events = from_env("CONTEXT_BENCH_EVENTS", 2'000'000);
  char pattern[] = "/tmp/pellum-context-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  ::setenv("ORVANE_DATA_DIR", (root / "data").c_str(), 1);
  try {
    const auto filling = std::chrono::steady_clock::now();
    const std::string session = fill(sessions, events);
    fmt::print("filled {} sessions and {} events in {:.1f} s\n", sessions, events,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - filling).count());

    context::NewContextEvent observed;
    observed.observed_at = orvane::base::timefmt::to_local(orvane::base::timefmt::Clock::now());
    observed.source = context::ContextEventSource::WindowFocus;
    observed.app_name = "Firefox";
    observed.window_title = "Inbox";
    const int calls = 500;
    const double own = mean_us(calls, [&](int) { (void)checked(context::append_event(session, observed)); });

    auto db = checked(context::open_db_at(context::db_path()));
    const double held = mean_us(calls, [&](int) {
      auto insert = checked(db->prepare(
          "INSERT INTO context_events(session_id, observed_at, source, app_name, window_title, privacy_scope, "
          "metadata_json) VALUES(?1, ?2, 'window-focus', 'Firefox', 'Inbox', 'normal', '{}')"));
      (void)checked(insert->bind(1, std::string_view(session)));
      (void)checked(insert->bind(2, std::string_view("2025-03-04T09:15:27+01:00")));
      (void)checked(insert->run());
    });
    const double latest = mean_us(100, [](int) {
      auto found = checked(context::latest_active_context_session());
      if (!*found) throw std::runtime_error("no active session");
    });

    fmt::print("append_event, its own connection per call: {:.0f} us\n", own);
    fmt::print("the same insert on an open connection:     {:.0f} us\n", held);
    fmt::print("latest_active_context_session:             {:.0f} us\n", latest);
    fs::remove_all(root);
    fmt::print("context_bench: append_event / insert on an open connection = {:.1f} (goal: none, printed for the record)\n",
               own / held);
  } catch (const std::exception& e) {
    fs::remove_all(root);
    fmt::print(stderr, "context_bench: {}\n", e.what());
    return 1;
  }
  return 0;
}
