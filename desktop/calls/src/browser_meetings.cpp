// Meeting addresses of the web providers, and the tab probe this platform lacks.
#include "orvane/desktop_calls/browser_meetings.hpp"

#include <algorithm>
#include <array>

#include "orvane/base/text/ascii.hpp"
#include "orvane/config/call_apps.hpp"
#include "orvane/config/capture_sections.hpp"

namespace orvane::desktop_calls::call_detect {

namespace text = base::text;

namespace {

constexpr std::string_view meet_host = "meet.google.com/";
constexpr std::string_view teams_consumer_host = "teams.live.com";
constexpr std::string_view teams_business_host = "teams.microsoft.com";
constexpr std::string_view teams_consumer_root = "teams.live.com/";
constexpr std::string_view teams_business_root = "teams.microsoft.com/";

constexpr std::array<std::string_view, 34> teams_title_words = {
    "meeting", "call ",   "calling",  "spotkanie", "połączenie", "trwa połączenie", "reunión",
    "reunion", "llamada", "réunion",  "appel",     "besprechung", "anruf",          "reunião",
    "chamada", "riunione", "chiamata", "vergadering", "gesprek",   "собрание",        "встреча",
    "вызов",   "schůzka", "hovor",    "értekezlet", "hívás",      "ședință",         "apel",
    "toplantı", "arama",  "会議",     "会议",       "會議",       "회의",
};

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string without_scheme(std::string_view url) {
  std::string lower = text::ascii_lower(text::trim(url));
  for (const std::string_view scheme : {"https://", "http://"})
    if (lower.starts_with(scheme)) return lower.substr(scheme.size());
  return lower;
}

bool has_marker(std::string_view rest) {
  return contains(rest, "pre-join-calling/") || contains(rest, "meetup-join/") || contains(rest, "modern-calling/") ||
         contains(rest, "calling-screen/");
}

bool newer_web_app(std::string_view address, std::string_view host) {
  if (!address.starts_with(host)) return false;
  const std::string_view rest = address.substr(host.size());
  return rest == "/v2" || rest.starts_with("/v2/");
}

// Title words are lower-cased through ASCII only: the non-Latin words are matched as
// they are written, which is how the web application writes them.
bool meeting_title(std::string_view title) {
  const std::string lower = text::ascii_lower(text::trim(title));
  return std::any_of(teams_title_words.begin(), teams_title_words.end(),
                     [&](std::string_view word) { return std::string_view(lower).starts_with(word); });
}

}  // namespace

bool is_meet_meeting_url(std::string_view url) {
  const std::string rest = without_scheme(url);
  if (!rest.starts_with(meet_host)) return false;
  const std::string_view path = std::string_view(rest).substr(meet_host.size());
  const std::string_view code = path.substr(0, path.find_first_of("/?#"));
  constexpr std::array<std::size_t, 3> lengths = {3, 4, 3};
  std::size_t at = 0;
  for (std::size_t part = 0; part < lengths.size(); ++part) {
    if (code.size() < at + lengths[part]) return false;
    for (std::size_t i = 0; i < lengths[part]; ++i)
      if (code[at + i] < 'a' || code[at + i] > 'z') return false;
    at += lengths[part];
    if (part + 1 < lengths.size()) {
      if (at >= code.size() || code[at] != '-') return false;
      ++at;
    }
  }
  return at == code.size();
}

bool is_teams_web_meeting(std::string_view url, std::string_view title) {
  const std::string address = without_scheme(url);
  if (address.starts_with(teams_consumer_root)) {
    const std::string_view rest = std::string_view(address).substr(teams_consumer_root.size());
    if (contains(rest, "meet/") || has_marker(rest)) return true;
  }
  if (address.starts_with(teams_business_root)) {
    const std::string_view rest = std::string_view(address).substr(teams_business_root.size());
    if (rest.starts_with("l/meetup-join/") || has_marker(rest)) return true;
  }
  if (newer_web_app(address, teams_consumer_host) || newer_web_app(address, teams_business_host))
    return meeting_title(title);
  return false;
}

bool web_app_enabled(const config::CallDetectionConfig& settings, std::string_view web_id) {
  if (std::find(settings.apps.begin(), settings.apps.end(), web_id) == settings.apps.end()) return false;
  return !config::call_apps::ignored_by_person(settings.ignored_apps, config::call_apps::call_app_display_name(web_id));
}

BrowserProbeOutcome run_browser_probe(std::string_view) { return ProbeFailed{std::string(browser_probe_unavailable)}; }

}  // namespace orvane::desktop_calls::call_detect
