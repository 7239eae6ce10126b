// The desktop stop request: stop our own recording through its flags, or ask another
// process's recording to stop, without ever stopping one this application only
// believed to be its own.
#include <unistd.h>

#include <fmt/core.h>

#include <cstdio>

#include "orvane/desktop_main/commands.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_main::commands {

using desktop_state::commands::StopError;

namespace {

std::expected<void, StopError> stop_other_process(
    std::uint32_t owner, const storage::RecordingObservation& observed, std::atomic<bool>& recording,
    std::atomic<bool>& stop_requested, const desktop_main::desktop_control::OwnsPid& desktop_app_owns_pid) {
  const bool desktop_owned = desktop_app_owns_pid(owner);
  if (!desktop_owned && recording.load()) {
    storage::pid::invalidate_recording_observation();
    recording.store(false);
    fmt::print(stderr,
               "refusing to stop recording PID {}: it belongs to another process, and this app believed it was "
               "recording. Not stopping it.\n",
               owner);
    return std::unexpected(StopError::OwnedElsewhere{owner});
  }
  if (auto written = storage::pid::request_stop_sentinel(fmt::format("stop-pid:{}", owner)); !written) {
    storage::pid::invalidate_recording_observation();
    stop_requested.store(false);
    return std::unexpected(std::move(written.error()));
  }
  storage::pid::accept_recording_stop(observed);
  stop_requested.store(true);
  if (desktop_owned) {
    fmt::print(stderr, "recording PID {} is owned by the desktop app; using sentinel-only stop\n", owner);
    return {};
  }
  // The signal re-checks that the pid is still a live Pellum process of ours: the lock
  // or name seen by the observation may belong to a process that has since exited.
  if (auto sent = storage::pid::terminate_recording_owner(owner); !sent)
    fmt::print(stderr, "SIGTERM failed (PID {}): {} \u2014 sentinel file will stop recording\n", owner,
               sent.error().text());
  return {};
}

}  // namespace

std::expected<void, StopError> request_recording_stop(
    std::atomic<bool>& recording, std::atomic<bool>& stop_requested,
    const desktop_main::desktop_control::OwnsPid& desktop_app_owns_pid) {
  auto observed = storage::pid::check_recording_observed();
  if (!observed) return std::unexpected(std::move(observed.error()));
  if (observed->pid == static_cast<std::uint32_t>(::getpid())) {
    stop_requested.store(true);
    recording.store(true);
    storage::pid::accept_recording_stop(*observed);
    return {};
  }
  if (observed->pid)
    return stop_other_process(*observed->pid, *observed, recording, stop_requested, desktop_app_owns_pid);
  // Nothing records: fine if it is the stop we asked for that ended it.
  if (stop_requested.load() && storage::pid::recording_stop_accepted(*observed)) return {};
  recording.store(false);
  return std::unexpected(StopError::NotRecording{});
}

}  // namespace orvane::desktop_main::commands
