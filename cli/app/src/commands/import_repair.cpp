#include "commands/import_repair.hpp"

#include "app/output.hpp"
#include "orvane/agents_import/import_repair.hpp"
#include "orvane/base/json/nlohmann.hpp"

namespace orvane::cli_app {

namespace repair = agents_import::repair;

CliResult<> cmd_import_repair(const cli_tree::ImportRepair& options, const config::Config& config) {
  // The folder given replaces the configured one for this run only.
  config::Config copy = config;
  if (options.dir) copy.output_dir = *options.dir;
  auto report = repair::repair_imports(copy, {.backup_dir = options.backup_dir, .dry_run = options.dry_run});
  if (!report) return std::unexpected(CliError(report.error().text()));
  return out_json(json::write(*report));
}

}  // namespace orvane::cli_app
