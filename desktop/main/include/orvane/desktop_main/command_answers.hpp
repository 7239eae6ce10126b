// The commands the desktop answers by itself: its constant capabilities, the language
// list, the settings it reads afresh for the pages (meeting reminder minutes, the new
// note records, the recording pill, the notebook's pin), the reminder minutes it
// writes, the login item, and the two connections this build does not have (voice,
// Vorlix).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/desktop_main/setting_value_error.hpp"
#include "orvane/desktop_main/setup.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_main::commands {

// What the pages may offer on this platform and in this build.
struct DesktopCapabilities {
  std::string platform = "linux";
  std::string folder_reveal_label = "Show in Files";  // "folderRevealLabel"
  bool supports_calendar_integration = true;
  bool supports_call_detection = true;
  bool supports_tray_artifact_copy = true;
  bool supports_dictation_hotkey = true;
  // Whether the build has an update address and key to check against.
  bool supports_update_check = true;  // "supportsUpdateCheck"
  // The product's website, which About and the Help menu open; empty when the build
  // names none.
  std::string website;

  static const json::Record<DesktopCapabilities>& json_record();
};

// {code, name, native}: a language speech recognition accepts, by its English name
// and its name in itself.
struct LanguageOption {
  std::string code;
  std::string name;
  std::string native;

  static const json::Record<LanguageOption>& json_record();
};
// The 100 languages, always in the same order.
std::vector<LanguageOption> language_options();

// {minutes, choices}: the stored lead time when it is one of the choices, else 3.
struct MeetingReminderSettings {
  std::int64_t minutes = 3;
  std::vector<std::int64_t> choices{1, 2, 3, 5, 10};

  static const json::Record<MeetingReminderSettings>& json_record();
};
// From the settings file as it is now; a malformed file gives the defaults.
MeetingReminderSettings meeting_reminder_settings(const desktop_state::Settings& settings);
// Stores `minutes` (one of the choices, else "Choose 1, 2, 3, 5 or 10 minutes.") and
// answers the settings read back. A file that does not load strictly is refused with
// its problem and left as it is.
std::expected<MeetingReminderSettings, SettingValueError> set_meeting_reminder_minutes(
    const desktop_state::Settings& settings, std::int64_t minutes);

// {newNoteRecords}
struct NewNoteSettings {
  bool new_note_records = true;
  static const json::Record<NewNoteSettings>& json_record();
};
NewNoteSettings note_settings(const desktop_state::Settings& settings);

// {pill, live}: whether the recording pill is used, whether a live transcript runs
// beside each recording. Read strictly: a malformed file is refused with its sentence
// rather than answered with the defaults, so the page never shows a value the file
// does not hold.
struct PillSettings {
  bool pill = true;
  bool live = true;
  static const json::Record<PillSettings>& json_record();
};
std::expected<PillSettings, SettingValueError> recording_pill_settings(const desktop_state::Settings& settings);

// Whether the notebook window stays above the others.
bool libreta_pinned(const desktop_state::Settings& settings);

// Whether the program starts at login; false when that cannot be told.
bool autostart_enabled(const setup::LoginItem* login_item);

// The voice commands' one answer.
inline constexpr std::string_view no_voice = "This build of Pellum was compiled without voice.";

// The post-meeting task service has no connection here: the error, logged under
// "post_meeting.add_vorlix" each time it is made.
UserError vorlix_not_configured();

}  // namespace orvane::desktop_main::commands
