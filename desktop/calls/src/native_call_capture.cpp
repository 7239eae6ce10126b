// The native call capture's decisions beside the helper: availability, the microphone,
// the capture's reserved file, and the watchdog over the helper's progress.
#include "orvane/desktop_calls/native_call_capture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include "orvane/base/json/record.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_calls/call_input.hpp"
#include "orvane/storage/bounded_child.hpp"

namespace orvane::desktop_calls::call_capture {

using desktop_state::NativeCaptureHealth;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int most_capture_names = 1000;

std::error_code os_error(int error) { return {error, std::system_category()}; }

std::uint64_t whole_secs(Clock::time_point now, std::optional<Clock::time_point> then) {
  if (!then || *then >= now) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - *then).count());
}

bool exists_unfollowed(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// The folder as a real directory of ours, owner-only.
std::expected<void, CallError> private_folder(const fs::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (ec) return std::unexpected(CallError::FolderNotMade{ec});
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(CallError::FolderNotMade{os_error(errno)});
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(CallError::FolderNotOpened{folder, os_error(errno)});
  struct stat info {};
  std::expected<void, CallError> done;
  if (::fstat(fd, &info) != 0)
    done = std::unexpected(CallError::FolderNotMade{os_error(errno)});
  else if (info.st_uid != ::geteuid())
    done = std::unexpected(CallError::FolderNotOwned{folder});
  else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
    done = std::unexpected(CallError::FolderNotMade{os_error(errno)});
  ::close(fd);
  return done;
}

// The helper's one line for its lifecycle self-test.
struct SelfTestLine {
  std::string event;
  std::string status;
  static const json::Record<SelfTestLine>& json_record() {
    static const json::Record<SelfTestLine> r{
        "SelfTestLine",
        {json::required("event", &SelfTestLine::event), json::required("status", &SelfTestLine::status)}};
    return r;
  }
};

bool passed_self_test(std::string_view out) {
  while (!out.empty()) {
    const std::size_t end = std::min(out.find('\n'), out.size());
    const auto line = json::read<SelfTestLine>(base::text::trim_white_space(out.substr(0, end)));
    if (line && line->event == "capture_lifecycle_self_test" && line->status == "ok") return true;
    out.remove_prefix(std::min(end + 1, out.size()));
  }
  return false;
}

// Why the helper is not the recorder it is named after, or none: it must pass its
// lifecycle self-test, which captures nothing, before the deadline. Any other program
// (`true` exits 0 too) prints no such line; one that hangs is killed at the deadline.
std::optional<std::string> helper_silence(const fs::path& helper, std::chrono::nanoseconds deadline) {
  namespace bc = storage::bounded_child;
  bc::BoundedCommand command(helper.string());
  command.arg("--self-test-capture-lifecycle");
  auto ran = std::move(command).run(nullptr, bc::StdoutPolicy::Capture{64 * 1024},
                                    {.stderr_tail_bytes = 4096, .wall_clock = deadline}, false);
  if (!ran) return fmt::format("could not be started ({})", ran.error().text());
  if (ran->timed_out)
    return fmt::format("gave no answer to its self-test within {} s and was stopped",
                       std::chrono::ceil<std::chrono::seconds>(deadline).count());
  if (!passed_self_test(ran->stdout_bytes)) return "did not pass its self-test";
  return std::nullopt;
}

}  // namespace

NativeCallAvailability native_call_helper(const fs::path& helper, bool monitor_source) {
  struct stat info {};
  if (helper.empty() || ::lstat(helper.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      ::access(helper.c_str(), X_OK) != 0)
    return {NativeCallAvailability::Kind::Unavailable,
            "The call recorder sysrec is missing from this Pellum installation. Reinstall Pellum to record calls."};
  if (!monitor_source)
    return {NativeCallAvailability::Kind::Unsupported,
            "The sound server offers no monitor of its output to record call audio from. Install pipewire-pulse (or "
            "pulseaudio) and sign in again."};
  return {NativeCallAvailability::Kind::Available, std::string(native_backend)};
}

NativeCallAvailability native_call_readiness(const fs::path& helper, bool monitor_source,
                                             std::chrono::nanoseconds deadline) {
  auto availability = native_call_helper(helper, monitor_source);
  if (!availability.available()) return availability;
  if (auto silent = helper_silence(helper, deadline))
    return {NativeCallAvailability::Kind::Unavailable,
            fmt::format("The call recorder sysrec {}. Reinstall Pellum to record calls.", *silent)};
  return availability;
}

std::string microphone_not_found(std::string_view configured) {
  return fmt::format("configured mic not found, using default: '{}'.", configured);
}

MicrophoneChoice choose_microphone(const std::optional<std::string>& configured,
                                   const std::function<std::expected<std::string, CallError>()>& list) {
  const std::string name(configured ? base::text::trim(*configured) : std::string_view{});
  if (name.empty()) return {};
  std::expected<std::string, CallError> listed = std::unexpected(CallError::HelperUnavailable{});
  if (list) listed = list();
  const auto inventory = listed ? read_microphone_inventory(*listed)
                                : std::expected<MicrophoneInventory, CallError>(std::unexpected(listed.error()));
  if (!inventory) {
    spdlog::warn("could not enumerate native-call microphones; using default error={} configured={}",
                 inventory.error().text(), name);
  } else if (std::ranges::find(inventory->devices, name) != inventory->devices.end()) {
    return {name, std::nullopt};
  } else {
    spdlog::warn("configured mic not found, using default configured={}", name);
  }
  return {std::nullopt, microphone_not_found(name)};
}

StemPaths stems_beside(const fs::path& mov) {
  fs::path base = mov;
  base.replace_extension();
  return {fs::path(base.string() + ".voice.wav"), fs::path(base.string() + ".system.wav")};
}

std::expected<fs::path, CallError> reserve_capture_file(const fs::path& folder,
                                                        const base::timefmt::DateTime& started) {
  if (auto made = private_folder(folder); !made) return std::unexpected(std::move(made.error()));
  const std::string stamp = fmt::format("{:04}-{:02}-{:02}-{:02}{:02}{:02}", started.year, started.month, started.day,
                                        started.hour, started.minute, started.second);
  for (int n = 1; n <= most_capture_names; ++n) {
    const fs::path mov = folder / (n == 1 ? fmt::format("{}-call.mov", stamp) : fmt::format("{}-call-{}.mov", stamp, n));
    const auto stems = stems_beside(mov);
    if (exists_unfollowed(stems.voice) || exists_unfollowed(stems.system)) continue;
    const int fd = ::open(mov.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return mov;
    }
    if (errno != EEXIST) return std::unexpected(CallError::NameNotReserved{mov, os_error(errno)});
  }
  return std::unexpected(CallError::NoFreeName{stamp, folder});
}

void start_tracking(RecoveryTracker& tracker, Clock::time_point start) {
  tracker.last_health = start;
  tracker.last_progress = start;
  tracker.stems_grew_at = start;
  tracker.stems_observed_at.reset();
  tracker.voice_stem_size = 0;
  tracker.system_stem_size = 0;
  tracker.stalled = false;
  tracker.interruption_reported = false;
}

void observe_stem_sizes(RecoveryTracker& tracker, Clock::time_point now, std::uint64_t voice_size,
                        std::uint64_t system_size) {
  if (voice_size > tracker.voice_stem_size || system_size > tracker.system_stem_size) tracker.stems_grew_at = now;
  tracker.voice_stem_size = voice_size;
  tracker.system_stem_size = system_size;
  tracker.stems_observed_at = now;
}

HelperWatchdogOutcome helper_stall_message(RecoveryTracker& tracker, Clock::time_point now) {
  using Kind = HelperWatchdogOutcome::Kind;
  if (tracker.last_message) return {Kind::Reconnected, *std::exchange(tracker.last_message, std::nullopt)};
  if (tracker.interruption && !tracker.interruption_reported) {
    tracker.interruption_reported = true;
    return {Kind::Interruption, interruption_notice(*tracker.interruption)};
  }
  const auto quiet = whole_secs(now, tracker.last_health);
  const auto still = whole_secs(now, tracker.last_progress);
  const bool counters_seen = tracker.mic_frames_written && tracker.system_frames_written;
  const std::string_view stall = quiet >= 30     ? "The call capture helper stopped reporting audio progress."
                                 : counters_seen ? "The helper has not reported new call-audio or microphone writes recently."
                                                 : "The call capture helper is not providing successful audio-write counters.";
  if (tracker.stems_observed_at && whole_secs(now, tracker.stems_observed_at) <= 2 && still >= 120 &&
      whole_secs(now, tracker.stems_grew_at) >= 120)
    return {Kind::StopCapture,
            fmt::format("Both audio stems stopped growing and successful-write telemetry has not advanced. Pellum "
                        "stopped capture after {} seconds without verified progress and is saving the captured audio.",
                        still)};
  if (tracker.interruption) return {};
  if (still < 30 && quiet < 30) return {};
  if (tracker.stalled) return {};
  tracker.stalled = true;
  return {Kind::StallWarning,
          fmt::format("{} Pellum will stop capture if both stem files also remain stalled for two minutes.", stall)};
}

NativeCaptureHealth health_snapshot(const NativeCaptureHealth& health,
                                                   const RecoveryTracker& tracker, Clock::time_point now) {
  NativeCaptureHealth shown = health;
  if (tracker.interruption || whole_secs(now, tracker.last_health) > 2) {
    shown.mic_live = false;
    shown.call_audio_live = false;
    shown.mic_level = 0;
    shown.call_audio_level = 0;
  }
  return shown;
}

std::optional<std::string> exit_status_error(int status) {
  if (status == 0) return std::nullopt;
  return fmt::format("native call helper exited with status {}", status);
}

}  // namespace orvane::desktop_calls::call_capture
