#include "commands/live.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "app/progress_line.hpp"
#include "commands/record.hpp"
#include "orvane/base/util/interrupt.hpp"
#include "orvane/capture/live_session.hpp"
#include "orvane/capture/preflight.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs_worker/engines.hpp"
#include "orvane/live_transcriber/standalone.hpp"
#include "orvane/live_transcriber/standalone_run.hpp"
#include "orvane/pipeline/meeting_run.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

namespace {

// Takes capture ownership for this session. Another owner, or one starting or stopping,
// ends the command before a second microphone opens; any other failure only costs the
// coach its view of the speech.
CliResult<live_transcriber::StandaloneRelay> start_relay() {
  auto relay = live_transcriber::start_standalone_relay();
  if (!relay) {
    if (const auto* owned = std::get_if<live_transcriber::RelayOwned>(&relay.error()))
      return std::unexpected(CliError(fmt::format(
          "Another Pellum process (PID {}) already owns capture. Live Transcript did not open a second microphone; "
          "use `pellum transcript` to follow the existing session.",
          owned->pid)));
    return std::unexpected(CliError(
        "Another Pellum process is starting or stopping capture. Live Transcript did not open a second microphone; "
        "wait a moment and try again."));
  }
  if (relay->warning)
    err(fmt::format("[pellum] Live coaching cannot attach to this transcript: {}. Live transcription continues, but "
                    "Pellum will not open a second microphone for coaching.\n",
                    *relay->warning));
  return std::move(*relay);
}

}  // namespace

// The processing of a kept live recording into a meeting note on the one-shot road,
// as `pellum process` runs it; the note's path.
capture::live_session::ProcessStep live_process_step(const config::Config& config) {
  using capture::live_session::LiveSessionError;
  return [&config](const fs::path& wav) -> std::expected<std::string, LiveSessionError> {
    if (auto made = config.ensure_dirs(); !made) return std::unexpected(LiveSessionError::Process{made.error().text()});
    StderrProgress shown;
    const auto stage = [&shown](pipeline::PipelineStage stage) {
      shown.line().stage(std::string(pipeline::stage_text(stage)));
    };
    auto run = pipeline::capture_run(wav, note::markdown::ContentType::Meeting, std::nullopt, config, {}, stage);
    run.input.audio_progress = [&shown](double done, double total) { shown.line().advance(done, total); };
    auto written =
        pipeline::process_capture(std::move(run), jobs_worker::real_engines(base::error::MessageSurface::CommandLine));
    if (!written) return std::unexpected(LiveSessionError::Process{written.error().text()});
    shown.line().finish(shown.line().done_text());
    return written->path.string();
  };
}

CliResult<> cmd_live(const config::Config& config) {
  // Refused before anything is said or opened, beside a capture it may not run beside.
  if (auto busy = live_transcriber::capture_refusal(base::captures::Capture::LiveTranscript))
    return std::unexpected(CliError(busy->text()));
  const auto preflight = capture::preflight_microphone_only();
  if (preflight.refusal) return std::unexpected(CliError(*preflight.refusal));
  for (const auto& warning : preflight.warnings) err(fmt::format("[pellum] {}\n", warning));

  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Ctrl-C, the termination signal and a hang-up end the session through the flag, as
  // the stop sentinel does, never half-way.
  if (auto handler = base::interrupt::install_stop_handler(stop, "Stopping gracefully... (Ctrl+C again to force quit)");
      !handler)
    return std::unexpected(CliError::from_io(handler.error()));

  auto relay = start_relay();
  if (!relay) return std::unexpected(std::move(relay.error()));

  auto context = std::make_shared<live_transcriber::StandaloneContext>();
  live_transcriber::StandaloneServices services;
  services.process = live_process_step(config);
  // Said only once nothing refused the session: a refusal is its one line.
  services.began = [] {
    err("Starting live transcript session...\n");
    err("Press Ctrl-C or run `pellum stop` to end.\n\n");
  };
  services.file_abandoned = [&config] { file_before_live_session(config); };
  services.desktop_context =
      live_transcriber::desktop_context_marks(context, "desktop context collector unavailable for CLI live transcript");
  auto summary = live_transcriber::run_standalone_session(stop, config, std::nullopt, std::move(relay->publisher),
                                                          false, {}, std::move(services));
  if (!summary) return std::unexpected(CliError::from_core(summary.error()));
  err(fmt::format("\nLive transcript complete:\n  {} utterances in {:.0f}s\n  Saved to: {}\n", summary->line_count,
                  summary->duration_secs, summary->path.string()));
  return {};
}

CliResult<> run_live(const cli_tree::Live& options, config::Config& config) {
  if (options.language) config.transcription.language = *options.language;
  if (options.device) config.recording.device = *options.device;
  return cmd_live(config);
}

}  // namespace orvane::cli_app
