// The whole configuration document: the root table's key and its 32 sections.
#include <fmt/core.h>

#include <cmath>
#include <limits>

#include "document.hpp"
#include "orvane/config/config.hpp"
#include "orvane/config/path_settings.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/toml_edit.hpp"

namespace orvane::config {

using config::schema::field;

Config::Config() = default;
Config::Config(const Config&) = default;
Config::Config(Config&&) noexcept = default;
Config& Config::operator=(const Config&) = default;
Config& Config::operator=(Config&&) noexcept = default;
Config::~Config() = default;
bool Config::operator==(const Config&) const = default;

const config::schema::Record<Config>& Config::toml_schema() {
  using R = Config;
  static const config::schema::Record<R> record{
      "Config",
      {
          field("output_dir", &R::output_dir),
          field("transcription", &R::transcription),
          field("diarization", &R::diarization),
          field("summarization", &R::summarization),
          field("copilot", &R::copilot),
          field("search", &R::search),
          field("daily_notes", &R::daily_notes),
          field("security", &R::security),
          field("watch", &R::watch),
          field("assistant", &R::assistant),
          field("privacy", &R::privacy),
          field("consent", &R::consent),
          field("screen_context", &R::screen_context),
          field("desktop_context", &R::desktop_context),
          field("calendar", &R::calendar),
          field("call_detection", &R::call_detection),
          field("identity", &R::identity),
          field("about_you", &R::about_you),
          field("vault", &R::vault),
          field("dictation", &R::dictation),
          field("voice", &R::voice),
          field("voice_live", &R::voice_live),
          field("live_transcript", &R::live_transcript),
          field("recording", &R::recording),
          field("retention", &R::retention),
          field("hooks", &R::hooks),
          field("automations", &R::automations),
          field("mobile_capture", &R::mobile_capture),
          field("knowledge", &R::knowledge),
          field("palette", &R::palette),
          field("global_hotkey", &R::global_hotkey),
          field("notifications", &R::notifications),
          field("ui", &R::ui),
      }};
  return record;
}

std::expected<Config, schema::ReadError> read_document(const toml::table& root) {
  return schema::read_record<Config>(root);
}

namespace {

// The 1-based line and column (in characters, as toml++ counts) of a byte offset.
schema::TextRegion region_at(std::string_view text, std::size_t offset) {
  schema::TextPosition at{1, 1};
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++at.line;
      at.column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++at.column;
    }
  }
  return {at, at};
}

// toml++ reads "-nan" as a NaN without its sign; the editor keeps the sign, and its
// reading holds. Nesting is bounded: the editor's parser accepted the text.
void keep_nan_signs(toml::node& node, std::string_view text) {
  if (auto* table = node.as_table()) {
    for (auto&& [key, child] : *table) keep_nan_signs(child, text);
  } else if (auto* array = node.as_array()) {
    for (auto& child : *array) keep_nan_signs(child, text);
  } else if (auto* f = node.as_floating_point(); f != nullptr && std::isnan(f->get())) {
    const auto at = offset_of(text, node.source().begin.line, node.source().begin.column);
    if (at < text.size() && text[at] == '-') f->get() = -std::numeric_limits<double>::quiet_NaN();
  }
}

}  // namespace

std::size_t offset_of(std::string_view text, std::size_t line, std::size_t column) {
  std::size_t at = 0;
  for (std::size_t l = 1; l < line; ++l) {
    auto nl = text.find('\n', at);
    if (nl == std::string_view::npos) return std::string_view::npos;
    at = nl + 1;
  }
  for (std::size_t c = 1; c < column; ++c) {
    if (at >= text.size()) return std::string_view::npos;
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

std::expected<toml::table, schema::ReadError> parse_toml(std::string_view text) {
  auto accepted = config::toml_edit::text_for_toml_pp(text);
  if (!accepted)
    return std::unexpected(schema::ReadError{accepted.error().message, {}, region_at(text, accepted.error().offset)});
  toml::parse_result parsed = toml::parse(*accepted);
  if (!parsed) {
    const auto& e = parsed.error();
    return std::unexpected(schema::ReadError{std::string(e.description()), {}, schema::region_of(e.source())});
  }
  toml::table root = std::move(parsed).table();
  if (text.find("-nan") != std::string_view::npos) keep_nan_signs(root, text);
  return root;
}

std::expected<Config, schema::ReadError> parse_document(std::string_view text) {
  auto root = parse_toml(text);
  if (!root) return std::unexpected(std::move(root.error()));
  return read_document(*root);
}

std::expected<std::string, schema::WriteError> write_document(const Config& config) {
  schema::OutTable root;
  if (auto w = schema::write_into(config, root); !w) return std::unexpected(w.error());
  return schema::render(root);
}

}  // namespace orvane::config

namespace orvane::config {

namespace {

// The settings of `config` (none: every key) whose value is of `kind`.
std::vector<PathSetting> settings_naming(const Config* config, schema::Names kind) {
  std::vector<PathSetting> out;
  schema::detail::visit_paths(Config::toml_schema(), config, "",
                              [&](std::string_view key, std::string_view value, schema::Names names) {
                                if (names != kind) return;
                                if (config == nullptr || !base::text::trim_white_space(value).empty())
                                  out.push_back({std::string(key), std::string(value)});
                              });
  return out;
}

std::vector<std::string> keys_of(const std::vector<PathSetting>& settings) {
  std::vector<std::string> out;
  for (const PathSetting& setting : settings) out.push_back(setting.key);
  return out;
}

}  // namespace

std::vector<PathSetting> path_settings(const Config& config) { return settings_naming(&config, schema::Names::path); }

std::vector<std::string> path_setting_keys() { return keys_of(settings_naming(nullptr, schema::Names::path)); }

std::vector<PathSetting> command_settings(const Config& config) {
  return settings_naming(&config, schema::Names::command);
}

std::vector<std::string> command_setting_keys() { return keys_of(settings_naming(nullptr, schema::Names::command)); }

std::optional<PathSetting> relative_path_setting(const Config& config) {
  for (PathSetting& setting : path_settings(config))
    if (!base::text::trim_white_space(setting.value).starts_with('/')) return std::move(setting);
  return std::nullopt;
}

}  // namespace orvane::config
