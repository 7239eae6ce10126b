// The status record, the processing watcher step and the rows that answer them.
#include "orvane/desktop_recording/capture_status.hpp"

#include <cmath>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/shared_file.hpp"
#include "orvane/capture/resample.hpp"
#include "orvane/config/config.hpp"
#include "orvane/config/live_backend.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_main/desktop_lookups.hpp"
#include "orvane/desktop_main/status_helpers.hpp"
#include "orvane/desktop_recording/capture_helpers.hpp"
#include "orvane/desktop_recording/processing_followup.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "orvane/jobs/status.hpp"
#include "orvane/live/session_report.hpp"
#include "orvane/note/sensitive/session.hpp"

namespace orvane::desktop_recording::commands {

using desktop_main::main::CapturePhase;

namespace {

using base::timefmt::Clock;
using Tree = nlohmann::json;

template <class T>
Tree or_null(const std::optional<T>& value) {
  return value ? Tree(*value) : Tree(nullptr);
}

std::int64_t unix_secs(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

Tree timer_tree(const std::optional<CallEndTimer>& timer) {
  if (!timer) return nullptr;
  return {{"app", timer->app}, {"secondsLeft", timer->seconds_left}};
}

Tree sensitive_tree(Clock::time_point now) {
  const auto session = note::sensitive::active_session();
  if (!session) return nullptr;
  const std::int64_t started = base::timefmt::unix_seconds(session->started_at);
  return {{"active", true},
          {"id", session->id},
          {"title", session->title},
          {"startedAt", base::timefmt::format_rfc3339(session->started_at)},
          {"elapsed", elapsed_since(started > 0 ? static_cast<std::uint64_t>(started) : 0, unix_secs(now))},
          {"markerCount", session->markers.size()}};
}

Tree live_transcript_tree() {
  namespace lt = live::live_transcript;
  const lt::LiveSessionStatus s = lt::session_status();
  return {{"active", s.active},
          {"lineCount", s.line_count},
          {"durationSecs", std::isfinite(s.duration_secs) ? Tree(s.duration_secs) : Tree(nullptr)},
          {"latestFinalAgeSecs", or_null(s.latest_final_age_secs)},
          {"source", s.source ? Tree(lt::live_source_name(*s.source)) : Tree(nullptr)},
          {"diagnostic", or_null(s.diagnostic)},
          {"disabled", s.recording_sidecar_disabled}};
}

// Null when the file loads strictly (a missing one loads as the defaults); else the
// sentence, with the default values in effect while the file is set aside.
Tree config_warning(const desktop_state::Settings& settings) {
  auto loaded = settings.load_strict();
  const std::filesystem::path path = settings.path();
  if (loaded) return nullptr;
  const config::Config defaults = config::Config::default_config();
  return {{"path", base::text::to_valid_utf8(path.native())},
          {"error", loaded.error().message()},
          {"engine", defaults.transcription.engine},
          {"model", defaults.transcription.model},
          {"outputDir", base::text::to_valid_utf8(defaults.output_dir.native())}};
}

// `cmd_status`'s additions: the standalone live backend always, the set-up records when
// the service is there.
void add_transcription_setup(Tree& record, const desktop_state::AppState& state,
                             const desktop_state::Settings& settings, const CaptureStatusServices& services) {
  const config::Config config = settings.load();
  record["standalone_live"] = Tree(config::to_json(config::describe_live_transcript_backend(config)));
  if (!services.transcription_setup) return;
  const TranscriptionSetup setup = services.transcription_setup(config, state.activation->get());
  const auto needs = [](const Tree& surface) { return surface.is_object() && surface.value("needsSetup", false); };
  const auto activation = [](const Tree& surface) {
    return surface.is_object() && surface.contains("activation") ? surface["activation"] : Tree(nullptr);
  };
  const bool only_live = needs(setup.standalone_live) && !needs(setup.batch);
  record["activation"] = only_live ? activation(setup.standalone_live) : activation(setup.batch);
  record["batch_transcription"] = setup.batch_transcription;
  record["transcriptionSetup"] = {{"needsSetup", needs(setup.batch) || needs(setup.standalone_live)},
                                  {"batch", setup.batch},
                                  {"standaloneLive", setup.standalone_live}};
}

}  // namespace

Tree capture_status_snapshot(const desktop_state::AppState& state, bool full, const CaptureStatusServices& services) {
  const Clock::time_point now = services.now ? services.now() : Clock::now();

  const storage::ProcessingStatus processing_status = storage::pid::read_processing_status();
  const std::vector<jobs::ProcessingJob> active = jobs::display_jobs(std::nullopt, false);
  // The only place a stale processing flag is cleared.
  if (active.empty() && !processing_status.processing) {
    state.processing_active->store(false);
    desktop_state::commands::set_status_text(*state.status_text, std::nullopt);
  }

  const std::optional<std::string> status_text = state.status_text->get();
  const jobs::RecordingStatus recording = jobs::pid::status_with_active_jobs(active);
  const bool app_recording = state.recording_active->load();
  const bool stop_requested = state.recording_stop_requested->load();
  const bool starting = state.recording_starting->load();

  std::optional<std::string> stage;
  if (app_recording && stop_requested)
    stage = "closing-note";
  else if (processing_status.stage)
    stage = processing_status.stage;
  else if (!active.empty() && active.front().stage)
    stage = active.front().stage;
  else
    stage = status_text;
  std::optional<std::string_view> label;
  if (stage) label = processing_stage_label(*stage, recording.recording_mode);

  // Read before the latest output: a job's outcome is stored there before these let its end show.
  const bool handed = state.processing_active->load() || outcomes_owed();
  // One slot at a time, each only long enough to copy it.
  const std::optional<desktop_state::LatestOutput> latest = state.latest_output->get();
  const std::optional<desktop_state::NativeCaptureHealth> health = state.call_capture_health->get();
  const desktop_state::commands::UpdateProgress update = state.update_progress->get();

  const bool processing = !active.empty() || processing_status.processing || handed;
  CapturePhase phase = CapturePhase::idle;
  if (app_recording)
    phase = stop_requested ? CapturePhase::stopping : CapturePhase::recording;
  else if (recording.recording && !processing)
    phase = CapturePhase::recording;  // the command line's recorder, for one
  else if (processing) phase = CapturePhase::processing;
  const bool capturing =
      phase == CapturePhase::recording || phase == CapturePhase::stopping;
  const bool app_capture = app_recording || starting;

  Tree record = Tree::object();
  record["lifecycle"] = desktop_main::main::capture_kind_label(phase);
  record["recording"] = capturing;
  // The mute every road honours, set before the recording or during it: the pages say so.
  record["micMuted"] = capturing && base::util::shared_file::present(base::data_dir() / base::data_files::mic_mute);
  record["stopping"] = phase == CapturePhase::stopping;
  record["callEndStopped"] = timer_tree(services.call_end_notice ? services.call_end_notice() : std::nullopt);
  record["callEndCountdown"] =
      timer_tree(phase == CapturePhase::recording && services.call_end_countdown
                     ? services.call_end_countdown()
                     : std::nullopt);
  record["starting"] = starting;
  record["processing"] = processing;
  record["recordingMode"] =
      recording.recording_mode ? Tree(storage::recording_mode_name(*recording.recording_mode)) : Tree(nullptr);
  record["processingStage"] = or_null(stage);
  record["processingStageLabel"] = label ? Tree(*label) : Tree(nullptr);
  record["processingTitle"] = or_null(recording.processing_title);
  record["processingJobId"] = or_null(recording.processing_job_id);
  record["processingJobCount"] = recording.processing_job_count;
  Tree views = Tree::array();
  for (const auto& job : active) views.push_back(Tree(json::write(processing_job_view(job))));
  record["processingJobs"] = std::move(views);
  record["updateState"] = Tree(desktop_state::commands::update_progress_json(update));
  record["latestOutput"] = latest ? latest_output_tree(*latest, services.recording_error_code) : Tree(nullptr);
  Tree abandoned = nullptr;
  if (!starting &&
      (phase == CapturePhase::idle || phase == CapturePhase::processing))
    if (auto capture = desktop_main::commands::read_abandoned_capture_pointer(base::data_dir() /
                                                                              base::data_files::abandoned_capture))
      abandoned = base::text::to_valid_utf8(capture->native());
  record["abandonedCapture"] = std::move(abandoned);
  record["callCaptureHealth"] =
      health ? Tree{{"mic_live", health->mic_live},
                    {"call_audio_live", health->call_audio_live},
                    {"mic_level", or_null(health->mic_level)},
                    {"call_audio_level", or_null(health->call_audio_level)},
                    {"last_update", health->last_update}}
             : Tree(nullptr);
  record["startedFromCall"] = app_capture && state.started_from_call->load();
  record["autoRecordApp"] = app_capture ? or_null(state.auto_record_app->get()) : Tree(nullptr);
  const auto settings = services.settings ? services.settings : desktop_state::Settings::program();
  record["configWarning"] = config_warning(*settings);
  record["pid"] = or_null(recording.pid);

  const std::optional<std::uint64_t> started = capturing ? jobs::session_notes::recording_started_secs() : std::nullopt;
  record["elapsed"] = started ? Tree(elapsed_since(*started, unix_secs(now))) : Tree(nullptr);
  record["recordingStartedAt"] = or_null(started);
  record["recordingNote"] = capturing ? or_null(jobs::session_notes::recording_note()) : Tree(nullptr);
  record["sensitive"] = sensitive_tree(now);
  const std::uint32_t level = services.capture_level ? services.capture_level()
                                                     : capture::resample::current_input_level().load();
  record["audioLevel"] = capturing ? recording_audio_level(health, now, level) : 0u;
  record["liveTranscript"] = capturing ? live_transcript_tree() : Tree(nullptr);

  if (full) add_transcription_setup(record, state, *settings, services);
  return record;
}

std::optional<std::string> processing_summary_line() {
  const auto job = jobs::processing_summary();
  if (!job) return std::nullopt;
  if (job->stage) return job->stage;
  if (auto stage = jobs::default_stage(job->state)) return std::string(*stage);
  return std::nullopt;
}

bool sync_processing_status(SeenProcessingStage& seen, std::atomic<bool>& processing,
                            desktop_state::Guarded<std::optional<std::string>>& status_text) {
  const storage::ProcessingStatus status = storage::pid::read_processing_status();
  std::optional<std::string> current = status.processing ? status.stage : std::nullopt;
  if (seen.seen && seen.stage == current) return false;
  seen = {true, std::move(current)};
  std::optional<std::string> line = processing_summary_line();
  processing.store(line.has_value());
  desktop_state::commands::set_status_text(status_text, std::move(line));
  return true;
}

}  // namespace orvane::desktop_recording::commands

namespace orvane::desktop_recording {

namespace dd = desktop_dispatch;

void bind_capture_status_rows(dd::Rows& rows, const commands::CaptureStatusServices& services) {
  rows.bind("cmd_capture_status", dd::command(dd::state<desktop_state::AppState>(),
                                              [services](const std::shared_ptr<desktop_state::AppState>& state) {
                                                return commands::capture_status_snapshot(*state, false, services);
                                              }));
  rows.bind("cmd_status", dd::command(dd::state<desktop_state::AppState>(),
                                      [services](const std::shared_ptr<desktop_state::AppState>& state) {
                                        return commands::capture_status_snapshot(*state, true, services);
                                      }));
  rows.bind("cmd_processing_jobs", dd::command(dd::optional_key<std::uint64_t>("limit"),
                                               [](std::optional<std::uint64_t> limit) {
                                                 return commands::processing_jobs(limit);
                                               }));
  rows.bind("cmd_list_devices", dd::command([settings = services.settings ? services.settings : desktop_state::Settings::program()] {
              return commands::device_list(settings->load(), capture::list_input_devices_detailed());
            }));
  rows.bind("cmd_resummarize_status", dd::command(dd::state<desktop_state::AppState>(),
                                                  [](const std::shared_ptr<desktop_state::AppState>& state) {
                                                    return desktop_main::commands::resummarize_status(*state);
                                                  }));
}

}  // namespace orvane::desktop_recording
