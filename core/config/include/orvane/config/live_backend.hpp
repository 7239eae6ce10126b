// Values derived from several settings that many places need the same answer to:
// which engine the standalone live transcript really uses and whether the
// OpenAI-compatible summary endpoint is on this machine.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace orvane::config {
struct Config;
}  // namespace orvane::config

namespace orvane::config {

// The readiness of the standalone live transcript, as the desktop front-end shows it.
struct BackendReadiness {
  std::string configured_backend;
  std::string resolved_backend;
  bool ready = false;
  std::string model_name;
  std::string detail;
  std::string next_action;  // "none" or "download-model"
  std::vector<std::string> fallback_order;

  bool operator==(const BackendReadiness&) const = default;
};

// camelCase keys, in field order.
nlohmann::ordered_json to_json(const BackendReadiness& readiness);

BackendReadiness describe_live_transcript_backend(const Config& config);

// True only for localhost, 127.0.0.1, ::1 and 0.0.0.0 hosts.
bool openai_compatible_base_url_is_local(std::string_view url);

}  // namespace orvane::config
