// Failed captures: where a capture is kept after a failure, the abandoned capture's
// pointer and the processing worker's command.
#include "orvane/desktop_recording/failed_captures.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_recording::commands {

namespace fs = std::filesystem;

std::optional<fs::path> preserve_failed_capture(const fs::path& capture, const fs::path& meetings_folder,
                                                const CaptureError& error) {
  // The recorder is still completing the file where it is: copying now would file a
  // fragment and delete what is still being written.
  if (std::holds_alternative<CaptureError::StorageRetiring>(error.value)) return capture;
  return copy_capture_to_failed_captures(capture, meetings_folder);
}

std::optional<fs::path> repair_abandoned_capture(const fs::path& capture, const fs::path& pointer,
                                                 const fs::path& meetings_folder) {
  auto filed = capture_session::file_abandoned_recordings(capture, meetings_folder, capture_session::FilingEnd{false, pointer});
  if (filed.empty()) return std::nullopt;
  return filed.back().capture;
}

std::optional<fs::path> repair_before_live_session(const fs::path& meetings_folder) {
  const capture_session::FilingEnd end{false, base::data_dir() / base::data_files::abandoned_capture, true};
  auto filed = capture_session::file_abandoned_recordings(storage::pid::current_wav_path(), meetings_folder, end);
  if (filed.empty()) return std::nullopt;
  return filed.back().capture;
}

std::expected<storage::bounded_child::BoundedCommand, IoError> spawn_processing_worker(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  if (folder.empty()) return std::unexpected(IoError(IoErrorKind::NotFound, "current executable has no parent directory"));
  const fs::path cli = folder / "pellum";
  struct stat info {};
  const bool cli_beside = ::stat(cli.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(cli.c_str(), X_OK) == 0;
  storage::bounded_child::BoundedCommand command(cli_beside ? cli.string() : executable.string());
  command.arg(cli_beside ? "process-queue" : "--process-queue-worker");
  const char* filter = std::getenv("SPDLOG_LEVEL");
  command.env("SPDLOG_LEVEL", filter != nullptr ? filter : "info");
  // It is this program at work, and reads the provider keys as the desktop does.
  command.provider_keys = storage::process::KeyHandover::all();
  // The worker outlives a desktop that quits mid-job: a session of its own keeps the
  // terminal's and the desktop's signals away from it.
  command.own_session = true;
  return command;
}

std::expected<storage::bounded_child::BoundedCommand, IoError> spawn_processing_worker() {
  std::error_code ec;
  const fs::path running = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(IoError::from_errno(ec.value()));
  return spawn_processing_worker(running);
}

}  // namespace orvane::desktop_recording::commands
