// The processing worker: start-up, the job loop and the steps of one job. Every change
// of a job is a locked read-modify-write of its record (update_job_state), so what
// other processes wrote meanwhile (a cancel, a dismissed notice, a late `.mov`) stays.
#include "orvane/jobs_worker/worker.hpp"

#include <unistd.h>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>
#include <list>
#include <optional>
#include <set>
#include <stdexcept>

#include "orvane/capture/mov_handoff.hpp"
#include "orvane/events/log.hpp"
#include "orvane/jobs/cleanup.hpp"
#include "orvane/jobs/continuation.hpp"
#include "orvane/jobs/enqueue.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/note/written_events.hpp"
#include "worker_seam.hpp"
#include "worker_steps.hpp"

namespace orvane::jobs_worker {

namespace fs = std::filesystem;

namespace {

using Step = std::expected<void, OrvaneError>;

// A job whose note waits for its deferred speaker pass, with the run that pass needs.
struct PendingPass {
  std::string job_id;
  pipeline::MeetingRun run;
  const std::filesystem::path& note_path() const { return run.written.path; }
};

// The job states the road's progress stages stand for.
jobs::JobState progress_state(pipeline::PipelineStage stage) {
  switch (stage) {
    case pipeline::PipelineStage::Diarizing: return jobs::JobState::Diarizing;
    case pipeline::PipelineStage::Summarizing: return jobs::JobState::Summarizing;
    case pipeline::PipelineStage::Saving: return jobs::JobState::Saving;
    case pipeline::PipelineStage::Transcribing: break;
  }
  return jobs::JobState::Transcribing;
}

// The run's stage a progress stage reports from.
jobs::RunStage progress_run_stage(pipeline::PipelineStage stage) {
  switch (stage) {
    case pipeline::PipelineStage::Diarizing: return jobs::RunStage::Speakers;
    case pipeline::PipelineStage::Summarizing: return jobs::RunStage::Summarize;
    case pipeline::PipelineStage::Saving: return jobs::RunStage::Write;
    case pipeline::PipelineStage::Transcribing: break;
  }
  return jobs::RunStage::Transcribe;
}

void finish(jobs::ProcessingJob& job, jobs::JobState state) {
  job.state = state;
  auto stage = jobs::default_stage(state);
  job.stage = stage ? std::optional<std::string>(*stage) : std::nullopt;
  if (jobs::is_terminal(state)) {
    job.finished_at = jobs::now_local();
    job.owner_pid.reset();
  }
}

class Worker {
 public:
  Worker(const config::Config& config, const JobUpdateCallback& on_update, const WorkerServices& services)
      : config_(config), on_update_(on_update), s_(services) {}

  Step run() {
    auto guard = jobs::create_worker_guard();
    if (!guard) return std::unexpected(OrvaneError(guard.error()));
    std::optional<storage::PidGuard> held(std::move(*guard));
    capture::mov_handoff::recover_pending_movs();
    jobs::adopt_orphaned_captures();
    if (auto closed = close_leftover_passes(); !closed) return closed;
    for (;;) {
      if (auto drained = drain(); !drained) return drained;
      WorkerSeam::reach("drained");
      // A job queued after the last look starts no worker of its own: its road saw this
      // one hold the lock. So the lock goes first, then the queue is read again, and the
      // lock is taken back while a job waits that no other worker took meanwhile.
      held.reset();
      if (!next_queued()) return {};
      auto again = jobs::create_worker_guard();
      if (!again) return {};
      held.emplace(std::move(*again));
    }
  }

 private:
  // The first queued job this run has not passed over.
  std::optional<jobs::ProcessingJob> next_queued() const {
    auto listed = jobs::list_jobs();
    auto queued = std::find_if(listed.begin(), listed.end(), [this](const jobs::ProcessingJob& j) {
      return j.state == jobs::JobState::Queued && !passed_over_.contains(j.id);
    });
    if (queued == listed.end()) return std::nullopt;
    return std::move(*queued);
  }

  // Every queued job and every deferred speaker pass, until none is left.
  Step drain() {
    for (;;) {
      if (auto queued = next_queued()) {
        if (auto done = process(*queued); !done) return done;
        continue;
      }
      if (passes_.empty()) {
        jobs::refresh_processing_status();
        return {};
      }
      PendingPass pass = std::move(passes_.front());
      passes_.pop_front();
      if (auto done = run_pass(pass); !done) return done;
    }
  }

  // The locked update; a store failure ends the worker.
  std::expected<std::optional<jobs::ProcessingJob>, OrvaneError> store(const std::string& id, const jobs::JobChange& change) {
    auto stored = jobs::update_job_state(id, change);
    if (!stored) return std::unexpected(OrvaneError(stored.error()));
    return std::move(*stored);
  }

  void announce(const jobs::ProcessingJob& job) {
    jobs::refresh_processing_status();
    if (on_update_) on_update_(job);
  }

  // Stores a state change and announces it; absent when the record vanished.
  std::expected<std::optional<jobs::ProcessingJob>, OrvaneError> transition(const std::string& id,
                                                                     const jobs::JobChange& change) {
    auto stored = store(id, change);
    if (stored && *stored) announce(**stored);
    return stored;
  }

  // A queued job this run cannot take (its lock held past the wait, its record gone or
  // changed between the listing and the claim, a discard that left it) is named once and
  // left queued for the next worker: taking it again at once would only fail again, in a
  // loop that starves every job queued after it.
  void pass_over(const std::string& id, std::string_view why) {
    if (!passed_over_.insert(id).second) return;
    spdlog::warn("queued job {} could not be claimed and is passed over until the next worker: {}", id, why);
  }

  Step process(const jobs::ProcessingJob& listed) {
    if (jobs::cancel_requested(listed.id)) {
      jobs::discard_job(listed, std::nullopt);
      if (jobs::load_job(listed.id)) pass_over(listed.id, "its cancel left the record in place");
      return {};
    }
    const auto me = static_cast<std::uint32_t>(::getpid());
    bool claimed = false;
    auto job = jobs::update_job_state(listed.id, [&](jobs::ProcessingJob& j) {
      if (j.state != jobs::JobState::Queued) return;  // someone else moved it meanwhile
      claimed = true;
      j.state = jobs::JobState::Transcribing;
      j.stage = std::string(*jobs::default_stage(jobs::JobState::Transcribing));
      j.owner_pid = me;
      j.run_stage = jobs::RunStage::Admit;
      if (!j.started_at) j.started_at = jobs::now_local();
      j.error.reset();
    });
    if (!job) {
      pass_over(listed.id, job.error().text());
      return {};
    }
    if (!*job || !claimed) {
      pass_over(listed.id, *job ? "it was no longer queued" : "its record could not be read");
      return {};
    }
    announce(**job);
    return run_steps(std::move(**job));
  }

  Step run_steps(jobs::ProcessingJob job) {
    if (job.continues_job) {
      auto joined = join_continuation(job);
      if (!joined) return std::unexpected(joined.error());
      if (!*joined) return {};
      job = std::move(**joined);
    }
    std::optional<fs::path> write_into;
    if (job.output_path) {
      auto pre = s_.note_for_recording ? s_.note_for_recording(config_, *job.output_path)
                                       : library_note(config_, *job.output_path);
      if (pre) {
        if (is_short_recording(job)) return drop_short_capture(job);
        auto taken = store(job.id, [&](jobs::ProcessingJob& j) { take_over_note(j, *pre); });
        if (!taken) return std::unexpected(taken.error());
        if (!*taken) return {};
        job = std::move(**taken);
        // The recording becomes that note (or, without speech, leaves it as written):
        // never a second note beside it.
        write_into = job.output_path;
      } else if (jobs::note_presence(*job.output_path) == jobs::NotePresence::Present) {
        // An earlier attempt (or the call this one continues) wrote this note.
        write_into = job.output_path;
      }
    }
    pipeline::MeetingRun run = job_meeting_run(job, config_, resolve_template(job), write_into);

    std::optional<std::expected<void, OrvaneError>> outcome;
    std::optional<std::string> panic;
    try {
      outcome = s_.transcribe ? s_.transcribe(run)
                              : std::unexpected(OrvaneError(TranscribeError(TranscribeError::EngineNotAvailable{"pipeline"})));
    } catch (...) {
      panic = jobs::panic_message(std::current_exception());
    }
    if (jobs::cancel_requested(job.id)) {
      std::optional<fs::path> written;
      if (outcome && *outcome) written = run.written.path;
      jobs::discard_job(job, written);
      return {};
    }
    if (panic) {
      spdlog::error("transcription worker caught panic: {}", *panic);
      return fail(job, fmt::format("transcription worker panicked: {}", *panic), run.stage);
    }
    if (!*outcome) return transcription_failed(job, outcome->error(), run.stage);
    return transcribed(job, std::move(run));
  }

  std::expected<std::optional<jobs::ProcessingJob>, OrvaneError> join_continuation(const jobs::ProcessingJob& job) {
    const std::string first = *job.continues_job;
    auto pending = std::find_if(passes_.begin(), passes_.end(), [&](const PendingPass& p) { return p.job_id == first; });
    if (pending != passes_.end()) {
      passes_.erase(pending);
      if (auto cleared = store(first, [](jobs::ProcessingJob& j) {
            j.speakers_pending = false;
            if (j.run_stage == jobs::RunStage::SpeakerPass) j.run_stage = jobs::RunStage::Done;
          });
          !cleared)
        return std::unexpected(cleared.error());
    }
    auto joined = jobs::join_continued_call(job.id);
    if (!joined) return std::unexpected(OrvaneError(joined.error()));
    return std::move(*joined);
  }

  Step drop_short_capture(const jobs::ProcessingJob& job) {
    jobs::delete_capture_locked(job);
    auto stored = store(job.id, [](jobs::ProcessingJob& j) {
      finish(j, jobs::JobState::NeedsReview);
      j.stage = "Nothing to transcribe; the note stays as written";
      j.error = fmt::format("Shorter than {} seconds: the note stays as written.", short_recording_secs);
    });
    if (!stored) return std::unexpected(stored.error());
    if (job.context_session_id) {
      if (s_.mark_session_discarded)
        (void)s_.mark_session_discarded(*job.context_session_id, jobs::now_local());
    }
    if (*stored) announce(**stored);
    return {};
  }

  std::optional<notes::templates::Template> resolve_template(const jobs::ProcessingJob& job) {
    if (!job.template_slug) return std::nullopt;
    std::expected<notes::templates::Template, TemplateError> resolved =
        s_.resolve_template ? s_.resolve_template(*job.template_slug) : default_template(*job.template_slug);
    if (resolved) return std::move(*resolved);
    spdlog::warn("queued template could not be resolved; processing without template: {}", resolved.error().text());
    return std::nullopt;
  }

  // `at`: the stage of the run that failed.
  Step fail(const jobs::ProcessingJob& job, const std::string& text, jobs::RunStage at) {
    auto stored = transition(job.id, [&](jobs::ProcessingJob& j) {
      finish(j, jobs::JobState::Failed);
      j.error = text;
      j.run_stage = at;
    });
    if (!stored) return std::unexpected(stored.error());
    session_failed(job, text);
    return {};
  }

  Step transcription_failed(const jobs::ProcessingJob& job, const OrvaneError& error, jobs::RunStage at) {
    const std::optional<jobs::EmptyCaptureReason> empty = empty_capture_of(error);
    if (!empty) return fail(job, failure_text(job, error), at);
    auto stored = transition(job.id, [&](jobs::ProcessingJob& j) {
      finish(j, jobs::JobState::NothingToTranscribe);
      j.empty_capture = *empty;
      j.error.reset();
      j.run_stage = jobs::RunStage::Done;
    });
    if (!stored) return std::unexpected(stored.error());
    session_failed(job, "nothing to transcribe");
    return {};
  }

  Step transcribed(const jobs::ProcessingJob& job, pipeline::MeetingRun run) {
    if (run.transcribed.empty) {
      auto stored = transition(job.id, [&](jobs::ProcessingJob& j) {
        finish(j, empty_state(run));
        apply_transcript_note(j, run);
        j.empty_capture = jobs::EmptyCaptureReason::NoSpeech;
        j.run_stage = jobs::RunStage::Done;
      });
      if (!stored) return std::unexpected(stored.error());
      if (!*stored) return {};
      append_note_events(**stored, run);
      session_complete(**stored, run.transcribed.speech_verdict);
      refresh_qmd();
      return {};
    }
    auto stored = transition(job.id, [&](jobs::ProcessingJob& j) {
      finish(j, jobs::JobState::TranscriptOnly);
      apply_transcript_note(j, run);
      j.run_stage = run.stage;
    });
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return {};
    return enrich(**stored, std::move(run));
  }

  Step enrich(const jobs::ProcessingJob& job, pipeline::MeetingRun run) {
    const std::string id = job.id;
    run.input.progress = [this, id](pipeline::PipelineStage stage) {
      if (stage == pipeline::PipelineStage::Transcribing) return;
      auto updated = jobs::update_job_state(id, [stage](jobs::ProcessingJob& j) {
        j.state = progress_state(stage);
        j.stage = std::string(*jobs::default_stage(j.state));
        j.run_stage = progress_run_stage(stage);
      });
      if (updated && *updated) announce(**updated);
    };
    std::expected<void, WorkerError> outcome = std::unexpected(WorkerError::EnrichmentNotAvailable{});
    try {
      if (s_.enrich) outcome = s_.enrich(run);
    } catch (...) {
      const std::string text = jobs::panic_message(std::current_exception());
      spdlog::error("enrichment worker caught panic: {}", text);
      outcome = std::unexpected(WorkerError::EnrichmentPanicked{text});
    }
    run.input.progress = nullptr;
    if (!outcome) return fail(job, outcome.error().text(), run.stage);
    return completed(job, std::move(run));
  }

  Step completed(const jobs::ProcessingJob& job, pipeline::MeetingRun run) {
    const bool pass = run.deferred.input.has_value();
    auto stored = store(job.id, [&](jobs::ProcessingJob& j) {
      finish(j, run.transcribed.empty ? empty_state(run) : jobs::JobState::Complete);
      j.output_path = run.written.path;
      j.word_count = run.written.words;
      j.recording_health = recording_health_of(run);
      j.speakers_pending = pass;
      j.run_stage = pass ? jobs::RunStage::SpeakerPass : jobs::RunStage::Done;
    });
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return {};
    jobs::ProcessingJob done = std::move(**stored);
    append_note_events(done, run);
    if (pass) {
      session_complete(done, run.transcribed.speech_verdict);
      announce(done);
      passes_.push_back(PendingPass{job.id, std::move(run)});
      return {};
    }
    refresh_qmd();
    run_note_hooks(run);
    if (done.state == jobs::JobState::Complete) jobs::preserve_capture_locked(done, config_);
    if (auto reread = jobs::load_job(done.id)) done = std::move(*reread);
    session_complete(done, run.transcribed.speech_verdict);
    announce(done);
    return {};
  }

  void append_note_events(const jobs::ProcessingJob& job, const pipeline::MeetingRun& run) {
    events::append_event(note::audio_processed_event(run.written, job.audio_path.string()));
    events::append_event(note::recording_completed_event(run.written, jobs::recording_duration_text(job)));
  }

  void run_note_hooks(const pipeline::MeetingRun& run) { pipeline::run_after_write_hooks(s_.when_final, run); }

  // --- Deferred speaker passes ---------------------------------------------------------

  Step run_pass(PendingPass& pass) {
    const fs::path note = pass.note_path();
    try {
      if (!s_.refine_speakers) throw std::runtime_error("speaker refinement is not available in this program");
      const SpeakerPassResult result = s_.refine_speakers(pass.run);
      events::append_event(events::SpeakersRefined{note.string(), result.rewritten, result.skipped, result.speakers});
    } catch (...) {
      spdlog::error("speaker refinement panicked; the notes stay as written: {}",
                    jobs::panic_message(std::current_exception()));
    }
    return close_pass(pass.job_id, note, false);
  }

  // Runs what waited for the pass (hook, webhooks, mirror, preservation) and clears the
  // flag; leaves it set while the note's fate cannot be told.
  Step close_pass(const std::string& id, const std::optional<fs::path>& note, bool leftover) {
    if (note) {
      const jobs::NotePresence presence = jobs::note_presence(*note);
      if (presence == jobs::NotePresence::Unknown) {
        spdlog::warn("cannot tell whether the note is still there; the speaker pass stays open job_id={}", id);
        return {};
      }
      auto job = jobs::load_job(id);
      if (!job) return {};
      if (leftover) spdlog::warn("closing a speaker pass a previous worker left pending job_id={}", id);
      if (presence == jobs::NotePresence::Present) {
        refresh_qmd();
        // The note is final; a pass a previous worker left has no run of its own.
        pipeline::MeetingRun finished;
        finished.input.config = config_;
        finished.written.path = *note;
        run_note_hooks(finished);
        if (job->state == jobs::JobState::Complete) jobs::preserve_capture_locked(*job, config_);
      } else if (!jobs::follow_note_into_archive(*job, *note, config_)) {
        return {};
      }
    } else {
      if (!jobs::load_job(id)) return {};
      if (leftover) spdlog::warn("closing a speaker pass a previous worker left pending job_id={}", id);
    }
    auto cleared = store(id, [](jobs::ProcessingJob& j) {
      j.speakers_pending = false;
      if (j.run_stage == jobs::RunStage::SpeakerPass) j.run_stage = jobs::RunStage::Done;
    });
    if (!cleared) return std::unexpected(cleared.error());
    if (*cleared) announce(**cleared);
    return {};
  }

  Step close_leftover_passes() {
    std::vector<std::string> ids = jobs::speaker_pending_job_ids(jobs::read_archived_jobs(), jobs::read_active_jobs());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (const auto& id : ids) {
      auto job = jobs::load_job(id);
      if (!job) continue;
      if (auto closed = close_pass(id, job->output_path, true); !closed) return closed;
    }
    return {};
  }

  // --- Neighbours whose failures are warnings ---------------------------------------

  void session_failed(const jobs::ProcessingJob& job, const std::string& reason) {
    if (!job.context_session_id) return;
    auto marked = s_.mark_session_failed ? s_.mark_session_failed(job, reason)
                                         : std::unexpected(capture::screen::ContextStoreError::NotAvailable{});
    if (!marked) spdlog::warn("failed to mark context session as failed job_id={}: {}", job.id, marked.error().text());
  }

  void session_complete(const jobs::ProcessingJob& job, std::optional<jobs::EmptyCaptureReason> verdict) {
    if (!job.context_session_id || !job.output_path) return;
    auto marked = s_.mark_session_complete ? s_.mark_session_complete(job, verdict)
                                           : std::unexpected(capture::screen::ContextStoreError::NotAvailable{});
    if (!marked) spdlog::warn("failed to finalize context session job_id={}: {}", job.id, marked.error().text());
  }

  void refresh_qmd() {
    if (!config_.search.qmd_collection) return;
    auto refreshed = s_.refresh_qmd_collection
                         ? s_.refresh_qmd_collection(config_)
                         : std::unexpected(WorkerError::MirrorNotAvailable{});
    if (refreshed)
      spdlog::debug("QMD policy mirror refreshed: {}", *refreshed);
    else
      spdlog::warn("QMD policy-safe refresh skipped: {}", refreshed.error().text());
  }

  const config::Config& config_;
  const JobUpdateCallback& on_update_;
  const WorkerServices& s_;
  std::list<PendingPass> passes_;
  std::set<std::string> passed_over_;
};

}  // namespace

std::expected<void, OrvaneError> process_pending_jobs_with_transcriber(const config::Config& config,
                                                                       const JobUpdateCallback& on_job_update,
                                                                       const WorkerServices& services) {
  return Worker(config, on_job_update, services).run();
}

}  // namespace orvane::jobs_worker
