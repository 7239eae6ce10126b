// The answers of the on-device model helper: whether the platform's foundation model
// is usable, and the text of one generation or why there is none. The helper exists
// only on macOS; its answers read the same everywhere.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"

namespace orvane::summarize::apple_fm {

struct CapabilityReport {
  std::string kind;
  std::uint32_t schema_version = 0;
  bool runtime_supported = false;
  std::string availability;
  std::optional<std::string> reason;

  static const json::Record<CapabilityReport>& json_record();
  bool operator==(const CapabilityReport&) const = default;
};

struct GenerationResult {
  std::string kind;
  std::uint32_t schema_version = 0;
  std::optional<std::string> text;
  std::optional<std::string> error;

  static const json::Record<GenerationResult>& json_record();
  bool operator==(const GenerationResult&) const = default;
};

// From the helper's whole standard output; strings must be valid UTF-8.
json::Read<CapabilityReport> read_capability_report(std::string_view bytes);
json::Read<GenerationResult> read_generation_result(std::string_view bytes);

// Whether the capabilities probe's output (of a run that exited with status 0) says
// the model is usable: it reads, the runtime is supported and `availability` is
// exactly "available". Output that does not read is logged and counts as unusable.
bool available_from_output(std::string_view output);

// The generated text of a finished run's output, or the failure the generation
// reports: the helper's `error` wins over its `text`.
std::expected<std::string, std::string> generation_from_output(std::string_view output);

}  // namespace orvane::summarize::apple_fm
