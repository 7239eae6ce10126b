// The `pellum` command-line program: the decode-worker mode first, then the home (the
// desktop's own `pellum` works in the desktop's), then an ordinary run: parse against the commands this build offers, check the environment, rotate the
// step log, set up the diagnostic log, load the settings as the command and the
// restricted policy require, dispatch, and report a failure once, with status 1.
#include <unistd.h>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <string>
#include <vector>

#include "app/contained.hpp"
#include "commands/delete.hpp"
#include "main/dispatch.hpp"
#include "app/home.hpp"
#include "app/output_targets.hpp"
#include "main/mcp_mode.hpp"
#include "app/output.hpp"
#include "main/startup.hpp"
#include "orvane/base/expand_home.hpp"
#include "orvane/base/log_rotation.hpp"
#include "orvane/base/path_variables.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/controls.hpp"
#include "orvane/base/util/interrupt.hpp"
#include "orvane/base/util/late_threads.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/transcribe/audio_decode_worker.hpp"
#include "orvane/cli_tree/display.hpp"
#include "orvane/cli_tree/matcher.hpp"
#include "orvane/cli_tree/output.hpp"
#include "orvane/cli_tree/parse.hpp"

namespace {

namespace cli = orvane::cli_app;
namespace cli_tree = orvane::cli_tree;

cli::CliResult<> run(const cli_tree::Cli& parsed) {
  // Before any thread exists (the HTTP client's resolver, the sound server's), so that
  // Ctrl-C, the termination signal and a hang-up are only ever taken by the one thread
  // meant for them.
  if (auto taken = orvane::base::interrupt::start(); !taken) return std::unexpected(cli::CliError::from_io(taken.error()));
  // Read and removed in every run, so no child process inherits them. The corpus root
  // is only honoured by graph commands this build does not offer yet.
  const auto marker = cli::take_env("ORVANE_MCP_OUTER_PROCESS_GROUP");
  (void)cli::take_env("ORVANE_POLICY_GRAPH_CORPUS_ROOT");
  auto handoff = cli::take_handoff(parsed, marker);
  if (!handoff) return std::unexpected(std::move(handoff.error()));
  // Before the diagnostic log adds this run's first line to the step log.
  (void)orvane::base::logging::rotate_logs();
  cli::install_logging(parsed.verbose);
  cli::narrow_data_dir_at_start();
  cli::register_context_store();
  cli::register_speaker_confirmations();
  if (auto retired = orvane::storage::policy_fs::retire_legacy_policy_caches(); !retired)
    spdlog::warn("legacy policy caches could not be retired at CLI startup error={}", retired.error().text());
  const auto readiness = cli::agent_readiness_for(parsed);
  auto config = cli::load_config_for(cli::command_name(parsed));
  if (!config) return std::unexpected(std::move(config.error()));
  // Before anything is written: an output that would land on what the user made is refused.
  if (auto allowed = cli::check_named_outputs(parsed, *config); !allowed)
    return std::unexpected(std::move(allowed.error()));
  // The one place every command reaches the library from: a meeting a killed deletion
  // or archive hid is where it belongs before anything looks for it.
  if (cli::settles_library_first(cli::command_name(parsed))) cli::settle_interrupted_mutations(*config);
  return cli::dispatch(parsed, *config, *handoff, readiness);
}

int run_program(int argc, char** argv) {
  // Started as the compressed-audio decode worker: decode and end, before anything else.
  if (auto status = orvane::transcribe::audio_decode_worker::maybe_run_audio_decode_worker(argc, argv)) return *status;
  // Before anything reads a path or starts a thread: the desktop's own `pellum` works
  // in the desktop's home.
  cli::adopt_desktop_home();
  cli_tree::ignore_broken_pipes();
  // A variable that names no place is said, not traded for another home.
  if (auto problem = orvane::base::path_variable_problem()) {
    cli::err("Error: " + cli_tree::escape_controls(*problem) + "\n");
    return 1;
  }
  // `pellum mcp` never reaches the argument parser, but for its help.
  if (auto status = cli::maybe_run_mcp(argc, argv, cli_tree::version_number())) return *status;
  const std::vector<std::string> args(argv, argv + argc);
  // Help names the places this run works in, the desktop's home when it is that one.
  const auto offered = cli_tree::Tree::declared()
                           .only([](std::string_view name) { return cli::offered(name); })
                           .naming({.data_dir = orvane::base::home_shortened(orvane::base::data_dir()),
                                    .config_path = orvane::base::home_shortened(orvane::base::config_path())});
  auto parsed = cli_tree::parse(args, offered);
  if (!parsed) return cli_tree::deliver(parsed.error());
  auto result = run(*parsed);
  if (result) return 0;
  if (result.error().is_broken_pipe()) return 0;
  // What a failure says holds the user's words and the library's names: shown, never
  // obeyed, whatever command made it.
  if (result.error().is_notice()) {
    cli::err(orvane::base::text::escape_controls_but_lines(result.error().message()));
    return result.error().exit_status();
  }
  cli::err("Error: " + orvane::base::text::escape_controls_but_lines(result.error().report()) + "\n");
  return 1;
}

}  // namespace

// A thread a command left at work (a webhook delivery on its schedule, a child's pump)
// ends before the statics it reads are destroyed, or the process ends without
// destroying them.
int main(int argc, char** argv) {
  return orvane::base::util::late_threads::end_program(run_program(argc, argv));
}
