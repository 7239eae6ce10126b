#include "commands/recover_stem.hpp"

#include "app/output.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/capture/stem_recovery.hpp"

namespace orvane::cli_app {

CliResult<> cmd_recover_stem(const cli_tree::RecoverStem& command) {
  auto receipt = capture::stem_probe::recover_stem(command.path, command.output_dir, command.chunk_secs);
  if (!receipt) return std::unexpected(CliError(receipt.error().text()));
  return out_json(json::write(*receipt));
}

}  // namespace orvane::cli_app
