// A short, specific title for a summarized meeting, asked of the engine the settings
// name, or taken from the hosted gateway when it already wrote one. The answer is only
// trimmed here; the caller cleans it and decides whether to use it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/config/config.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/note/structured_summary.hpp"
#include "orvane/summarize/failure.hpp"
#include "orvane/summarize/orchestrate.hpp"

namespace orvane::summarize {

struct TitleRefinement {
  std::string title;
  std::string model;
  std::uint64_t input_chars = 0;
  bool operator==(const TitleRefinement&) const = default;
};

struct TitleInput {
  std::string_view summary_text;
  const note::StructuredSummary& summary;
  const note::markdown::EntityLinks& entities;
  const config::Config& config;
  // The user's vocabulary for the meeting (the transcription subsystem's block); none
  // gives an empty block.
  std::optional<std::string> vocabulary_block;
};

SummaryResult<TitleRefinement> title_from(const std::optional<PellumAiOutcome>& gateway, const TitleInput& input);
SummaryResult<TitleRefinement> refine_title(const TitleInput& input);

std::optional<std::string> title_refinement_model(const config::Config& config);
std::string render_partial_summary(std::string_view summary_text, const note::StructuredSummary& summary,
                                   const note::markdown::EntityLinks& entities);
std::uint64_t title_refinement_input_chars(std::string_view summary_text, const note::StructuredSummary& summary,
                                           const note::markdown::EntityLinks& entities);
std::string build_title_prompt(std::string_view language);

}  // namespace orvane::summarize
