// The processing status and the recording metadata: small JSON files in the data
// directory, replaced whole so that a reader never sees half of one.
#include <fcntl.h>
#include <unistd.h>

#include "orvane/base/data_files.hpp"
#include "orvane/base/util/shared_file.hpp"
#include "orvane/config/config.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/storage/pid/state_json.hpp"
#include "pid/internal.hpp"

namespace orvane::storage {

namespace fs = std::filesystem;

std::string_view recording_mode_name(RecordingMode mode) { return json::enum_form(mode); }

std::optional<RecordingMode> parse_recording_mode(std::string_view name) {
  const auto& names = json::EnumForms<RecordingMode>::forms;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<RecordingMode>(i);
  return std::nullopt;
}

namespace pid {

namespace {

// A status file's text, with the file still open so that a reader removing it can
// tell whether it is still the one it read. (Not base::util::StateFile: a status file that
// fails to read counts as none and is never kept aside, and its writers take no lock.)
struct OpenStatusFile {
  detail::Fd fd;
  std::string text;
};

std::optional<OpenStatusFile> read_status_file(const fs::path& path) {
  auto fd = detail::open_regular(path, O_RDONLY);
  if (!fd) return std::nullopt;
  auto text = detail::read_text_fd(fd->get(), detail::status_file_budget);
  if (!text) return std::nullopt;
  return OpenStatusFile{std::move(*fd), std::move(*text)};
}

std::expected<void, IoError> write_status_file(std::string_view name, std::string_view text) {
  auto dir = detail::ensure_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return base::util::shared_file::replace(*dir / name, text);
}

}  // namespace

std::expected<void, IoError> set_processing_status(std::optional<std::string> stage, std::optional<RecordingMode> mode,
                                                   std::optional<std::string> title,
                                                   std::optional<std::string> job_id, std::uint64_t job_count) {
  const ProcessingStatus status{true, std::move(stage), detail::own_pid(), mode, std::move(title), std::move(job_id),
                                job_count};
  return write_status_file(base::data_files::processing_status, processing_status_text(status));
}

ProcessingStatus read_processing_status() {
  const fs::path path = processing_status_path();
  auto file = read_status_file(path);
  if (!file) return {};
  auto status = parse_processing_status(file->text);
  if (!status) return {};
  // Processing runs while a worker holds its lock, whoever wrote the file: a writer that
  // lives on (a recorder that queued, the desktop, a process that took a dead one's pid)
  // processes nothing.
  if (status->owner_pid != 0 && holder(base::data_dir() / base::data_files::processing_worker_pid)) return *status;
  // A writer that replaced the file meanwhile is alive; its status stays.
  if (detail::still_at(file->fd.get(), path)) ::unlink(path.c_str());
  return {};
}

std::expected<void, IoError> clear_processing_status() {
  return detail::remove_if_present(processing_status_path());
}

std::expected<void, IoError> write_recording_metadata_with_context(RecordingMode mode,
                                                                   std::optional<std::string> context_session_id) {
  return write_status_file(base::data_files::recording_metadata,
                          recording_metadata_text(RecordingMetadata{mode, std::move(context_session_id)}));
}

std::optional<RecordingMetadata> read_recording_metadata() {
  auto file = read_status_file(recording_metadata_path());
  if (!file) return std::nullopt;
  auto metadata = parse_recording_metadata(file->text);
  if (!metadata) return std::nullopt;
  return std::move(*metadata);
}

std::expected<void, IoError> clear_recording_metadata() { return detail::remove_if_present(recording_metadata_path()); }

std::expected<void, IoError> write_missing_source(const MissingSource& missing) {
  return write_status_file(base::data_files::recording_sources, json::dump(json::write(missing)));
}

std::optional<MissingSource> read_missing_source() {
  auto file = read_status_file(missing_source_path());
  if (!file) return std::nullopt;
  auto missing = json::read<MissingSource>(file->text);
  if (!missing) return std::nullopt;
  return std::move(*missing);
}

std::expected<void, IoError> clear_missing_source() { return detail::remove_if_present(missing_source_path()); }

fs::path processing_status_path() { return base::data_dir() / base::data_files::processing_status; }
fs::path recording_metadata_path() { return base::data_dir() / base::data_files::recording_metadata; }
fs::path missing_source_path() { return base::data_dir() / base::data_files::recording_sources; }
fs::path current_wav_path() { return base::data_dir() / base::data_files::current_wav; }
fs::path live_transcript_wav_path() { return base::data_dir() / base::data_files::live_transcript_wav; }

}  // namespace pid

}  // namespace orvane::storage
