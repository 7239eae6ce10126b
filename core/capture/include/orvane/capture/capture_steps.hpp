// What both recorders share: resolving the configured sources into a capture plan,
// finding a running call application, the desktop notice, the recording-started
// announcement, releasing an input stream without letting a slow device hang the
// recorder, and the recording's live transcript sidecar.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "orvane/copilot/relay_attachment.hpp"
#include "orvane/base/errors.hpp"
#include "orvane/capture/recording_file.hpp"
#include "orvane/capture/resample.hpp"
#include "orvane/capture/system_audio_backend.hpp"
#include "orvane/events/kinds.hpp"
#include "orvane/platform/errors.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::capture {
events::RecordingStarted recording_started_event(std::optional<std::string> session_id, std::string source,
                                                 std::vector<std::string> capabilities);
}

namespace orvane::capture {

struct SingleSource {
  InputDevice device;
  std::string name;
  std::optional<std::string> setting;
};

struct DualSource {
  std::string voice_name;  // empty: no microphone is there, the voice starts missing
  std::string call_source;  // what the system back-end starts from; "auto": the default output, followed
  std::string call_name;    // the device it resolved to at the start
  std::optional<std::string> voice_setting;
  capture::system_audio_backend::CaptureBackendKind backend = capture::system_audio_backend::CaptureBackendKind::Loopback;
};

using CapturePlan = std::variant<SingleSource, DualSource>;

// What a recording found wrong with its capture, for its note: a stem that begins after
// the recording or ends before it stopped, audio it lost. Empty when nothing was.
struct CaptureReport {
  std::vector<note::markdown::CaptureWarning> warnings;
};

struct RecordingStartedInfo {
  std::string source;
  std::vector<std::string> capabilities;
  std::optional<std::string> session_id;
};

std::optional<std::string> normalize_device_setting(const std::optional<std::string>& setting);
std::expected<CapturePlan, CaptureError> resolve_call_source(const config::Config& config);

// The display name of the first configured call application with a running process.
// Processes come from /proc; an answer is reused for up to 1 s, since the recorders ask
// on every pass and the guard's thresholds are minutes.
std::optional<std::string> detect_active_call_app(const config::Config& config);
// The running processes' names: the file name of exe, else argv[0]'s, else comm.
std::vector<std::string> running_process_names(std::size_t entry_budget = 65'536);

// Posts a desktop notice titled "Pellum"; waits at most 2 s and never fails a recording.
void notify_desktop(const std::string& message);
// The notice sender (a seam for tests); the default is the desktop notification service.
using NoticeSender =
    std::function<std::expected<void, platform::PlatformError>(const std::string& title, const std::string& body)>;
NoticeSender& notice_sender();

void emit_recording_started(const std::optional<RecordingStartedInfo>& info);

// Pending releases of input streams in this process; a recording refuses while any is.
std::atomic<std::uint64_t>& input_shutdown_pending();
// Runs `release` on a thread of its own and waits up to 2 s for it; a release still
// running then is left to finish, with a warning.
void wait_for_input_shutdown(std::function<void()> release);

// The live transcript sidecar body: consumes sample batches until the channel ends or
// the stop flag is set, publishing its partials on the relay attachment when it has
// one. The live transcript registers its own; the default drains.
using SidecarBody = std::function<void(ChannelPtr<SampleBatch>, const config::Config&, std::shared_ptr<std::atomic<bool>>,
                                       std::optional<copilot::RelayAttachment>)>;
SidecarBody& sidecar_body();

struct LiveSidecar {
  SidecarSender sender;
  std::thread thread;
};
// Without the sidecar the attachment is dropped.
std::optional<LiveSidecar> start_live_sidecar(const config::Config& config, std::shared_ptr<std::atomic<bool>> stop,
                                              std::optional<copilot::RelayAttachment> attachment = std::nullopt);

}  // namespace orvane::capture
