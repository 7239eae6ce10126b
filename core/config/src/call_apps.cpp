// The call-application table, its aliases and the rules over them.
#include "orvane/config/call_apps.hpp"

#include <algorithm>
#include <array>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::config::call_apps {
namespace {

constexpr std::array<KnownCallApp, 9> table = {{
    {"zoom.us", "us.zoom.xos", "Zoom", 0, 0},
    {"Microsoft Teams", "com.microsoft.teams2", "Microsoft Teams", 0, 0},
    {"Webex", "Cisco-Systems.Spark", "Webex", 1, 0},
    {"FaceTime", "com.apple.FaceTime", "FaceTime", 1, 0},
    {"WhatsApp", "net.whatsapp.WhatsApp", "WhatsApp", 1, 1},
    {"Telegram", "ru.keepcoder.Telegram", "Telegram", 1, 1},
    {"Signal", "org.whispersystems.signal-desktop", "Signal", 1, 1},
    {"Discord", "com.hnc.Discord", "Discord", 1, 1},
    {"Slack", "com.tinyspeck.slackmacgap", "Slack", 1, 2},
}};

struct Alias {
  std::string_view alias;  // lower case
  std::string_view target;
};

// Lookup aliases: the macOS names, then the executables of the Linux clients.
constexpr Alias lookup_aliases[] = {
    {"msteams", "Microsoft Teams"},       {"microsoft teams (work or school)", "Microsoft Teams"},
    {"zoom", "zoom.us"},                  {"zoomwebviewhost", "zoom.us"},
    {"teams", "Microsoft Teams"},         {"teams-for-linux", "Microsoft Teams"},
    {"webex", "Webex"},                   {"ciscowebexstart", "Webex"},
    {"whatsapp-for-linux", "WhatsApp"},   {"whatsapp-desktop", "WhatsApp"},
    {"telegram-desktop", "Telegram"},     {"signal-desktop", "Signal"},
    {"signal-desktop-beta", "Signal"},    {"slack", "Slack"},
    {"discord", "Discord"},
};

constexpr Alias canonical_aliases[] = {
    {"meet", "Google Meet"},        {"google-meet", "Google Meet"}, {"google meet", "Google Meet"},
    {"zoom", "Zoom"},               {"teams", "Microsoft Teams"},   {"msteams", "Microsoft Teams"},
    {"teams-web", "Microsoft Teams"}, {"microsoft teams", "Microsoft Teams"},
};

std::string fold(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool host_is(std::string_view host, std::string_view domain, bool subdomains) {
  if (host == domain) return true;
  return subdomains && host.size() > domain.size() && ends_with(host, domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

std::span<const KnownCallApp> known_call_apps() { return table; }

const KnownCallApp* known_call_app(std::string_view name) {
  const auto folded = fold(name);
  for (const auto& row : table) {
    if (fold(row.name) == folded) return &row;
  }
  for (const auto& alias : lookup_aliases) {
    if (alias.alias != folded) continue;
    for (const auto& row : table) {
      if (row.name == alias.target) return &row;
    }
  }
  return nullptr;
}

std::optional<std::string> canonical_call_app(std::string_view name) {
  const auto trimmed = base::text::trim_raw(name);
  if (trimmed.empty()) return std::nullopt;
  const auto folded = fold(trimmed);
  for (const auto& alias : canonical_aliases) {
    if (alias.alias == folded) return std::string(alias.target);
  }
  if (const auto* row = known_call_app(trimmed)) return std::string(row->display_name);
  return std::nullopt;
}

std::string call_app_display_name(std::string_view id) {
  if (id == "teams-web") return "Microsoft Teams";
  if (id == "google-meet") return "Google Meet";
  if (const auto* row = known_call_app(id)) return std::string(row->display_name);
  return std::string(id);
}

std::optional<std::string> call_app_for_meeting_url(std::string_view url) {
  url = base::text::trim_raw(url);
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  auto host = fold(rest.substr(0, rest.find_first_of("/?#")));
  if (const auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  if (const auto colon = host.find(':'); colon != std::string::npos) host = host.substr(0, colon);
  std::string_view word;
  if (host_is(host, "teams.microsoft.com", true) || host_is(host, "teams.live.com", true)) {
    word = "teams";
  } else if (host_is(host, "meet.google.com", false)) {
    word = "meet";
  } else if (host_is(host, "zoom.us", true) || host_is(host, "zoom.com", true)) {
    word = "zoom";
  } else if (host_is(host, "webex.com", true)) {
    word = "Webex";
  } else {
    return std::nullopt;
  }
  return canonical_call_app(word);
}

bool process_matches_call_app(std::string_view app, std::string_view process_command) {
  auto command = base::text::trim_raw(process_command);
  if (const auto slash = command.rfind('/'); slash != std::string_view::npos) command = command.substr(slash + 1);
  const auto* a = known_call_app(app);
  if (a != nullptr && a == known_call_app(command)) return true;
  const auto name = fold(app);
  const auto file = fold(command);
  return file == name || file.starts_with(name + ".") || file.starts_with(name + " ");
}

std::optional<std::string> app_label_from_path(std::string_view path) {
  path = base::text::trim_raw(path);
  const auto last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  if (last.size() > 16 && last.starts_with("com.apple.WebKit.")) return "Safari";
  if (path.starts_with("/System/Library/") || path.starts_with("/usr/")) return std::nullopt;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto component = path.substr(start, end - start);
    if (component == ".app") return std::nullopt;
    if (component.size() > 4 && ends_with(component, ".app")) return std::string(component.substr(0, component.size() - 4));
    start = end + 1;
  }
  return std::nullopt;
}

bool ignored_by_person(std::span<const std::string> ignored, std::string_view app) {
  const auto wanted = fold(base::text::trim_raw(app));
  return std::any_of(ignored.begin(), ignored.end(),
                     [&](const std::string& e) { return fold(base::text::trim_raw(e)) == wanted; });
}

bool add_newer_known_apps(std::vector<std::string>& apps, std::uint32_t version) {
  bool added = false;
  for (const auto& row : table) {
    if (row.since_version <= version) continue;
    const bool named =
        std::any_of(apps.begin(), apps.end(), [&](const std::string& app) { return known_call_app(app) == &row; });
    if (named) continue;
    apps.emplace_back(row.name);
    added = true;
  }
  return added;
}

std::optional<std::string> resolve_call_app(const CallAppHints& hints) {
  if (hints.app) {
    if (auto r = canonical_call_app(*hints.app)) return r;
  }
  if (hints.fallback_app) {
    if (auto r = canonical_call_app(*hints.fallback_app)) return r;
  }
  if (hints.meeting_url) {
    if (auto r = call_app_for_meeting_url(*hints.meeting_url)) return r;
  }
  if (hints.use_detection) {
    if (hints.detected_app) {
      if (auto r = canonical_call_app(*hints.detected_app)) return r;
    }
    if (hints.detected_process) return canonical_call_app(*hints.detected_process);
  }
  return std::nullopt;
}

}  // namespace orvane::config::call_apps
