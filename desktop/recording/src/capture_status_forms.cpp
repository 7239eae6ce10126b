// The pieces of the status record that need no file: the stage labels, the job view,
// the latest output with its error, the elapsed text and the level a surface shows.
#include <algorithm>
#include <array>

#include "orvane/base/json/user_error.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_recording/capture_status.hpp"
#include "orvane/desktop_state/capture_slots.hpp"
#include "orvane/desktop_state/time_labels.hpp"
#include "orvane/jobs/job_record.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/storage/pid/state_json.hpp"

namespace orvane::desktop_recording::commands {

namespace {

using storage::RecordingMode;

// Rows: transcribing, diarizing, summarizing, saving; columns: the four modes in order.
constexpr std::array<std::string_view, 4> stage_names = {"transcribing", "diarizing", "summarizing", "saving"};
constexpr std::array<std::array<std::string_view, 4>, 4> stage_labels = {{
    {"Transcribing meeting", "Transcribing quick thought", "Transcribing dictation", "Transcribing meeting"},
    {"Separating speakers", "Separating speakers", "Separating speakers", "Separating speakers"},
    {"Generating meeting summary", "Generating memo summary", "Generating dictation summary",
     "Generating meeting summary"},
    {"Saving meeting", "Saving quick thought", "Saving dictation", "Saving meeting"},
}};

std::string_view default_title(RecordingMode mode) {
  switch (mode) {
    case RecordingMode::Meeting: return "Meeting recording";
    case RecordingMode::QuickThought: return "Quick thought";
    case RecordingMode::Dictation: return "Dictation";
    case RecordingMode::LiveTranscript: return "Live meeting";
  }
  return "Meeting recording";
}

std::optional<std::string> time_text(const std::optional<base::timefmt::DateTime>& time) {
  if (!time) return std::nullopt;
  return base::timefmt::format_rfc3339(*time);
}

}  // namespace

std::optional<std::string_view> stage_label_for_mode(std::string_view stage, RecordingMode mode) {
  const auto row = std::find(stage_names.begin(), stage_names.end(), stage);
  if (row == stage_names.end()) return std::nullopt;
  return stage_labels[static_cast<std::size_t>(row - stage_names.begin())][static_cast<std::size_t>(mode)];
}

std::optional<std::string_view> processing_stage_label(std::string_view stage, std::optional<RecordingMode> mode) {
  if (stage == "closing-note") return "Closing note";
  if (!mode) return std::nullopt;
  return stage_label_for_mode(stage, *mode);
}

const json::Record<ProcessingJobView>& ProcessingJobView::json_record() {
  using V = ProcessingJobView;
  static const json::Record<V> r{"ProcessingJobView",
                                 {json::required("id", &V::id), json::required("title", &V::title),
                                  json::required("mode", &V::mode), json::required("state", &V::state),
                                  json::optional("stage", &V::stage), json::optional("stageLabel", &V::stage_label),
                                  json::optional("outputPath", &V::output_path),
                                  json::required("audioPath", &V::audio_path), json::optional("error", &V::error),
                                  json::required("createdAt", &V::created_at),
                                  json::optional("startedAt", &V::started_at),
                                  json::optional("finishedAt", &V::finished_at),
                                  json::optional("wordCount", &V::word_count)}};
  return r;
}

ProcessingJobView processing_job_view(const jobs::ProcessingJob& job) {
  ProcessingJobView view;
  view.id = job.id;
  view.title = job.title.value_or(std::string(default_title(job.mode)));
  view.mode = job.mode;
  view.state = job.state;
  view.stage = job.stage;
  if (auto label = stage_label_for_mode(json::enum_form(job.state), job.mode)) view.stage_label = std::string(*label);
  if (job.output_path) view.output_path = desktop_state::commands::path_text(*job.output_path);
  view.audio_path = desktop_state::commands::path_text(job.audio_path);
  view.error = job.error;
  view.created_at = base::timefmt::format_rfc3339(job.created_at);
  view.started_at = time_text(job.started_at);
  view.finished_at = time_text(job.finished_at);
  view.word_count = job.word_count;
  return view;
}

nlohmann::json processing_jobs(std::optional<std::uint64_t> limit) {
  nlohmann::json list = nlohmann::json::array();
  std::optional<std::size_t> count;
  if (limit) count = static_cast<std::size_t>(*limit);
  for (const auto& job : jobs::display_jobs(count, true))
    list.push_back(nlohmann::json(json::write(processing_job_view(job))));
  return list;
}

std::optional<UserError> native_capture_failure_error(std::string_view title, std::string_view detail,
                                                      const RecordingErrorCode& classify) {
  const RecordingFailure context =
      title == "Recording not started" ? RecordingFailure::Start : RecordingFailure::Processing;
  std::string code = classify ? classify(detail, context)
                              : std::string(context == RecordingFailure::Start ? "recording.start_failed"
                                                                               : "recording.processing_failed");
  const bool fallback =
      code == "recording.start_failed" || code == "recording.stop_failed" || code == "recording.processing_failed";
  if (fallback && !base::error::looks_technical(detail) && detail.find("Native call capture failed") == std::string_view::npos)
    return std::nullopt;
  return UserError::make(code, std::nullopt, detail);
}

nlohmann::json latest_output_tree(const desktop_state::LatestOutput& output, const RecordingErrorCode& classify) {
  nlohmann::json tree{{"kind", output.kind}, {"title", output.title}, {"path", output.path}, {"detail", output.detail}};
  if (output.job_id) tree["jobId"] = *output.job_id;
  tree["noteSaved"] = desktop_state::commands::names_saved_note(output);
  if (output.kind == "empty-call-audio" || output.kind == "empty-microphone") tree["action"] = "open_recording_setup";
  if (output.kind == "preserved-capture" || output.kind == "error") {
    if (auto error = native_capture_failure_error(output.title, output.detail, classify)) {
      tree["detail"] = error->message;
      tree["error"] = json::user_error_value(*error);
    }
  }
  return tree;
}

std::string elapsed_since(std::uint64_t start_secs, std::int64_t now_secs) {
  const std::uint64_t now = now_secs > 0 ? static_cast<std::uint64_t>(now_secs) : 0;
  return desktop_state::commands::format_duration(now > start_secs ? now - start_secs : 0);
}

std::uint32_t recording_audio_level(const std::optional<desktop_state::NativeCaptureHealth>& health,
                                    base::timefmt::Clock::time_point now, std::uint32_t capture_level) {
  if (!health) return capture_level;
  auto updated = base::timefmt::parse_rfc3339(health->last_update);
  if (!updated || now - base::timefmt::to_time_point(*updated) > std::chrono::milliseconds(2000)) return 0;
  const std::uint32_t level = std::max(health->mic_level.value_or(0), health->call_audio_level.value_or(0));
  return std::min<std::uint32_t>(level, 100);
}

}  // namespace orvane::desktop_recording::commands
