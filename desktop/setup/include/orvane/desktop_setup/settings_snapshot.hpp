// The settings page's one read (`cmd_get_settings`): every setting it shows, read afresh
// from the configuration file, with the status computed at the call: the engines that
// really run, the Whisper models on disk, where the provider keys are (never a key's
// value), whether the local model server answers, whether desktop context is limited.
// Never fails: a probe that cannot run shows in its member.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/transcribe/apple_speech_records.hpp"

namespace orvane::desktop_setup::commands {

// The probes the snapshot asks; the program's are the real ones, tests hand in theirs.
struct SettingsProbes {
  std::shared_ptr<const desktop_state::Settings> settings;
  // The OpenAI-compatible key's status record ("keySet", "storedKeySet", "supported",
  // "storageLabel", "message", ...): secret_store::provider_key_status_json.
  std::function<nlohmann::json()> openai_compatible_key_status;
  // A recording or a live transcript is running.
  std::function<bool()> capture_running;
  std::function<bool()> accessibility_trusted;
  // Whether an environment variable is defined with valid text; its value is not kept.
  std::function<bool(std::string_view name)> variable_defined;
  // Whether the local model server at <url> answers with its model list within 2 s.
  std::function<bool(const std::string& ollama_url)> local_model_server_answers;
  std::function<std::expected<transcribe::apple_speech::AppleSpeechCapabilityReport, IoError>()> apple_speech;
};

// The probes of the running program, but the accessibility check, which the program
// hands in (its library is the program's).
SettingsProbes program_settings_probes();

// The nineteen members, every object's keys in ascending byte order.
nlohmann::json settings_snapshot(const SettingsProbes& probes);

}  // namespace orvane::desktop_setup::commands
