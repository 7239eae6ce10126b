#include "commands/record.hpp"

#include <unistd.h>

#include <algorithm>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "commands/diagnose.hpp"
#include "commands/process_queue.hpp"
#include "commands/record_handover.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/util/interrupt.hpp"
#include "orvane/cli_tree/display.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/capture/preflight.hpp"
#include "orvane/capture/streaming.hpp"
#include "orvane/capture/system_audio_backend.hpp"
#include "orvane/capture/system_audio_probe.hpp"
#include "orvane/config/config.hpp"
#include "orvane/notes/templates.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/transcribe/model_paths.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

namespace {

namespace session = capture_session;

CliError from_session(const session::SessionError& error) { return CliError::from_core(error); }

CliResult<storage::RecordingMode> parse_mode(const std::string& mode) {
  if (mode == "meeting") return storage::RecordingMode::Meeting;
  if (mode == "quick-thought") return storage::RecordingMode::QuickThought;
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

struct Probe {
  std::optional<note::markdown::RecordingHealth> health;
};

// At the start of a call the far side is often silent: the refusal says what was
// checked and how to record anyway, in one sentence.
std::string probe_refusal(const capture::system_audio_backend::RouteDescription& route,
                          const capture::system_audio_backend::SystemAudioProbeReport& report) {
  const auto& seen = report.observed;
  const std::string heard =
      *report.failure_kind == capture::system_audio_backend::ProbeFailure::Silent
          ? fmt::format("heard only silence ({} frame(s), max RMS {:.4f})", seen.frames_captured, seen.max_rms)
          : fmt::format("received almost no audio ({} frame(s))", seen.frames_captured);
  return fmt::format(
      "Before recording, Pellum listened to the call audio on '{}' for {} s and {}; if the call is just quiet so far, "
      "start again with --skip-audio-probe \"call silent at start\" (the note records that reason), otherwise make the "
      "call play through that output.",
      capture::health::probe_route_name(route), capture::health::probe_seconds, heard);
}

CliResult<Probe> system_audio_probe(const config::Config& config, const std::optional<std::string>& skip_reason) {
  auto route = capture::resolve_system_audio_probe_device(config);
  if (!route) return std::unexpected(CliError(route.error().text()));
  if (!*route) {
    if (skip_reason)
      return std::unexpected(CliError(
          "--skip-audio-probe was provided, but no system-audio source is configured for this recording"));
    return Probe{};
  }
  if (skip_reason) {
    const std::string reason(base::text::trim(*skip_reason));
    if (reason.empty()) return std::unexpected(CliError("--skip-audio-probe requires a non-empty reason"));
    err(fmt::format("[pellum] System-audio readiness probe skipped for this recording: {}\n", reason));
    return Probe{capture::health::recording_health_for_skipped_system_audio_probe(reason)};
  }
  const auto outcome = capture::health::probe_system_audio_capture(config);
  if (const auto* failed = std::get_if<capture::health::StartFailed>(&outcome)) return std::unexpected(CliError(failed->message));
  if (const auto* probed = std::get_if<capture::health::Probed>(&outcome)) {
    if (probed->report.failure_kind) return std::unexpected(CliError(probe_refusal(probed->route, probed->report)));
    if (probed->route.device_name)
      err(fmt::format("[pellum] System-audio readiness probe passed on '{}'.\n", *probed->route.device_name));
  }
  return Probe{};
}

// A recording without a model to transcribe it is still worth making; the user learns
// it now, not when the job fails after the meeting.
void warn_without_model(const config::Config& config) {
  auto model = transcribe::batch_model_path(config);
  if (model) return;
  std::string text = model.error().text();
  if (!text.ends_with('\n')) text += '\n';
  err(fmt::format("[pellum] Warning: this recording cannot be transcribed yet. {}[pellum] Recording anyway: the audio is "
                  "kept, and once a model is installed `pellum jobs` names the command that makes its note.\n",
                  text));
}

std::optional<std::string> read_line_from_stdin() {
  auto line = read_stdin_line();
  if (!line) return std::nullopt;
  return std::move(*line);
}

}  // namespace

std::optional<std::string> strip_device_suffix(const std::string& device) {
  const std::string_view t = base::text::trim(device);
  if (t.empty() || base::text::ascii_lower(t) == "default") return std::nullopt;
  return std::string(capture::strip_device_format_suffix(t));
}

CliResult<> check_dual_source(config::Config& config, const std::vector<std::string>& sources,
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
  // The output found is where the call plays now: the recording follows the default
  // output from it, as the settings' call = "auto" does.
  if (call && loopback) {
    std::optional<std::string> voice = sources.size() == 1 ? strip_device_suffix(sources[0]) : device;
    rec.sources = config::SourcesConfig{voice, std::string(capture::system_audio_backend::default_output)};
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
    rec.device = std::string(capture::strip_device_format_suffix(base::text::trim(*device)));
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

namespace {

void print_consent(const ConsentOutcome& consent) {
  if (consent.message) err(fmt::format("[pellum] {}\n", *consent.message));
  if (consent.reminder)
    err(fmt::format("[pellum] Reminder: ensure everyone present consents where required.\n"
                    "[pellum] Disclosure script: {}\n",
                    *consent.reminder));
}

void print_banner(bool meeting) {
  if (meeting)
    err("Recording meeting... (press Ctrl-C or run `pellum stop` to finish)\n"
        "  Tip: add notes with `pellum note \"your note\"` in another terminal\n");
  else
    err("Recording quick thought... (press Ctrl-C or run `pellum stop` to finish)\n"
        "  Tip: speak one idea clearly \u2014 it will save as a normal memo artifact\n");
}

// Ctrl-C, the termination signal, a hang-up or the stop sentinel end the capture as
// `pellum stop` does.
std::expected<void, IoError> watch_stop(const std::shared_ptr<std::atomic<bool>>& stop) {
  return base::interrupt::install_stop_handler(stop, "Stopping recording... (Ctrl+C again to force quit)");
}

// "the meeting "Standup" begun 2027-01-02T10:00:00+01:00", from what the recording was.
std::string recording_words(const std::optional<capture_session::RecordingRecord>& record) {
  if (!record) return "a meeting \"Recovered recording\"";
  const bool meeting = record->mode == storage::RecordingMode::Meeting;
  return fmt::format("the {}{} begun {}", meeting ? "meeting" : "quick thought",
                     record->title ? fmt::format(" \"{}\"", cli_tree::escape_controls(*record->title)) : "",
                     base::timefmt::format_rfc3339(record->started_at));
}

void print_abandoned_recording(const fs::path&, const session::AbandonedRecording& earlier) {
  print_filed_recordings(earlier.filed);
  for (const auto& [was, kept] : earlier.kept)
    err(fmt::format("[pellum] An earlier capture was left at {}; it is kept at {}.\n", was.string(), kept.string()));
}

session::RecordingHooks printing_hooks(bool meeting) {
  session::RecordingHooks hooks;
  hooks.ask = [](std::string_view question) {
    err(question);
    return read_line_from_stdin();
  };
  hooks.meeting_starting = [] { err("Recording + transcribing locally \u2014 audio stays on your device.\n"); };
  hooks.consent_checked = print_consent;
  hooks.abandoned_recording = print_abandoned_recording;
  hooks.context_saved = [](const std::string& context) { err(fmt::format("Context saved: {}\n", context)); };
  // A `pellum stop` may come the moment the slot is ours: it is taken as a stop from
  // then on, never as a signal that ends the program while it files what an earlier
  // recording left.
  hooks.stop = std::make_shared<std::atomic<bool>>(false);
  hooks.claiming = [stop = hooks.stop] { return watch_stop(stop); };
  hooks.capturing = [meeting](const std::shared_ptr<std::atomic<bool>>& stop) -> std::expected<void, IoError> {
    if (!stop->load()) print_banner(meeting);
    return {};
  };
  hooks.kept_aside = [](const session::KeptAside& kept) {
    if (kept.capture) err(fmt::format("[pellum] The recording was kept at {}.\n", kept.capture->string()));
    if (kept.notes) err(fmt::format("[pellum] The notes taken during it were kept at {}.\n", kept.notes->string()));
  };
  return hooks;
}

// The queued capture announced and the worker running.
CliResult<> handed_off(const session::Queued& queued, storage::RecordingMode mode) {
  const std::string label = mode == storage::RecordingMode::Meeting ? "meeting" : "quick thought";
  const auto& job = queued.job;
  err(fmt::format("Queued {} processing{}.\n", label, job.title ? fmt::format(" for {}", *job.title) : ""));
  if (auto started = start_queue_worker(); !started)
    return std::unexpected(
        std::move(started.error()).context("the processing worker could not be started; the job stays queued"));
  return out(queued.summary + "\n");
}

CliResult<> cmd_record(const cli_tree::Record& options, const config::Config& config, const std::optional<std::string>& template_slug) {
  if (auto made = config.ensure_dirs(); !made) return std::unexpected(CliError::from_io(made.error()));
  auto mode = parse_mode(options.mode);
  if (!mode) return std::unexpected(std::move(mode.error()));
  // Refused before anything is probed: a call's system-audio probe captures too.
  if (auto free = session::refuse_competing_sessions(); !free) return std::unexpected(from_session(free.error()));
  if (const auto held = storage::pid::holder(storage::pid::recording_pid_path()))
    return std::unexpected(from_session(session::SessionError::Claim{PidError::AlreadyRecording{held->pid}}));
  auto intent = parse_intent(options.intent);
  if (!intent) return std::unexpected(std::move(intent.error()));
  const bool meeting = *mode == storage::RecordingMode::Meeting;
  auto checks = capture::preflight_recording_with_native_call_capture(*mode, *intent, options.allow_degraded, false,
                                                                      config);
  if (!checks) return std::unexpected(CliError(checks.error().text()));
  if (checks->blocking_message) return std::unexpected(CliError(*checks->blocking_message));
  for (const auto& warning : checks->warnings) err(fmt::format("[pellum] {}\n", warning));

  session::RecordingPlan plan;
  plan.mode = *mode;
  plan.intent = checks->intent;
  plan.consent_basis = options.consent;
  plan.consent_notice = options.consent_notice;
  plan.terminal = ::isatty(STDIN_FILENO) == 1;
  plan.start.call = checks->intent == capture::CaptureIntent::Call;
  plan.start.call_app = checks->call_app;
  plan.start.context = options.context;
  plan.request = session::QueueRequest{options.title, template_slug, std::nullopt};
  if (meeting) {
    auto probe = system_audio_probe(config, options.skip_audio_probe);
    if (!probe) return std::unexpected(std::move(probe.error()));
    plan.request.health = probe->health;
  }
  warn_without_model(config);
  // What waits from before is not left waiting for as long as this recording runs.
  start_queue_worker_or_say();
  auto queued = session::run_recording(plan, config, printing_hooks(meeting));
  // A recording that ends without a job of its own may still have filed one it recovered.
  if (!queued || !*queued) start_queue_worker_or_say();
  if (!queued) return std::unexpected(from_session(queued.error()));
  // Only a program that asks whether to discard gets no job back; this one never asks.
  if (!*queued) return {};
  return handed_off(**queued, *mode);
}

// The desktop program running in this home records it, when the options allow; none
// when this terminal records.
std::optional<CliResult<>> try_hand_over(const cli_tree::Record& options) {
  const auto desktop = running_desktop_app();
  if (!desktop) return std::nullopt;
  if (const auto kept = options_kept_here(options); !kept.empty()) {
    err(fmt::format("[pellum] Pellum is running (PID {}), but {} cannot be handed to it: recording here.\n", *desktop,
                    fmt::join(kept, ", ")));
    return std::nullopt;
  }
  auto mode = parse_mode(options.mode);
  if (!mode) return std::unexpected(std::move(mode.error()));
  const std::string intent = options.call && options.intent == "auto" ? "call" : options.intent;
  if (auto parsed = parse_intent(intent); !parsed) return std::unexpected(std::move(parsed.error()));
  dictation::desktop_control::StartRecordingRequest action;
  action.mode = *mode;
  if (intent != "auto") action.intent = intent;
  action.title = options.title;
  action.allow_degraded = options.allow_degraded;
  action.language = options.language;
  return hand_over_recording(*desktop, action);
}

}  // namespace

void print_filed_recordings(const std::vector<capture_session::FiledRecording>& filed) {
  for (const auto& one : filed)
    if (one.live)
      err(fmt::format("[pellum] An earlier live session ended before it was stopped; its audio is kept at {}{}, and "
                      "the desktop app offers to recover it.\n",
                      one.capture.string(), one.transcript ? " and its transcript at " + one.transcript->string() : ""));
    else if (one.job)
      err(fmt::format("[pellum] An earlier recording ended before it was stopped; it is recovered as {} and queued as "
                      "job {}. Its audio is kept at {}.\n",
                      recording_words(one.record), one.job->id, one.capture.string()));
    else
      err(fmt::format("[pellum] An earlier recording ended before it was stopped; its audio is kept at {} and waits in "
                      "the desktop app's Recovery Center{}\n",
                      one.capture.string(), one.not_queued ? ", as it could not be queued: " + *one.not_queued : "."));
}

void file_before_live_session(const config::Config& config) {
  // Queued as the recording it was, as a recording's own start files it: the live
  // session makes no job of its own for the worker to take it beside.
  const capture_session::FilingEnd end{true, base::data_dir() / base::data_files::abandoned_capture, true};
  const auto filed = capture_session::file_abandoned_recordings(storage::pid::current_wav_path(), config.output_dir, end);
  print_filed_recordings(filed);
  start_queue_worker_or_say();
}

CliResult<> cmd_preflight_record(const cli_tree::PreflightRecord& options, const config::Config& config) {
  auto mode = parse_mode(options.mode);
  if (!mode) return std::unexpected(std::move(mode.error()));
  auto intent = parse_intent(options.intent);
  if (!intent) return std::unexpected(std::move(intent.error()));
  auto checks = capture::preflight_recording_with_native_call_capture(*mode, *intent, options.allow_degraded, false,
                                                                      config);
  if (!checks) return std::unexpected(CliError(checks.error().text()));
  if (options.json) {
    const auto or_null = [](const std::optional<std::string>& text) {
      return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json record;
    record["intent"] = session::intent_name(checks->intent);
    record["inferred_call_app"] = or_null(checks->call_app);
    record["input_device"] = checks->route_label;
    record["system_audio_ready"] = checks->route_is_system_audio;
    record["allow_degraded"] = options.allow_degraded;
    record["microphone_permission"] = capture::permissions::status_name(checks->microphone);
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
  err(fmt::format("{} intent ready on '{}'.\n", session::intent_name(checks->intent), checks->route_label));
  for (const auto& warning : checks->warnings) err(fmt::format("warning: {}\n", warning));
  return {};
}

CliResult<> run_record(const cli_tree::Record& options, config::Config& config) {
  if (auto handed = try_hand_over(options)) return std::move(*handed);
  if (options.language) config.transcription.language = *options.language;
  if (options.template_) {
    auto resolved = notes::templates::TemplateResolver().resolve(*options.template_);
    if (!resolved) return std::unexpected(CliError(resolved.error().text()));
  }
  const bool probe_loopback = options.call && options.source.size() < 2;
  const auto loopback = probe_loopback ? capture::detect_loopback_device() : std::nullopt;
  if (auto sources = check_dual_source(config, options.source, options.device, options.call, loopback); !sources)
    return sources;
  if (options.mute_mic) {
    // This recording honours its own flag whatever becomes of the sentinel.
    if (auto muted = capture::streaming::set_mic_muted_with_sentinel(true); !muted)
      capture::streaming::mic_muted().store(true);
    err("[pellum] Starting with microphone muted (system audio only).\n");
  }
  // This command records calls itself on Linux: the microphone and an output's monitor
  // as two stems. The hint says how to choose both.
  constexpr std::string_view two_sources_hint =
      "To choose both sources, name them: --source <microphone> --source <output>.monitor (`pellum sources` lists "
      "them), or set [recording.sources] voice and call in config.toml (call = \"auto\" takes the default output's "
      "monitor).";
  if (probe_loopback) {
    if (!loopback)
      err(fmt::format("[pellum] No system audio device detected.\nTo capture call audio, add a loopback route:\n"
                      "Linux: pactl load-module module-null-sink sink_name=call, then record its monitor\n{}\n"
                      "Without a loopback route, the CLI can only record a single input device.\n",
                      two_sources_hint));
    else
      err(fmt::format("[pellum] Detected system audio device: {}\nStarting CLI dual-source call capture: the "
                      "microphone and that monitor, each as its own stem (<name>.voice.wav, <name>.system.wav); a new "
                      "default output is followed.\n{}\n"
                      "If you intended a mic-only fallback instead, omit `--call` and choose one explicit input "
                      "device.\n",
                      *loopback, two_sources_hint));
  }
  if (options.diagnose) return cmd_record_diagnose(*options.diagnose, options.title, config);
  cli_tree::Record adjusted = options;
  if (options.call && adjusted.intent == "auto") adjusted.intent = "call";
  return cmd_record(adjusted, config, options.template_);
}

}  // namespace orvane::cli_app
