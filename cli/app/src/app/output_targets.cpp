#include "app/output_targets.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include <string_view>

#include "orvane/agents/mcp_selection.hpp"
#include "orvane/base/desktop_home.hpp"
#include "orvane/base/path_variables.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/programs.hpp"
#include "orvane/config/path_settings.hpp"
#include "orvane/summarize/usage_ledger.hpp"

namespace orvane::cli_app {

namespace {

namespace output_target = note::output_target;

// The path settings that name a place Pellum writes into or reads its models from, and
// how a sentence names it. The other path settings name folders of the user's own that
// audio may come from (inboxes, watched and allowed folders) or a working folder.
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
    {"transcription.model_path", "your transcription models folder"},
    {"transcription.sherpa_model_dir", "your sherpa model folder"},
    {"diarization.model_path", "your speaker models folder"},
};

// The files the commands of the settings run or name (a hook's script, an agent
// program): a file Pellum runs is no output's.
void add_run_places(const config::Config& config, output_target::Places& places) {
  for (const config::PathSetting& setting : config::command_settings(config))
    for (std::filesystem::path& file : base::programs::files_named_by(setting.value))
      places.push_back(
          {std::move(file), fmt::format("a file the command in your {} setting uses", setting.key), false, true});
}

// What every run of either program reads wherever it lies: the settings files, the
// shared selection, the state home and both programs' default data directories.
void add_read_places(output_target::Places& places) {
  const std::filesystem::path home = base::overlays::user_home_dir();
  places.push_back({base::config_path(), "your settings file", false, true});
  places.push_back({base::ordinary_config_path(), "the command line's default settings file", false, true});
  places.push_back({base::desktop_data_dir(home) / "config.toml", "the desktop program's settings file", false, true});
  places.push_back({summarize::summary_usage::log_path(), "the log of summary usage", false, true});
  places.push_back(
      {agents::pellum_mcp::default_selection_path(), "the file of meetings shared with AI tools", false, true});
  if (auto models = base::path_variable("ORVANE_SHERPA_MODEL_DIR"))
    places.push_back({*models, "your sherpa model folder"});
  places.push_back({base::overlays::orvane_home_dir(), "Pellum's state home"});
  places.push_back({home / ".orvane", "the command line's default data directory"});
  places.push_back({base::desktop_data_dir(home), "the desktop program's data directory"});
}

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
  add_run_places(config, places);
  add_read_places(places);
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
