// The steps of an ordinary run before dispatch: the containment marker and the corpus
// root taken out of the environment, the diagnostic log (the step log file, and standard
// error), and the settings loaded as the command and the restricted policy require.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/sinks/sink.h>

#include "app/error.hpp"
// The strict load and the save of the settings file, which commands call as well.
#include "app/settings.hpp"
#include "orvane/knowledge/agent_readiness.hpp"
#include "orvane/cli_tree/cli.hpp"
#include "orvane/config/config.hpp"

namespace orvane::cli_app {

// Reads a variable and removes it, so no child process sees it.
std::optional<std::string> take_env(const char* name);

// The diagnostic log: SPDLOG_LEVEL when it is a valid filter, else info (debug with
// `verbose`) with the speech engine's loggers at warn. Info and above go to the step log
// file; standard error shows warnings and errors, and everything the filter lets
// through when `verbose` or a valid SPDLOG_LEVEL asks for it, each line with its
// controls escaped (a file name cannot steer the terminal or start a line of its own),
// in colour only where standard error shows colour (`shows_colour`).
void install_logging(bool verbose);
// The sink that writes to standard error as `install_logging`'s does: each line's
// controls escaped, around the progress line.
std::shared_ptr<spdlog::sinks::sink> shown_on_stderr(std::shared_ptr<spdlog::sinks::sink> inner);
// Whether `filter` is a spdlog filter: comma-separated `level` or `logger=level` items.
bool valid_log_filter(std::string_view filter);

// The data directory narrowed to 0700 when it is found wider (base::narrow_data_dir);
// a failure is a warning, and the command that writes there refuses on its own.
void narrow_data_dir_at_start();

// The desktop context store ("context.db") behind the seams that capture and the job
// queue call: screen-context steps, the processing mark and the screenshot relink.
void register_context_store();

// The people graph's reader of the speaker correction store, registered for the layers
// below it that read confirmations (the effective speaker map of the voice identity).
void register_speaker_confirmations();

// The agent readiness check, made only for the commands that may hand meeting memory to
// an agent: `agent-readiness`, and `copilot` `start`, `resume`, `setup` and `eval` with a
// model. Every other command gets none and the check is not made.
std::optional<knowledge::AgentTrustReadiness> agent_readiness_for(const cli_tree::Cli& cli);

// The default settings for the commands that never read the file; a lenient load, or a
// strict one under the restricted policy.
CliResult<config::Config> load_config_for(std::string_view command);

// Whether what killed deletions and archives left is settled before the command runs:
// every command that reads its settings, but `delete`, which settles its own first.
bool settles_library_first(std::string_view command);

}  // namespace orvane::cli_app
