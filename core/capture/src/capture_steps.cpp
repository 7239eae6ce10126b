// The capture steps both recorders share.
#include "orvane/capture/capture_steps.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cstdio>
#include <mutex>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/late_threads.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/config/call_apps.hpp"
#include "orvane/config/config.hpp"
#include "orvane/events/log.hpp"
#include "orvane/live/status.hpp"
#include "orvane/platform/notify.hpp"

namespace orvane::capture {
events::RecordingStarted recording_started_event(std::optional<std::string> session_id, std::string source,
                                         std::vector<std::string> capabilities) {
  return events::RecordingStarted{std::move(session_id), std::move(source), std::move(capabilities)};
}
}  // namespace orvane::capture

namespace orvane::capture {
namespace {

namespace sab = capture::system_audio_backend;
using namespace std::chrono_literals;

CaptureError io(std::string message) { return CaptureError(IoError(IoErrorKind::Other, std::move(message))); }

bool equals_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::expected<CapturePlan, CaptureError> single(const std::optional<std::string>& setting) {
  auto device = select_input_device_with_name(setting);
  if (!device) return std::unexpected(device.error());
  return SingleSource{*device, device->name, setting};
}

std::optional<std::string> read_small(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

constexpr const char* shutdown_message =
    "Audio capture has stopped, but the input device is still shutting down. Another recording in this process must "
    "wait for the device to finish.";

}  // namespace

std::optional<std::string> normalize_device_setting(const std::optional<std::string>& setting) {
  if (!setting) return std::nullopt;
  const auto t = base::text::trim_raw(*setting);
  if (t.empty() || equals_folded(t, "default") || equals_folded(t, "auto")) return std::nullopt;
  return std::string(t);
}

std::expected<CapturePlan, CaptureError> resolve_call_source(const config::Config& config) {
  const auto& recording = config.recording;
  if (!recording.sources) return single(recording.device);
  const auto voice = normalize_device_setting(recording.sources->voice);
  const std::string call =
      recording.sources->call ? std::string(base::text::trim_raw(*recording.sources->call)) : std::string();
  if (call.empty()) return single(voice ? voice : recording.device);

  // Unnamed, the voice is the default input while it is a microphone: with none there,
  // the default falls to an output's monitor, and the voice starts missing.
  std::string voice_name;
  if (voice) {
    auto voice_device = select_input_device_with_name(voice);
    if (!voice_device) return std::unexpected(voice_device.error());
    voice_name = voice_device->name;
  } else {
    auto input = default_input();
    if (!input) return std::unexpected(input.error());
    if (input->microphone) voice_name = input->name;
  }
  auto kind = sab::parse_capture_backend(recording.capture_backend);
  if (!kind) return std::unexpected(io(kind.error().text()));
  switch (*kind) {
    case sab::CaptureBackendKind::Tapwell:
      if (equals_folded(call, "auto")) {
        return std::unexpected(io("recording.capture_backend = 'tapwell' requires an application name, application "
                                  "ID, or pid:<process id> in [recording.sources] call"));
      }
      return DualSource{voice_name, call, "Tapwell application: " + call, voice, *kind};
    case sab::CaptureBackendKind::CoreAudioTap:
      if (!sab::core_audio_tap_source_is_supported(call)) {
        return std::unexpected(io(fmt::format("recording.capture_backend = 'core-audio-tap' captures the default system "
                                              "output; set [recording.sources] call = \"auto\" instead of '{}'",
                                              call)));
      }
      return DualSource{voice_name, "core-audio-tap", "Core Audio Process Tap", voice, *kind};
    case sab::CaptureBackendKind::Loopback: {
      // "auto" stays the source: the back-end follows the default output from this one.
      const bool follows = equals_folded(call, sab::default_output);
      std::string device = call;
      if (follows) {
        auto found = detect_loopback_device();
        if (!found) return std::unexpected(io("no loopback/system-audio device detected for dual-source capture"));
        device = *found;
      }
      auto call_device = select_input_device_with_name(device);
      if (!call_device) return std::unexpected(call_device.error());
      if (call_device->name == voice_name) {
        return std::unexpected(io("voice and call sources resolved to the same device"));
      }
      return DualSource{voice_name, follows ? std::string(sab::default_output) : device, call_device->name, voice,
                        *kind};
    }
  }
  return std::unexpected(io("unknown capture back-end"));
}

std::vector<std::string> running_process_names(std::size_t entry_budget) {
  std::vector<std::string> names;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return names;
  std::size_t seen = 0;
  while (const dirent* entry = ::readdir(proc)) {
    if (++seen > entry_budget) break;
    const std::string_view pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const std::string base = "/proc/" + std::string(pid);
    char target[4096];
    const ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
      std::string exe(target, static_cast<std::size_t>(n));
      if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
      names.push_back(last_component(exe));
      continue;
    }
    if (auto cmdline = read_small(base + "/cmdline"); cmdline && !cmdline->empty() && cmdline->front() != '\0') {
      names.push_back(last_component(cmdline->c_str()));
      continue;
    }
    if (auto comm = read_small(base + "/comm")) {
      const auto t = base::text::trim(*comm);
      if (!t.empty()) names.emplace_back(t);
    }
  }
  ::closedir(proc);
  return names;
}

std::optional<std::string> detect_active_call_app(const config::Config& config) {
  static std::mutex mutex;
  static std::optional<std::chrono::steady_clock::time_point> at;
  static std::vector<std::string> apps;
  static std::optional<std::string> answer;
  std::lock_guard lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  if (at && now - *at < 1s && apps == config.call_detection.apps) return answer;
  const auto processes = running_process_names();
  answer.reset();
  for (const auto& app : config.call_detection.apps) {
    for (const auto& process : processes) {
      if (config::call_apps::process_matches_call_app(app, process)) {
        answer = config::call_apps::call_app_display_name(app);
        break;
      }
    }
    if (answer) break;
  }
  at = now;
  apps = config.call_detection.apps;
  return answer;
}

NoticeSender& notice_sender() {
  static NoticeSender sender = [](const std::string& title, const std::string& body) {
    auto sent = platform::send_notification(title, body, std::chrono::milliseconds(2000));
    if (!sent) return std::expected<void, platform::PlatformError>(std::unexpected(std::move(sent.error())));
    return std::expected<void, platform::PlatformError>();
  };
  return sender;
}

void notify_desktop(const std::string& message) {
  if (auto sent = notice_sender()("Pellum", message); !sent) {
    spdlog::warn("failed to send notification: {}", sent.error().text());
    return;
  }
  spdlog::debug("desktop notification sent");
}

void emit_recording_started(const std::optional<RecordingStartedInfo>& info) {
  if (!info) return;
  events::append_event(capture::recording_started_event(info->session_id, info->source, info->capabilities));
}

std::atomic<std::uint64_t>& input_shutdown_pending() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

void wait_for_input_shutdown(std::function<void()> release) {
  input_shutdown_pending().fetch_add(1);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto failed = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    // Waited for two seconds below; past that the program's end waits for it.
    auto body = base::util::late_threads::under_ticket([release = std::move(release), finished, failed]() mutable {
      try {
        release();
      } catch (...) {
        failed->store(true);
      }
      input_shutdown_pending().fetch_sub(1);
      finished->store(true);
    });
    thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    input_shutdown_pending().fetch_sub(1);
    failed->store(true);
  }
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (thread.joinable() && !finished->load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  if (thread.joinable()) {
    if (finished->load()) {
      thread.join();
    } else {
      thread.detach();
    }
  }
  if (finished->load() && !failed->load()) return;
  std::fprintf(stderr, "[pellum] %s\n", shutdown_message);
  spdlog::warn("{}", shutdown_message);
  nlohmann::json entry;
  entry["ts"] = base::timefmt::rfc3339_now();
  entry["level"] = "warn";
  entry["step"] = "audio_input_shutdown_pending";
  entry["message"] = shutdown_message;
  (void)base::logging::append_log(entry);
}

SidecarBody& sidecar_body() {
  static SidecarBody body = [](ChannelPtr<SampleBatch> receiver, const config::Config&, std::shared_ptr<std::atomic<bool>> stop,
                               std::optional<copilot::RelayAttachment>) {
    // The recorder ends the channel when it stops; until then every batch is taken.
    (void)stop;
    SampleBatch batch;
    while (receiver->receive(batch, 100ms) != Channel<SampleBatch>::Status::Ended) {
    }
  };
  return body;
}

std::optional<LiveSidecar> start_live_sidecar(const config::Config& config, std::shared_ptr<std::atomic<bool>> stop,
                                              std::optional<copilot::RelayAttachment> attachment) {
  if (!config.live_transcript.recording_sidecar) {
    base::logging::log_step("live_sidecar_skipped", "", 0, {{"reason", "live_transcript.recording_sidecar = false"}});
    spdlog::info("live transcript sidecar is off (live_transcript.recording_sidecar = false); recording audio only");
    live::live_transcript::mark_recording_sidecar_disabled();
    return std::nullopt;
  }
  auto channel = std::make_shared<Channel<SampleBatch>>(200);
  LiveSidecar sidecar;
  sidecar.sender = channel;
  try {
    // Its owner joins it, or lets it go at a stop that cannot wait (the program's end
    // then waits for it).
    sidecar.thread = std::thread(base::util::late_threads::under_ticket(
        [channel, config, stop, body = sidecar_body(), attachment = std::move(attachment)] {
          try {
            body(channel, config, stop, attachment);
          } catch (...) {
            spdlog::error("live sidecar stopped unexpectedly; the recording goes on");
          }
          channel->receiver_done();
        }));
  } catch (const std::system_error& e) {
    spdlog::warn("failed to spawn live sidecar thread: {}", e.what());
    return std::nullopt;
  }
  return sidecar;
}

}  // namespace orvane::capture
