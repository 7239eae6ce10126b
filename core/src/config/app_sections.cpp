#include "orvane/config/app_sections.hpp"

namespace orvane::config {

using schema::field;

const schema::Record<SearchConfig>& SearchConfig::toml_schema() {
  using R = SearchConfig;
  static const schema::Record<R> record{
      "SearchConfig",
      {
          field("engine", &R::engine),
          field("qmd_collection", &R::qmd_collection),
      }};
  return record;
}

const schema::Record<DailyNotesConfig>& DailyNotesConfig::toml_schema() {
  using R = DailyNotesConfig;
  static const schema::Record<R> record{
      "DailyNotesConfig",
      {
          field("enabled", &R::enabled),
          field("path", &R::path),
      }};
  return record;
}

const schema::Record<WatchConfig>& WatchConfig::toml_schema() {
  using R = WatchConfig;
  static const schema::Record<R> record{
      "WatchConfig",
      {
          field("paths", &R::paths),
          field("extensions", &R::extensions),
          field("type", &R::type),
          field("diarize", &R::diarize),
          field("delete_source", &R::delete_source),
          field("settle_delay_ms", &R::settle_delay_ms),
          field("dictation_threshold_secs", &R::dictation_threshold_secs),
      }};
  return record;
}

const schema::Record<AssistantConfig>& AssistantConfig::toml_schema() {
  using R = AssistantConfig;
  static const schema::Record<R> record{
      "AssistantConfig",
      {
          field("agent", &R::agent),
          field("agent_args", &R::agent_args),
      }};
  return record;
}

const schema::Record<ScreenContextConfig>& ScreenContextConfig::toml_schema() {
  using R = ScreenContextConfig;
  static const schema::Record<R> record{
      "ScreenContextConfig",
      {
          field("enabled", &R::enabled),
          field("interval_secs", &R::interval_secs),
          field("keep_after_summary", &R::keep_after_summary),
      }};
  return record;
}

const schema::Record<DesktopContextConfig>& DesktopContextConfig::toml_schema() {
  using R = DesktopContextConfig;
  static const schema::Record<R> record{
      "DesktopContextConfig",
      {
          field("enabled", &R::enabled),
          field("capture_window_titles", &R::capture_window_titles),
          field("capture_browser_context", &R::capture_browser_context),
          field("allowed_apps", &R::allowed_apps),
          field("denied_apps", &R::denied_apps),
      }};
  return record;
}

const schema::Record<MobileCaptureConfig>& MobileCaptureConfig::toml_schema() {
  using R = MobileCaptureConfig;
  static const schema::Record<R> record{
      "MobileCaptureConfig",
      {
          field("enabled", &R::enabled),
          field("inbox", &R::inbox),
      }};
  return record;
}

const schema::Record<KnowledgeConfig>& KnowledgeConfig::toml_schema() {
  using R = KnowledgeConfig;
  static const schema::Record<R> record{
      "KnowledgeConfig",
      {
          field("enabled", &R::enabled),
          field("path", &R::path),
          field("adapter", &R::adapter),
          field("engine", &R::engine),
          field("agent_command", &R::agent_command),
          field("log_file", &R::log_file),
          field("index_file", &R::index_file),
          field("min_confidence", &R::min_confidence),
      }};
  return record;
}

const schema::Record<GlobalHotkeyConfig>& GlobalHotkeyConfig::toml_schema() {
  using R = GlobalHotkeyConfig;
  static const schema::Record<R> record{
      "GlobalHotkeyConfig",
      {
          field("shortcut_enabled", &R::shortcut_enabled),
          field("shortcut", &R::shortcut),
      }};
  return record;
}

const schema::Record<UiConfig>& UiConfig::toml_schema() {
  using R = UiConfig;
  static const schema::Record<R> record{
      "UiConfig",
      {
          field("language", &R::language),
          field("dictation_hud_anchor", &R::dictation_hud_anchor),
          field("recording_pill", &R::recording_pill),
          field("recording_pill_position", &R::recording_pill_position),
          field("new_note_records", &R::new_note_records),
          field("libreta_pinned", &R::libreta_pinned),
          field("libreta_size", &R::libreta_size),
          field("libreta_finished_size", &R::libreta_finished_size),
      }};
  return record;
}

}  // namespace orvane::config
