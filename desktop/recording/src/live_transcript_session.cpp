// The live transcript session worker: the workspace's live section, the capture relay,
// the core session, then the hand-over of the saved audio to processing and the events
// that tell the pages how it ended. And the marking of the live section itself.
#include <cmath>
#include <cstdio>
#include <fmt/core.h>

#include "orvane/base/diag.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/assistant_workspace.hpp"
#include "orvane/desktop_recording/failed_captures.hpp"
#include "orvane/desktop_recording/live_transcript.hpp"
#include "orvane/desktop_state/capture_slots.hpp"
#include "orvane/graph/context_marks.hpp"
#include "orvane/jobs/enqueue.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/live_transcriber/standalone_run.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_recording::commands {

namespace {

namespace fs = std::filesystem;
namespace lt = live::live_transcript;

auto live_log() { return base::diag::logger("orvane_desktop::live_transcript"); }

base::timefmt::DateTime local_now() { return base::timefmt::to_local(base::timefmt::Clock::now()); }

json::Json seconds_or_null(double secs) { return std::isfinite(secs) ? json::Json(secs) : json::Json(nullptr); }

// Events to every window: the start-up warnings and the relay's refusals.
void emit_all(const LiveTranscriptServices& services, std::string_view event, const json::Json& payload) {
  desktop_state::Shell* shell = services.shell ? services.shell() : nullptr;
  if (shell == nullptr) return;
  if (auto sent = shell->emit(event, json::dump(payload)); !sent)
    live_log()->warn("could not send {}: {}", event, sent.error().text());
}

// The end of a session that ran goes only to a main window that exists.
void emit_to_main(const LiveTranscriptServices& services, std::string_view event, const json::Json& payload) {
  desktop_state::Shell* shell = services.shell ? services.shell() : nullptr;
  if (shell == nullptr || !shell->has_window("main")) return;
  if (auto sent = shell->emit(event, json::dump(payload)); !sent)
    live_log()->warn("could not send {}: {}", event, sent.error().text());
}

void refresh(const LiveTranscriptServices& services) {
  if (services.refresh_capture_indicators) services.refresh_capture_indicators();
}

json::Json error_payload(std::string_view text) {
  json::Json payload = json::Json::object();
  payload["error"] = std::string(text);
  return payload;
}

// Clears the claim when the worker leaves by any road, exceptions included.
struct ActiveRelease {
  const LiveTranscriptServices& services;
  bool done = false;
  void release() {
    if (done) return;
    done = true;
    services.state->live_transcript_active->store(false);
    refresh(services);
  }
  ~ActiveRelease() { release(); }
};

struct Queued {
  bool processing = false;
  std::optional<std::string> job_id;
  std::optional<std::string> error;
};

// The saved audio to the processing queue, as a preserved capture: the session's files
// stay where it saved them whatever happens here.
Queued queue_processing(const LiveTranscriptServices& services, const lt::LiveTranscriptSummary& summary,
                        const std::optional<std::string>& context_id) {
  const auto transcript = fs::path(summary.path).replace_extension("jsonl");
  jobs::CaptureJobInfo info;
  info.mode = storage::RecordingMode::LiveTranscript;
  info.audio_path = summary.path;
  info.recording_started_at = local_now();
  info.context_session_id = context_id;
  auto job = jobs::enqueue_preserved_capture_job(info);
  if (!job) {
    const auto error = fmt::format(
        "Your audio and live transcript are safe, but background processing could not start: {}", job.error().text());
    if (context_id) {
      json::Json details = json::Json::object();
      details["line_count"] = summary.line_count;
      details["duration_secs"] = seconds_or_null(summary.duration_secs);
      details["processing_queue_error"] = error;
      if (auto marked = graph::context_store::mark_live_transcript_complete(*context_id, transcript, summary.path,
                                                                            local_now(), details);
          !marked)
        live_log()->warn("failed to mark desktop context session complete: {}", marked.error().text());
    }
    (void)desktop_state::commands::remember_last_capture(
        *services.state->latest_output,
        desktop_state::LatestOutput{"preserved-capture", "Meeting saved, processing not started", summary.path.string(),
                                    error, std::nullopt});
    return {false, std::nullopt, error};
  }
  if (context_id) {
    if (auto marked = graph::context_store::mark_live_transcript_processing(*context_id, job->id, job->audio_path,
                                                                            transcript, summary.path, local_now());
        !marked)
      live_log()->warn("failed to attach archived Live artifacts to processing context: {}", marked.error().text());
  }
  if (auto written = storage::pid::set_processing_status(job->stage, storage::RecordingMode::LiveTranscript,
                                                         std::nullopt, job->id, jobs::active_job_count());
      !written)
    live_log()->warn("could not write the processing status: {}", written.error().text());
  return {true, job->id, std::nullopt};
}

void announce_processing(const LiveTranscriptServices& services) {
  const auto summary = jobs::processing_summary();
  services.state->processing_active->store(summary.has_value());
  desktop_state::commands::set_status_text(*services.state->status_text, summary ? summary->stage : std::nullopt);
  if (services.start_processing_follow_up) services.start_processing_follow_up();
}

}  // namespace

void mark_live_transcript_section(const fs::path& workspace, bool start) {
  for (const auto* name : {"CLAUDE.md", "AGENTS.md"}) {
    const auto file = workspace / name;
    std::string text;
    if (base::util::exists_no_follow(file)) {
      auto read = base::util::read_file(file);
      // Rewriting a file we could not read would replace the agent's instructions
      // with nothing but the section.
      if (!read) {
        live_log()->warn("live transcript section left out of {}: {}", file.string(), read.error().text());
        continue;
      }
      text = std::move(*read);
    }
    std::string updated(base::text::trim_end_white_space(desktop_main::assistant::without_live_section(text)));
    if (start)
      updated =
          std::string(base::text::trim_end_white_space(updated + desktop_main::assistant::live_transcript_section()));
    updated += "\n";
    if (auto written = desktop_main::assistant::write_atomically(file, updated); !written)
      live_log()->warn("{}", written.error().text());
  }
}

void mark_live_transcript_in_workspace(const config::Config& config, bool start) {
  auto workspace = desktop_main::assistant::ensure_workspace(config);
  if (!workspace) {
    live_log()->warn("assistant workspace unavailable for the live transcript section: {}", workspace.error().text());
    return;
  }
  mark_live_transcript_section(*workspace, start);
}

void run_live_transcript_session(const LiveTranscriptServices& services) {
  ActiveRelease active{services};
  desktop_state::AppState& state = *services.state;
  auto config = services.settings ? services.settings->load() : desktop_state::Settings::program()->load();
  (void)capture::auto_heal_missing_recording_device(config);
  mark_live_transcript_in_workspace(config, true);
  refresh(services);

  auto relay = live_transcriber::start_standalone_relay();
  if (!relay) {
    mark_live_transcript_in_workspace(config, false);
    const auto* owned = std::get_if<live_transcriber::RelayOwned>(&relay.error());
    const auto text =
        owned ? fmt::format("Another Pellum process (PID {}) already owns capture. Live Transcript did not open a "
                            "second microphone; follow the existing session instead.",
                            owned->pid)
              : std::string("Another Pellum process is starting or stopping capture. Live Transcript did not open a "
                            "second microphone; wait a moment and try again.");
    emit_all(services, "live-transcript:error", error_payload(text));
    return;
  }
  if (relay->warning) {
    const auto warning = fmt::format(
        "Live coaching cannot attach to this transcript: {}. Live transcription continues, but Pellum will not open a "
        "second microphone for coaching.",
        *relay->warning);
    std::fprintf(stderr, "[live-transcript] %s\n", warning.c_str());
    emit_all(services, "live-transcript:warning", json::Json(warning));
  }

  // The desktop-context session opens once the microphone is the session's own.
  auto context = std::make_shared<live_transcriber::StandaloneContext>();
  live_transcriber::StandaloneServices core;
  core.file_abandoned = [meetings = config.output_dir] { (void)repair_before_live_session(meetings); };
  core.desktop_context =
      live_transcriber::desktop_context_marks(context, "desktop context collector unavailable for live transcript session");
  auto run = services.run_session
                 ? services.run_session
                 : RunStandaloneSession([](std::shared_ptr<std::atomic<bool>> stop, const config::Config& settings,
                                           std::optional<live::live_partials::LivePartialPublisher> publisher,
                                           live_transcriber::StandaloneServices marks) {
                     return live_transcriber::run_standalone_session(std::move(stop), settings, std::nullopt,
                                                                     std::move(publisher), true, {}, std::move(marks));
                   });
  auto summary = run(state.live_transcript_stopping, config, std::move(relay->publisher), std::move(core));

  state.live_transcript_stopping->store(false);
  mark_live_transcript_in_workspace(config, false);
  relay = live_transcriber::StandaloneRelay{};  // clients hear that the capture owner stopped
  context->collector.reset();

  if (!summary) {
    active.release();
    const auto text = summary.error().text();
    std::fprintf(stderr, "[live-transcript] error: %s\n", text.c_str());
    emit_to_main(services, "live-transcript:error", error_payload(text));
    return;
  }
  Queued queued;
  // `process` asks for a meeting; the worker queues it. `preserve` and `off` keep the
  // files as the session left them.
  if (config.live_transcript.promote_on_stop == config::PromoteOnStop::Process && summary->path.extension() == ".wav")
    queued = queue_processing(services, *summary, context->session_id);
  active.release();
  std::fprintf(stderr, "[live-transcript] ended: %llu lines in %.0fs; saved to %s\n",
               static_cast<unsigned long long>(summary->line_count), summary->duration_secs,
               summary->path.string().c_str());
  json::Json payload = json::Json::object();
  payload["lines"] = summary->line_count;
  payload["duration_secs"] = seconds_or_null(summary->duration_secs);
  payload["path"] = summary->path.string();
  payload["processing"] = queued.processing;
  payload["processing_job_id"] = queued.job_id ? json::Json(*queued.job_id) : json::Json(nullptr);
  payload["processing_error"] = queued.error ? json::Json(*queued.error) : json::Json(nullptr);
  emit_to_main(services, "live-transcript:stopped", payload);
  if (queued.processing) announce_processing(services);
}

}  // namespace orvane::desktop_recording::commands
