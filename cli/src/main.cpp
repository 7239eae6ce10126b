// The `pellum` command-line program. Command lines are checked against the command
// tree, which prints help, version and usage errors; the commands themselves arrive
// with their handlers. Until then no arguments get the report of what this build
// contains, and a command line the tree accepts gets that report and a failure status:
// the command did not run.
#include <fmt/core.h>

#include <string>
#include <vector>

#include "orvane/config/config.hpp"
#include "tree/output.hpp"
#include "tree/parse.hpp"

int main(int argc, char** argv) {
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
      "\nThis build holds the configuration store and every configuration section, the\n"
      "step log, user-facing errors, the interface-language catalogues and the command\n"
      "tree. Recording, transcription and the commands' handlers are not built yet.\n");
  if (command_given) {
    fmt::print(stderr, "error: this build does not run commands yet; nothing was done\n");
    return 1;
  }
  return 0;
}
