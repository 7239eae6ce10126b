// Which on-screen window is the meeting's, over the platform's window list.
#include "orvane/desktop_call_prompts/meeting_window.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "orvane/base/text/fold.hpp"
#include "orvane/config/call_apps.hpp"
#include "orvane/storage/native_guard.hpp"

namespace orvane::desktop_call_prompts::call_detect {

namespace {

using platform::desktop_context::ScreenWindow;

// Browsers by their application names, then by the classes their Linux windows carry
// (lower case; "firefox", "opera" and "vivaldi" are both).
constexpr std::array<std::string_view, 16> browsers = {
    "google chrome", "safari",         "arc",           "microsoft edge", "brave browser", "firefox",
    "chromium",      "opera",          "vivaldi",       "dia",            "google-chrome", "chromium-browser",
    "microsoft-edge", "brave-browser", "vivaldi-stable", "firefox-esr",
};

bool browser(std::string_view owner) { return std::find(browsers.begin(), browsers.end(), owner) != browsers.end(); }

// Linux clients name their windows by their executables ("zoom", "teams-for-linux"):
// the call application's table knows both names.
bool same_call_app(std::string_view owner, std::string_view app) {
  const auto* a = config::call_apps::known_call_app(owner);
  return a != nullptr && a == config::call_apps::known_call_app(app);
}

}  // namespace

std::optional<ScreenWindow> meeting_window_among(const std::vector<ScreenWindow>& windows, std::string_view app_name,
                                                 std::string_view other_name) {
  const std::string app = base::text::to_lower(app_name);
  const std::string other = base::text::to_lower(other_name);
  const bool web_meeting = app.find("meet") != std::string::npos || app.find("web") != std::string::npos;
  for (const ScreenWindow& w : windows) {
    if (w.layer != 0 || w.width < meeting_window_min_width || w.height < meeting_window_min_height) continue;
    const std::string owner = base::text::to_lower(w.owner);
    if (owner == app || same_call_app(w.owner, app_name)) return w;
    if (!other.empty() && owner.find(other) != std::string::npos) return w;
    if (web_meeting && browser(owner)) return w;
  }
  return std::nullopt;
}

std::optional<desktop_libreta::commands::LibretaFrame> meeting_window_bounds(
    std::string_view app_name, std::string_view other_name, platform::desktop_context::WindowProbe& probe,
    const desktop_state::Shell& shell) {
  // A fault in the window system's library is no reason to lose the libreta's place.
  const auto listed = storage::native_guard::call_guarded("meeting_window", "screen_windows",
                                                          [&] { return probe.screen_windows(); });
  if (!listed || !*listed) return std::nullopt;
  const auto& windows = *listed;
  const auto found = meeting_window_among(*windows, app_name, other_name);
  if (!found) return std::nullopt;
  auto monitor = shell.monitor_at(static_cast<int>(found->x), static_cast<int>(found->y));
  if (!monitor) monitor = shell.primary_monitor();
  const double s = monitor && monitor->scale > 0 ? monitor->scale : 1.0;
  return desktop_libreta::commands::LibretaFrame{found->x / s, found->y / s, found->width / s, found->height / s};
}

}  // namespace orvane::desktop_call_prompts::call_detect
