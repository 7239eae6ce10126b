// Daily pages: the entry built from the note, placed in its section of the page's
// text, and the page replaced whole through a synced temporary, never rewritten in
// place, so a crash leaves the old page or the new one.
#include "orvane/notes/daily_notes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/content_records.hpp"

namespace orvane::notes::daily_notes {

namespace fs = std::filesystem;
using note::markdown::ContentType;
using note::markdown::Frontmatter;

namespace {

std::string shown(const fs::path& path) { return base::text::to_valid_utf8(path.string()); }

// The error with what failed and on which path, keeping its kind.
IoError failure(const IoError& error, std::string_view what, const fs::path& path) {
  return IoError(error.kind(), fmt::format("{} {}: {}", what, shown(path), error.text()));
}

IoError failure(int err, std::string_view what, const fs::path& path) {
  return failure(IoError::from_errno(err), what, path);
}

// One line of the page: a line break inside a title or a task would start a heading
// or an entry of its own there.
std::string one_line(std::string_view text) {
  std::string out = base::text::to_valid_utf8(text);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

std::string cut_chars(std::string_view text, std::size_t limit) {
  if (base::text::count_chars(text) <= limit) return std::string(text);
  std::size_t at = 0;
  for (std::size_t n = 0; n < limit; ++n) at += base::text::decode(text, at).size;
  return fmt::format("{}...", text.substr(0, at));
}

std::string entry_text(const NoteRef& note, std::string_view link, const std::optional<std::string>& about,
                       const Frontmatter* fm) {
  const std::string title = one_line(note.title);
  std::string out = about ? fmt::format("- [{}]({}) — {}\n", title, link, *about) : fmt::format("- [{}]({})\n", title, link);
  if (!fm) return out;
  for (const auto& decision : fm->decisions)
    out += fmt::format("  - **Decision**: {}{}\n", one_line(decision.text),
                       decision.topic ? fmt::format(" ({})", one_line(*decision.topic)) : std::string());
  for (const auto& item : fm->action_items) {
    if (item.status == "done") continue;
    // Each line as the note writes it: a speaker label stays, the voice it names.
    const std::string owner =
        note::markdown::owner_text(item.assignee) == note::markdown::OwnerText::Nobody
            ? std::string()
            : fmt::format("@{}: ", one_line(item.assignee));
    out += fmt::format("  - [ ] {}{}{}\n", owner, one_line(item.task),
                       item.due ? fmt::format(", due {}", one_line(*item.due)) : std::string());
  }
  return out;
}

// What the page was when it was read: the rename goes ahead only while it still is.
struct PageIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
};

PageIdentity identity_of(const struct stat& st) {
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool same(const PageIdentity& a, const PageIdentity& b) {
  if (a.exists != b.exists) return false;
  return !a.exists || (a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
                       a.mtime.tv_nsec == b.mtime.tv_nsec);
}

// The page as it is now: absent only on ENOENT; a page that cannot be examined is an
// error, never a new page written over it.
std::expected<PageIdentity, IoError> examine(const fs::path& page) {
  struct stat st{};
  if (::stat(page.c_str(), &st) == 0) return identity_of(st);
  if (errno == ENOENT) return PageIdentity{};
  return std::unexpected(failure(errno, "cannot examine the daily page", page));
}

struct PageText {
  std::string text;
  PageIdentity identity;
};

std::expected<PageText, IoError> read_page(const fs::path& page, std::string_view date) {
  auto seen = examine(page);
  if (!seen) return std::unexpected(seen.error());
  if (!seen->exists) return PageText{fmt::format("# {}\n\n", date), {}};
  base::util::UniqueFd fd(::open(page.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(failure(errno, "cannot read the daily page", page));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(failure(errno, "cannot read the daily page", page));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(IoError(IoErrorKind::InvalidInput, fmt::format("daily page {} is not a file", shown(page))));
  auto text = base::util::read_fd(fd.get(), MAX_PAGE_BYTES);
  if (!text) return std::unexpected(failure(text.error(), "cannot read the daily page", page));
  return PageText{std::move(*text), identity_of(st)};
}

// A page that is a link keeps its link: the file it names is the one replaced.
fs::path write_target(const fs::path& page) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(page, ec))) return page;
  const fs::path resolved = fs::canonical(page, ec);
  return ec ? page : resolved;
}

}  // namespace

std::string_view section_label(ContentType type) {
  switch (type) {
    case ContentType::Meeting: return "Meetings";
    case ContentType::Memo: return "Voice Memos";
    case ContentType::Dictation: return "Dictations";
    case ContentType::Note: return "Notes";
  }
  return "Notes";
}

std::string page_name(const base::timefmt::DateTime& date) {
  return fmt::format("{:04}-{:02}-{:02}.md", date.year, date.month, date.day);
}

std::optional<std::string> description(std::optional<std::string_view> summary) {
  if (!summary) return std::nullopt;
  const std::string text = base::text::to_valid_utf8(*summary);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::text::trim_white_space(line);
    if (line.empty() || line.starts_with("## ")) continue;
    while (line.starts_with("- ")) line.remove_prefix(2);
    line = base::text::trim_white_space(line);
    if (line.empty()) return std::nullopt;
    return cut_chars(line, MAX_DESCRIPTION_CHARS);
  }
  return std::nullopt;
}

std::string relative_link(const fs::path& note, const fs::path& folder) {
  std::error_code ec;
  const fs::path to = fs::canonical(note, ec);
  if (ec) return shown(note);
  const fs::path from = fs::canonical(folder, ec);
  if (ec) return shown(note);
  auto t = to.begin();
  auto f = from.begin();
  while (t != to.end() && f != from.end() && *t == *f) ++t, ++f;
  std::vector<std::string> parts;
  for (; f != from.end(); ++f) parts.emplace_back("..");
  for (; t != to.end(); ++t) parts.push_back(t->string());
  std::string link;
  for (const auto& part : parts) link.append(link.empty() ? "" : "/").append(part);
  return base::text::to_valid_utf8(link);
}

std::string insert_entry(std::string page, std::string_view label, std::string_view entry) {
  const std::string heading = fmt::format("## {}\n", label);
  const std::size_t found = page.find(heading);
  if (found == std::string::npos) {
    if (page.empty()) page = "\n\n";
    else if (!page.ends_with("\n\n")) page += page.ends_with('\n') ? "\n" : "\n\n";
    return page + fmt::format("## {}\n\n{}", label, entry);
  }
  // The section ends at the next line that starts a "## " heading; the search starts
  // past the heading's own line feed.
  std::size_t at = page.find("\n## ", found + heading.size());
  if (at == std::string::npos) at = page.size();
  if (at > 0 && page[at - 1] != '\n') page.insert(at++, 1, '\n');
  page.insert(at, entry);
  return page;
}

std::expected<std::optional<fs::path>, IoError> append_backlink(const NoteRef& note, const base::timefmt::DateTime& date,
                                                                std::optional<std::string_view> summary,
                                                                const Frontmatter* frontmatter,
                                                                const config::DailyNotesConfig& config,
                                                                const BacklinkSeams& seams) {
  if (!config.enabled) return std::nullopt;
  // A restricted meeting stays in the meetings folder: not even its title leaves it.
  if (frontmatter && frontmatter->sensitivity == note::markdown::Sensitivity::Restricted) {
    spdlog::debug("daily note backlink skipped for a restricted note");
    return std::nullopt;
  }
  const fs::path& folder = config.path;
  if (auto made = base::util::make_dirs(folder, 0700); !made)
    return std::unexpected(failure(made.error(), "cannot create the daily-notes folder", folder));
  const std::string name = page_name(date);
  const fs::path page = folder / name;
  const std::string link = relative_link(note.path, folder);
  const std::string entry = entry_text(note, link, description(summary), frontmatter);
  const std::string marker = fmt::format("]({})", link);

  for (int attempt = 0; attempt <= MAX_RESTARTS; ++attempt) {
    const fs::path target = write_target(page);
    auto read = read_page(target, name.substr(0, name.size() - 3));
    if (!read) return std::unexpected(read.error());
    if (read->text.find(marker) != std::string::npos) return page;
    const std::string text = insert_entry(std::move(read->text), section_label(note.content_type), entry);
    bool changed = false;
    auto written = base::util::write_atomic(target, text, [&]() -> std::expected<void, IoError> {
      if (seams.before_rename) seams.before_rename(page);
      auto now = examine(target);
      if (!now) return std::unexpected(now.error());
      if (same(*now, read->identity)) return {};
      changed = true;
      return std::unexpected(IoError(IoErrorKind::ResourceBusy, "the daily page changed while it was written"));
    });
    if (written) return page;
    if (!changed) return std::unexpected(failure(written.error(), "cannot write the daily page", page));
  }
  return std::unexpected(IoError(IoErrorKind::ResourceBusy,
                                 fmt::format("daily page {} kept changing while the backlink was written; it was "
                                             "left as the other writer made it",
                                             shown(page))));
}

}  // namespace orvane::notes::daily_notes
