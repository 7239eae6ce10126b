// The device list, the release waits, the call prompt's title and the move into a folder.
#include "orvane/desktop_recording/capture_helpers.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

#include "orvane/config/config.hpp"

namespace orvane::desktop_recording::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds release_poll{250};

bool exists_now(const fs::path& file) {
  struct stat st{};
  return ::lstat(file.c_str(), &st) == 0;
}

void sleep_for(const ReleaseWaitClock& clock, std::chrono::milliseconds duration) {
  if (clock.sleep) return clock.sleep(duration);
  sleep_resuming_after_signals(duration);
}

SteadyClock::time_point now_of(const ReleaseWaitClock& clock) { return clock.now ? clock.now() : SteadyClock::now(); }

// rename(2) would replace a file of the same name in the folder; this refuses instead.
std::expected<void, RecordingError> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    return std::unexpected(RecordingError::NotMoved{from, to, errno});
  return {};
}

}  // namespace

nlohmann::json device_list(const config::Config& config, const std::vector<capture::DetailedInputDevice>& devices) {
  nlohmann::json labels = nlohmann::json::array();
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& device : devices) {
    labels.push_back(device.label);
    entries.push_back({{"name", device.name}, {"label", device.label}});
  }
  const auto& configured = config.recording.device;
  return {{"devices", std::move(labels)},
          {"entries", std::move(entries)},
          {"configured_device", configured ? nlohmann::json(*configured) : nlohmann::json(nullptr)}};
}

void sleep_resuming_after_signals(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(duration);
  timespec left{static_cast<time_t>(secs.count()), static_cast<long>((duration - secs).count())};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool wait_for_release_within(const fs::path& pid_file, std::chrono::milliseconds limit,
                             const ReleaseWaitClock& clock) {
  const auto start = now_of(clock);
  for (;;) {
    if (!exists_now(pid_file)) return true;
    if (now_of(clock) - start >= limit) return false;
    sleep_for(clock, release_poll);
  }
}

void wait_for_release(const fs::path& pid_file, const ReleaseWaitClock& clock) {
  while (exists_now(pid_file)) sleep_for(clock, release_poll);
}

std::expected<void, RecordingError> move_into_folder(const fs::path& file, const fs::path& folder,
                                                     std::span<const fs::path> companions, bool move_companions) {
  if (!file.has_filename()) return std::unexpected(RecordingError::MissingFilename{file});
  if (auto moved = rename_no_replace(file, folder / file.filename()); !moved) return moved;
  if (!move_companions) return {};
  for (const fs::path& companion : companions) {
    if (!exists_now(companion)) continue;
    if (!companion.has_filename()) return std::unexpected(RecordingError::MissingFilename{companion});
    if (auto moved = rename_no_replace(companion, folder / companion.filename()); !moved) return moved;
  }
  return {};
}

}  // namespace orvane::desktop_recording::commands
