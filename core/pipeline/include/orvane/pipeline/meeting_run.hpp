// A meeting's road to its note: one typed run goes through one ordered list of stages
// (admit, transcribe, speakers, summarize, structure and title, write, after-write, and
// the deferred speaker pass). The roads a capture can take (one call, the job worker's
// transcript-first road with or without the deferred pass) are schedules over those
// stages, each written once: which run, what transcription hands on, which speaker
// pass runs now. Re-summarization is one more: it starts from a saved note, at the
// summary stage. The run carries one input record and the state each stage fills, in
// a group of its own; the subsystems' after-write hooks come in the services.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs/jobs.hpp"
#include "orvane/jobs/resummarize_text.hpp"
#include "orvane/note/after_write.hpp"
#include "orvane/note/artifacts.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/notes/templates.hpp"
#include "orvane/pipeline/enrichment.hpp"
#include "orvane/pipeline/extraction.hpp"
#include "orvane/pipeline/one_shot.hpp"
#include "orvane/pipeline/services.hpp"
#include "orvane/pipeline/speaker_refinement.hpp"
#include "orvane/pipeline/speaker_stage.hpp"
#include "orvane/pipeline/titles.hpp"
#include "orvane/pipeline/transcript_artifact.hpp"
#include "orvane/storage/sealed_audio/authorized_audio.hpp"
#include "orvane/summarize/notes_route.hpp"
#include "orvane/summarize/orchestrate.hpp"

namespace orvane::note {
class MeetingMutation;
}

namespace orvane::pipeline {

// The stages, in order (orvane/jobs/jobs.hpp defines them, so the job record keeps one).
using RunStage = jobs::RunStage;

// "admit", "transcribe", "speakers", "summarize", "structure", "write", "after-write",
// "speaker-pass", "done": the names the job record keeps.
std::string_view run_stage_name(jobs::RunStage stage);
std::optional<jobs::RunStage> run_stage_named(std::string_view name);

// What differs between the roads is data: which stages run, what transcription hands
// on, which speaker pass runs now, where the notes typed for the recording come from.
// No stage reads the name; it is for logs and the job record.
struct Schedule {
  std::string_view name;
  std::span<const jobs::RunStage> stages;
  // Transcription hands on a transcript note, written at once; the later stages
  // complete that note in place. Otherwise the whole note is decided in memory and
  // written once, by the write stage.
  bool transcript_note = false;
  // The speaker stage takes the quick stem pass (names corrected with the attribution)
  // and leaves the slower pass to the speaker-pass stage; otherwise the full pass runs,
  // and names are corrected once the summary confirmed the attendees.
  bool quick_speakers = false;
  // Admission reads the notes and context typed for the current recording; otherwise
  // they come with the input record.
  bool session_notes = false;
  // The event log records the processed audio once the note is final (a one-call
  // capture has no job whose record says so).
  bool records_processed_audio = false;
  // The summary is made again for a note already written, a regeneration that names no
  // capture: the summary request carries no label, and the stages write no step-log or
  // log lines for it (its caller reports the run).
  bool regenerate_summary = false;
  // A saved note's items: the summary's merged with the saved ones (what the user
  // worked on keeps its state, a section the user edited stays as written); otherwise
  // the summary's replace them.
  bool merge_saved_items = false;
  // The write of a saved note first leaves a timestamped backup beside it and keeps
  // the newest this many; none without.
  std::size_t backups_kept = 0;
};

// One call from capture to finished note.
extern const Schedule one_shot_schedule;
// The job worker: transcript note first, then the one-pass enrichment.
extern const Schedule job_road_schedule;
// The job worker with notes-first: transcript note, quick enrichment, deferred pass.
extern const Schedule notes_first_schedule;
// Re-summarization: from a saved note (its transcript, notes and front matter), the
// summary again; admission, transcription and the speakers are the note's already.
extern const Schedule resummarize_schedule;

// What the summary stage left: the slots the note is built from, and how it went.
struct SummaryRun {
  SummarySlots slots;
  std::optional<summarize::PellumAiOutcome> gateway;
  std::optional<summarize::SummaryCoverage> coverage;
  std::optional<summarize::SummaryFailure> failure;
  std::string engine;  // effective
  std::string model_hint;
  bool attempted = false;
  std::uint64_t ms = 0;
};

// A note written earlier, as read under its mutation lock: the input of a run that
// starts from the note rather than from a capture.
struct SavedNote {
  std::filesystem::path path{};
  std::string text{};  // the whole file
  note::markdown::Frontmatter frontmatter{};
  std::string body{};
  std::string transcript{};  // its "## Transcript" section
  std::optional<std::string> user_notes{};  // its "## Notes" section, when it holds any
  std::vector<std::string> roster{};  // who was invited
  const note::MeetingMutation* lock = nullptr;  // the caller's hold on the note, for its rewrite
};

// The one input record: what the caller hands in. Every member has an initializer, so
// a caller names only the fields it sets.
struct MeetingInput {
  config::Config config{};
  std::filesystem::path audio{};
  note::markdown::ContentType type = note::markdown::ContentType::Meeting;
  std::optional<std::string> title{};  // the caller's explicit title
  // What the capture knew: its notes, context, calendar event, health, times, consent.
  CaptureContext capture{};
  std::optional<CaptureDetails> details{};  // the capture's device, source and time
  std::optional<std::string> template_name{};  // the template the capture names
  std::optional<notes::templates::Template> note_template{};  // resolved by the caller
  std::optional<PrivateAudioInput> private_audio{};
  std::optional<std::string> screen_session{};
  std::optional<std::string> extraction_text{};  // text the items are also read from
  std::optional<std::filesystem::path> write_into{};  // a note an earlier attempt wrote
  std::optional<SavedNote> saved{};  // the note a run from a saved note starts from
  // A private-audio capability path the caller vouches for at enrichment; it must agree
  // with the one the transcript note retained.
  std::optional<std::string> entry_capability{};
  StageReporter progress{};
  // How far transcription has come, in seconds of the audio, for a caller that shows it.
  transcribe::AudioProgress audio_progress{};
};

// Admit: the checked audio, its date, the calendar event and the decode hints.
struct Admission {
  summarize::cloud_notes::NotesRoute route{};
  std::optional<storage::AuthorizedAudio> authorized{};
  std::optional<std::string> format_hint{};
  std::filesystem::path audio{};  // the checked path, or the capability path
  std::string label{};
  std::chrono::steady_clock::time_point started{};
  AudioMetadata metadata{};
  base::timefmt::DateTime date{};
  std::optional<std::string> user_notes{};
  std::optional<std::string> context{};
  std::optional<calendar::CalendarEvent> event{};
  std::vector<std::string> event_attendees{};
  std::optional<std::string> event_title{};
  // What kept the calendar lookup short; the note records it.
  std::vector<note::markdown::ProcessingWarning> calendar_warnings{};
  transcribe::DecodeHints hints{};
};

// Transcribe: the text, its statistics and health, and (on a transcript-note schedule)
// the note it wrote.
struct Transcription {
  std::string text{};
  transcribe::FilterStats stats{};
  std::uint64_t ms = 0;
  std::optional<note::markdown::RecordingHealth> health{};
  std::optional<std::filesystem::path> speaker_input{};  // the stem that survived
  note::markdown::OutputStatus status = note::markdown::OutputStatus::Complete;
  std::optional<std::string> no_speech_diagnosis{};
  std::shared_ptr<const TranscriptArtifact> note{};
  bool empty = false;  // the transcript note holds no speech
  std::optional<jobs::EmptyCaptureReason> speech_verdict{};
  // The note as the transcription wrote it, read back before it is completed in place.
  std::filesystem::path meetings_root{};
  std::string written_text{};
  std::optional<std::filesystem::path> retry_audio{};
};

// Speakers: who spoke, the attributed transcript and what the summary reads.
struct SpeakerRun {
  std::chrono::steady_clock::time_point started{};
  std::filesystem::path audio{};
  SpeakerStageOutcome stage{};
  AttributionStageOutcome attributed{};
  bool replaced = false;  // the transcript was replaced by the all-noise body
  std::string transcript{};  // the transcript the note is written with
  std::vector<note::markdown::NameCorrection> corrections{};
  std::string summary_input{};
  // The capture's health with what the speaker stage found (filled with the structure).
  std::optional<note::markdown::RecordingHealth> health{};
  std::uint64_t ms = 0;
  std::vector<std::filesystem::path> screenshots{};
  std::optional<std::filesystem::path> screens_dir{};
};

// A saved note's new text: its summary part, the body it is spliced into, and what the
// merge and the user's edits decided.
struct SavedRewrite {
  std::string summary_part{};
  std::string body{};
  std::vector<std::string> sections_replaced{};
  std::vector<std::string> sections_kept{};
  std::vector<jobs::resummarize::MergeNote> merge_notes{};  // all but the items carried as they were
  std::optional<std::filesystem::path> backup{};  // left by the write
};

// Structure and title: the attendees, the whole front matter and the title decision.
struct Structured {
  std::vector<std::string> normalised_attendees{};
  std::vector<std::string> attendees{};
  note::markdown::Frontmatter frontmatter{};
  TitleGeneration title_generation{};
  std::optional<SavedRewrite> saved{};  // a saved note's
};

// Speaker pass: what the deferred pass needs, and what it did.
struct DeferredPass {
  std::optional<SpeakerPassInput> input{};
  std::optional<SpeakerRefinement> refinement{};
};

// Everything one meeting carries from stage to stage, grouped by the stage that fills
// it; each stage reads only the groups of the stages before it.
struct MeetingRun {
  MeetingInput input{};
  const Schedule* schedule = &one_shot_schedule;
  jobs::RunStage stage = jobs::RunStage::Admit;

  Admission admitted{};
  Transcription transcribed{};
  SpeakerRun speakers{};
  SummaryRun summary{};
  Structured structured{};
  note::markdown::WriteResult written{};  // Write: the note on disk, at its final path after the title
  std::uint64_t write_ms = 0;
  DeferredPass deferred{};

  const config::Config& config() const { return input.config; }
  bool meeting() const { return input.type == note::markdown::ContentType::Meeting; }
  void report_stage(PipelineStage at) const {
    if (input.progress) input.progress(at);
  }
};

using StageResult = std::expected<void, OrvaneError>;

// Runs the run's schedule from its current stage up to and including `last`; the
// run's stage is then the next one. The first failing stage stops it.
StageResult advance(MeetingRun& run, const PipelineServices& engines, jobs::RunStage last = jobs::RunStage::Done);

// One capture through the one-call schedule; the written note's record, at its final
// path (after a title rename). Only admission, the stems, transcription and the write
// can fail it.
std::expected<note::markdown::WriteResult, OrvaneError> process_capture(MeetingRun run, const PipelineServices& engines);

// The run of one capture on the one-call road.
MeetingRun capture_run(const std::filesystem::path& audio, note::markdown::ContentType type,
                       const std::optional<std::string>& title, const config::Config& config, CaptureSidecar sidecar = {},
                       StageReporter progress = {});

// A queued capture on the job road: notes-first when the settings ask for it (the
// speaker stage may still hand the note to the classic road), else classic.
MeetingRun job_run(const std::filesystem::path& audio, note::markdown::ContentType type,
                   const std::optional<std::string>& title, const config::Config& config, CaptureContext capture,
                   std::optional<std::filesystem::path> write_into = std::nullopt);

// A saved note on the re-summarization schedule, its summary routed as `route` says,
// made with the template `template_slug` names (resolved by the caller).
MeetingRun saved_note_run(SavedNote note, const config::Config& config, summarize::cloud_notes::NotesRoute route,
                          std::optional<notes::templates::Template> note_template,
                          std::optional<std::string> template_slug);

// Every hook of `hooks`, in order, on the run's written note; a failure is a warning.
void run_after_write_hooks(const note::AfterWriteHooks& hooks, const MeetingRun& run);

// A transcript note written earlier, to be completed in place on `schedule` from its
// speaker stage.
MeetingRun enrichment_run(const std::filesystem::path& audio, std::shared_ptr<const TranscriptArtifact> note,
                          const config::Config& config, const EnrichContext& context, const Schedule& schedule,
                          StageReporter progress = {});

}  // namespace orvane::pipeline
