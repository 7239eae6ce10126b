// The dictation settings page's commands: the preferences read and saved (experience,
// snippets and the two extra shortcuts, one change at a time under the settings lock,
// nothing written until every check passed), the microphones with the ones dictation
// would try, and the dictionary suggestion the last field re-read left.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/desktop_dictation/dictation_command_error.hpp"
#include "orvane/desktop_dictation/dictation_experience.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_dictation::dictation_experience {

// Every read-modify-write of the experience settings holds it: the preferences' save
// and the extra shortcuts' changes.
std::mutex& dictation_settings_lock();

inline constexpr std::string_view settings_busy = "Settings are busy. Try again.";
inline constexpr std::string_view snippets_refusal =
    "Snippets need a name and text, up to 80 and 8,192 characters respectively.";
inline constexpr std::string_view shortcut_moved_refusal =
    "Disable the shortcut before assigning it to a different action.";

// At most 128; a name of 1 to 80 bytes without white space around it and without NUL,
// line feed or carriage return; a text of 1 to 8,192 bytes without NUL.
bool snippets_valid(const std::map<std::string, std::string>& snippets);

// One enabled extra shortcut as the shortcut facility parsed it: its hotkey (equal for
// equal key combinations) and which action it is for (0 paste last, 1 recent dictations).
struct ParsedExtraShortcut {
  std::uint32_t hotkey = 0;
  std::uint8_t tag = 0;
};

// The extra shortcuts' registrations. Unset members are skipped: without a shortcut
// facility nothing is registered, so nothing needs checking or changing.
struct ExtraShortcutServices {
  // The enabled entries of an experience, paste last first, or the first parse error.
  std::function<std::expected<std::vector<ParsedExtraShortcut>, commands::DictationCommandError>(const config::DictationExperience&)>
      parse_enabled;
  // Changes the registrations from one experience's shortcuts to another's.
  std::function<std::expected<void, commands::DictationCommandError>(const config::DictationExperience& from,
                                                    const config::DictationExperience& to)>
      reconcile;
  std::function<void()> clear_error;
};

struct PreferencesServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  ExtraShortcutServices shortcuts;
  // Sends an event to every window; a failure is ignored.
  std::function<void(std::string_view event, std::string_view payload)> emit_to_all;
  // Whether the configured dictation model's files are there. Unset: the model check.
  std::function<bool(const config::Config&)> model_ready;
};

// The settings as stored, with the model's state.
DictationPreferencesReply dictation_preferences(const PreferencesServices& services);

// Checks, reconciles the extra shortcuts, saves, and tells every window; the first
// failure's text, with nothing written. The caller holds `dictation_settings_lock`.
std::expected<void, commands::DictationCommandError> save_preferences(const PreferencesServices& services, const Preferences& preferences);

// `save_preferences` under the lock.
std::expected<void, commands::DictationCommandError> save_dictation_preferences(const PreferencesServices& services,
                                                               const Preferences& preferences);

// {name, label}
struct DeviceEntry {
  std::string name;
  std::string label;

  static const json::Record<DeviceEntry>& json_record();
};

// {entries, lidClosed, candidates}: the inputs, the lid, and the inputs a dictation
// tries in order, null standing for the system's default input.
struct DictationDevices {
  std::vector<DeviceEntry> entries;
  bool lid_closed = false;
  std::vector<std::optional<std::string>> candidates;

  static const json::Record<DictationDevices>& json_record();
};

// What the device list asks the system; unset members ask the audio server and the lid.
struct DeviceProbes {
  std::function<std::vector<capture::DetailedInputDevice>()> devices;
  std::function<std::vector<capture::MicrophoneSource>()> sources;
  std::function<bool()> lid_closed;
};

DictationDevices dictation_devices(const desktop_state::Settings& settings, const DeviceProbes& probes = {});

}  // namespace orvane::desktop_dictation::dictation_experience
