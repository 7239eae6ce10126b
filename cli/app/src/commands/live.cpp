#include "commands/live.hpp"

#include <csignal>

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
#include "orvane/base/util/interrupt.hpp"
#include "orvane/capture/live_session.hpp"
#include "orvane/capture/preflight.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot/relay_server.hpp"
#include "orvane/graph/context_marks.hpp"
#include "orvane/graph/desktop_context.hpp"
#include "orvane/jobs_worker/engines.hpp"
#include "orvane/live_transcriber/relay_bridge.hpp"
#include "orvane/live_transcriber/standalone.hpp"
#include "orvane/pipeline/meeting_run.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

namespace {

namespace partials = live::live_partials;
using copilot::CaptureRelayError;

// The relay this session owns, and the bridge that feeds it the partials. Destroyed in
// reverse: the bridge stops before the relay lets go of capture.
struct LiveRelay {
  std::unique_ptr<copilot::CaptureRelayServer> server;
  std::unique_ptr<live_transcriber::RelayBridge> bridge;
  std::optional<partials::LivePartialPublisher> publisher;
};

std::uint64_t unix_ms_now() {
  using std::chrono::duration_cast, std::chrono::milliseconds;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Takes capture ownership for this session. Another owner, or one starting or stopping,
// ends the command before a second microphone opens; any other failure only costs the
// coach its view of the speech.
CliResult<LiveRelay> start_relay() {
  const std::uint64_t epoch = unix_ms_now();
  auto [publisher, subscriber] = partials::channel(epoch, 8, "standalone");
  copilot::RelayAttachment attachment(epoch, 8, "standalone");
  auto server = copilot::CaptureRelayServer::start(copilot::EvidenceMode::CaptureRelayPartials, attachment);
  if (!server) {
    const CaptureRelayError& error = server.error();
    if (const auto* owned = std::get_if<CaptureRelayError::AlreadyOwned>(&error.value))
      return std::unexpected(CliError(fmt::format(
          "Another Pellum process (PID {}) already owns capture. Live Transcript did not open a second microphone; "
          "use `pellum transcript` to follow the existing session.",
          owned->pid)));
    if (std::holds_alternative<CaptureRelayError::Busy>(error.value))
      return std::unexpected(CliError(
          "Another Pellum process is starting or stopping capture. Live Transcript did not open a second microphone; "
          "wait a moment and try again."));
    err(fmt::format("[pellum] Live coaching cannot attach to this transcript: {}. Live transcription continues, but "
                    "Pellum will not open a second microphone for coaching.\n",
                    error.text()));
    return LiveRelay{};
  }
  LiveRelay relay;
  relay.server = std::move(*server);
  auto bridge = live_transcriber::RelayBridge::start(std::move(subscriber), std::move(attachment));
  // Without the bridge the relay still holds capture; only the drafts are missing.
  if (!bridge) {
    spdlog::warn("live partials cannot reach the capture relay: {}", bridge.error().text());
    return relay;
  }
  relay.bridge = std::move(*bridge);
  relay.publisher = std::move(publisher);
  return relay;
}

// The live transcript's desktop context: the session opens once the microphone is
// ours, its collector runs until the session returns, and the end is marked.
live_transcriber::DesktopContextMarks desktop_context_marks(
    std::optional<graph::desktop_context::DesktopContextCollector>& collector) {
  namespace store = graph::context_store;
  live_transcriber::DesktopContextMarks marks;
  marks.maybe_start_session = [&collector](const config::Config& config,
                                           const base::timefmt::DateTime& started) -> std::optional<std::string> {
    auto session = graph::desktop_context::maybe_start_live_transcript_session(config.desktop_context, started);
    if (!session) return std::nullopt;
    auto started_collector =
        graph::desktop_context::DesktopContextCollector::start(session->id, true, config.desktop_context);
    if (started_collector)
      collector.emplace(std::move(*started_collector));
    else
      spdlog::warn("desktop context collector unavailable for CLI live transcript: {}",
                   started_collector.error().text());
    return session->id;
  };
  marks.mark_complete = [&collector](const std::string& id, const fs::path& transcript,
                                     const std::optional<fs::path>& audio, const base::timefmt::DateTime& ended,
                                     const nlohmann::json& summary) {
    collector.reset();
    if (auto marked = store::mark_live_transcript_complete(id, transcript, audio, ended, summary); !marked)
      spdlog::warn("failed to mark desktop context session complete: {}", marked.error().text());
  };
  marks.mark_failed = [&collector](const std::string& id, const base::timefmt::DateTime& ended,
                                   const std::string& diagnostic) {
    collector.reset();
    if (auto marked = store::mark_live_transcript_failed(id, ended, diagnostic); !marked)
      spdlog::warn("failed to mark desktop context session failed: {}", marked.error().text());
  };
  return marks;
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
  const auto preflight = capture::preflight_microphone_only();
  if (preflight.refusal) return std::unexpected(CliError(*preflight.refusal));
  for (const auto& warning : preflight.warnings) err(fmt::format("[pellum] {}\n", warning));
  err("Starting live transcript session...\n");
  err("Press Ctrl-C or run `pellum stop` to end.\n\n");

  auto stop = std::make_shared<std::atomic<bool>>(false);
  (void)base::interrupt::install_stop_handler(stop, "Stopping gracefully... (Ctrl+C again to force quit)");
  // The session ends through the flag or the stop sentinel, never half-way by a signal.
  ::signal(SIGTERM, SIG_IGN);

  auto relay = start_relay();
  if (!relay) return std::unexpected(std::move(relay.error()));

  std::optional<graph::desktop_context::DesktopContextCollector> collector;
  live_transcriber::StandaloneServices services;
  services.process = live_process_step(config);
  services.desktop_context = desktop_context_marks(collector);
  auto summary = live_transcriber::run_standalone_session(stop, config, std::nullopt, std::move(relay->publisher),
                                                          false, {}, std::move(services));
  if (!summary) {
    err(fmt::format("Live transcript error: {}\n", summary.error().text()));
    return std::unexpected(CliError::from_core(summary.error()));
  }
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
