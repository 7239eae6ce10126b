#include "orvane/config/app_sections.hpp"

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>
#include <cmath>

#include "orvane/base/text/ascii.hpp"
#include "orvane/config/toml_schema.hpp"

namespace orvane::config {

using schema::field;

namespace {

// A remembered position or size. Its first two elements count, as numbers; the rest
// are not looked at.
struct PairCodec {
  using Value = std::optional<std::array<double, 2>>;
  static schema::Read<Value> read(const toml::node& n) {
    const auto* array = n.as_array();
    if (array == nullptr) return std::unexpected(schema::invalid_type(n, "an array of length 2"));
    if (array->size() < 2)
      return std::unexpected(
          schema::error_at(n, fmt::format("invalid length {}, expected an array of length 2", array->size())));
    std::array<double, 2> pair{};
    for (std::size_t i = 0; i < 2; ++i) {
      auto v = schema::read_f64(*array->get(i));
      if (!v) return std::unexpected(std::move(v.error()));
      pair[i] = *v;
    }
    return pair;
  }
  static schema::Written write(const Value& v, std::string_view key, schema::OutTable& out) {
    return schema::Codec<Value>::write(v, key, out);
  }
};

schema::Field<UiConfig> pair_field(std::string_view key, std::optional<std::array<double, 2>> UiConfig::*member) {
  return field<PairCodec>(key, member);
}

}  // namespace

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
          schema::command_field("agent_command", &R::agent_command),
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
          pair_field("recording_pill_position", &R::recording_pill_position),
          field("new_note_records", &R::new_note_records),
          field("libreta_pinned", &R::libreta_pinned),
          pair_field("libreta_size", &R::libreta_size),
          pair_field("libreta_finished_size", &R::libreta_finished_size),
      }};
  return record;
}

// ---- What the values mean to their users --------------------------------------------

bool SearchConfig::holds_legacy_qmd() const { return engine == "qmd" || qmd_collection.has_value(); }

bool WatchConfig::accepts(const std::filesystem::path& file) const {
  const std::string name = file.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](const std::string& e) { return base::text::equals_ignore_ascii_case(e, extension); });
}

bool WatchConfig::is_meeting(std::optional<double> duration_secs) const {
  bool known = duration_secs && std::isfinite(*duration_secs) && *duration_secs >= 0;
  if (dictation_threshold_secs != 0 && known) {
    // Whole seconds: the fraction is dropped, never rounded up.
    return std::floor(*duration_secs) >= static_cast<double>(dictation_threshold_secs);
  }
  return type == "meeting";
}

std::expected<KnowledgeConfig::Adapter, ConfigError> KnowledgeConfig::adapter_kind() const {
  const std::string name = base::text::ascii_lower(adapter);
  if (name == "wiki") return Adapter::Wiki;
  if (name == "para") return Adapter::Para;
  if (name == "obsidian") return Adapter::Obsidian;
  return std::unexpected(ConfigError::UnknownKnowledgeAdapter{name});
}

KnowledgeConfig::Confidence KnowledgeConfig::min_confidence_level() const {
  if (min_confidence == "tentative") return Confidence::Tentative;
  if (min_confidence == "inferred") return Confidence::Inferred;
  if (min_confidence == "strong") return Confidence::Strong;
  if (min_confidence == "explicit") return Confidence::Explicit;
  spdlog::warn("unknown confidence level in config, defaulting to 'strong' (safe)");
  return Confidence::Strong;
}

std::array<double, 2> UiConfig::libreta_open_size() const {
  auto usable = [](double v) { return std::isfinite(v) && v > 0; };
  if (libreta_size && usable((*libreta_size)[0]) && usable((*libreta_size)[1])) return *libreta_size;
  return {360.0, 440.0};
}

}  // namespace orvane::config
