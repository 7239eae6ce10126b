// What the settings pages and the tool's setup card send to save one group of settings
// or run one setup step. The readers check JSON types only; the checks of values that
// the saving bodies make are here beside them (the self-description's lengths, the
// coach's choices).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_main/setting_value_error.hpp"
#include "orvane/desktop_main/command_answers.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_main::commands {

// The user's self-description; also the reply of the commands that read and save it.
struct AboutYou {
  std::string name;
  std::string role;
  std::string company;
  std::string company_description;

  bool operator==(const AboutYou&) const = default;
  static const json::Record<AboutYou>& json_record();
};

// From the settings: the identity's name and the `about_you` section; unset is "".
AboutYou about_you(const config::Config& config);

// The meeting coach's settings as its page saves them (camelCase keys).
struct CoachSettingsInput {
  bool enabled = false;
  std::string meeting_goal;    // "meetingGoal"
  std::string model_choice;    // "modelChoice": "cloud" or "on-device"
  std::string arming_behavior;  // "armingBehavior": "automatic", "ask-each-meeting" or "off"
  bool critical_notifications_only = false;

  static const json::Record<CoachSettingsInput>& json_record();
};

inline constexpr std::size_t meeting_goal_max_chars = 500;

// The saving body's refusals, first found first: a goal over 500 characters, an
// unknown start choice, an unknown model, the cloud chosen while the coach has no
// cloud configured.
std::expected<void, SettingValueError> check_coach_settings(const CoachSettingsInput& input, bool cloud_configured);

// {newNoteRecords}: the reply of cmd_get_note_settings read back as the argument of
// cmd_set_note_settings; one record both ways.
using NoteSettings = NewNoteSettings;

// The conditions every webhook automation must meet; the keys of the settings'
// `automations` section.
struct ConditionsInput {
  bool only_meetings = false;
  std::uint64_t min_duration_secs = 0;
  bool calendar_only = false;
  std::vector<std::string> match_any;
  bool send_restricted = false;

  bool operator==(const ConditionsInput&) const = default;
  static const json::Record<ConditionsInput>& json_record();
};

struct SettingsInputServices {
  std::shared_ptr<const desktop_state::Settings> settings;
};
// cmd_get_about_you: the stored self-description (saving it is beside the vocabulary,
// under the settings lock).
void bind_settings_input_rows(desktop_dispatch::Rows& rows, SettingsInputServices services);

}  // namespace orvane::desktop_main::commands

namespace orvane::desktop_main::cli_setup {

// The bundle whose tool is to be linked; none lets setup find it.
struct CliSetupRequest {
  std::optional<std::string> bundle_root;

  static const json::Record<CliSetupRequest>& json_record();
};

// How many days the setup card stays hidden.
struct CliSnoozeRequest {
  std::uint32_t days = 0;

  static const json::Record<CliSnoozeRequest>& json_record();
};

}  // namespace orvane::desktop_main::cli_setup
