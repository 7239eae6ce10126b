// The write, the work after it and the deferred speaker pass. The note exists on disk
// only from the write stage (or, on a transcript-note schedule, is rewritten there only
// while it still holds what the transcription wrote); nothing after it changes the
// result, except that the note may move when its title is applied.
#include <spdlog/logger.h>

#include <chrono>

#include "busy_lock.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/events/log.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/written_events.hpp"
#include "orvane/pipeline/attribution_records.hpp"
#include "orvane/pipeline/transcript_first.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/passive_learning.hpp"
#include "orvane/speakers/voice_sidecar.hpp"
#include "orvane/storage/process_trace.hpp"
#include "patient_rewrite.hpp"
#include "pipeline_log.hpp"
#include "saved_note.hpp"
#include "stages.hpp"
#include "orvane/pipeline/summary_retry.hpp"

namespace orvane::pipeline::stages {

namespace {

namespace fs = std::filesystem;
using note::AfterWriteTiming;

std::string path_label(const fs::path& path) { return base::text::to_valid_utf8(path.string()); }

bool busy(const MarkdownError& error) {
  return std::holds_alternative<MarkdownError::ConcurrentModification>(error.value);
}

note::WrittenNote written_note(const MeetingRun& run, const fs::path& path, const note::markdown::Frontmatter& fm,
                               std::string_view transcript) {
  return note::WrittenNote{run.input.config, path, run.written.title.empty() ? fm.title : run.written.title, fm,
                           transcript, run.summary.slots.formatted_summary, run.summary.slots.summary,
                           run.input.screen_session};
}

// Only once a summarized note is safely written: a failed write or a later summary
// retry still needs the screen captures. A context session's captures are its
// subsystem's to clean (an after-write hook).
void clean_screenshots(const MeetingRun& run) {
  const std::optional<fs::path>& dir = run.speakers.screens_dir;
  if (!run.summary.slots.summary || !dir || run.input.screen_session || run.input.config.screen_context.keep_after_summary)
    return;
  if (remove_tree_no_follow(*dir)) log()->info("screen captures cleaned up dir={}", path_label(*dir));
}

// What the speakers taught: the attribution's record, the meeting's voice embeddings
// and the passive voice learning. A quick pass leaves them to the speaker pass.
void learn_speakers(const MeetingRun& run, bool locked) {
  const config::Config& config = run.input.config;
  const fs::path& path = run.written.path;
  const SpeakerStageOutcome& stage = run.speakers.stage;
  const AttributionOutcome& a = run.speakers.attributed.attribution;
  if (run.meeting())
    log_attribution_decision(run.admitted.audio, path, run.speakers.attributed.elapsed_ms,
                             AttributionDecision{a.self_attribution, a.source_label, a.rendered_labels, a.voice_matches,
                                                 a.attributions, stage.speakers, stage.diarization_from_stems});
  const auto& diarization = stage.diarization;
  if (locked && diarization && config.voice.store_meeting_embeddings && !diarization->speaker_embeddings.empty())
    speakers::voice::save_meeting_embeddings(
        path, std::string(speakers::diarize::embedding_model_for_config(config.diarization).model_id),
        diarization->speaker_embeddings, diarization->speaker_speech);
  if (run.meeting() && !run.admitted.authorized) {
    const std::vector<speakers::diarize::SpeakerSegment> none;
    speakers::active_speaker::learn_after_meeting(config, path, run.speakers.audio, stage.diarization_from_stems,
                                                  a.attributions, a.ui_matches, diarization ? diarization->segments : none);
  }
}

// What the deferred speaker pass needs, with the note as it was just published.
void hand_to_speaker_pass(MeetingRun& run) {
  const fs::path& path = run.written.path;
  std::string snapshot;
  if (auto read = note::markdown::read_stable_active_markdown(path, run.transcribed.meetings_root))
    snapshot = std::move(read->text);
  base::logging::log_step("notes_first", run.admitted.label, millis_since(run.speakers.started),
                          nlohmann::json{{"speakers_ms", run.speakers.ms},
                                         {"summary_ms", run.summary.ms},
                                         {"speaker_pass", run.speakers.stage.ml_pass ? "ml" : "stems"},
                                         {"speakers", run.speakers.stage.speakers}});
  const TranscriptArtifact& note = *run.transcribed.note;
  const note::markdown::Frontmatter& fm = run.structured.frontmatter;
  SpeakerPassInput& pass = run.deferred.input.emplace();
  pass.config = run.input.config;
  pass.note_path = path;
  pass.log_file = run.admitted.label;
  pass.audio_path = run.speakers.audio;
  pass.raw_transcript = note.transcript;
  pass.frontmatter = fm;
  pass.written_text = std::move(snapshot);
  pass.speakers = run.speakers.stage;
  pass.attribution = run.speakers.attributed;
  pass.action_items = fm.action_items;
  pass.decisions = fm.decisions;
  pass.intents = fm.intents;
  pass.attendees = run.structured.normalised_attendees;
  pass.source = note.frontmatter.source;
  pass.summary = run.summary.slots.formatted_summary;
  pass.user_notes = run.admitted.user_notes;
  pass.retry_audio = run.transcribed.retry_audio;
}

}  // namespace

void run_after_write_hooks(const note::AfterWriteHooks& hooks, const note::WrittenNote& note,
                           std::optional<AfterWriteTiming> only, bool note_locked) {
  for (const auto& hook : hooks) {
    if (!hook) continue;
    if (only && hook->timing() != *only) continue;
    if (!note_locked && hook->reads_note_file()) continue;
    if (auto done = hook->run(note); !done)
      log()->warn("{} hook={} output={} error={}", done.error().warning, hook->name(), path_label(note.path),
                  done.error().detail);
  }
}

StageResult write(MeetingRun& run, const PipelineServices& services) {
  // A saved note is rewritten in place, only over the text it was read with.
  if (run.input.saved) return write_saved(run);
  log()->info("writing markdown step=write");
  const auto started = std::chrono::steady_clock::now();
  const TranscriptArtifact* note = run.transcribed.note.get();
  std::optional<std::string_view> notes;
  if (run.admitted.user_notes) notes = *run.admitted.user_notes;
  std::optional<std::string_view> summary;
  if (run.summary.slots.formatted_summary) summary = *run.summary.slots.formatted_summary;
  std::optional<fs::path> retry_audio = run.transcribed.retry_audio;
  if (!note && !run.admitted.authorized) retry_audio = run.admitted.audio;
  const note::markdown::RenderInput render{run.structured.frontmatter, run.speakers.transcript, summary, notes,
                                           retry_audio, false};
  std::expected<note::markdown::WriteResult, MarkdownError> written;
  if (note) {
    written = rewrite_note_waiting(note->note, render, run.transcribed.written_text);
  } else {
    storage::process_trace::stage("pipeline.write.start");
    written = services.write_note ? services.write_note(render, run.input.config)
                                  : note::markdown::write_meeting_artifact(render, run.input.config);
  }
  if (!written) {
    storage::process_trace::stage_with_extra("pipeline.write.error", {{"error", written.error().text()}});
    return std::unexpected(OrvaneError(written.error()));
  }
  run.written = std::move(*written);
  // What the road renders or reads of the note later writes the id it holds too.
  if (run.written.meeting_id) note::markdown::record_meeting_id(run.structured.frontmatter, *run.written.meeting_id);
  run.write_ms = millis_since(started);
  OneShotSeam::reach("written");
  clean_screenshots(run);
  return {};
}

// In the order the steps depend on each other, under the note's lock so no other change
// to the note interleaves. A lock someone else keeps past the wait fails nothing: the
// retry entry, the logs, voice learning and the hooks that need only the run still
// happen; what writes beside the note or reads it is skipped and said so.
StageResult after_write(MeetingRun& run, const PipelineServices& services) {
  run.report_stage(PipelineStage::Saving);
  NoteHandle handle{run.written.path, run.written.title};
  apply_title_generation(run.written.path, handle, run.structured.frontmatter, std::move(run.structured.title_generation),
                         run.admitted.label, run.input.config.output_dir);
  run.written.path = handle.path;
  run.written.title = handle.title;
  const fs::path& path = run.written.path;
  const bool quick = run.schedule->quick_speakers;
  if (!run.summary.slots.formatted_summary && run.summary.failure)
    summary_retry::note_pipeline_failure(path, run.summary.failure->code);
  {
    const auto lock = retry_while_busy([&] { return note::MeetingMutation::existing(path); });
    if (!lock && !busy(lock.error()) && run.transcribed.note) return std::unexpected(OrvaneError(lock.error()));
    if (!lock)
      log()->warn("note stayed locked after enrichment; skipped the embeddings and the steps that read the note "
                  "output={} error={}",
                  path_label(path), lock.error().text());
    if (!quick) learn_speakers(run, lock.has_value());
    base::logging::log_step("write", run.admitted.label, run.write_ms, {{"output", path.string()}, {"words", run.written.words}});
    storage::process_trace::stage_with_extra("pipeline.write.done", {{"output", path.string()}, {"words", run.written.words}});
    // A quick speaker pass leaves the steps that read the final text to the slower one.
    const std::optional<AfterWriteTiming> only = quick ? std::optional(AfterWriteTiming::Written) : std::nullopt;
    run_after_write_hooks(services.after_write,
                          written_note(run, path, run.structured.frontmatter, run.speakers.transcript), only,
                          lock.has_value());
  }
  if (run.schedule->records_processed_audio) events::append_event(note::audio_processed_event(run.written, run.admitted.label));
  if (quick) hand_to_speaker_pass(run);

  const std::uint64_t elapsed = millis_since(run.admitted.started);
  base::logging::log_step("pipeline_complete", run.admitted.label, elapsed,
                          {{"output", path.string()}, {"words", run.written.words}, {"content_type", type_name(run.input.type)}});
  log()->info("pipeline complete file={} words={} elapsed_ms={}", path.string(), run.written.words, elapsed);
  storage::process_trace::stage_with_extra("pipeline.done", {{"output", path.string()}, {"words", run.written.words}});
  return {};
}

// The slower speaker pass on the note the quick enrichment published, once the worker
// is idle. A rewrite gives the note its final text: the hooks that read it run again.
StageResult speaker_pass(MeetingRun& run, const PipelineServices& services) {
  if (!run.deferred.input) return {};
  const config::Config config = run.deferred.input->config;
  RefinementServices refinement = default_refinement_services();
  if (services.attribution_engines) refinement.engines = *services.attribution_engines;
  refinement.merge_recording_health = [](const auto& older, const auto& newer) {
    return merge_recording_health(newer, older);
  };
  refinement.after_rewrite = [&](const fs::path& note, const note::markdown::Frontmatter& fm, std::string_view text) {
    const note::WrittenNote view{config, note, fm.title, fm, text, run.summary.slots.formatted_summary,
                                 run.summary.slots.summary, run.input.screen_session};
    run_after_write_hooks(services.after_write, view, AfterWriteTiming::Final, true);
  };
  DiarizeEngine engine;
  SpeakerDiarizer& diarizer = services.diarizer ? *services.diarizer : engine;
  run.deferred.refinement = refine_speakers(std::move(*run.deferred.input), diarizer, refinement);
  run.deferred.input.reset();
  return {};
}

}  // namespace orvane::pipeline::stages
