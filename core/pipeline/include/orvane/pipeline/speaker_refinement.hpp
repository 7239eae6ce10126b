// The deferred speaker refinement: when the worker is idle, the slower ML diarization
// runs on a note the notes-first enrichment published, and the note is rewritten in
// place only when the new labels are at least as trustworthy and the note is still
// exactly what the enrichment wrote.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/pipeline/services.hpp"
#include "orvane/pipeline/speaker_stage.hpp"

namespace orvane::pipeline {

// What the enrichment hands over for the pass.
struct SpeakerPassInput {
  config::Config config;
  std::filesystem::path note_path;
  std::string log_file;
  std::filesystem::path audio_path;
  std::string raw_transcript;
  note::markdown::Frontmatter frontmatter;
  std::string written_text;
  SpeakerStageOutcome speakers;
  AttributionStageOutcome attribution;
  std::vector<note::markdown::ActionItem> action_items;
  std::vector<note::markdown::Decision> decisions;
  std::vector<note::markdown::Intent> intents;
  // Attribution inputs.
  std::vector<std::string> attendees;
  std::optional<std::string> source;
  // Body parts the note is rendered from, besides the transcript.
  std::optional<std::string> summary;
  std::optional<std::string> user_notes;
  std::optional<std::filesystem::path> retry_audio;
  bool suppress_retry = false;
};

struct SpeakerRefinement {
  std::optional<std::string_view> skipped;  // "note_removed", "note_changed", "write_failed", "less_reliable_speakers"
  std::uint64_t speakers = 0;
  bool rewritten = false;
  bool operator==(const SpeakerRefinement&) const = default;
};

// The front-matter fields the structure step rebuilds from speakers and items.
struct StructuredFields {
  std::vector<std::string> people;
  note::markdown::EntityLinks entities;
  std::vector<note::markdown::ActionItem> action_items;
  std::vector<note::markdown::Decision> decisions;
  std::vector<note::markdown::Intent> intents;
  std::optional<note::markdown::ProcessingWarning> warning;
};

// What the pass takes from steps and subsystems outside this library.
struct RefinementServices {
  AttributionEngines engines = default_attribution_engines();
  // Unset: the items as they are, people and entities as the note has them.
  std::function<StructuredFields(const SpeakerStageOutcome&, const AttributionStageOutcome&,
                                 const std::vector<note::markdown::ActionItem>&, const std::vector<note::markdown::Decision>&,
                                 const std::vector<note::markdown::Intent>&)>
      structure;
  // Unset: no warning.
  std::function<std::optional<note::markdown::ProcessingWarning>(const SpeakerStageOutcome&)> detect_diarization_warning;
  // Unset: the newer block when there is one, else the older.
  std::function<std::optional<note::markdown::RecordingHealth>(const std::optional<note::markdown::RecordingHealth>&,
                                                         const std::optional<note::markdown::RecordingHealth>&)>
      merge_recording_health;
  // Once the note is rewritten: the steps that read its final text (the vault copy,
  // the knowledge facts). Unset: none.
  std::function<void(const std::filesystem::path& note, const note::markdown::Frontmatter&, std::string_view transcript)>
      after_rewrite;
  // Passive voice learning; default: speaker identification's.
  std::function<void(const config::Config&, const std::filesystem::path&, const std::filesystem::path&,
                     const SpeakerStageOutcome&, const AttributionStageOutcome&)>
      learn_voices;
  // Whether the note's summary is routed through the hosted notes gateway; default:
  // the notes route of the file.
  std::function<bool(const config::Config&, const std::filesystem::path&, const note::markdown::Frontmatter&)> routed_to_gateway;
};
RefinementServices default_refinement_services();

// Enrichment label -> refined label with at least 90 % of its overlapped time; labels
// whose best match is weaker hold no label.
std::map<std::string, std::optional<std::string>> refined_label_map(
    const std::vector<speakers::diarize::SpeakerSegment>& enrichment, const std::vector<speakers::diarize::SpeakerSegment>& refined);

// Whether refined labels may replace the enrichment's (fewer speakers, a line fewer or
// a lost generic label refuse them).
bool refined_labels_reliable(const SpeakerStageOutcome& enrichment, const SpeakerStageOutcome& refined);

SpeakerRefinement refine_speakers(SpeakerPassInput input, SpeakerDiarizer& diarizer,
                                  const RefinementServices& services = default_refinement_services());

}  // namespace orvane::pipeline
