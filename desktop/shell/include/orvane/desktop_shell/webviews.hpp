// The web views' liveness and recovery records: when each view last answered the
// probe, the reloads allowed in the last minute, and the views reloaded by recovery
// that have not yet asked. Each behind its own lock; no code holds two at once.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/desktop_dispatch/rows.hpp"

namespace orvane::desktop_shell {

class WebviewTables {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit WebviewTables(Clock clock = [] { return std::chrono::steady_clock::now(); }) : clock_(std::move(clock)) {}

  std::chrono::steady_clock::time_point now() const { return clock_(); }

  // cmd_webview_alive: the calling view answered now.
  void record_answer(std::string_view label);
  // Whether `label` answered at `since` or later.
  bool answered_since(std::string_view label, std::chrono::steady_clock::time_point since) const;

  // At most 3 reloads per view inside 60 seconds; an allowed one is recorded.
  bool reload_allowed(std::string_view label);

  // The recovery routine's mark, once per view until taken.
  void mark_recovered(std::string_view label);
  // cmd_take_webview_recovery: whether the view was marked, unmarking it.
  bool take_recovered(std::string_view label);

 private:
  Clock clock_;
  mutable std::mutex liveness_mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> liveness_;
  std::mutex reload_mutex_;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> reloads_;
  std::mutex recovery_mutex_;
  std::set<std::string, std::less<>> recovered_;
};

// Binds cmd_webview_alive and cmd_take_webview_recovery to `tables`, which outlives
// the rows.
void bind_webview_commands(desktop_dispatch::Rows& rows, std::shared_ptr<WebviewTables> tables);

}  // namespace orvane::desktop_shell
