// The processing queue's job record and its states: one JSON file per job in `jobs/` of
// the data directory, moved to `jobs/archive/` once the job ends. The processing worker
// takes jobs from it and every status display reads it again. Its JSON form is in
// jobs/job_record.hpp, its files in jobs/job_files.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/capture/continuation.hpp"
#include "orvane/note/note_kinds.hpp"
#include "orvane/note/recording_health.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::jobs {

// In queue order: the first six are active, the last four terminal.
enum class JobState : std::uint8_t {
  Queued, Transcribing, TranscriptOnly, Diarizing, Summarizing, Saving,
  NeedsReview, NothingToTranscribe, Complete, Failed,
};

// Where a job's meeting stands on its road to a note, the road's stages in order. The
// pipeline runs them; the job record keeps the stage as it keeps the state.
enum class RunStage : std::uint8_t {
  Admit, Transcribe, Speakers, Summarize, Structure, Write, AfterWrite, SpeakerPass, Done,
};

// Why a capture holds no usable speech.
enum class EmptyCaptureReason : std::uint8_t { NoSpeech, MicrophoneSilent, CallAudioSilent };

// A stretch of the recording during which capture was paused: the recorder's record.
using PausedSpan = ::orvane::capture::continuation::PausedSpan;

// Fields in declaration order, which is also the order of the file's keys. Timestamps
// are held in local time.
struct ProcessingJob {
  std::string id;
  storage::RecordingMode mode = storage::RecordingMode::Meeting;
  note::markdown::ContentType content_type = note::markdown::ContentType::Meeting;
  std::optional<std::string> title;
  std::filesystem::path audio_path;
  std::optional<std::filesystem::path> output_path;
  JobState state = JobState::Queued;
  std::optional<std::string> stage;
  base::timefmt::DateTime created_at;
  std::optional<base::timefmt::DateTime> started_at;
  std::optional<base::timefmt::DateTime> finished_at;
  std::optional<base::timefmt::DateTime> notice_dismissed_at;
  std::optional<base::timefmt::DateTime> recording_started_at;
  std::optional<base::timefmt::DateTime> recording_finished_at;
  std::optional<std::string> context_session_id;
  std::optional<std::string> user_notes;
  std::optional<std::string> pre_context;
  std::optional<note::markdown::ConsentBasis> consent;
  std::optional<std::string> consent_notice;
  std::optional<calendar::CalendarEvent> calendar_event;
  std::optional<std::string> template_slug;
  std::optional<note::markdown::RecordingHealth> recording_health;
  std::optional<std::uint64_t> word_count;
  std::optional<std::string> error;
  std::optional<std::uint32_t> owner_pid;
  std::uint32_t retry_count = 0;
  std::optional<base::timefmt::DateTime> call_ended_at;
  std::optional<std::string> call_app;
  std::optional<EmptyCaptureReason> empty_capture;
  std::optional<std::string> continues_job;
  std::vector<PausedSpan> paused_spans;
  bool speakers_pending = false;
  std::optional<RunStage> run_stage;

  bool operator==(const ProcessingJob&) const = default;
};

// The stage text shown for a state ("Queued for processing"); none for Complete.
std::optional<std::string_view> default_stage(JobState state);

}  // namespace orvane::jobs
