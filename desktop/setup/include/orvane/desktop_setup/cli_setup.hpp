// The offer to put the command-line program on the user's PATH: until when it is
// snoozed, when setup last ran and which bundle's tool it linked (`CliSetupState`, in
// `cli_setup_state.json` of the application's data folder, $XDG_DATA_HOME/<identifier>).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::desktop_setup::cli_setup {

__extension__ using Millis = unsigned __int128;

// Every key is optional: an empty object is the default state.
struct CliSetupState {
  std::uint32_t schema = 0;
  Millis snooze_until_ms = 0;  // 0: not snoozed
  Millis last_check_ms = 0;    // 0: never
  std::optional<std::string> selected_bundle_path;

  bool operator==(const CliSetupState&) const = default;
  static const json::Record<CliSetupState>& json_record();
};

inline constexpr std::uint32_t current_schema = 1;
inline constexpr Millis day_ms = 86'400'000;

// The file in the application's data folder named `identifier` ("com.pellum.desktop",
// or its ".dev" flavour): $XDG_DATA_HOME when absolute, else ~/.local/share. None when
// neither names a place: then nothing is kept.
std::optional<std::filesystem::path> cli_setup_path(std::string_view identifier);

// Milliseconds since 1970; 0 for a clock before it.
Millis now_ms(base::timefmt::Clock::time_point now);

// The stored state; the default when the file is missing or unusable (a damaged one is
// kept aside first) or there is no file at all.
CliSetupState load_cli_setup_state(const std::optional<std::filesystem::path>& file);
// Two-space indented JSON, all four keys, milliseconds written whole even past 64 bits;
// folders made 0700. Without a file it does nothing and succeeds.
std::expected<void, IoError> store_cli_setup_state(const std::optional<std::filesystem::path>& file,
                                                   const CliSetupState& state);
std::string cli_setup_text(const CliSetupState& state);

// The offer stays hidden until now plus `days`; a failed store is the caller's error.
std::expected<void, IoError> snooze(const std::optional<std::filesystem::path>& file, std::uint32_t days,
                                    base::timefmt::Clock::time_point now);
// A completed setup run: the bundle it linked, the time, no snooze.
std::expected<void, IoError> record_setup_run(const std::optional<std::filesystem::path>& file,
                                              std::optional<std::string> bundle_path,
                                              base::timefmt::Clock::time_point now);

struct InstallOffer {
  bool snoozed = false;
  Millis snooze_until_ms = 0;
};
InstallOffer install_offer(const std::optional<std::filesystem::path>& file, base::timefmt::Clock::time_point now);

// Whether a copy found while looking for installed programs counts: the running copy
// always (the same text, or the same path component by component); any other only
// outside a development build tree (no "/build/" or "/CMakeFiles/" in its text).
bool keep_install_candidate(const std::filesystem::path& reference, const std::filesystem::path& candidate);

}  // namespace orvane::desktop_setup::cli_setup
