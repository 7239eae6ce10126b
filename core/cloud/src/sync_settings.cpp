#include "orvane/cloud/sync_settings.hpp"

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/state_file.hpp"
#include "cloud_folder.hpp"

namespace orvane::cloud::cloud_sync {

namespace fs = std::filesystem;

namespace {

// The file is a few hundred bytes; anything near this is not ours.
constexpr std::size_t settings_budget = 1u << 20;

// Saving sets a file that does not read aside first; one that cannot be read at all
// is refused.
base::util::StateFile<CloudSettings> settings_file(const fs::path& cloud_dir) {
  return {settings_path(cloud_dir), {.budget = settings_budget, .folder = base::util::MakeFolder::owner_only}};
}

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
  auto found = settings_file(cloud_dir).read();
  if (found.value) return std::move(*found.value);
  const auto& failure = found.value.error();
  if (failure.kind == base::util::StateFailure::unreadable)
    spdlog::warn("cloud settings {} could not be read, sync stays off: {}", settings_path(cloud_dir).string(),
                 failure.error.text());
  else
    spdlog::warn("cloud settings {} are malformed, sync stays off: {}", settings_path(cloud_dir).string(),
                 failure.error.text());
  return {};
}

std::expected<void, IoError> save_settings(const fs::path& cloud_dir, const CloudSettings& settings) {
  auto saved = change_settings(cloud_dir, [&](CloudSettings& current) { current = settings; });
  if (!saved) return std::unexpected(std::move(saved.error()));
  return {};
}

std::expected<CloudSettings, IoError> change_settings(const fs::path& cloud_dir,
                                                      const std::function<void(CloudSettings&)>& change) {
  if (auto folder = private_cloud_dir(cloud_dir); !folder) return std::unexpected(std::move(folder.error()));
  const auto file = settings_file(cloud_dir);
  auto held = file.lock();
  if (!held) return std::unexpected(std::move(held.error()));
  auto current = file.load(*held);
  if (!current) return std::unexpected(current.error().error());
  if (current->kept)
    spdlog::warn("malformed cloud settings kept as {} ({})", current->kept->string(),
                 current->failure->error.text());
  change(current->value);
  if (auto saved = file.save(current->value, *held); !saved) return std::unexpected(std::move(saved.error()));
  return std::move(current->value);
}

std::string SyncError::text() const {
  return std::visit([](const ConsentRequired&) { return std::string("Pellum AI notes need the current consent"); },
                    value);
}

std::expected<void, SyncError> set_ai_notes(CloudSettings& settings, bool on, std::optional<std::uint32_t> consent) {
  if (consent != current_ai_notes_consent) return std::unexpected(SyncError::ConsentRequired{});
  settings.ai_notes_consent = current_ai_notes_consent;
  settings.ai_notes = on;
  settings.ai_notes_offered = true;
  return {};
}

}  // namespace orvane::cloud::cloud_sync
