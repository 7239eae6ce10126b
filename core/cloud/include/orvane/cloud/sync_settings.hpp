// The user's cloud sync choices, `settings.json` in the data directory's `cloud`
// directory. Loading never fails (a missing or bad file means sync off); saving never
// writes over a file that does not read, since that would drop the spaces the user
// excluded from upload: such a file is moved aside first.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/cloud/sync_error.hpp"

namespace orvane::cloud::cloud_sync {

struct CloudSettings {
  bool enabled = false;
  bool standalone_notes = false;
  std::vector<std::string> excluded_spaces{};  // ids of spaces whose meetings stay local
  bool ai_notes = false;
  std::optional<std::uint32_t> ai_notes_consent{};  // the consent version the user accepted
  bool ai_notes_offered = false;

  static const json::Record<CloudSettings>& json_record();
  bool operator==(const CloudSettings&) const = default;
};

// The version of the AI-notes consent that turning AI notes on or off requires.
inline constexpr std::uint32_t current_ai_notes_consent = 2;

std::filesystem::path settings_path(const std::filesystem::path& cloud_dir);

json::Read<CloudSettings> read_settings(std::string_view bytes);

// The settings, or the all-default record when the file is missing or does not read
// (logged, left in place).
CloudSettings load_settings(const std::filesystem::path& cloud_dir);

// Writes all six keys, under `settings.json.lock`. A file on disk that does not read
// as settings is moved aside as `settings.json.broken-<local stamp>` first; one that
// cannot be read at all is an error, and nothing is written.
std::expected<void, IoError> save_settings(const std::filesystem::path& cloud_dir, const CloudSettings& settings);

// Loads, changes and saves under the one lock `save_settings` takes, so two changes
// made at the same moment both land; the record as saved. A malformed file is moved
// aside and `change` starts from the defaults, as loading would; one that cannot be
// read is an error, and nothing is written.
std::expected<CloudSettings, IoError> change_settings(const std::filesystem::path& cloud_dir,
                                                      const std::function<void(CloudSettings&)>& change);

// Turns AI notes on or off; only with the current consent (`ConsentRequired`, "Pellum
// AI notes need the current consent", otherwise).
std::expected<void, SyncError> set_ai_notes(CloudSettings& settings, bool on, std::optional<std::uint32_t> consent);

}  // namespace orvane::cloud::cloud_sync
