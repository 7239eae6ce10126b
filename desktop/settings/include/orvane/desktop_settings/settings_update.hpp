// One settings key changed from the settings page: the key's own rule reads the text,
// the whole file is loaded strictly, changed and saved, and the key's side effects
// (the dictation model's warm-up, the call-end decision marker) follow a save that
// succeeded. A file that does not load strictly is refused with its problem and left
// as it is: saving the defaults over it would lose every other setting.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_settings/settings_error.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_settings::commands {

// What a change asks of the caller once the file is saved.
struct SettingEffects {
  bool preload_dictation_model = false;  // `dictation.model` was set
  bool call_end_stop_decided = false;    // `call_detection.stop_when_call_ends` was set
  bool operator==(const SettingEffects&) const = default;
};

// Applies the rule of `section`.`key` to `config`; the refusal otherwise (an unknown
// setting for a pair outside the table), `config` then possibly half-changed and to be
// dropped.
std::expected<SettingEffects, SettingsError> apply_setting(config::Config& config, std::string_view section,
                                                         std::string_view key, std::string_view value);

// A decimal unsigned 64-bit number: digits, at most one leading "+", nothing else.
std::optional<std::uint64_t> parse_setting_number(std::string_view text);
// The countdown's stored choice: 15 is 0, otherwise the nearest of 0, 5 and 30.
std::uint64_t snap_call_end_countdown(std::uint64_t secs);

struct SettingsUpdateServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  std::function<std::filesystem::path()> data_dir;  // where `call-end-stop-decided` goes
  // Warms the newly chosen dictation model in the background with its own copy.
  std::function<void(const config::Config&)> repreload_dictation_model;
};

// "Set {section}.{key} = {value}" once saved; the rule's refusal, the strict load's
// problem, or "Failed to save config: {}".
std::expected<std::string, SettingsError> set_setting(const SettingsUpdateServices& services, std::string_view section,
                                                      std::string_view key, std::string_view value);

// cmd_set_setting.
void bind_settings_update_rows(desktop_dispatch::Rows& rows, SettingsUpdateServices services);

}  // namespace orvane::desktop_settings::commands
