// The commands the desktop answers by itself.
#include "orvane/desktop_main/command_answers.hpp"

#include <algorithm>

#include "orvane/base/languages.hpp"
#include "orvane/config/config.hpp"

namespace orvane::desktop_main::commands {

const json::Record<DesktopCapabilities>& DesktopCapabilities::json_record() {
  using D = DesktopCapabilities;
  static const json::Record<D> r{"DesktopCapabilities",
                                 {
                                     json::required("platform", &D::platform),
                                     json::required("folderRevealLabel", &D::folder_reveal_label),
                                     json::required("supportsCalendarIntegration", &D::supports_calendar_integration),
                                     json::required("supportsCallDetection", &D::supports_call_detection),
                                     json::required("supportsTrayArtifactCopy", &D::supports_tray_artifact_copy),
                                     json::required("supportsDictationHotkey", &D::supports_dictation_hotkey),
                                     json::required("supportsUpdateCheck", &D::supports_update_check),
                                     json::required("website", &D::website),
                                 }};
  return r;
}

const json::Record<LanguageOption>& LanguageOption::json_record() {
  static const json::Record<LanguageOption> r{"LanguageOption",
                                              {
                                                  json::required("code", &LanguageOption::code),
                                                  json::required("name", &LanguageOption::name),
                                                  json::required("native", &LanguageOption::native),
                                              }};
  return r;
}

std::vector<LanguageOption> language_options() {
  std::vector<LanguageOption> out;
  out.reserve(base::languages::SUPPORTED_LANGUAGES.size());
  for (const auto& l : base::languages::SUPPORTED_LANGUAGES)
    out.push_back({std::string(l.code), std::string(l.name), std::string(l.native_name)});
  return out;
}

const json::Record<MeetingReminderSettings>& MeetingReminderSettings::json_record() {
  using M = MeetingReminderSettings;
  static const json::Record<M> r{"MeetingReminderSettings",
                                 {json::required("minutes", &M::minutes), json::required("choices", &M::choices)}};
  return r;
}

namespace {

bool a_choice(std::int64_t minutes) {
  const MeetingReminderSettings defaults;
  return std::ranges::find(defaults.choices, minutes) != defaults.choices.end();
}

MeetingReminderSettings reminder_settings_of(const config::Config& config) {
  MeetingReminderSettings settings;
  if (a_choice(config.calendar.reminder_minutes)) settings.minutes = config.calendar.reminder_minutes;
  return settings;
}

}  // namespace

MeetingReminderSettings meeting_reminder_settings(const desktop_state::Settings& settings) {
  return reminder_settings_of(settings.load());
}

std::expected<MeetingReminderSettings, SettingValueError> set_meeting_reminder_minutes(
    const desktop_state::Settings& settings, std::int64_t minutes) {
  if (!a_choice(minutes)) return std::unexpected(SettingValueError::UnsupportedMinutes{});
  // Strictly: a lenient load of a malformed file would save the defaults over it.
  auto config = settings.load_strict();
  if (!config) return std::unexpected(std::move(config.error()));
  config->calendar.reminder_minutes = minutes;
  if (auto saved = config->save_to(settings.path()); !saved) return std::unexpected(std::move(saved.error()));
  return meeting_reminder_settings(settings);
}

const json::Record<NewNoteSettings>& NewNoteSettings::json_record() {
  static const json::Record<NewNoteSettings> r{"NoteSettings",
                                               {json::required("newNoteRecords", &NewNoteSettings::new_note_records)}};
  return r;
}

NewNoteSettings note_settings(const desktop_state::Settings& settings) {
  return {settings.load().ui.new_note_records};
}

const json::Record<PillSettings>& PillSettings::json_record() {
  static const json::Record<PillSettings> r{
      "PillSettings", {json::required("pill", &PillSettings::pill), json::required("live", &PillSettings::live)}};
  return r;
}

std::expected<PillSettings, SettingValueError> recording_pill_settings(const desktop_state::Settings& settings) {
  auto config = settings.load_strict();
  if (!config) return std::unexpected(SettingValueError{std::move(config.error())});
  return PillSettings{config->ui.recording_pill, config->live_transcript.recording_sidecar};
}

bool libreta_pinned(const desktop_state::Settings& settings) {
  return settings.load().ui.libreta_pinned;
}

bool autostart_enabled(const setup::LoginItem* login_item) {
  if (login_item == nullptr) return false;
  return login_item->enabled().value_or(false);
}

UserError vorlix_not_configured() {
  UserError error = UserError::make("post_meeting.not_configured", std::nullopt, "no Vorlix connection");
  error.log("post_meeting.add_vorlix");
  return error;
}

}  // namespace orvane::desktop_main::commands
