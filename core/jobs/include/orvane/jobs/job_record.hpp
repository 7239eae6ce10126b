// The JSON form of the job record (orvane/jobs.hpp): its enumerations' spellings, its
// key table and the file's text.
#pragma once

#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/jobs/jobs.hpp"
#include "orvane/note/json_forms.hpp"
#include "orvane/storage/pid/state_json.hpp"

namespace orvane::json {

template <>
struct EnumForms<jobs::JobState> {
  static constexpr std::array<std::string_view, 10> forms = {
      "queued", "transcribing", "transcript-only", "diarizing", "summarizing",
      "saving", "needs-review", "nothing-to-transcribe", "complete", "failed"};
};
template <>
struct EnumForms<jobs::RunStage> {
  static constexpr std::array<std::string_view, 9> forms = {
      "admit", "transcribe", "speakers", "summarize", "structure", "write", "after-write", "speaker-pass", "done"};
};
template <>
struct EnumForms<jobs::EmptyCaptureReason> {
  static constexpr std::array<std::string_view, 3> forms = {"no-speech", "microphone-silent", "call-audio-silent"};
};

template <>
struct RecordOf<jobs::PausedSpan> {
  static const Record<jobs::PausedSpan>& get();
};
template <>
struct RecordOf<jobs::ProcessingJob> {
  static const Record<jobs::ProcessingJob>& get();
};

}  // namespace orvane::json

namespace orvane::jobs {

// A job from the whole text of its file.
json::Read<jobs::ProcessingJob> parse_job(std::string_view text);

// The file's text: pretty JSON, keys in declaration order, optional fields that are
// none left out, `paused_spans` only when it has spans, `speakers_pending` only when
// true; `retry_count` always. The audio and the note are named relative to the data
// directory when they lie in it, and read against the data directory of the reader.
std::string job_text(const jobs::ProcessingJob& job);

}  // namespace orvane::jobs
