#include "orvane/agents/import_text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/artifacts.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/note/date_inference.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/yaml.hpp"

namespace orvane::agents::importers {

namespace fs = std::filesystem;

namespace {

bool candidate_extension(const fs::path& path) {
  const std::string ext = base::text::ascii_lower(path.extension().string());
  return ext == ".md" || ext == ".markdown" || ext == ".txt";
}

// A file with a transcript extension found by the walk; one that is not a regular file
// carries the reason it is skipped.
struct Candidate {
  fs::path path;
  std::optional<std::string_view> not_regular;
  bool operator<(const Candidate& other) const { return path < other.path; }
};

std::optional<std::string_view> not_regular_reason(fs::file_type type) {
  switch (type) {
    case fs::file_type::regular: return std::nullopt;
    case fs::file_type::symlink: return "symbolic link (not followed)";
    case fs::file_type::fifo: return "not a regular file (FIFO)";
    case fs::file_type::block:
    case fs::file_type::character: return "not a regular file (device)";
    case fs::file_type::socket: return "not a regular file (socket)";
    default: return "not a regular file";
  }
}

// Every file below `source` with a transcript extension, links not followed, sorted
// component by component. Entries that cannot be read are passed over.
std::vector<Candidate> candidates(const fs::path& source) {
  std::vector<Candidate> found;
  std::vector<fs::path> folders{source};
  auto unreadable = [](const fs::path& where, const std::error_code& ec) {
    spdlog::warn("skipping unreadable archive entry path={} error={}", where.string(), ec.message());
  };
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) {
      unreadable(folder, ec);
      continue;
    }
    for (; it != end; it.increment(ec)) {
      const auto status = it->symlink_status(ec);
      if (ec) {
        unreadable(it->path(), ec);
        ec.clear();
        continue;
      }
      if (fs::is_directory(status))
        folders.push_back(it->path());
      else if (candidate_extension(it->path()))
        found.push_back({it->path(), not_regular_reason(status.type())});
    }
    if (ec) unreadable(folder, ec);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<std::string_view> component_skip(const fs::path& relative) {
  for (const auto& part : relative)
    if (part.native().starts_with('.')) return "hidden path";
  for (const auto& part : relative)
    if (part == "processed" || part == "failed") return "watcher directory";
  return std::nullopt;
}

bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (const auto& part : folder) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

// The scalar values of the source front matter that dating and titling look at.
struct SourceFields {
  std::optional<std::string> date;
  std::optional<std::string> type;
  std::optional<std::string> title;
  std::optional<std::string> source;         // read of a note this import may have written
  std::optional<std::string> imported_from;
};

// The fields, or why the front matter could not be read at all.
std::expected<SourceFields, std::string> read_fields(std::string_view frontmatter) {
  SourceFields fields;
  auto root = note::markdown::yaml::parse(frontmatter);
  if (!root) return std::unexpected(fmt::format("front matter could not be read ({})", root.error().text()));
  if (root->kind != note::markdown::yaml::Node::Kind::Mapping)
    return std::unexpected(std::string("front matter is not a mapping of keys to values"));
  for (std::size_t i = 0; i < root->entries(); ++i) {
    const auto& key = root->key_at(i);
    const auto& value = root->value_at(i);
    if (!key.is_scalar() || note::markdown::yaml::is_null(value) || !value.is_scalar()) continue;
    if (key.text == "date" && !fields.date) fields.date = value.text;
    if (key.text == "type" && !fields.type) fields.type = value.text;
    if (key.text == "title" && !fields.title) fields.title = value.text;
    if (key.text == "source" && !fields.source) fields.source = value.text;
    if (key.text == "imported_from" && !fields.imported_from) fields.imported_from = value.text;
  }
  return fields;
}

std::vector<std::string_view> first_lines(std::string_view body, std::size_t count) {
  std::vector<std::string_view> lines;
  for (std::string_view line : base::text::lines(body)) {
    if (lines.size() == count) break;
    lines.push_back(line);
  }
  return lines;
}

std::string trimmed(std::string_view s) { return std::string(base::text::trim_white_space(s)); }

std::string stem_of(const fs::path& path) { return trimmed(base::text::to_valid_utf8(path.stem().string())); }

std::optional<std::string> date_in_name(std::string_view stem) {
  for (std::size_t at = 0; at < stem.size(); ++at) {
    if (auto date = note::markdown::dashed_date_at(stem, at)) return date;
    if (auto date = note::markdown::compact_date_at(stem, at)) return date;
  }
  return std::nullopt;
}

std::string local_mtime(const struct stat& info) {
  std::tm tm{};
  const std::time_t t = info.st_mtime;
  ::localtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  return buffer;
}

struct WrittenDate {
  std::string value;
  std::optional<std::string> unplaced_zone;  // a zone written after the time that no rule places
  // A local time the clocks skipped ("2026-03-29 02:30"), and the time it was read as.
  std::optional<std::pair<std::string, std::string>> skipped;
  std::string contradicted_weekday;  // a weekday written beside the date that is not its own
};

struct NoteDate {
  WrittenDate date;
  std::string_view origin;  // where it came from, as a notice says it
  std::optional<std::string> unread_line;  // the first "Date:" line that did not read
};

// The date as every reader of the note reads it, or none when they would refuse it (a
// year past 9999). A local time inside a daylight-saving gap is written with the offset
// in force before the gap: the instant a clock not yet moved forward showed it.
std::optional<WrittenDate> as_readers_read(WrittenDate date) {
  auto read = note::markdown::parse_frontmatter_local_datetime(date.value);
  if (read) return date;
  if (!std::holds_alternative<MarkdownError::NonexistentLocalTime>(read.error().value)) return std::nullopt;
  auto wall = base::timefmt::parse_rfc3339(date.value.size() == 10 ? date.value + "T00:00:00Z" : date.value + "Z");
  if (!wall) return std::nullopt;
  const std::int64_t as_utc = base::timefmt::unix_seconds(*wall);
  wall->offset_seconds = base::timefmt::local_from_unix(as_utc - 86400).offset_seconds;
  const std::string placed = base::timefmt::format_rfc3339(*wall);
  read = note::markdown::parse_frontmatter_local_datetime(placed);
  if (!read) return std::nullopt;
  date.skipped = std::pair{fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", wall->year, wall->month, wall->day, wall->hour,
                                       wall->minute),
                           fmt::format("{:02}:{:02}", read->hour, read->minute)};
  date.value = placed;
  return date;
}

// A date written with its zone ("2026-03-17T15:00:00+02:00", "Mon, 28 Sep 2026 09:30:00
// -0700", "2026-03-17 06:00 Europe/Berlin") is kept with its offset: the zone says when
// the meeting was, and a reader would otherwise take the wall-clock time as local. A
// zone no rule places ("CEST") leaves the wall time local, and the notice says so; one
// without a zone is local. A day alone is its midnight. Anything else is not read at
// all, never in part: a time or zone the reader could not take would be lost unseen.
std::optional<WrittenDate> written_date(std::string_view value) {
  value = base::text::trim_white_space(value);
  while (!value.empty() && (value.front() == '\'' || value.front() == '"')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.remove_suffix(1);
  using Zone = base::timefmt::WrittenTime::Zone;
  if (const auto written = base::timefmt::read_written_time(value)) {
    const base::timefmt::DateTime& t = written->time;
    WrittenDate date;
    date.contradicted_weekday = written->contradicted_weekday;
    if (written->zone == Zone::placed) {
      date.value = base::timefmt::format_rfc3339(t);
    } else {
      if (written->zone == Zone::unplaced) date.unplaced_zone = written->unplaced;
      date.value = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute,
                               std::min(t.second, 59));
    }
    return as_readers_read(std::move(date));
  }
  if (value.size() == 10)
    if (auto day = note::markdown::parse_date_text(value)) return as_readers_read(WrittenDate{std::move(*day)});
  return std::nullopt;
}

NoteDate note_date(const SourceFields& fields, std::string_view body, std::string_view stem, const struct stat& info) {
  if (fields.date)
    if (auto date = written_date(*fields.date)) return {std::move(*date), "its front matter"};
  std::optional<std::string> unread;
  for (std::string_view line : first_lines(body, 10)) {
    if (!line.starts_with("Date:")) continue;
    if (auto date = written_date(line.substr(5))) return {std::move(*date), "its \"Date:\" line", unread};
    if (!unread) unread = std::string(base::text::trim_white_space(line.substr(5)));
  }
  if (auto day = date_in_name(stem))
    if (auto date = as_readers_read(WrittenDate{*day})) return {std::move(*date), "its file name", unread};
  return {WrittenDate{local_mtime(info)}, "the file's time", unread};
}

// A value of the file quoted for a notice: at most 64 bytes, as a JSON string.
std::string quoted_excerpt(std::string_view value) {
  constexpr std::size_t most = 64;
  if (value.size() <= most) return json_string(value);
  return json_string(base::text::to_valid_utf8(value.substr(0, most)) + "…");
}

// "Monday" for a value that starts with "2026-09-28".
std::string_view weekday_name(std::string_view value) {
  static constexpr std::string_view names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  const auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (char c : value.substr(at, n)) v = v * 10 + (c - '0');
    return v;
  };
  using namespace std::chrono;
  const sys_days day{year(number(0, 4)) / month(static_cast<unsigned>(number(5, 2))) / std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  return names[weekday(day).c_encoding()];
}

// What the front matter gave that was not taken, and where the date came from instead;
// a zone in the date that could not be placed, a local time the clocks skipped, a
// weekday the date contradicts.
std::string front_matter_notice(const std::optional<std::string>& unreadable, const SourceFields& fields,
                                const NoteDate& date) {
  std::string notice;
  if (unreadable)
    notice = *unreadable + ", so nothing was taken from it";
  else if (fields.date && date.origin != "its front matter")
    notice = fmt::format("front matter date {} could not be read", quoted_excerpt(*fields.date));
  if (date.unread_line && date.origin != "its \"Date:\" line")
    notice += fmt::format("{}\"Date:\" line {} could not be read", notice.empty() ? "" : "; ",
                          quoted_excerpt(*date.unread_line));
  if (!notice.empty()) notice = fmt::format("{}; dated from {}", notice, date.origin);
  const auto add = [&](std::string part) { notice += (notice.empty() ? "" : "; ") + part; };
  if (date.date.unplaced_zone)
    add(fmt::format("the time zone {} of {} could not be placed, so its time was read as local time",
                    quoted_excerpt(*date.date.unplaced_zone), date.origin));
  if (date.date.skipped)
    add(fmt::format("the local time {} of {} was skipped when the clocks changed, so it was read as {}",
                    date.date.skipped->first, date.origin, date.date.skipped->second));
  if (!date.date.contradicted_weekday.empty())
    add(fmt::format("the weekday {} of {} is not that of {}, a {}, so the date was taken without it",
                    quoted_excerpt(date.date.contradicted_weekday), date.origin, date.date.value.substr(0, 10),
                    weekday_name(date.date.value)));
  return notice;
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// HH-MM or HHMM, a real time of day.
bool time_form(std::string_view s) {
  if (s.size() == 4) return all_digits(s) && note::markdown::parse_time_of_day(s);
  return s.size() == 5 && s[2] == '-' && all_digits(s.substr(0, 2)) && all_digits(s.substr(3)) &&
         note::markdown::parse_time_of_day(s);
}

bool separator(char c) { return c == ' ' || c == '-' || c == 'T' || c == '_'; }

// A stem that is nothing but a date, optionally followed by one separator and a time.
bool date_only_stem(std::string_view stem) {
  for (auto [width, read] : {std::pair{std::size_t{10}, &note::markdown::dashed_date_at},
                             std::pair{std::size_t{8}, &note::markdown::compact_date_at}}) {
    if (stem.size() < width || !read(stem.substr(0, width), 0)) continue;
    if (stem.size() == width) return true;
    if (separator(stem[width]) && time_form(stem.substr(width + 1))) return true;
  }
  return false;
}

// The stem after a leading date ("2026-12-23", "20261223"), the separator after it, and
// a time with its separator ("2026-12-23 0930 standup"): the date is the note's date,
// and its name and title would say it twice. The stem itself when it leads with none.
std::string_view after_leading_date(std::string_view stem) {
  for (auto [width, read] : {std::pair{std::size_t{10}, &note::markdown::dashed_date_at},
                             std::pair{std::size_t{8}, &note::markdown::compact_date_at}}) {
    if (stem.size() <= width || !read(stem.substr(0, width), 0) || !separator(stem[width])) continue;
    std::string_view rest = stem.substr(width + 1);
    for (std::size_t time_width : {std::size_t{5}, std::size_t{4}})
      if (rest.size() > time_width && time_form(rest.substr(0, time_width)) && separator(rest[time_width]))
        rest.remove_prefix(time_width + 1);
    return rest;
  }
  return stem;
}

std::string note_title(const SourceFields& fields, std::string_view body, std::string_view stem,
                       std::string_view date) {
  if (fields.title && !base::text::trim_white_space(base::text::to_valid_utf8(*fields.title)).empty())
    return trimmed(base::text::to_valid_utf8(*fields.title));
  for (std::string_view line : base::text::lines(body)) {
    if (!line.starts_with("# ")) continue;
    std::string_view rest = base::text::trim_white_space(line.substr(2));
    if (rest.starts_with("Meeting:")) rest = base::text::trim_white_space(rest.substr(8));
    if (!rest.empty()) return std::string(rest);
    break;
  }
  if (date_only_stem(stem)) return fmt::format("Imported note {}", date.substr(0, 10));
  const std::string_view named = after_leading_date(stem);
  std::string title(named);
  std::replace(title.begin(), title.end(), '-', ' ');
  std::replace(title.begin(), title.end(), '_', ' ');
  title = trimmed(title);
  if (title.empty() && named != stem) return fmt::format("Imported note {}", date.substr(0, 10));
  return title.empty() ? "Imported note" : title;
}

std::vector<std::string> note_attendees(std::string_view body) {
  for (std::string_view line : first_lines(body, 10)) {
    for (std::string_view label : {"Attendees:", "Participants:"})
      if (line.starts_with(label)) return note::markdown::parse_attendees_raw(base::text::trim_white_space(line.substr(label.size())));
  }
  return {};
}

bool has_transcript_heading(std::string_view body) {
  for (std::string_view line : base::text::lines(body))
    if (line == "## Transcript") return true;
  return false;
}

std::string plain_note_text(std::string_view title, std::string_view date, const std::vector<std::string>& attendees,
                      std::string_view relative, std::string_view body) {
  std::string text = "---\n";
  text += fmt::format("title: {}\n", json_string(title));
  text += "type: meeting\n";
  text += fmt::format("date: {}\n", date);
  text += "source: text-import\n";
  if (!attendees.empty()) {
    text += "attendees:\n";
    for (const auto& name : attendees) text += fmt::format("  - {}\n", json_string(name));
  }
  text += fmt::format("imported_from: {}\n", json_string(relative));
  text += "---\n\n";
  if (!has_transcript_heading(body)) text += "## Transcript\n\n";
  const auto end = body.find_last_not_of("\r\n");
  text += body.substr(0, end == std::string_view::npos ? 0 : end + 1);
  text += '\n';
  return text;
}

// The first choice, else "<first>-<parent slug>.md", else the same with 2, 3, ...
std::string unique_name(std::string name, const fs::path& relative, std::set<std::string>& chosen) {
  if (!chosen.contains(name)) {
    chosen.insert(name);
    return name;
  }
  const std::string base = name.substr(0, name.size() - 3);
  // Directly in the source folder, or a parent without letters or digits: "archive".
  std::string parent;
  if (relative.has_parent_path()) parent = title_slug(base::text::to_valid_utf8(relative.parent_path().filename().string()));
  if (parent.empty()) parent = "archive";
  // Past one file name's bytes the title's part gives way first (never the date), then
  // the folder's.
  const auto joined = [&](std::string_view counter) {
    const std::size_t fixed = 1 + counter.size() + 3;
    std::string head = base, tail = parent;
    if (head.size() + tail.size() + fixed > name_max)
      head = cut_to_fit(head, std::max<std::size_t>(10, name_max - fixed - std::min(tail.size(), name_max - fixed)));
    if (head.size() + tail.size() + fixed > name_max) tail = cut_to_fit(tail, name_max - fixed - head.size());
    return fmt::format("{}-{}{}.md", head, tail, counter);
  };
  name = joined("");
  for (unsigned n = 2; chosen.contains(name); ++n) name = joined(fmt::format("-{}", n));
  chosen.insert(name);
  return name;
}

// Whether the note at `path` is an earlier import of this file: written by this import
// from the same path of the archive, and still holding the file's text.
bool imported_before(const fs::path& path, std::string_view relative, std::string_view body) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  auto text = base::util::read_file(path, note::markdown::note_size_ceiling);
  if (!text) return false;
  const auto split = note::markdown::split_frontmatter(*text);
  if (split.frontmatter.empty()) return false;
  const auto fields = read_fields(split.frontmatter);
  if (!fields || fields->source != "text-import" || fields->imported_from != relative) return false;
  const auto end = body.find_last_not_of("\r\n");
  return split.body.find(body.substr(0, end == std::string_view::npos ? 0 : end + 1)) != std::string_view::npos;
}

struct Run {
  const fs::path& source;
  fs::path output;  // canonical
  bool dry_run;
  const ImportObserver& observe;
  std::set<std::string> chosen;
  ImportCounts counts;
  note::markdown::LibraryIds library;  // the ids the output folder holds, read once

  void report(ImportStep::Kind kind, const fs::path& file, std::string_view name, std::string_view reason = {},
              std::string notice = {}) {
    if (observe) observe({kind, file, std::string(name), std::string(reason), std::move(notice)});
  }
  void skip(std::string_view reason, const fs::path& file, std::string_view name = {}) {
    ++counts.skipped;
    report(ImportStep::Kind::Skipped, file, name, reason);
  }
};

ImportResult<> import_one(Run& run, const Candidate& candidate) {
  const fs::path& file = candidate.path;
  const auto skip = [&](std::string_view reason, std::string_view name = {}) -> ImportResult<> {
    run.skip(reason, file, name);
    return {};
  };
  const fs::path relative = file.lexically_relative(run.source);
  if (auto reason = component_skip(relative)) return skip(*reason);
  if (candidate.not_regular) return skip(*candidate.not_regular);
  std::error_code ec;
  const fs::path canonical = fs::canonical(file, ec);
  if (ec) return skip("unreadable path");
  if (inside(canonical, run.output)) return skip("inside output directory");
  // No reader takes a note over the ceiling, and the note holds the whole file: a file
  // over it (even one that grows while it is read) is refused before anything is written.
  auto content = base::util::read_file(canonical, note::markdown::note_size_ceiling);
  if (!content && content.error().kind() == IoErrorKind::FileTooLarge) return skip(too_large_reason());
  if (!content || !base::text::valid_utf8(*content))
    return skip("unreadable (IO error or not UTF-8)");
  const auto split = note::markdown::split_frontmatter(*content);
  const bool has_frontmatter = split.body.data() != content->data();
  std::optional<std::string> unreadable;
  SourceFields fields;
  if (has_frontmatter) {
    auto read = read_fields(split.frontmatter);
    if (read)
      fields = std::move(*read);
    else
      unreadable = std::move(read.error());
  }
  if (fields.date && fields.type) return skip("already a Pellum meeting");
  struct stat info {};
  if (::stat(canonical.c_str(), &info) != 0) return skip("unreadable metadata");

  const std::string stem = stem_of(file);
  const NoteDate date = note_date(fields, split.body, stem, info);
  const std::string title = note_title(fields, split.body, stem, date.date.value);
  const auto attendees = note_attendees(split.body);
  const std::string first = unique_name(note_file_name(date.date.value, title_slug(title)), relative, run.chosen);
  const std::string relative_text = base::text::to_valid_utf8(relative.string());
  const std::string text = plain_note_text(title, date.date.value, attendees, relative_text, split.body);
  if (text.size() > note::markdown::note_size_ceiling) return skip(too_large_reason(), first);
  std::string notice = front_matter_notice(unreadable, fields, date);
  // A name another note holds is taken by that note, as a recording's is: this one gets
  // the first free numbered name, unless the note there is this file's earlier import.
  for (std::size_t attempt = 0; attempt < note::markdown::collision_attempts; ++attempt) {
    const std::string name = note::markdown::collision_file_name(first, attempt);
    if (attempt > 0 && run.chosen.contains(name)) continue;
    std::error_code exists_ec;
    // A note's name is one across the library: a memo or dictation of that name beside
    // it would make its slug and its links name two notes.
    if (fs::exists(fs::symlink_status(run.output / name, exists_ec)) ||
        note::markdown::name_taken_in_library(run.output, name)) {
      if (imported_before(run.output / name, relative_text, split.body)) return skip("already imported", name);
      continue;
    }
    run.chosen.insert(name);
    if (run.dry_run) {
      run.report(ImportStep::Kind::WouldImport, file, name, {}, std::move(notice));
      ++run.counts.imported;
      return {};
    }
    auto created = create_note(run.output, name, text, run.library);
    if (!created) return std::unexpected(ImportError::WriteFailed{name, created.error()});
    // Another writer took the name meanwhile: the next one is tried.
    if (*created == NoteCreated::Exists) continue;
    run.report(ImportStep::Kind::Imported, file, name, {}, std::move(notice));
    ++run.counts.imported;
    return {};
  }
  return skip("no free file name", first);
}

}  // namespace

ImportResult<ImportCounts> import_text_archive(const fs::path& source, bool dry_run, const fs::path& output_dir,
                                               const ImportObserver& observe) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return std::unexpected(ImportError::TextFolderMissing{source});
  auto output = prepare_output_dir(output_dir);
  if (!output) return std::unexpected(ImportError::Io{output.error()});
  Run run{source, std::move(*output), dry_run, observe, {}, {}, {}};
  if (!dry_run) run.library = note::markdown::library_meeting_ids(run.output, 0, note::markdown::ActiveCorpusBudget::standard());
  for (const auto& file : candidates(source))
    if (auto done = import_one(run, file); !done) return std::unexpected(std::move(done.error()));
  return run.counts;
}

}  // namespace orvane::agents::importers
