#include "commands/parakeet.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include <array>

namespace orvane::cli_app {

namespace {

constexpr std::array<std::string_view, 2> known_models = {"tdt-ctc-110m", "tdt-600m"};

// The secure transport is never available here, whatever else the build has.
constexpr std::string_view reason = "unavailable because the Parakeet process cannot receive secure private audio on this platform";

}  // namespace

CliResult<> report_parakeet_unavailable() {
  return std::unexpected(CliError(fmt::format(
      "Parakeet cannot receive secure private audio with the installed pathname-only helper ({}). Whisper remains "
      "active; rebuilding or installing model assets does not bypass the secure private-audio transport requirement.",
      reason)));
}

CliResult<> setup_parakeet(std::string_view model) {
  for (auto known : known_models)
    if (known == model) return report_parakeet_unavailable();
  return std::unexpected(CliError(
      fmt::format("unknown parakeet model: {}. Available: {}, {}", model, known_models[0], known_models[1])));
}

}  // namespace orvane::cli_app
