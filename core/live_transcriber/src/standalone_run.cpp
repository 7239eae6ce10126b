// The standalone session's relay and desktop-context marks.
#include "orvane/live_transcriber/standalone_run.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

#include "orvane/config/config.hpp"
#include "orvane/graph/context_marks.hpp"
#include "orvane/graph/desktop_context.hpp"

namespace orvane::live_transcriber {

namespace {

namespace partials = live::live_partials;
using copilot::CaptureRelayError;

std::uint64_t unix_ms_now() {
  using std::chrono::duration_cast, std::chrono::milliseconds;
  const auto ms = duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0)), 1);
}

}  // namespace

std::expected<StandaloneRelay, RelayConflict> start_standalone_relay() {
  const std::uint64_t epoch = unix_ms_now();
  auto [publisher, subscriber] = partials::channel(epoch, 8, "standalone");
  copilot::RelayAttachment attachment(epoch, 8, "standalone");
  auto server = copilot::CaptureRelayServer::start(copilot::EvidenceMode::CaptureRelayPartials, attachment);
  if (!server) {
    const CaptureRelayError& error = server.error();
    if (const auto* owned = std::get_if<CaptureRelayError::AlreadyOwned>(&error.value))
      return std::unexpected(RelayOwned{owned->pid});
    if (std::holds_alternative<CaptureRelayError::Busy>(error.value)) return std::unexpected(RelayBusy{});
    StandaloneRelay without;
    without.warning = error.text();
    return without;
  }
  StandaloneRelay relay;
  relay.server = std::move(*server);
  auto bridge = RelayBridge::start(std::move(subscriber), std::move(attachment));
  // Without the bridge the relay still holds capture; only the drafts are missing.
  if (!bridge) {
    spdlog::warn("live partials cannot reach the capture relay: {}", bridge.error().text());
    return relay;
  }
  relay.bridge = std::move(*bridge);
  relay.publisher = std::move(publisher);
  return relay;
}

DesktopContextMarks desktop_context_marks(std::shared_ptr<StandaloneContext> context, std::string collector_warning) {
  namespace store = graph::context_store;
  namespace dc = graph::desktop_context;
  DesktopContextMarks marks;
  marks.maybe_start_session = [context, warning = std::move(collector_warning)](
                                  const config::Config& config,
                                  const base::timefmt::DateTime& started) -> std::optional<std::string> {
    auto session = dc::maybe_start_live_transcript_session(config.desktop_context, started);
    if (!session) return std::nullopt;
    auto collector = dc::DesktopContextCollector::start(session->id, true, config.desktop_context);
    if (collector)
      context->collector = std::make_shared<dc::DesktopContextCollector>(std::move(*collector));
    else
      spdlog::warn("{}: {}", warning, collector.error().text());
    context->session_id = session->id;
    return session->id;
  };
  marks.mark_complete = [context](const std::string& id, const std::filesystem::path& transcript,
                                  const std::optional<std::filesystem::path>& audio,
                                  const base::timefmt::DateTime& ended, const nlohmann::json& summary) {
    context->collector.reset();
    if (auto marked = store::mark_live_transcript_complete(id, transcript, audio, ended, summary); !marked)
      spdlog::warn("failed to mark desktop context session complete: {}", marked.error().text());
  };
  marks.mark_failed = [context](const std::string& id, const base::timefmt::DateTime& ended,
                                const std::string& diagnostic) {
    context->collector.reset();
    if (auto marked = store::mark_live_transcript_failed(id, ended, diagnostic); !marked)
      spdlog::warn("failed to mark desktop context session failed: {}", marked.error().text());
  };
  return marks;
}

}  // namespace orvane::live_transcriber
