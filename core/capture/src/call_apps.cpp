#include "orvane/capture/call_apps.hpp"

#include <algorithm>
#include <array>

namespace orvane::call_apps {

namespace {

constexpr std::array<KnownCallApp, 9> table = {{
    {"zoom.us", "us.zoom.xos", "Zoom", 0},
    {"Microsoft Teams", "com.microsoft.teams2", "Microsoft Teams", 0},
    {"Webex", "Cisco-Systems.Spark", "Webex", 1},
    {"FaceTime", "com.apple.FaceTime", "FaceTime", 1},
    {"WhatsApp", "net.whatsapp.WhatsApp", "WhatsApp", 1},
    {"Telegram", "ru.keepcoder.Telegram", "Telegram", 1},
    {"Signal", "org.whispersystems.signal-desktop", "Signal", 1},
    {"Discord", "com.hnc.Discord", "Discord", 1},
    {"Slack", "com.tinyspeck.slackmacgap", "Slack", 1},
}};

}  // namespace

std::span<const KnownCallApp> known_call_apps() { return table; }

const KnownCallApp* known_call_app(std::string_view name) {
  for (const auto& row : table)
    if (name == row.process_name || name == row.bundle_id || name == row.display_name) return &row;
  return nullptr;
}

bool add_newer_known_apps(std::vector<std::string>& apps, std::uint32_t version) {
  bool added = false;
  for (const auto& row : table) {
    if (row.since_version <= version) continue;
    bool named = std::any_of(apps.begin(), apps.end(),
                             [&](const std::string& app) { return known_call_app(app) == &row; });
    if (named) continue;
    apps.emplace_back(row.process_name);
    added = true;
  }
  return added;
}

}  // namespace orvane::call_apps
