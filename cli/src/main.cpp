// The `pellum` command-line program. Command lines are checked against the command
// tree, which prints help, version and usage errors; the commands themselves arrive
// with their handlers. Until then no arguments get the report of what this build
// contains, and a command line the tree accepts gets that report and a failure status:
// the command did not run.
#include <fmt/core.h>

#include <string>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/transcribe/audio_decode_worker.hpp"
#include "tree/output.hpp"
#include "tree/parse.hpp"

int main(int argc, char** argv) {
  // Started as the compressed-audio decode worker: decode and end, before anything else.
  if (auto status = orvane::audio_decode_worker::maybe_run_audio_decode_worker(argc, argv)) return *status;
  namespace tree = orvane::cli::tree;
  tree::ignore_broken_pipes();
  const bool command_given = argc > 1;
  if (command_given) {
    const std::vector<std::string> args(argv, argv + argc);
    if (auto cli = tree::parse(args); !cli) return tree::deliver(cli.error());
  }
  orvane::Config config = orvane::Config::load();
  fmt::print("pellum {}\n", PELLUM_VERSION);
  fmt::print("data directory: {}\n", orvane::config::data_dir().string());
  fmt::print("settings file:  {}\n", orvane::Config::config_path().string());
  if (auto problem = orvane::Config::load_problem()) {
    fmt::print("settings:       {} Using defaults.\n", problem->message);
  } else {
    fmt::print("settings:       loaded (meetings folder {})\n", config.output_dir.string());
  }
  fmt::print(
      "\nThis build holds the settings, recording, transcription, speaker identification\n"
      "and summary libraries and the command tree. The commands' handlers are not built\n"
      "yet, so no command runs.\n");
  if (command_given) {
    fmt::print(stderr, "error: this build does not run commands yet; nothing was done\n");
    return 1;
  }
  return 0;
}
