// The small front of batch transcription: whether Parakeet could be used (never, in
// this build, with the reasons for the settings screen), which path a recording takes
// for its content type, and the guard chain every meeting transcript passes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/note/note_kinds.hpp"
#include "orvane/transcribe/batch.hpp"
#include "orvane/transcribe/decode_hints.hpp"
#include "orvane/transcribe/parakeet_install.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::transcribe::transcription_coordinator {

struct ParakeetBackendStatus {
  std::string model;
  bool warm = false;
  std::string sidecar;
  std::string binary;
  bool binary_found = false;
  bool model_found = false;
  bool tokenizer_found = false;
  std::optional<std::string> binary_path;
  std::optional<std::string> model_path;
  std::optional<std::string> tokenizer_path;
  std::optional<std::string> tokenizer_label;
  std::string install_dir;
  std::string setup_command;
  std::vector<std::string> issues;
  std::optional<transcribe::parakeet::ParakeetInstallMetadata> metadata;

  // The front-end's object, keys in their fixed order.
  nlohmann::ordered_json to_json() const;
};

ParakeetBackendStatus parakeet_backend_status(const config::Config& config);

// The note's content type decides the route.
using ContentType = note::markdown::ContentType;

// Meetings take the chunked path, everything else the single-pass entry. Capability
// paths are refused: they go through the authorized entry point only. The route taken
// passes the hook point "route.chunked" or "route.single_engine" of RouteSeam.
struct RouteTag;
using RouteSeam = base::util::Seam<RouteTag>;
std::expected<transcribe::BatchTranscript, TranscribeError> transcribe_path_for_content_with_hints(
    const std::filesystem::path& path, ContentType content, const config::Config& config, const transcribe::DecodeHints& hints);

struct GuardStageCount {
  std::size_t before = 0;
  std::size_t after = 0;
  std::uint8_t stage = 0;
  bool operator==(const GuardStageCount&) const = default;
};

struct GuardedTranscript {
  std::vector<std::string> lines;
  std::vector<GuardStageCount> stages;  // 0 text guard, 1 dedup, 2 interleaved, 3 script, 4 noise, 5 trailing
};

GuardedTranscript guard_meeting_transcript(std::vector<std::string> lines);

}  // namespace orvane::transcribe::transcription_coordinator
