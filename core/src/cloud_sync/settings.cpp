#include "orvane/cloud_sync/settings.hpp"

#include <system_error>

#include <spdlog/spdlog.h>
#include "orvane/fmt_extern.hpp"

#include "orvane/json/nlohmann.hpp"
#include "util/durable.hpp"
#include "util/files.hpp"

namespace orvane::cloud_sync {

namespace fs = std::filesystem;

namespace {

// The file is a few hundred bytes; anything near this is not ours.
constexpr std::size_t settings_budget = 1u << 20;

}  // namespace

const json::Record<CloudSettings>& CloudSettings::json_record() {
  static const json::Record<CloudSettings> r{
      "CloudSettings",
      {
          json::defaulted("enabled", &CloudSettings::enabled),
          json::defaulted("standalone_notes", &CloudSettings::standalone_notes),
          json::defaulted("excluded_spaces", &CloudSettings::excluded_spaces),
          json::defaulted("ai_notes", &CloudSettings::ai_notes),
          json::optional_defaulted("ai_notes_consent", &CloudSettings::ai_notes_consent),
          json::defaulted("ai_notes_offered", &CloudSettings::ai_notes_offered),
      }};
  return r;
}

fs::path settings_path(const fs::path& cloud_dir) { return cloud_dir / "settings.json"; }

json::Read<CloudSettings> read_settings(std::string_view bytes) { return json::read<CloudSettings>(bytes); }

CloudSettings load_settings(const fs::path& cloud_dir) {
  const fs::path path = settings_path(cloud_dir);
  auto bytes = util::read_file(path, settings_budget);
  if (!bytes) {
    if (bytes.error().kind() != IoErrorKind::NotFound)
      spdlog::warn("cloud settings {} could not be read, sync stays off: {}", path.string(), bytes.error().text());
    return {};
  }
  auto settings = read_settings(*bytes);
  if (!settings) {
    spdlog::warn("cloud settings {} are malformed, sync stays off: {}", path.string(), settings.error().text());
    return {};
  }
  return std::move(*settings);
}

std::expected<void, IoError> save_settings(const fs::path& cloud_dir, const CloudSettings& settings) {
  const fs::path path = settings_path(cloud_dir);
  std::error_code ec;
  fs::create_directories(cloud_dir, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  auto bytes = util::read_file(path, settings_budget);
  if (!bytes && bytes.error().kind() != IoErrorKind::NotFound) return std::unexpected(std::move(bytes.error()));
  if (bytes) {
    if (auto current = read_settings(*bytes); !current) {
      auto kept = util::move_aside(path);
      if (!kept) return std::unexpected(std::move(kept.error()));
      spdlog::warn("malformed cloud settings kept as {} ({})", kept->string(), current.error().text());
    }
  }
  return util::write_atomic(path, json::dump(json::write(settings), true));
}

std::expected<void, std::string> set_ai_notes(CloudSettings& settings, bool on, std::optional<std::uint32_t> consent) {
  if (consent != current_ai_notes_consent) return std::unexpected(std::string("Pellum AI notes need the current consent"));
  settings.ai_notes_consent = current_ai_notes_consent;
  settings.ai_notes = on;
  settings.ai_notes_offered = true;
  return {};
}

}  // namespace orvane::cloud_sync
