// The liveness, reload and recovery records of the web views, and their two commands.
#include "orvane/desktop_shell/webviews.hpp"

#include <algorithm>

#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::desktop_shell {

void WebviewTables::record_answer(std::string_view label) {
  const auto now = clock_();
  const std::lock_guard lock(liveness_mutex_);
  liveness_.insert_or_assign(std::string(label), now);
}

bool WebviewTables::answered_since(std::string_view label, std::chrono::steady_clock::time_point since) const {
  const std::lock_guard lock(liveness_mutex_);
  const auto at = liveness_.find(label);
  return at != liveness_.end() && at->second >= since;
}

bool WebviewTables::reload_allowed(std::string_view label) {
  const auto now = clock_();
  const std::lock_guard lock(reload_mutex_);
  // Whole seconds elapsed above 59 is 60 or more: the entry has left the window.
  std::erase_if(reloads_, [&](const auto& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second).count() > 59;
  });
  const auto recent = std::ranges::count_if(reloads_, [&](const auto& entry) { return entry.first == label; });
  if (recent > 2) return false;
  reloads_.emplace_back(std::string(label), now);
  return true;
}

void WebviewTables::mark_recovered(std::string_view label) {
  const std::lock_guard lock(recovery_mutex_);
  recovered_.insert(std::string(label));
}

bool WebviewTables::take_recovered(std::string_view label) {
  const std::lock_guard lock(recovery_mutex_);
  const auto at = recovered_.find(label);
  if (at == recovered_.end()) return false;
  recovered_.erase(at);
  return true;
}

void bind_webview_commands(desktop_dispatch::Rows& rows, std::shared_ptr<WebviewTables> tables) {
  namespace dd = desktop_dispatch;
  rows.bind("cmd_webview_alive",
            dd::command(dd::window(), [tables](std::string label) { tables->record_answer(label); }));
  rows.bind("cmd_take_webview_recovery",
            dd::command(dd::window(), [tables](std::string label) { return tables->take_recovered(label); }));
}

}  // namespace orvane::desktop_shell
