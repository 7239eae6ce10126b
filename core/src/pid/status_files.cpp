// The processing status and the recording metadata: small JSON files in the data
// directory, replaced whole so that a reader never sees half of one.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <limits>

#include "config/atomic_write.hpp"
#include "orvane/config.hpp"
#include "orvane/pid.hpp"
#include "pid/internal.hpp"

namespace orvane {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::array<std::string_view, 4> mode_names = {"meeting", "quick-thought", "dictation", "live-transcript"};

}  // namespace

std::string_view recording_mode_name(RecordingMode mode) { return mode_names[static_cast<std::size_t>(mode)]; }

std::optional<RecordingMode> parse_recording_mode(std::string_view name) {
  for (std::size_t i = 0; i < mode_names.size(); ++i)
    if (mode_names[i] == name) return static_cast<RecordingMode>(i);
  return std::nullopt;
}

namespace pid {

namespace {

// The member readers: a missing member leaves `out` as it is, a null one clears an
// optional, and a value of the wrong type makes the whole file malformed (false).
bool read_text_member(const json& doc, const char* key, std::optional<std::string>& out) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_mode_member(const json& doc, const char* key, std::optional<RecordingMode>& out) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = parse_recording_mode(it->get_ref<const std::string&>());
  return out.has_value();
}

template <class Unsigned>
bool read_unsigned(const json& value, Unsigned& out) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<Unsigned>::max()) return false;
  out = static_cast<Unsigned>(value.get<std::uint64_t>());
  return true;
}

// A status file's object, with the file still open so that a reader removing it can
// tell whether it is still the one it read.
struct JsonFile {
  detail::Fd fd;
  json doc;
};

std::optional<JsonFile> read_json_file(const fs::path& path) {
  auto fd = detail::open_regular(path, O_RDONLY);
  if (!fd) return std::nullopt;
  auto text = detail::read_text_fd(fd->get(), detail::status_file_budget);
  if (!text) return std::nullopt;
  json doc = json::parse(*text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;  // a parse failure is "discarded", not an object
  return JsonFile{std::move(*fd), std::move(doc)};
}

std::optional<ProcessingStatus> processing_status_from(const json& doc) {
  ProcessingStatus status;
  auto processing = doc.find("processing");
  auto owner = doc.find("owner_pid");
  if (processing == doc.end() || !processing->is_boolean()) return std::nullopt;
  if (owner == doc.end() || !read_unsigned(*owner, status.owner_pid)) return std::nullopt;
  status.processing = processing->get<bool>();
  if (!read_text_member(doc, "stage", status.stage) || !read_mode_member(doc, "mode", status.mode) ||
      !read_text_member(doc, "title", status.title) || !read_text_member(doc, "job_id", status.job_id))
    return std::nullopt;
  if (auto count = doc.find("job_count"); count != doc.end() && !read_unsigned(*count, status.job_count))
    return std::nullopt;
  return status;
}

ordered_json to_json(const ProcessingStatus& status) {
  ordered_json doc = ordered_json::object();
  doc["processing"] = status.processing;
  doc["stage"] = status.stage ? ordered_json(*status.stage) : ordered_json(nullptr);
  doc["owner_pid"] = status.owner_pid;
  doc["mode"] = status.mode ? ordered_json(recording_mode_name(*status.mode)) : ordered_json(nullptr);
  if (status.title) doc["title"] = *status.title;
  if (status.job_id) doc["job_id"] = *status.job_id;
  doc["job_count"] = status.job_count;
  return doc;
}

std::optional<RecordingMetadata> recording_metadata_from(const json& doc) {
  RecordingMetadata metadata;
  auto mode = doc.find("mode");
  if (mode == doc.end() || !mode->is_string()) return std::nullopt;
  auto parsed = parse_recording_mode(mode->get_ref<const std::string&>());
  if (!parsed || !read_text_member(doc, "context_session_id", metadata.context_session_id)) return std::nullopt;
  metadata.mode = *parsed;
  return metadata;
}

std::expected<void, IoError> write_state_file(std::string_view name, const ordered_json& doc) {
  auto dir = detail::ensure_data_dir();
  if (!dir) return std::unexpected(dir.error());
  // Titles may come from file names that are not UTF-8: written with U+FFFD rather than lost.
  return config::write_atomically(*dir / name, doc.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace

std::expected<void, IoError> set_processing_status(std::optional<std::string> stage, std::optional<RecordingMode> mode,
                                                   std::optional<std::string> title,
                                                   std::optional<std::string> job_id, std::uint64_t job_count) {
  const ProcessingStatus status{true, std::move(stage), detail::own_pid(), mode, std::move(title), std::move(job_id),
                                job_count};
  return write_state_file("processing-status.json", to_json(status));
}

ProcessingStatus read_processing_status() {
  const fs::path path = processing_status_path();
  auto file = read_json_file(path);
  if (!file) return {};
  auto status = processing_status_from(file->doc);
  if (!status) return {};
  if (status->owner_pid != 0 && process_alive(status->owner_pid)) return *status;
  // A writer that replaced the file meanwhile is alive; its status stays.
  if (detail::still_at(file->fd.get(), path)) ::unlink(path.c_str());
  return {};
}

std::expected<void, IoError> clear_processing_status() { return detail::remove_if_present(processing_status_path()); }

std::expected<void, IoError> write_recording_metadata_with_context(RecordingMode mode,
                                                                   std::optional<std::string> context_session_id) {
  ordered_json doc = ordered_json::object();
  doc["mode"] = recording_mode_name(mode);
  if (context_session_id) doc["context_session_id"] = *context_session_id;
  return write_state_file("recording-meta.json", doc);
}

std::optional<RecordingMetadata> read_recording_metadata() {
  auto file = read_json_file(recording_metadata_path());
  if (!file) return std::nullopt;
  return recording_metadata_from(file->doc);
}

std::expected<void, IoError> clear_recording_metadata() { return detail::remove_if_present(recording_metadata_path()); }

fs::path processing_status_path() { return config::data_dir() / "processing-status.json"; }
fs::path recording_metadata_path() { return config::data_dir() / "recording-meta.json"; }
fs::path current_wav_path() { return config::data_dir() / "current.wav"; }
fs::path live_transcript_wav_path() { return config::data_dir() / "live-transcript.wav"; }

}  // namespace pid

}  // namespace orvane
