// The one vocabulary of call and meeting applications: which programs are known call
// applications, their display names, which application a meeting link belongs to,
// whether a running process belongs to an application, and which application a set of
// hints points to. A fixed table and a few aliases; no state, no input or output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::config::call_apps {

struct KnownCallApp {
  std::string_view name;
  std::string_view bundle_id;
  std::string_view display_name;
  std::uint32_t since_version = 0;
  std::uint8_t evidence_class = 0;  // 0 meeting app, 1 messenger, 2 workspace chat
  bool operator==(const KnownCallApp&) const = default;
};

std::span<const KnownCallApp> known_call_apps();

// By name (ASCII case folded) or a lookup alias, including the Linux executables.
const KnownCallApp* known_call_app(std::string_view name);
std::optional<std::string> canonical_call_app(std::string_view name);
std::string call_app_display_name(std::string_view id);
std::optional<std::string> call_app_for_meeting_url(std::string_view url);
bool process_matches_call_app(std::string_view app, std::string_view process_command);
std::optional<std::string> app_label_from_path(std::string_view path);
bool ignored_by_person(std::span<const std::string> ignored, std::string_view app);

// Appends the name of every row newer than `version` that no entry of `apps` already
// names. True when anything was appended.
bool add_newer_known_apps(std::vector<std::string>& apps, std::uint32_t version);

struct CallAppHints {
  std::optional<std::string> app;
  std::optional<std::string> fallback_app;
  std::optional<std::string> meeting_url;
  std::optional<std::string> detected_app;
  std::optional<std::string> detected_process;
  bool use_detection = false;
};
std::optional<std::string> resolve_call_app(const CallAppHints& hints);

}  // namespace orvane::config::call_apps
