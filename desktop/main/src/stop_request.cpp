// The desktop stop request: stop our own recording through its flags, or ask another
// process's recording to stop, without ever stopping one this application only
// believed to be its own.
#include <fmt/core.h>

#include <cstdio>

#include "orvane/desktop_main/commands.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_main::commands {

using desktop_state::commands::StopError;

namespace {

std::expected<void, StopError> stop_other_process(
    const storage::Holder& owner, const storage::RecordingObservation& observed, std::atomic<bool>& recording,
    std::atomic<bool>& stop_requested, const desktop_main::desktop_control::OwnsPid& desktop_app_owns_pid) {
  const bool desktop_owned = desktop_app_owns_pid(owner.pid);
  if (!desktop_owned && recording.load()) {
    storage::pid::invalidate_recording_observation();
    recording.store(false);
    fmt::print(stderr,
               "refusing to stop recording PID {}: it belongs to another process, and this app believed it was "
               "recording. Not stopping it.\n",
               owner.pid);
    return std::unexpected(StopError::OwnedElsewhere{owner.pid});
  }
  if (auto written = storage::pid::request_stop_sentinel(fmt::format("stop-pid:{}", owner.pid)); !written) {
    storage::pid::invalidate_recording_observation();
    stop_requested.store(false);
    return std::unexpected(std::move(written.error()));
  }
  storage::pid::accept_recording_stop(observed);
  stop_requested.store(true);
  if (desktop_owned) {
    fmt::print(stderr, "recording PID {} is owned by the desktop app; using sentinel-only stop\n", owner.pid);
    return {};
  }
  // The signal goes only to the process that holds the recording's file, wherever it
  // runs; the request alone reaches one the kernel does not show here.
  if (auto sent = storage::pid::terminate_holder(storage::pid::recording_pid_path(), owner); !sent)
    fmt::print(stderr, "no SIGTERM sent (PID {}): {} \u2014 sentinel file will stop recording\n", owner.pid,
               sent.error().text());
  return {};
}

}  // namespace

std::expected<void, StopError> request_recording_stop(
    std::atomic<bool>& recording, std::atomic<bool>& stop_requested,
    const desktop_main::desktop_control::OwnsPid& desktop_app_owns_pid) {
  auto observed = storage::pid::check_recording_observed();
  if (!observed) return std::unexpected(std::move(observed.error()));
  if (observed->owner && observed->owner->ours) {
    stop_requested.store(true);
    recording.store(true);
    storage::pid::accept_recording_stop(*observed);
    return {};
  }
  if (observed->owner)
    return stop_other_process(*observed->owner, *observed, recording, stop_requested, desktop_app_owns_pid);
  // Nothing records: fine if it is the stop we asked for that ended it.
  if (stop_requested.load() && storage::pid::recording_stop_accepted(*observed)) return {};
  recording.store(false);
  return std::unexpected(StopError::NotRecording{});
}

}  // namespace orvane::desktop_main::commands
