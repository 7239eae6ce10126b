// The local model server helpers of Coach setup: the server's base address, whether a
// model tag is installed, downloading a model through the server with its progress on
// standard error, and the timed probe that decides whether a model is fast enough.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"

namespace orvane::cli_app {

// The monotonic clock and sleep of the setup's waits, a seam so tests need not wait.
struct SetupClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  static SetupClock real();
};

// `OLLAMA_HOST` when it is valid UTF-8 and not blank (trimmed), else the loopback server
// on port 11434; without trailing "/" characters.
std::string ollama_base_url();

// Trimmed tags match byte for byte, or ignoring ASCII case once a trailing ":latest" is
// taken off each side that carries it.
bool ollama_tag_installed(const std::vector<std::string>& installed, std::string_view tag);

// Downloads `tag` unless it is installed, printing progress on standard error, then
// lists the server's models again into `installed`. No time limit on the download.
CliResult<> pull_coach_model(std::string_view base, std::string_view tag, std::vector<std::string>& installed,
                             const SetupClock& clock = SetupClock::real());

struct ProbeResult {
  std::uint64_t first_response_ms = 0;
  std::uint64_t complete_ms = 0;
  bool met_target = false;
  bool operator==(const ProbeResult&) const = default;
};

// The first response within min(limit, 1500) ms and the whole answer within the
// limit, which is `target_latency_ms` raised to at least 250.
bool probe_met_target(std::uint64_t first_response_ms, std::uint64_t complete_ms, std::uint64_t target_latency_ms);

// Warms the model and times one sample coaching request.
CliResult<ProbeResult> probe_coach_model(std::string_view base, std::string_view tag, std::uint64_t target_latency_ms);

// Whether `base` names a server on this computer: only then does nothing leave it.
bool ollama_is_local(std::string_view base);

}  // namespace orvane::cli_app
