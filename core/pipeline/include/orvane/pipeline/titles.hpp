// A note's title: the base title chosen before the note is first written (an explicit
// title, the calendar event's, or the first spoken line), the decision after the summary
// whether a model-written title replaces it, and applying that decision to the note on
// disk. Every road ends in a usable title, "Untitled Recording" being the last resort.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/config/config.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/structured_summary.hpp"
#include "orvane/pipeline/service_error.hpp"
#include "orvane/summarize/orchestrate.hpp"
#include "orvane/summarize/title_refinement.hpp"

namespace orvane::pipeline {

inline constexpr std::string_view untitled_recording = "Untitled Recording";

// At most 60 characters: a longer title keeps 57 and gains "...".
std::string clip_title(std::string_view title);
std::string title_case(std::string_view text);
std::string capitalize_word(std::string_view word);
// A white-space-normalised, title-cased explicit title; none for a generic one ("Meeting").
std::optional<std::string> usable_title(std::string_view title);
// The spoken words of a transcript line, its bracketed prefixes removed.
std::optional<std::string> line_speech_text(std::string_view line);

std::string generate_title(std::string_view transcript, const std::optional<std::string>& explicit_title);
std::optional<std::string> calendar_meeting_title(const config::Config& config, const std::optional<std::string>& event_title);
bool llm_title_passes_quality(std::string_view candidate);

struct TitleGeneration {
  std::string title;
  std::optional<std::string> refined;
  std::optional<std::string> model;
  std::optional<std::string> detail;
  std::string outcome;  // "fallback", "calendar", "llm" or "error"
  std::uint64_t input_chars = 0;
  std::uint64_t duration_ms = 0;
  bool operator==(const TitleGeneration&) const = default;
};

struct TitleRequest {
  std::string base_title;
  std::optional<std::string> explicit_title;
  std::optional<std::string> event_title;
  std::optional<std::string> summary_text;
  std::optional<note::StructuredSummary> summary;
  note::markdown::EntityLinks entities;
  std::optional<summarize::PellumAiOutcome> gateway;
};

// How the model title is asked for: the summaries' refinement, or a test's stand-in.
using TitleRefiner = std::function<std::expected<summarize::TitleRefinement, ServiceError>(
    const std::optional<summarize::PellumAiOutcome>&, const summarize::TitleInput&)>;

// The summaries' title refinement, its failure as the service's text.
std::expected<summarize::TitleRefinement, ServiceError> summaries_title(const std::optional<summarize::PellumAiOutcome>& gateway,
                                                                        const summarize::TitleInput& input);

TitleGeneration decide_title(const TitleRequest& request, const config::Config& config);
TitleGeneration decide_title(const TitleRequest& request, const config::Config& config, const TitleRefiner& refine);

// The written note as the caller tracks it: after a rename it has a new path.
struct NoteHandle {
  std::filesystem::path path;
  std::string title;
};

// Renames the note when a model title was accepted, sets the front matter title and
// writes the "title_generation" step line; the renamed meeting stays in its space (the
// spaces of `meetings_dir`, the meetings folder). Never fails: a refused rename keeps
// the note where and as it was and is recorded as outcome "error"; a space that cannot
// follow is a warning in the log.
void apply_title_generation(const std::filesystem::path& starting_path, NoteHandle& note, note::markdown::Frontmatter& fm,
                            TitleGeneration generation, const std::string& log_label,
                            const std::filesystem::path& meetings_dir);

// The note retitled and renamed; a mutation lock another writer holds for a moment is
// waited for (up to `wait`) instead of failing the rename.
std::expected<std::filesystem::path, MarkdownError> rename_meeting_waiting(
    const std::filesystem::path& path, std::string_view title,
    std::chrono::milliseconds wait = std::chrono::seconds(5));

}  // namespace orvane::pipeline
