// The local model server helpers of Coach setup: the server's address and tag matching
// (core's), downloading a model with its progress on standard error, and the timed
// probe that decides whether a model is fast enough.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "orvane/copilot_coach/local_model_server.hpp"

namespace orvane::cli_app {

using copilot_coach::local_model::ollama_base_url;
using copilot_coach::local_model::ollama_is_local;
using copilot_coach::local_model::ollama_tag_installed;
using copilot_coach::local_model::SetupClock;
namespace local_model = copilot_coach::local_model;

// Downloads `tag` unless it is installed, printing progress on standard error, then
// lists the server's models again into `installed`. No time limit on the download.
// The server itself is core's (local_model); the words on standard error are ours.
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

}  // namespace orvane::cli_app
