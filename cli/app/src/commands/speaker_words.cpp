#include "commands/speaker_words.hpp"

#include <array>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/speakers/diarize_records.hpp"

namespace orvane::cli_app {

namespace {

using note::markdown::AttributionConfidence;

constexpr std::array<std::string_view, 7> source_words = {
    "Deterministic", "Llm", "Enrollment", "Manual", "MlBleedDegraded", "StemRecovery", "UiActiveSpeaker",
};

}  // namespace

std::string_view confidence_word(AttributionConfidence confidence) {
  switch (confidence) {
    case AttributionConfidence::High: return "High";
    case AttributionConfidence::Medium: return "Medium";
    case AttributionConfidence::Low: return "Low";
  }
  return "Low";
}

std::string source_word(std::string_view source) {
  const auto parsed = speakers::diarize::AttributionSource::from_text(source);
  if (parsed.name == speakers::diarize::AttributionSource::Other) return fmt::format("Unknown(\"{}\")", parsed.other);
  return std::string(source_words[static_cast<std::size_t>(parsed.name)]);
}

}  // namespace orvane::cli_app
