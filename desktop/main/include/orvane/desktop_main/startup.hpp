// What the desktop program decides on its way from process entry to the window shell,
// kept out of the program itself so tests call it directly: the build flavour, the
// first-run settings, the interface language, the capture-recovery test root and the
// hotkey diagnosis.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/desktop_state/desktop_error.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_main::startup {

inline constexpr std::string_view release_identifier = "com.pellum.desktop";
inline constexpr std::string_view development_identifier = "com.pellum.desktop.dev";

// A development build's identifier contains ".dev" anywhere.
bool development_build(std::string_view identifier);

// The first start's settings: meetings under the data directory, Whisper, call detection
// on for the known call applications, every shortcut and voice feature off.
void apply_first_run_defaults(config::Config& config, const std::filesystem::path& data_dir);

// `ui.language` as the locale resolver takes it: "auto" in any case is English.
std::string interface_language(std::string_view configured);

// --- Capture-recovery test ---------------------------------------------------------

struct RecoveryRoot {
  std::filesystem::path root;    // canonical
  std::filesystem::path config;  // root/config.toml
  std::filesystem::path state;   // root/state, created
};

// Checks the test root named by the arguments after the program name, in order; the
// first refusal's sentence. Creates `state` only once everything else holds.
std::expected<RecoveryRoot, desktop_state::DesktopError> validate_recovery_root(std::string_view identifier,
                                                                                std::span<const std::string> args);

// Points the settings and the data directory at the test root.
void enter_recovery_root(const RecoveryRoot& root);

// --- Hotkey diagnosis ------------------------------------------------------------

struct HotkeyOptions {
  std::optional<std::filesystem::path> output;
  std::int64_t keycode = 63;
};

// The options among the arguments after the program name; a later one wins.
HotkeyOptions parse_hotkey_options(std::span<const std::string> args, std::int64_t default_keycode);

struct HotkeyProbe {
  std::int64_t keycode = 0;
  bool input_monitoring_granted = false;
  std::string status;  // "active" when global key events arrive
  std::string message;
  std::int64_t elapsed_ms = 0;
};

// Opens a global key watch of the X session, as the dictation hotkey does, and says
// whether it became active within `wait`.
HotkeyProbe probe_hotkey_monitor(std::int64_t keycode, std::chrono::milliseconds wait);

// The diagnostic: keys sorted, two spaces per level; why not when a text is not UTF-8.
std::expected<std::string, desktop_state::DesktopError> hotkey_diagnostic_json(
    const std::optional<std::filesystem::path>& current_exe, const HotkeyProbe& probe);

}  // namespace orvane::desktop_main::startup
