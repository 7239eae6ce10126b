#include "orvane/agents/import_granola.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/date_inference.hpp"
#include "orvane/note/frontmatter.hpp"

namespace orvane::agents::importers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view default_date = "2026-01-01T00:00:00";

std::optional<fs::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return fs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return fs::path(found->pw_dir);
  return std::nullopt;
}

std::optional<std::string_view> rest_of_first(std::string_view text, std::string_view prefix) {
  for (std::string_view line : base::text::lines(text))
    if (line.starts_with(prefix)) return base::text::trim_white_space(line.substr(prefix.size()));
  return std::nullopt;
}

struct Meeting {
  std::string title;
  std::string date;
  std::string attendees_raw;
  std::vector<std::string> attendees;
  std::optional<std::string> notes;
  std::optional<std::string> transcript;
};

// A "Date:" value counts only when it reads as a date; the note then carries that
// reading, so the file name and the front matter hold nothing else from the line.
std::string meeting_date(std::string_view text) {
  auto rest = rest_of_first(text, "Date:");
  if (!rest) return std::string(default_date);
  std::string value(*rest);
  base::text::replace_all(value, " @ ", "T");
  base::text::replace_all(value, " @", "T");
  if (value.size() <= 9) return std::string(default_date);
  return note::markdown::parse_date_text(value).value_or(std::string(default_date));
}

Meeting read_meeting(std::string_view text) {
  Meeting m;
  m.title = std::string(rest_of_first(text, "# Meeting:").value_or("Untitled Granola Meeting"));
  m.date = meeting_date(text);
  m.attendees_raw = std::string(rest_of_first(text, "Attendees:").value_or(""));
  m.attendees = note::markdown::parse_attendees_raw(m.attendees_raw);
  m.notes = granola_section(text, "## Your Notes");
  m.transcript = granola_section(text, "## Transcript");
  return m;
}

std::string note_text(const Meeting& m) {
  std::string text = "---\n";
  text += fmt::format("title: {}\n", json_string(m.title));
  text += "type: meeting\n";
  text += fmt::format("date: {}\n", json_string(m.date));
  text += "source: granola-import\n";
  if (!m.attendees.empty()) {
    text += "attendees:\n";
    for (const auto& name : m.attendees) text += fmt::format("  - {}\n", json_string(name));
  }
  if (!m.attendees_raw.empty() && m.attendees_raw != "None")
    text += fmt::format("attendees_raw: {}\n", json_string(m.attendees_raw));
  text += "---\n\n";
  if (m.notes) text += fmt::format("## Notes\n\n{}\n\n", *m.notes);
  if (m.transcript) text += fmt::format("## Transcript\n\n{}\n", *m.transcript);
  return text;
}

// One exported meeting: skipped when its note's name is taken, else written (or, in a
// dry run, only reported).
ImportResult<> import_file(const fs::path& file, const fs::path& output, bool dry_run, const ImportObserver& observe,
                           ImportCounts& counts, note::markdown::LibraryIds& library) {
  const auto refuse_too_large = [&](std::string name) -> ImportResult<> {
    ++counts.skipped;
    if (observe) observe({ImportStep::Kind::Skipped, file, std::move(name), too_large_reason(), {}});
    return {};
  };
  // An export over the note ceiling (or one that grows past it while read) is refused
  // like a note that would be: no reader takes either.
  auto content = base::util::read_file(file, note::markdown::note_size_ceiling);
  if (!content && content.error().kind() == IoErrorKind::FileTooLarge) return refuse_too_large({});
  if (!content) return std::unexpected(ImportError::Unreadable{file, content.error()});
  if (!base::text::valid_utf8(*content)) return std::unexpected(ImportError::NotUtf8{file});
  const Meeting meeting = read_meeting(*content);
  // The date is a checked "YYYY-MM-DDTHH:MM:SS", so its first ten bytes are the day.
  const std::string name = note_file_name(meeting.date, title_slug(meeting.title));
  const auto report = [&](ImportStep::Kind kind) {
    if (observe) observe({kind, file, name, kind == ImportStep::Kind::Skipped ? "exists" : "", {}});
  };
  std::error_code ec;
  if (fs::exists(fs::symlink_status(output / name, ec))) {
    ++counts.skipped;
    report(ImportStep::Kind::Skipped);
    return {};
  }
  const std::string text = note_text(meeting);
  if (text.size() > note::markdown::note_size_ceiling) return refuse_too_large(name);
  if (dry_run) {
    report(ImportStep::Kind::WouldImport);
    ++counts.imported;
    return {};
  }
  auto created = create_note(output, name, text, library);
  if (!created) return std::unexpected(ImportError::WriteFailed{name, created.error()});
  if (*created == NoteCreated::Exists) {
    ++counts.skipped;
    report(ImportStep::Kind::Skipped);
    return {};
  }
  report(ImportStep::Kind::Imported);
  ++counts.imported;
  return {};
}

}  // namespace

ImportResult<fs::path> default_granola_dir() {
  auto home = home_directory();
  if (!home) return std::unexpected(ImportError::NoHomeDirectory{});
  return *home / ".granola-archivist" / "output";
}

std::optional<std::string> granola_section(std::string_view text, std::string_view heading) {
  std::string section;
  bool inside = false;
  for (std::string_view line : base::text::lines(text)) {
    if (!inside) {
      inside = line.starts_with(heading);
      continue;
    }
    if (line.starts_with(heading)) continue;
    if (line.starts_with("## ")) break;
    section.append(line);
    section += '\n';
  }
  std::string trimmed(base::text::trim_white_space(section));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

ImportResult<ImportCounts> import_granola(const fs::path& source, bool dry_run, const fs::path& output_dir,
                                          const ImportObserver& observe) {
  std::error_code ec;
  if (!fs::exists(source, ec)) return std::unexpected(ImportError::GranolaFolderMissing{source});
  auto output = prepare_output_dir(output_dir);
  if (!output) return std::unexpected(ImportError::Io{output.error()});
  fs::directory_iterator it(source, ec), end;
  if (ec) return std::unexpected(ImportError::Io{IoError::from_error_code(ec)});
  ImportCounts counts;
  note::markdown::LibraryIds library;  // the ids the output folder holds, read once
  if (!dry_run) library = note::markdown::library_meeting_ids(*output, 0, note::markdown::ActiveCorpusBudget::standard());
  for (; it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    // Only exported meetings: regular files whose extension is exactly "md".
    if (!fs::is_regular_file(status) || it->path().extension() != ".md") continue;
    if (auto done = import_file(it->path(), *output, dry_run, observe, counts, library); !done)
      return std::unexpected(std::move(done.error()));
  }
  if (ec) return std::unexpected(ImportError::Io{IoError::from_error_code(ec)});
  return counts;
}

}  // namespace orvane::agents::importers
