// "Level 1" of speaker naming: a language model is asked which anonymous SPEAKER_n
// label belongs to which calendar attendee. Only names the roster supports once are
// accepted, each with confidence medium and source "llm". It never fails its caller:
// every failure is logged and gives an empty list.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/note/health_records.hpp"
#include "orvane/summarize/failure.hpp"

namespace orvane::summarize {

// Runs immediately before any transcript text is handed to a model; its error stops
// the step and nothing is sent.
using PreEgressCheck = std::function<std::expected<void, SummaryError>()>;

// The same step with a check in front of the model call; the check's error is the only
// error result. `map_speakers` is this step with a check that always passes.
SummaryResult<std::vector<note::markdown::SpeakerAttribution>> map_speakers_with_pre_egress(
    std::string_view transcript, std::span<const std::string> attendees, const config::Config& config,
    const std::optional<std::string>& log_file, const PreEgressCheck& check);

std::vector<note::markdown::SpeakerAttribution> map_speakers(std::string_view transcript,
                                                       std::span<const std::string> attendees, const config::Config& config,
                                                       const std::optional<std::string>& log_file);

std::vector<std::string> extract_speaker_labels(std::string_view transcript);
std::vector<note::markdown::SpeakerAttribution> parse_speaker_mapping(std::string_view answer,
                                                                std::span<const std::string> labels,
                                                                std::span<const std::string> attendees);
SummaryResult<std::string> run_speaker_mapping_prompt(const std::string& prompt, const config::Config& config);
SummaryResult<std::string> run_speaker_mapping_via_agent(const std::string& prompt, const config::Config& config);
std::string speaker_mapping_model_hint(const config::Config& config);
// The prompt with the roster block and the transcript's first 3000 bytes.
std::string speaker_mapping_prompt(std::string_view transcript, std::span<const std::string> attendees);

}  // namespace orvane::summarize
