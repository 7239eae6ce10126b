// The running recording's scratch files and the operations that add notes to it.
#include "orvane/base/timefmt.hpp"
#include "orvane/jobs/session_notes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/shared_file.hpp"
#include "orvane/config/call_apps.hpp"
#include "orvane/jobs/consent.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::jobs::session_notes {

namespace fs = std::filesystem;

namespace {


fs::path file(std::string_view name) { return base::data_dir() / name; }

// A scratch file's text within `budget`; none when it is missing, blank or unreadable.
std::optional<std::string> read_scratch(std::string_view name, std::size_t budget = 1u << 20) {
  auto text = base::util::shared_file::read(file(name), budget);
  if (!text || !*text || base::text::trim_white_space(**text).empty()) return std::nullopt;
  return std::move(**text);
}

std::expected<void, IoError> write_scratch(std::string_view name, std::string_view text) {
  if (auto made = base::util::make_dirs(base::data_dir(), 0700); !made) return made;
  return base::util::shared_file::replace(file(name), text);
}

std::expected<void, IoError> remove_scratch(std::string_view name) { return base::util::shared_file::remove(file(name)); }

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Why no note can go to the running recording now, if anything.
std::optional<NotesError> refusal() {
  if (note::sensitive::active_session()) return NotesError::SensitiveMarkersOnly{};
  if (!storage::pid::holder(storage::pid::recording_pid_path())) return NotesError::NoRecording{};
  return std::nullopt;
}

std::optional<std::uint64_t> elapsed_secs() {
  auto start = recording_started_secs();
  const std::int64_t now = now_secs();
  if (!start || now < 0) return std::nullopt;
  const auto now_u = static_cast<std::uint64_t>(now);
  return now_u > *start ? now_u - *start : 0;
}

}  // namespace

std::optional<std::string> read_notes() { return read_scratch(base::data_files::current_notes); }
std::optional<std::string> read_context() { return read_scratch(base::data_files::current_context); }

std::expected<void, IoError> save_context(std::string_view context) {
  const std::string_view trimmed = base::text::trim_white_space(context);
  if (trimmed.empty()) return remove_scratch(base::data_files::current_context);
  return write_scratch(base::data_files::current_context, trimmed);
}

std::expected<void, IoError> set_recording_note(const std::optional<std::string>& note) {
  if (!note) return remove_scratch(base::data_files::current_note);
  return write_scratch(base::data_files::current_note, *note);
}

std::optional<std::string> recording_note() {
  auto text = read_scratch(base::data_files::current_note);
  if (!text) return std::nullopt;
  return std::string(base::text::trim_white_space(*text));
}

std::expected<void, IoError> set_recording_call_app(const std::optional<std::string>& name) {
  auto id = name ? config::call_apps::canonical_call_app(*name) : std::nullopt;
  if (!id) return remove_scratch(base::data_files::current_call_app);
  return write_scratch(base::data_files::current_call_app, *id);
}

std::optional<std::string> recording_call_app() {
  auto text = read_scratch(base::data_files::current_call_app, 4096);
  if (!text) return std::nullopt;
  return config::call_apps::canonical_call_app(*text);
}

std::expected<void, IoError> save_recording_start() {
  if (auto cleared = set_recording_note(std::nullopt); !cleared) return cleared;
  if (auto cleared = set_recording_call_app(std::nullopt); !cleared) return cleared;
  return write_scratch(base::data_files::recording_start, fmt::format("{}", std::max<std::int64_t>(0, now_secs())));
}

void cleanup() {
  for (std::string_view name : {base::data_files::current_notes, base::data_files::current_context,
                                base::data_files::current_consent, base::data_files::recording_start})
    (void)remove_scratch(name);
  (void)set_recording_note(std::nullopt);
  (void)set_recording_call_app(std::nullopt);
}

std::string timestamped_line(std::optional<std::uint64_t> elapsed, std::string_view note) {
  const std::string stamp = elapsed ? fmt::format("{}:{:02}", *elapsed / 60, *elapsed % 60) : "?:??";
  return fmt::format("[{}] {}", stamp, base::text::trim_white_space(note));
}

std::optional<std::uint64_t> parse_start_secs(std::string_view text) {
  return base::timefmt::read_clock_duration(
      text, {.min_parts = 1, .max_parts = 1, .plus = base::timefmt::ClockForm::Plus::every_part});
}

std::optional<std::uint64_t> recording_started_secs() {
  auto text = read_scratch(base::data_files::recording_start, 64);
  if (!text) return std::nullopt;
  return parse_start_secs(base::text::trim_white_space(*text));
}

std::expected<void, NotesError> append_notes_line(std::string_view line) {
  if (auto made = base::util::make_dirs(base::data_dir(), 0700); !made)
    return std::unexpected(NotesError::Failed{made.error().text()});
  // Owner-only from creation: the notes are the user's words about the meeting.
  auto fd = base::util::shared_file::open(file(base::data_files::current_notes), O_WRONLY | O_APPEND | O_CREAT);
  if (!fd) return std::unexpected(NotesError::Failed{fmt::format("could not open notes file: {}", fd.error().text())});
  auto written = base::util::write_all(fd->get(), std::string(line) + "\n");
  if (written) written = fd->close();
  if (!written) return std::unexpected(NotesError::Failed{fmt::format("could not write note: {}", written.error().text())});
  return {};
}

std::expected<std::string, NotesError> add_recording_note(std::string_view note) {
  if (auto refused = refusal()) return std::unexpected(*refused);
  const std::string line = timestamped_line(elapsed_secs(), note);
  if (auto appended = append_notes_line(line); !appended) return std::unexpected(appended.error());
  spdlog::info("note added: {}", line);
  return line;
}

std::expected<std::vector<std::string>, NotesError> add_premeeting_notes(std::string_view text) {
  if (auto refused = refusal()) return std::unexpected(*refused);
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = base::text::trim_white_space(line);
    if (line.empty()) continue;
    std::string written = fmt::format("[before] {}", line);
    if (auto appended = append_notes_line(written); !appended) return std::unexpected(appended.error());
    lines.push_back(std::move(written));
  }
  return lines;
}

std::expected<std::string, NotesError> add_note(std::string_view note) {
  if (note::sensitive::active_session()) {
    auto marked = note::sensitive::add_marker(note);
    if (!marked) return std::unexpected(NotesError::Failed{marked.error().text()});
    return std::move(*marked);
  }
  auto added = add_recording_note(note);
  if (!added && std::holds_alternative<NotesError::NoRecording>(added.error().value))
    return std::unexpected(NotesError::NothingInProgress{});
  return added;
}

}  // namespace orvane::jobs::session_notes
