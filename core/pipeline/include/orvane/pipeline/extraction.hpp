// A structured summary turned into the note's machine-readable front matter: action
// items, decisions and intents with their owners and due phrases, memo tags, the
// summarization block and the readable reason of a failed summary, with the step log
// lines that record each extraction.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/config/summarization_sections.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/note/health_records.hpp"
#include "orvane/note/note_kinds.hpp"
#include "orvane/note/structured_summary.hpp"
#include "orvane/summarize/failure.hpp"
#include "orvane/summarize/orchestrate.hpp"

namespace orvane::pipeline {

using note::markdown::ActionItem;
using note::markdown::Decision;
using note::markdown::Intent;

std::vector<ActionItem> action_items_from_lines(std::span<const std::string> lines);
std::vector<Decision> decisions_from_lines(std::span<const std::string> lines);

// The summary's action items; one the answer ticked is "done".
std::vector<ActionItem> extract_action_items(const note::StructuredSummary& summary);
std::vector<Decision> extract_decisions(const note::StructuredSummary& summary);
// Action items, decisions, open questions, then commitments.
std::vector<Intent> extract_intents(const note::StructuredSummary& summary);

// Bytes of the summary's text and of every item of its lists: the input size of a step.
std::uint64_t summary_signal_chars(const note::StructuredSummary& summary);
// Bytes of the value written as JSON.
std::uint64_t action_items_json_len(std::span<const ActionItem> items);
std::uint64_t intents_json_len(std::span<const Intent> intents);
std::uint64_t entity_links_json_len(const note::markdown::EntityLinks& links);

void push_tag(std::vector<std::string>& tags, std::string tag);
// Only memos are tagged; at most eight tags.
std::vector<std::string> derive_structured_tags(note::markdown::ContentType type, const std::optional<std::string>& source,
                                                const std::optional<std::string>& device,
                                                const note::markdown::EntityLinks& entities,
                                                std::span<const Decision> decisions, std::span<const Intent> intents);

// Warnings of a failed summary take the failure's code and the catalogue's sentence for
// the surface that shows the note: the desktop's, or the command line's, which names
// `key_variable` (see summary_key_variable) where the key is missing.
void name_summary_failure(std::vector<note::markdown::ProcessingWarning>& warnings,
                          const std::optional<summarize::SummaryFailure>& failure,
                          base::error::MessageSurface surface = base::error::MessageSurface::Desktop,
                          std::string_view key_variable = {});

// The environment variable the engine's key is read from ("the key's environment
// variable" for an engine that has none).
std::string summary_key_variable(const config::SummarizationConfig& settings, std::string_view engine);

struct StructuredLlmStep {
  std::string model;  // written under "mode", the key every structured step line uses
  const nlohmann::json* extra = nullptr;  // only an object adds fields
  std::string outcome;
  std::uint64_t input_chars = 0;
  std::uint64_t output_chars = 0;
};
void log_structured_llm_step(const std::string& step, std::string_view audio_path,
                             std::chrono::steady_clock::time_point start, const StructuredLlmStep& record);

std::optional<note::markdown::SummarizationHealth> pellum_ai_health(const std::optional<summarize::PellumAiOutcome>& gateway,
                                                              bool summary_produced, std::string_view model);

std::string_view confidence_label(note::markdown::AttributionConfidence confidence);

std::string format_summary_with_coverage(const note::StructuredSummary& summary,
                                         const std::optional<summarize::SummaryCoverage>& coverage);

// The slots the summary step fills on the classic and one-shot roads.
struct SummarySlots {
  std::vector<ActionItem> action_items;
  std::vector<Decision> decisions;
  std::vector<Intent> intents;
  std::vector<std::string> participants;
  std::optional<std::string> formatted_summary;
  std::optional<note::StructuredSummary> summary;
};
// `one_shot` logs the participants the summary named; the classic road does not.
// Without `audio_path` the steps write no step-log lines.
void apply_summary(const note::StructuredSummary& summary, const std::optional<summarize::SummaryCoverage>& coverage,
                   std::string_view model_hint, std::optional<std::string_view> audio_path, bool one_shot,
                   SummarySlots& slots);

// A speaker reference ("SPEAKER_2", "speaker 2 (Dana)") as the attributions name it;
// with `mark_uncertain`, a name below high confidence carries its label: "Dana (SPEAKER_2)".
// None when the text is no reference, or neither the attributions nor the text name it.
std::optional<std::string> resolve_speaker_reference(std::string_view text,
                                                     std::span<const note::markdown::SpeakerAttribution> attributions,
                                                     bool mark_uncertain = false);

std::vector<ActionItem> map_item_speakers(std::vector<ActionItem> items,
                                          std::span<const note::markdown::SpeakerAttribution> attributions);
std::vector<Intent> map_item_speakers(std::vector<Intent> intents,
                                      std::span<const note::markdown::SpeakerAttribution> attributions);
std::vector<Decision> map_item_speakers(std::vector<Decision> decisions,
                                        std::span<const note::markdown::SpeakerAttribution> attributions);

}  // namespace orvane::pipeline
