#include "app/output_targets.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/paths.hpp"
#include "orvane/note/output_target.hpp"

namespace orvane::cli_app {

namespace {

namespace output_target = note::output_target;

output_target::Places output_places(const config::Config& config) { return {config.output_dir, base::data_dir()}; }

}  // namespace

CliResult<> check_named_outputs(const cli_tree::Cli& cli, const config::Config& config) {
  for (const cli_tree::NamedOutput& output : cli.outputs) {
    const auto kind = output.folder ? output_target::Kind::Folder : output_target::Kind::File;
    if (auto why = output_target::refusal(output.path, kind, output_places(config)))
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
