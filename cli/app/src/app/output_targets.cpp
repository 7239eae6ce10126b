#include "app/output_targets.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include <string_view>

#include "orvane/base/paths.hpp"
#include "orvane/config/path_settings.hpp"

namespace orvane::cli_app {

namespace {

namespace output_target = note::output_target;

// The path settings that name a place Pellum writes into, and how a sentence names it.
// The other path settings name what Pellum reads (models, inboxes, the folders audio
// may come from) or a working folder of the user's.
struct OwnedSetting {
  std::string_view key;
  std::string_view name;
  bool notes = false;
  bool file = false;
};

constexpr OwnedSetting owned_settings[] = {
    {"output_dir", "your meetings folder", true},
    {"daily_notes.path", "your daily notes folder", true},
    {"knowledge.path", "your knowledge folder", true},
    // The vault's folder that receives the meetings, not the whole vault.
    {"vault.path", "your vault's meetings folder", true},
    {"dictation.destination_file", "the file dictation writes into", false, true},
};

}  // namespace

output_target::Places output_places(const config::Config& config) {
  output_target::Places places{{base::data_dir(), "Pellum's data directory"}};
  for (const config::PathSetting& setting : config::path_settings(config))
    for (const OwnedSetting& owned : owned_settings) {
      if (setting.key != owned.key) continue;
      std::filesystem::path path = setting.value;
      if (owned.key == "vault.path") path /= config.vault.meetings_subdir;
      places.push_back({std::move(path), std::string(owned.name), owned.notes, owned.file});
    }
  return places;
}

CliResult<> check_named_outputs(const cli_tree::Cli& cli, const config::Config& config) {
  const output_target::Places places = output_places(config);
  for (const cli_tree::NamedOutput& output : cli.outputs) {
    const auto kind = output.folder ? output_target::Kind::Folder : output_target::Kind::File;
    if (auto why = output_target::refusal(output.path, kind, places))
      return std::unexpected(CliError(fmt::format("{} {}", output.option, *why)));
  }
  return {};
}

CliResult<> check_output(const std::filesystem::path& path, const config::Config& config) {
  if (auto why = output_target::refusal(path, output_target::Kind::File, output_places(config)))
    return std::unexpected(CliError(*why));
  return {};
}

}  // namespace orvane::cli_app
