// Meetings in a browser tab (Google Meet, Teams on the web): which addresses are
// meetings, and whether the user turned a web provider on. Reading a tab's address needs
// the browser's scripting interface, which Linux browsers do not offer, so the tab probe
// answers that it is not available and Meet and Teams in a browser are not detected.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::config {
struct CallDetectionConfig;
}

namespace orvane::desktop_calls::call_detect {

// "https://meet.google.com/abc-defg-hij", with a query or fragment after the code.
bool is_meet_meeting_url(std::string_view url);

// A Teams meeting on the consumer or business web host, by its address, or, for the
// newer web application whose addresses carry no marker, by the tab's title.
bool is_teams_web_meeting(std::string_view url, std::string_view title);

// "google-meet" or "teams-web" is in `apps` and its display name is not ignored.
bool web_app_enabled(const config::CallDetectionConfig& settings, std::string_view web_id);

struct BrowserTab {
  std::string url;
  std::string title;
};
struct ProbeTabs {
  std::vector<BrowserTab> tabs;
};
struct ProbePermissionDenied {};
struct ProbeFailed {
  std::string message;
};
using BrowserProbeOutcome = std::variant<ProbeTabs, ProbePermissionDenied, ProbeFailed>;

inline constexpr std::string_view browser_probe_unavailable =
    "Browser meeting probes are not available on this platform.";

// Always Failed with `browser_probe_unavailable` here.
BrowserProbeOutcome run_browser_probe(std::string_view script);

}  // namespace orvane::desktop_calls::call_detect
