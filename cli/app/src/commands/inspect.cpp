#include "commands/inspect.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include <string>
#include <vector>

#include "app/home.hpp"
#include "app/output.hpp"
#include "app/settings.hpp"
#include "app/policy.hpp"
#include "commands/list_helpers.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/path_variables.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

CliResult<> cmd_paths(bool json, const fs::path& output_dir) {
  if (!restricted_policy_allows())
    return std::unexpected(CliError("local path inventory is unavailable under the active assistant policy"));
  const std::string config_path = config::Config::config_path().string();
  const std::string data_dir = base::data_dir().string();
  const HomeChoice home = current_home_choice();
  const std::vector<fs::path> unread = unread_settings_files();
  if (json) {
    nlohmann::ordered_json data;
    data["config_path"] = config_path;
    data["orvane_dir"] = data_dir;
    data["output_dir"] = output_dir.string();
    data["home_source"] = home_source_name(home.source);
    data["home_reason"] = home_explanation(home);
    data["config_reason"] = settings_explanation();
    data["unread_config_paths"] = nlohmann::ordered_json::array();
    for (const fs::path& file : unread) data["unread_config_paths"].push_back(file.string());
    return out_json(json_envelope("pellum paths", std::move(data)));
  }
  auto printed = out(fmt::format("config_path: {}\norvane_dir: {}\noutput_dir: {}\n", config_path, data_dir,
                                 output_dir.string()));
  // The three lines stay what scripts read; why this home, for the person, beside them.
  if (printed) err(fmt::format("pellum paths: {}\npellum paths: {}\n", home_explanation(home), settings_explanation()));
  if (printed)
    for (const fs::path& file : unread) err(fmt::format("pellum paths: Note: {}\n", unread_settings_text(file)));
  // A variable that names a settings file never written is a place the user meant.
  std::error_code ec;
  if (printed && settings_variable_set_by_user() && !fs::exists(config::Config::config_path(), ec))
    err(fmt::format("pellum paths: Note: the settings file {} that ORVANE_CONFIG_PATH names does not exist, so the "
                    "defaults are in use.\n",
                    config_path));
  return printed;
}

CliResult<> cmd_logs(bool errors_only, std::size_t count) {
  if (!restricted_policy_allows())
    return std::unexpected(CliError("local logs are unavailable under the active assistant policy"));
  const fs::path path = base::logging::log_path();
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    err(fmt::format("No log file found at {}\n", path.string()));
    return {};
  }
  auto text = base::util::read_file(path);
  if (!text) return std::unexpected(CliError::from_io(text.error()));
  if (!base::text::valid_utf8(*text)) return std::unexpected(CliError("stream did not contain valid UTF-8"));
  std::vector<std::string_view> lines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (errors_only) lines = error_log_lines(lines);
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string shown;
  for (std::size_t i = first; i < lines.size(); ++i) (shown += lines[i]) += '\n';
  return out(shown);
}

CliResult<> cmd_meetings_root(bool json) {
  auto config = load_config_strictly();
  if (!config) return std::unexpected(std::move(config.error()));
  const std::string folder = config->output_dir.string();
  if (!json) return out(folder + "\n");
  nlohmann::ordered_json data;
  data["schema_version"] = 1;
  data["output_dir"] = folder;
  return out(data.dump() + "\n");
}

}  // namespace orvane::cli_app
