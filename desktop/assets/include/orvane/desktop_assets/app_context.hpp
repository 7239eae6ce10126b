// The fixed description of the desktop program that the window shell needs before
// its first window opens: settings, package information, the default window icon,
// the embedded front-end with its script digests, the capability grants of the
// shell's own operations and the shell's global scripts. Nothing in it depends on the
// user's settings, the environment or the machine.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_assets/table.hpp"

namespace orvane::desktop_assets {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // after "-"
  std::string build;  // after "+"
  friend bool operator==(const SemVer&, const SemVer&) = default;
};
// Nothing for a text that is not a semantic version ("0.4", "v1.0.0", "01.2.3").
std::optional<SemVer> parse_semver(std::string_view text);
// Semantic-version order: numbers, then a pre-release below its release (identifiers
// compared one by one, digits as numbers and below words, a shorter list below a
// longer), then build metadata the same way, none lowest.
std::strong_ordering semver_order(const SemVer& a, const SemVer& b);

// The opener plug-in: `open` lets pages ask for a target in its default handler,
// subject to open_pattern.
struct ShellPlugin {
  bool open = true;
};
// The updater: one HTTPS address whose path is latest.json, and the minisign public
// key (base64) bundles must verify against. Both are deployment settings, empty
// unless the build was configured with PELLUM_UPDATE_ENDPOINT and PELLUM_UPDATE_PUBKEY.
struct UpdaterPlugin {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct Settings {
  std::string product_name;
  std::string version;
  std::string identifier;
  // Served as every view's policy (content_security_policy over the digests).
  std::string content_security_policy;
  bool global_api = true;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_programs;
  std::string minimum_system_version;
  ShellPlugin shell;
  UpdaterPlugin updater;
  // The product website, a deployment setting like the updater's (PELLUM_WEBSITE).
  std::string website;
};
// The plug-in settings as one JSON object: "shell" then "updater", "endpoints"
// before "pubkey".
std::string plugin_settings_json(const Settings& settings);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;  // width * height * 4 bytes, row by row
};

// The capability grants of the window shell's built-in operations, as data: the
// shell's checker reads them. Operation names are "<area>:<operation>" in lower case
// with "-" between words, the areas being app, event, image, menu, path, resources,
// tray, webview, window, login-item, dialog, global-shortcut, notification, opener and
// updater ("window:start-dragging", "opener:open", "event:emit-to"). Each grant
// carries the window-label pattern it applies to; "*" matches every label, any other
// pattern only the label spelt exactly. An operation not listed is refused.
struct Grant {
  std::string operation;
  std::string window_pattern;
};
struct CapabilityGrants {
  std::string capability;  // "application"
  std::vector<Grant> grants;
};
bool is_granted(const CapabilityGrants& grants, std::string_view operation, std::string_view window_label);

// The targets the opener accepts: "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+", an
// e-mail link, a telephone link or an http(s) address, matched case-sensitively with
// Unicode word characters. File paths, file: and javascript: addresses and every
// other scheme are refused.
inline constexpr std::string_view open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
bool open_target_allowed(std::string_view target);

enum class Flavour { release, development };

struct AppContext {
  Settings settings;
  PackageInfo package;
  WindowIcon default_icon;
  const AssetTable* assets = nullptr;  // the table handed in; it outlives the context
  std::vector<std::string> script_digests;
  CapabilityGrants grants;
  // The shell's scripts every page receives, in order: "core" (invoke, events,
  // windows, web views, paths, menus, tray, images, app), then "login-item", "dialog",
  // "global-shortcut", "notification", "opener", "updater", "window-state".
  std::vector<std::string> global_scripts;
};

// Built once at start-up. The development flavour differs only in its identifier
// (com.pellum.desktop.dev).
AppContext build_app_context(const AssetTable& assets = AssetTable::embedded(), Flavour flavour = Flavour::release);

}  // namespace orvane::desktop_assets
