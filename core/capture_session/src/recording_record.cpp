// The recording record: a session file while it records, a sidecar once filed.
#include "orvane/capture_session/recording_record.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <spdlog/spdlog.h>

#include "orvane/base/data_paths.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/storage/pid/state_json.hpp"

namespace orvane::capture_session {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view session_file = "current-recording.json";
constexpr std::string_view sidecar_suffix = ".recording.json";
constexpr std::size_t record_budget = 1u << 20;

fs::path session_path() { return base::data_dir() / session_file; }

std::optional<RecordingRecord> read_record(const fs::path& path) {
  auto text = base::util::read_file(path, record_budget);
  if (!text) return std::nullopt;
  auto record = json::read<RecordingRecord>(*text);
  if (!record) {
    spdlog::warn("recording record {} does not read: {}", path.string(), record.error().text());
    return std::nullopt;
  }
  return std::move(*record);
}

std::expected<void, IoError> write_record(const fs::path& path, const RecordingRecord& record) {
  return base::util::write_atomic(path, json::dump(json::write_record(record)));
}

}  // namespace

const json::Record<RecordingRecord>& RecordingRecord::json_record() {
  constexpr auto omit = json::Write::unless_empty;
  static const json::Record<RecordingRecord> r{"RecordingRecord",
                                               {
                                                   json::required("mode", &RecordingRecord::mode),
                                                   json::required("started_at", &RecordingRecord::started_at),
                                                   json::optional("title", &RecordingRecord::title, omit),
                                                   json::optional("calendar_event", &RecordingRecord::calendar_event, omit),
                                                   json::optional("notes", &RecordingRecord::notes, omit),
                                                   json::optional("context", &RecordingRecord::context, omit),
                                               }};
  return r;
}

std::expected<void, IoError> save_recording_record(const RecordingRecord& record) {
  if (auto made = base::util::make_dirs(base::data_dir(), 0700); !made) return made;
  return write_record(session_path(), record);
}

void remove_recording_record() { (void)::unlink(session_path().c_str()); }

std::optional<RecordingRecord> recording_record_of(const fs::path& capture) {
  struct stat info {};
  if (::lstat(capture.c_str(), &info) != 0) return std::nullopt;
  auto record = read_record(session_path());
  if (!record) return std::nullopt;
  const auto written = base::timefmt::Clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec));
  // Whole seconds: the start is kept to the second a file's time may be rounded to.
  if (written < std::chrono::floor<std::chrono::seconds>(base::timefmt::to_time_point(record->started_at)))
    return std::nullopt;
  return record;
}

fs::path record_path_beside(const fs::path& capture) {
  return capture.parent_path() / (capture.stem().string() + std::string(sidecar_suffix));
}

std::expected<void, IoError> keep_record_beside(const fs::path& capture, const RecordingRecord& record) {
  return write_record(record_path_beside(capture), record);
}

void forget_record_beside(const fs::path& capture, const fs::path& meetings_folder) {
  // A capture of another home (a pointer copied with this one) keeps its record.
  const fs::path record = record_path_beside(capture);
  if (!base::may_change(record, {meetings_folder})) return;
  if (::unlink(record.c_str()) == 0) (void)base::util::fsync_dir(capture.parent_path());
}

std::optional<RecordingRecord> record_beside(const fs::path& capture) {
  const fs::path path = record_path_beside(capture);
  if (!base::util::exists_no_follow(path)) return std::nullopt;
  return read_record(path);
}

bool is_recording_record(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.size() > sidecar_suffix.size() && name.ends_with(sidecar_suffix);
}

}  // namespace orvane::capture_session
