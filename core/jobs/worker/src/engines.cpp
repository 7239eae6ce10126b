#include "orvane/jobs_worker/engines.hpp"

#include "orvane/jobs/new_note.hpp"
#include "orvane/note/names.hpp"
#include "orvane/pipeline/self_introduction.hpp"
#include "orvane/speakers/name_correction.hpp"
#include "orvane/transcribe/vocabulary.hpp"

namespace orvane::jobs_worker {

using pipeline::CorrectedText;
using pipeline::PipelineServices;

CorrectedText correct_names_in_transcript(std::string_view transcript, const std::vector<std::string>& attendees,
                                          const std::vector<std::string>& confirmed, const config::Config& config,
                                          const std::vector<transcribe::vocabulary::VocabularyEntry>& vocabulary) {
  transcribe::vocabulary::VocabularyStore store;
  store.entries = vocabulary;
  const std::vector<std::string> phrases = store.decode_phrases(8);
  const std::vector<std::string> pool = speakers::name_correction::build_name_pool(attendees, &config.identity, phrases);
  speakers::name_correction::CorrectionResult result = speakers::name_correction::correct_names_with_participants(transcript, pool, confirmed);
  return {std::move(result.transcript), std::move(result.corrections)};
}

PipelineServices real_engines() {
  PipelineServices services;
  services.load_vocabulary = [] { return transcribe::vocabulary::load(); };
  services.attendee_name = [](std::string_view text) { return note::normalize_attendee(text); };
  services.correct_names = correct_names_in_transcript;
  services.correct_spellings = [](std::string_view text, const transcribe::vocabulary::VocabularyStore& store) {
    transcribe::vocabulary::SpellingCorrection corrected = store.correct_meeting_spellings(text);
    CorrectedText out{std::move(corrected.text), {}};
    for (auto& [raw, fixed] : corrected.replacements) out.corrections.push_back({std::move(raw), std::move(fixed)});
    return out;
  };
  services.title_if_note = [](const std::filesystem::path& note) { return jobs::new_note::title_if_note(note); };
  services.normalize_self_name = [](std::string_view transcript, std::span<const std::string> attendees,
                                    const config::IdentityConfig& identity) {
    return pipeline::normalize_transcript_for_self_name_participant(transcript, {attendees.begin(), attendees.end()}, identity);
  };
  return services;
}

}  // namespace orvane::jobs_worker
