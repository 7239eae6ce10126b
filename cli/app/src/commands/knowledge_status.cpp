#include "commands/knowledge_status.hpp"

#include <fmt/format.h>

#include "app/output.hpp"
#include "app/settings.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/knowledge_ingest/status.hpp"

namespace orvane::cli_app {

CliResult<> cmd_knowledge_status(bool json) {
  auto config = load_config_strictly();
  if (!config) return std::unexpected(config.error());
  // The cause stays in the diagnostics: a trusted caller only learns that it may not read.
  const auto snapshot = knowledge_ingest::knowledge_status_snapshot(*config);
  if (!snapshot) return std::unexpected(CliError("Persistent meeting derivatives could not be safely read."));
  if (json) return out_json_line(json::write(*snapshot));
  if (snapshot->enabled && snapshot->configured)
    return out(fmt::format("Knowledge base enabled ({} profiles, {} log entries).\n", snapshot->people_count,
                           snapshot->log_entries));
  return out("Knowledge base not configured or disabled.\n");
}

}  // namespace orvane::cli_app
