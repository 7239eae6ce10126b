#include "commands/record.hpp"

#include <unistd.h>

#include <csignal>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "commands/diagnose.hpp"
#include "commands/process_queue.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/interrupt.hpp"
#include "orvane/base/util/set_aside.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/capture/preflight.hpp"
#include "orvane/capture/recorder.hpp"
#include "orvane/capture/streaming.hpp"
#include "orvane/capture/system_audio_probe.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs/consent.hpp"
#include "orvane/jobs/enqueue.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "orvane/notes/templates.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;

namespace {

std::string trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(blanks) - first + 1));
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

CliResult<std::optional<markdown::ConsentBasis>> parse_basis(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto basis = markdown::consent_basis_from_str(*text);
  if (!basis)
    return std::unexpected(CliError(fmt::format("unknown consent basis: {}. Use verbal_all_parties, notice_in_invite, "
                                                "recorded_disclosed, na, or unattested.",
                                                *text)));
  return std::optional<markdown::ConsentBasis>(*basis);
}

CliResult<RecordingMode> parse_mode(const std::string& mode) {
  if (mode == "meeting") return RecordingMode::Meeting;
  if (mode == "quick-thought") return RecordingMode::QuickThought;
  return std::unexpected(CliError(fmt::format("unknown recording mode: {}. Use 'meeting' or 'quick-thought'.", mode)));
}

// None for "auto": the checks infer it.
CliResult<std::optional<capture::CaptureIntent>> parse_intent(const std::string& intent) {
  if (intent == "auto") return std::nullopt;
  if (intent == "memo") return capture::CaptureIntent::Memo;
  if (intent == "room") return capture::CaptureIntent::Room;
  if (intent == "call") return capture::CaptureIntent::Call;
  return std::unexpected(
      CliError(fmt::format("unknown recording intent: {}. Use auto, memo, room, or call.", intent)));
}

std::string_view intent_name(capture::CaptureIntent intent) {
  switch (intent) {
    case capture::CaptureIntent::Memo: return "memo";
    case capture::CaptureIntent::Room: return "room";
    case capture::CaptureIntent::Call: return "call";
  }
  return "room";
}

std::optional<std::string> nonblank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = trim(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

struct Probe {
  std::optional<markdown::RecordingHealth> health;
};

CliResult<Probe> system_audio_probe(const Config& config, const std::optional<std::string>& skip_reason) {
  auto route = capture::resolve_system_audio_probe_device(config);
  if (!route) return std::unexpected(CliError(route.error()));
  if (!*route) {
    if (skip_reason)
      return std::unexpected(CliError(
          "--skip-audio-probe was provided, but no system-audio source is configured for this recording"));
    return Probe{};
  }
  if (skip_reason) {
    const std::string reason = trim(*skip_reason);
    if (reason.empty()) return std::unexpected(CliError("--skip-audio-probe requires a non-empty reason"));
    err(fmt::format("[pellum] System-audio readiness probe skipped for this recording: {}\n", reason));
    return Probe{health::recording_health_for_skipped_system_audio_probe(reason)};
  }
  const auto outcome = health::probe_system_audio_capture(config);
  if (const auto* failed = std::get_if<health::StartFailed>(&outcome)) return std::unexpected(CliError(failed->message));
  if (const auto* probed = std::get_if<health::Probed>(&outcome)) {
    if (probed->report.failure_kind) {
      const auto h = health::recording_health_for_system_audio_probe_failure(probed->route, probed->report);
      return std::unexpected(CliError(fmt::format(
          "{} Use --skip-audio-probe \"<reason>\" for this run only if you intentionally want to record despite this "
          "degraded system-audio signal.",
          h.capture_warnings.front().message)));
    }
    if (probed->route.device_name)
      err(fmt::format("[pellum] System-audio readiness probe passed on '{}'.\n", *probed->route.device_name));
  }
  return Probe{};
}

CliResult<> refuse_competing_sessions() {
  if (pid::inspect_pid_file(config::data_dir() / "live-transcript.pid"))
    return std::unexpected(CliError("live transcript in progress \u2014 run `pellum stop` first"));
  if (pid::inspect_pid_file(config::data_dir() / "voice.pid"))
    return std::unexpected(CliError("a voice session is open \u2014 close it before recording"));
  if (auto active = ::orvane::sensitive::active_session())
    return std::unexpected(CliError(fmt::format("sensitive meeting already active: {}", active->title)));
  return {};
}

std::optional<std::string> read_line_from_stdin() {
  auto line = read_stdin_line();
  if (!line) return std::nullopt;
  return std::move(*line);
}

std::expected<void, IoError> util_write_last_result(const std::string& text) {
  return util::write_atomic(config::data_dir() / "last-result.json", text);
}

// The running notes of a recording that could not be queued, moved beside the capture.
void keep_session_notes() {
  const fs::path notes_file = config::data_dir() / data_files::current_notes;
  std::error_code ec;
  if (fs::file_size(notes_file, ec) == 0 || ec) return;
  util::Aside how;
  how.word = "earlier";
  if (auto kept = util::set_aside(notes_file, how))
    err(fmt::format("[pellum] The notes taken during it were kept at {}.\n", kept->string()));
}

void finish_recording_session() {
  (void)pid::remove();
  (void)pid::clear_recording_metadata();
  notes::cleanup();
}

struct Recording {
  RecordingMode mode = RecordingMode::Meeting;
  std::string mode_text;
  std::optional<std::string> title;
  std::optional<std::string> template_slug;
  std::optional<ConsentOutcome> consent;
  std::optional<markdown::RecordingHealth> health;
  timefmt::DateTime started;
};

// Queues the capture; the job and the summary text printed for scripts.
CliResult<std::pair<ProcessingJob, std::string>> queue_capture(const Recording& r, const fs::path& capture) {
  jobs::RecordingJobInfo info;
  info.title = r.title;
  info.user_notes = notes::read_notes();
  info.pre_context = notes::read_context();
  info.template_slug = r.template_slug;
  info.recording_health = r.health;
  info.recording_started_at = r.started;
  info.recording_finished_at = timefmt::to_local(timefmt::Clock::now());
  info.mode = r.mode;
  if (r.mode == RecordingMode::Meeting) {
    const auto stored = notes::load_consent();
    info.consent = stored ? stored->basis : std::nullopt;
    info.consent_notice = stored ? stored->notice : std::nullopt;
  }
  auto job = jobs::enqueue_recording(info, capture, std::nullopt);
  if (!job) return std::unexpected(CliError::from_io(job.error()));
  nlohmann::ordered_json summary;
  summary["job_id"] = job->id;
  summary["mode"] = r.mode_text;
  summary["status"] = "queued";
  summary["title"] = job->title ? nlohmann::ordered_json(*job->title) : nlohmann::ordered_json(nullptr);
  const std::string text = summary.dump(2);
  if (auto kept = util_write_last_result(text); !kept) spdlog::warn("failed to persist queued result summary");
  (void)pid::set_processing_status(job->stage, job->mode, job->title, job->id, jobs::active_job_count());
  return std::make_pair(std::move(*job), text);
}

}  // namespace

CliResult<ConsentOutcome> consent_gate(const Config& config, const std::optional<std::string>& basis_text,
                                       const std::optional<std::string>& notice_text, bool terminal,
                                       const ReadAnswer& read_answer) {
  auto basis = parse_basis(basis_text ? basis_text : config.consent.default_basis);
  if (!basis) return std::unexpected(std::move(basis.error()));
  ConsentOutcome outcome;
  outcome.basis = basis->value_or(markdown::ConsentBasis::Unattested);
  outcome.notice = nonblank(notice_text);
  switch (config.consent.mode) {
    case config::ConsentMode::Off:
      return outcome;
    case config::ConsentMode::Remind:
      outcome.reminder = config.consent.disclosure_script;
      return outcome;
    case config::ConsentMode::Require:
      break;
  }
  if (!terminal) {
    outcome.reminder = config.consent.disclosure_script;
    outcome.message = "consent gate skipped: non-interactive session; recording as unattested";
    return outcome;
  }
  if (*basis) return outcome;
  err("Has everyone present been notified and do they consent? [y/N] ");
  const auto answer = read_answer();
  if (!answer) return std::unexpected(CliError::from_io(IoError::last_os_error()));
  const std::string said = lower(trim(*answer));
  if (said != "y" && said != "yes")
    return std::unexpected(CliError("Recording not started. Pass --consent <basis> or set [consent] mode = \"remind\" "
                                    "to use a reminder instead."));
  outcome.basis = markdown::ConsentBasis::VerbalAllParties;
  return outcome;
}

std::optional<std::string> strip_device_suffix(const std::string& device) {
  const std::string t = trim(device);
  if (t.empty() || lower(t) == "default") return std::nullopt;
  return std::string(capture::strip_device_format_suffix(t));
}

CliResult<> check_dual_source(Config& config, const std::vector<std::string>& sources,
                              const std::optional<std::string>& device, bool call,
                              const std::optional<std::string>& loopback) {
  auto& rec = config.recording;
  if (sources.size() >= 2) {
    const auto voice = strip_device_suffix(sources[0]);
    const auto call_source = strip_device_suffix(sources[1]);
    if (!call_source) return std::unexpected(CliError("dual-source capture requires a call/system source"));
    rec.sources = config::SourcesConfig{voice, call_source};
    rec.device.reset();
    return {};
  }
  if (call && loopback) {
    std::optional<std::string> voice = sources.size() == 1 ? strip_device_suffix(sources[0]) : device;
    rec.sources = config::SourcesConfig{voice, *loopback};
    rec.device.reset();
    return {};
  }
  if (sources.size() == 1) {
    rec.sources.reset();
    rec.device = strip_device_suffix(sources[0]);
    return {};
  }
  if (device) {
    rec.sources.reset();
    rec.device = std::string(capture::strip_device_format_suffix(trim(*device)));
    return {};
  }
  if (!rec.sources) return {};
  if (!rec.sources->call) {
    const auto voice = rec.sources->voice ? strip_device_suffix(*rec.sources->voice) : std::nullopt;
    const bool had_voice = rec.sources->voice.has_value();
    rec.sources.reset();
    if (had_voice) rec.device = voice;
    return {};
  }
  if (rec.sources->voice) rec.sources->voice = strip_device_suffix(*rec.sources->voice);
  rec.device.reset();
  return {};
}

CliResult<std::optional<fs::path>> keep_earlier_capture(const fs::path& capture) {
  std::error_code ec;
  const auto size = fs::file_size(capture, ec);
  if (ec || size == 0) return std::nullopt;
  util::Aside how;
  how.word = "earlier";
  how.keep = util::Aside::Keep::move;
  auto kept = util::set_aside(capture, how);
  if (!kept) return std::unexpected(CliError::from_io(kept.error()).context(
      fmt::format("an earlier capture at {} could not be kept aside, so nothing was recorded over it",
                  capture.string())));
  return std::optional<fs::path>(*kept);
}

namespace {

CliResult<> cmd_record(const Record& options, const Config& config, const std::optional<std::string>& template_slug) {
  if (auto made = config.ensure_dirs(); !made) return std::unexpected(CliError::from_io(made.error()));
  auto mode = parse_mode(options.mode);
  if (!mode) return std::unexpected(std::move(mode.error()));
  auto intent = parse_intent(options.intent);
  if (!intent) return std::unexpected(std::move(intent.error()));
  const bool meeting = *mode == RecordingMode::Meeting;
  auto checks = capture::preflight_recording_with_native_call_capture(*mode, *intent, options.allow_degraded, false,
                                                                      config);
  if (!checks) return std::unexpected(CliError(checks.error()));
  if (checks->blocking_message) return std::unexpected(CliError(*checks->blocking_message));
  for (const auto& warning : checks->warnings) err(fmt::format("[pellum] {}\n", warning));

  Recording r;
  r.mode = *mode;
  r.mode_text = options.mode;
  r.title = options.title;
  r.template_slug = template_slug;
  if (meeting) {
    auto probe = system_audio_probe(config, options.skip_audio_probe);
    if (!probe) return std::unexpected(std::move(probe.error()));
    r.health = probe->health;
  }
  if (auto free = refuse_competing_sessions(); !free) return free;
  if (meeting) {
    err("Recording + transcribing locally \u2014 audio stays on your device.\n");
    auto consent = consent_gate(config, options.consent, options.consent_notice, ::isatty(STDIN_FILENO) == 1,
                                read_line_from_stdin);
    if (!consent) return std::unexpected(std::move(consent.error()));
    if (consent->message) err(fmt::format("[pellum] {}\n", *consent->message));
    if (consent->reminder)
      err(fmt::format("[pellum] Reminder: ensure everyone present consents where required.\n"
                      "[pellum] Disclosure script: {}\n",
                      *consent->reminder));
    r.consent = std::move(*consent);
  }

  r.started = timefmt::to_local(timefmt::Clock::now());
  if (auto claimed = pid::create(); !claimed) return std::unexpected(CliError::from_core(claimed.error()));
  if (auto inactive = ::orvane::sensitive::ensure_inactive_for_recording(); !inactive) {
    (void)pid::remove();
    return std::unexpected(CliError(inactive.error().text()));
  }
  (void)pid::write_recording_metadata_with_context(r.mode, std::nullopt);
  // The slot is given back; the session files (the user's running notes among them)
  // stay for the next recording's clean-up, as after a crash.
  auto fail_claimed = [](CliError e) -> CliResult<> {
    (void)pid::remove();
    (void)pid::clear_recording_metadata();
    return std::unexpected(std::move(e));
  };
  // Only once the slot is ours: a file another recorder is still writing is never
  // touched, and one an earlier run left behind is never recorded over.
  const fs::path capture = pid::current_wav_path();
  auto earlier = keep_earlier_capture(capture);
  if (!earlier) return fail_claimed(std::move(earlier.error()));
  if (*earlier)
    err(fmt::format("[pellum] An earlier capture was left at {}; it is kept at {}.\n", capture.string(),
                    (*earlier)->string()));
  if (auto saved = notes::save_recording_start(); !saved) return fail_claimed(CliError::from_io(saved.error()));
  if (meeting && checks->intent == capture::CaptureIntent::Call)
    if (auto saved = notes::set_recording_call_app(checks->call_app); !saved)
      return fail_claimed(CliError::from_io(saved.error()));
  if (auto cleared = notes::clear_consent(); !cleared) return fail_claimed(CliError::from_io(cleared.error()));
  if (meeting)
    if (auto saved = notes::save_consent(notes::ConsentSidecar{r.consent->basis, r.consent->notice}); !saved)
      return fail_claimed(CliError::from_io(saved.error()));
  if (options.context) {
    if (auto saved = notes::save_context(*options.context); !saved) return fail_claimed(CliError::from_io(saved.error()));
    err(fmt::format("Context saved: {}\n", *options.context));
  }

  if (meeting)
    err("Recording meeting... (press Ctrl-C or run `pellum stop` to finish)\n"
        "  Tip: add notes with `pellum note \"your note\"` in another terminal\n");
  else
    err("Recording quick thought... (press Ctrl-C or run `pellum stop` to finish)\n"
        "  Tip: speak one idea clearly \u2014 it will save as a normal memo artifact\n");
  auto stop = std::make_shared<std::atomic<bool>>(false);
  if (auto handler = interrupt::install_stop_handler(stop, "Stopping recording... (Ctrl+C again to force quit)");
      !handler)
    return fail_claimed(CliError::from_io(handler.error()));
  // The capture ends through the flag or the stop sentinel, never by the termination signal.
  ::signal(SIGTERM, SIG_IGN);

  capture::RecordingStartedInfo started;
  started.source = "capture";
  started.capabilities = {"audio.capture", meeting ? "mode.meeting" : "mode.quick-thought",
                          fmt::format("intent.{}", intent_name(checks->intent))};
  if (config.live_transcript.recording_sidecar) started.capabilities.push_back("live.utterance.final");
  if (auto captured = capture::record_to_wav_with_lifecycle(capture, stop, config, started); !captured)
    return fail_claimed(CliError::from_core(captured.error()));

  auto queued = queue_capture(r, capture);
  if (!queued) {
    // The queue put the capture back; it and the notes typed during it must outlive the
    // clean-up below and the next `record`.
    auto kept = keep_earlier_capture(capture);
    if (kept && *kept) err(fmt::format("[pellum] The recording was kept at {}.\n", (*kept)->string()));
    keep_session_notes();
  }
  finish_recording_session();
  if (!queued) return std::unexpected(std::move(queued.error()));
  const std::string label = meeting ? "meeting" : "quick thought";
  const auto& job = queued->first;
  err(fmt::format("Queued {} processing{}.\n", label, job.title ? fmt::format(" for {}", *job.title) : ""));
  if (!jobs::worker_active())
    if (auto started = spawn_process_queue_worker(); !started)
      return std::unexpected(std::move(started.error()).context("the processing worker could not be started; the job stays queued"));
  return out(queued->second + "\n");
}

}  // namespace

CliResult<> cmd_preflight_record(const PreflightRecord& options, const Config& config) {
  auto mode = parse_mode(options.mode);
  if (!mode) return std::unexpected(std::move(mode.error()));
  auto intent = parse_intent(options.intent);
  if (!intent) return std::unexpected(std::move(intent.error()));
  auto checks = capture::preflight_recording_with_native_call_capture(*mode, *intent, options.allow_degraded, false,
                                                                      config);
  if (!checks) return std::unexpected(CliError(checks.error()));
  if (options.json) {
    const auto or_null = [](const std::optional<std::string>& text) {
      return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json record;
    record["intent"] = intent_name(checks->intent);
    record["inferred_call_app"] = or_null(checks->call_app);
    record["input_device"] = checks->route_label;
    record["system_audio_ready"] = checks->route_is_system_audio;
    record["allow_degraded"] = options.allow_degraded;
    record["microphone_permission"] = macos_permissions::status_name(checks->microphone);
    // This platform asks no screen-recording permission of a recorder.
    record["screen_recording_permission"] = checks->screen_recording_missing ? "denied" : "not_needed";
    record["blocking_reason"] = or_null(checks->blocking_message);
    record["blocking_kind"] = checks->decision == capture::PreflightDecision::BlockedCallRoute ? nlohmann::ordered_json("call-route")
                              : checks->decision == capture::PreflightDecision::BlockedMicrophone
                                  ? nlohmann::ordered_json("permission")
                                  : nlohmann::ordered_json(nullptr);
    record["warnings"] = checks->warnings;
    return out_json(record);
  }
  if (checks->blocking_message) return std::unexpected(CliError(*checks->blocking_message));
  err(fmt::format("{} intent ready on '{}'.\n", intent_name(checks->intent), checks->route_label));
  for (const auto& warning : checks->warnings) err(fmt::format("warning: {}\n", warning));
  return {};
}

CliResult<> run_record(const Record& options, Config& config) {
  if (options.language) config.transcription.language = *options.language;
  if (options.template_) {
    auto resolved = templates::TemplateResolver().resolve(*options.template_);
    if (!resolved) return std::unexpected(CliError(resolved.error().text()));
  }
  const bool probe_loopback = options.call && options.source.size() < 2;
  const auto loopback = probe_loopback ? capture::detect_loopback_device() : std::nullopt;
  if (auto sources = check_dual_source(config, options.source, options.device, options.call, loopback); !sources)
    return sources;
  if (options.mute_mic) {
    (void)streaming::set_mic_muted_with_sentinel(true);
    err("[pellum] Starting with microphone muted (system audio only).\n");
  }
  constexpr std::string_view desktop_hint =
      "For native dual-source call capture, use the Pellum desktop app (see README \"On Linux\").";
  if (probe_loopback) {
    if (!loopback)
      err(fmt::format("[pellum] No system audio device detected.\nTo capture call audio, add a loopback route:\n"
                      "Linux: pactl load-module module-null-sink sink_name=call, then record its monitor\n{}\n"
                      "Without a loopback route, the CLI can only record a single input device.\n",
                      desktop_hint));
    else
      err(fmt::format("[pellum] Detected system audio device: {}\nStarting CLI dual-source call capture.\n{}\n"
                      "If you intended a mic-only fallback instead, omit `--call` and choose one explicit input "
                      "device.\n",
                      *loopback, desktop_hint));
  }
  if (options.diagnose) return cmd_record_diagnose(*options.diagnose, options.title, config);
  Record adjusted = options;
  if (options.call && adjusted.intent == "auto") adjusted.intent = "call";
  return cmd_record(adjusted, config, options.template_);
}

}  // namespace orvane::cli
