// The `pellum` command-line program. Its command tree arrives with the command-line
// subsystem; until then it loads the settings and reports honestly what this build
// contains.
#include <fmt/core.h>

#include <cstring>

#include "orvane/config/config.hpp"
#include "orvane/transcribe/audio_decode_worker.hpp"

int main(int argc, char** argv) {
  // Started as the compressed-audio decode worker: decode and end, before anything else.
  if (auto status = orvane::audio_decode_worker::maybe_run_audio_decode_worker(argc, argv)) return *status;
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    fmt::print("pellum 0.1.0\n");
    return 0;
  }
  orvane::Config config = orvane::Config::load();
  fmt::print("pellum 0.1.0\n");
  fmt::print("data directory: {}\n", orvane::config::data_dir().string());
  fmt::print("settings file:  {}\n", orvane::Config::config_path().string());
  if (auto problem = orvane::Config::load_problem()) {
    fmt::print("settings:       {} Using defaults.\n", problem->message);
  } else {
    fmt::print("settings:       loaded (meetings folder {})\n", config.output_dir.string());
  }
  fmt::print(
      "\nThis build holds the configuration store and every configuration section, the\n"
      "step log, user-facing errors and the interface-language catalogues. Recording,\n"
      "transcription and the command tree are not built yet.\n");
  return 0;
}
