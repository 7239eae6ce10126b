#include "orvane/config/capture_sections.hpp"
#include "orvane/config/toml_schema.hpp"

namespace orvane::config {

using schema::field;

const schema::Record<SourcesConfig>& SourcesConfig::toml_schema() {
  static const schema::Record<SourcesConfig> record{
      "SourcesConfig",
      {
          field("voice", &SourcesConfig::voice),
          field("call", &SourcesConfig::call),
      }};
  return record;
}

const schema::Record<RecordingConfig>& RecordingConfig::toml_schema() {
  using R = RecordingConfig;
  static const schema::Record<R> record{
      "RecordingConfig",
      {
          field("silence_reminder_secs", &R::silence_reminder_secs),
          field("silence_threshold", &R::silence_threshold),
          field("silence_auto_stop_secs", &R::silence_auto_stop_secs),
          field("max_duration_secs", &R::max_duration_secs),
          field("min_disk_space_mb", &R::min_disk_space_mb),
          field("device", &R::device),
          field("auto_call_intent", &R::auto_call_intent),
          field("allow_degraded_call_capture", &R::allow_degraded_call_capture),
          field("capture_backend", &R::capture_backend),
          field("sources", &R::sources),
      }};
  return record;
}

const schema::Record<CallDetectionConfig>& CallDetectionConfig::toml_schema() {
  using R = CallDetectionConfig;
  static const schema::Record<R> record{
      "CallDetectionConfig",
      {
          field("enabled", &R::enabled),
          field("poll_interval_secs", &R::poll_interval_secs),
          field("cooldown_minutes", &R::cooldown_minutes),
          field("apps", &R::apps),
          field("auto_record", &R::auto_record),
          field("auto_record_apps", &R::auto_record_apps),
          field("stop_when_call_ends", &R::stop_when_call_ends),
          field("call_end_stop_countdown_secs", &R::call_end_stop_countdown_secs),
          field("call_end_release_secs", &R::call_end_release_secs),
          // A table written before these markers existed is brought up to date at start-up.
          schema::when_absent(field("known_apps_version", &R::known_apps_version), &R::known_apps_version, 0u),
          schema::when_absent(field("offers_default_version", &R::offers_default_version),
                              &R::offers_default_version, 0u),
          field("offer_for_any_app", &R::offer_for_any_app),
          field("ignored_apps", &R::ignored_apps),
      }};
  return record;
}

const schema::Record<HooksConfig>& HooksConfig::toml_schema() {
  static const schema::Record<HooksConfig> record{"HooksConfig", {schema::command_field("post_record", &HooksConfig::post_record)}};
  return record;
}

const schema::Record<NotificationsConfig>& NotificationsConfig::toml_schema() {
  using R = NotificationsConfig;
  static const schema::Record<R> record{
      "NotificationsConfig",
      {
          field("completion_enabled", &R::completion_enabled),
          field("copilot_critical_enabled", &R::copilot_critical_enabled),
      }};
  return record;
}

const schema::Record<PrivacyConfig>& PrivacyConfig::toml_schema() {
  static const schema::Record<PrivacyConfig> record{
      "PrivacyConfig", {field("hide_from_screen_share", &PrivacyConfig::hide_from_screen_share)}};
  return record;
}

const schema::Record<SecurityConfig>& SecurityConfig::toml_schema() {
  static const schema::Record<SecurityConfig> record{
      "SecurityConfig", {field("allowed_audio_dirs", &SecurityConfig::allowed_audio_dirs)}};
  return record;
}

}  // namespace orvane::config
