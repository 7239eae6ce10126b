// Note drafts and post-meeting annotation.
#include "orvane/jobs/note_drafts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <cerrno>
#include <cstdint>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/fnv1a.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/meeting_mutation.hpp"

namespace orvane::jobs::note_drafts {

namespace fs = std::filesystem;

namespace {

bool readable(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Where the new Notes lines go: inside an existing section, else a new section before
// the first of these headings, else at the end.
std::string insert_line(std::string_view text, std::string_view line) {
  std::string out(text);
  const auto notes = text.find("\n## Notes");
  if (notes != std::string_view::npos) {
    const auto next = text.find("\n## ", notes + 1);
    const std::string added = "\n" + std::string(line) + "\n";
    if (next == std::string_view::npos) return out + added;
    return out.insert(next, added);
  }
  for (std::string_view heading : {"## Transcript", "## Decisions", "## Action Items"}) {
    const auto at = text.find(heading);
    if (at != std::string_view::npos) return out.insert(at, "## Notes\n\n" + std::string(line) + "\n\n");
  }
  return out + "\n## Notes\n\n" + std::string(line) + "\n";
}

}  // namespace

fs::path draft_path(std::string_view key) {
  std::string name;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < key.size() && chars < 60; ++chars) {
    const base::text::Scalar c = base::text::decode(key, i);
    name += c.valid && readable(c.value) ? static_cast<char>(c.value) : '_';
    i += c.size;
  }
  return base::data_dir() / base::data_files::drafts / fmt::format("{}-{:016x}.txt", name, base::text::fnv1a_64(key));
}

std::optional<std::string> load_draft(std::string_view key) {
  auto text = base::util::read_file(draft_path(key), 16u << 20);
  if (!text || base::text::trim_white_space(*text).empty()) return std::nullopt;
  return std::move(*text);
}

std::expected<void, IoError> save_draft(std::string_view key, std::string_view text) {
  const fs::path path = draft_path(key);
  if (base::text::trim_white_space(text).empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::last_os_error());
    return {};
  }
  if (auto made = base::util::make_dirs(path.parent_path(), 0700); !made) return made;
  return base::util::write_atomic(path, text);
}

std::string post_meeting_line(const base::timefmt::DateTime& local, std::string_view note) {
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("- [{} {:02}, post-meeting] {}", months[(local.month - 1) % 12], local.day,
                     base::text::trim_white_space(note));
}

std::string with_post_meeting_line(std::string_view text, std::string_view line) { return insert_line(text, line); }

std::expected<void, NotesError> annotate_meeting(const fs::path& path, std::string_view note) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(NotesError::MeetingNotFound{path});
  const std::string line = post_meeting_line(base::timefmt::to_local(base::timefmt::Clock::now()), note);
  auto held = note::MeetingMutation::existing(path);
  if (!held) return std::unexpected(NotesError::Failed{held.error().text()});
  auto read = held->read();
  if (!read) return std::unexpected(NotesError::Failed{read.error().text()});
  if (auto written = held->replace_body(insert_line(*read, line), *read); !written)
    return std::unexpected(NotesError::Failed{written.error().text()});
  spdlog::info("post-meeting note added path={} note={}", path.string(), base::text::trim_white_space(note));
  return {};
}

}  // namespace orvane::jobs::note_drafts
