// Where the optional Parakeet and sherpa engines keep their files. Neither engine
// transcribes in this build (a batch pass always runs Whisper); the answers feed
// status reports, health checks and dictation's preflight.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/transcribe/parakeet_install.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::transcribe::parakeet {

struct ResolveParakeetBinaryError {
  std::string message;
  const std::string& text() const { return message; }
};

// <models>/parakeet/<model>/metadata.json
std::filesystem::path metadata_path(const config::Config& config, std::string_view model);
std::optional<ParakeetInstallMetadata> read_install_metadata(const config::Config& config, std::string_view model);
std::optional<std::filesystem::path> resolve_model_file(const config::Config& config, std::string_view model);
std::optional<std::filesystem::path> resolve_tokenizer_file(const config::Config& config, std::string_view model,
                                                            std::string_view vocab);

struct Discovered {
  std::filesystem::path path;
  std::vector<std::string> tried;
};
std::expected<Discovered, ResolveParakeetBinaryError> discover_parakeet_binary();
std::expected<std::filesystem::path, ResolveParakeetBinaryError> resolve_parakeet_binary(std::string_view configured,
                                                                                         bool strict);
void log_binary_resolution(const std::vector<std::string>& tried, const std::filesystem::path& chosen);

}  // namespace orvane::transcribe::parakeet

namespace orvane::transcribe::sherpa_engine {

std::filesystem::path model_dir(const config::Config& config);
// All four model files present and at least their minimum sizes.
bool model_files_present(const std::filesystem::path& dir);

}  // namespace orvane::transcribe::sherpa_engine
