// The saved-note lookup for a calendar event: a bounded, no-follow walk of the
// meetings folder that reads front matter only, then proves its one match again.
#include "orvane/note/saved_lookup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

#include "dir_stream.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/base/text/ascii.hpp"

namespace orvane::markdown {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t read_piece = 8u << 10;
constexpr auto time_limit = std::chrono::seconds(5);

constexpr const char* invalid_association =
    "Select a calendar event with an exact calendar identity and valid start time.";
constexpr const char* cannot_read_metadata = "Could not read saved note metadata.";
constexpr const char* metadata_too_long = "A saved note exceeds the metadata lookup limit. Open it in the Library.";
constexpr const char* scan_limit = "Saved note lookup reached its scan limit. Open the Library to find the note.";
constexpr const char* match_moved = "A matching saved note moved during lookup. Try again.";
constexpr const char* match_changed = "A matching saved note changed during lookup. Try again.";
constexpr const char* folder_changed = "The saved notes directory changed during lookup. Try again.";
constexpr const char* cannot_verify_metadata = "Could not verify matching saved note metadata.";

using Lookup = std::expected<std::optional<fs::path>, std::string>;

// Lines of a file from offset 0, never reading past `cap` bytes in all. Unlike
// text::lines, a line keeps its break: a closing fence may be a last "---" without one.
class LineReader {
 public:
  LineReader(int fd, std::uint64_t cap) : fd_(fd), cap_(cap) {}

  // The next line with its line feed (the last one may lack it); none at the end.
  std::expected<std::optional<std::string>, std::string> next() {
    for (;;) {
      if (auto lf = pending_.find('\n'); lf != std::string::npos) return take(lf + 1);
      if (eof_ || offset_ >= cap_) return pending_.empty() ? std::optional<std::string>() : take(pending_.size());
      char piece[read_piece];
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, cap_ - offset_));
      auto n = policy_fs::read_at(fd_, piece, want, offset_);
      if (!n) return std::unexpected(cannot_read_metadata);
      if (*n == 0) eof_ = true;
      pending_.append(piece, *n);
      offset_ += *n;
    }
  }

 private:
  std::optional<std::string> take(std::size_t size) {
    std::string line = pending_.substr(0, size);
    pending_.erase(0, size);
    return line;
  }
  int fd_;
  std::uint64_t cap_;
  std::uint64_t offset_ = 0;
  std::string pending_;
  bool eof_ = false;
};

bool is_fence(std::string_view line, bool end_of_block) {
  if (line == "---\n" || line == "---\r\n") return true;
  return end_of_block && line == "---";
}

bool is_note_name(std::string_view name) {
  if (name.empty() || name == "..") return false;
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && text::equals_ignore_ascii_case(name.substr(dot + 1), "md");
}

std::optional<timespec> modified(const struct stat& st) {
  if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000) return std::nullopt;
  return st.st_mtim;
}

std::optional<struct stat> status_of(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return st;
}

std::optional<CalendarAssociation> association_of(std::string_view frontmatter) {
  auto metadata = read_metadata(frontmatter);
  if (!metadata || metadata->type != "meeting" || !metadata->calendar_association) return std::nullopt;
  return normalize_calendar_association(*metadata->calendar_association);
}

struct Match {
  fs::path path;                    // canonical folder joined with `names`
  std::vector<std::string> names;   // below the folder
  policy_fs::Handle file;
  struct stat status {};
  std::string frontmatter;
};

struct Pending {
  policy_fs::Handle dir;
  std::vector<std::string> names;
};

fs::path join(const fs::path& base, const std::vector<std::string>& names) {
  fs::path out = base;
  for (const auto& name : names) out = policy_fs::join_name(out, name);
  return out;
}

// Opens one folder's listing. A test refuses a chosen folder at the seam point
// "saved_lookup.list:" + its relative path by throwing the system_error the listing
// would fail with (root lists a folder whatever its permission bits say).
std::expected<detail::DirStream, IoError> open_listing(const Pending& dir) {
  if (policy_fs::seam::current_hook()) {
    std::string point = "saved_lookup.list:";
    for (std::size_t i = 0; i < dir.names.size(); ++i) point += (i ? "/" : "") + dir.names[i];
    try {
      policy_fs::seam::reach(point);
    } catch (const std::system_error& e) {
      return std::unexpected(IoError::from_error_code(e.code()));
    }
  }
  return detail::DirStream::open(dir.dir.get());
}

// The walk: counters, limits and the one match so far.
class Walk {
 public:
  Walk(const fs::path& folder, const CalendarAssociation& wanted) : folder_(folder), wanted_(wanted) {}

  std::expected<std::optional<Match>, std::string> run(policy_fs::Handle root) {
    started_ = std::chrono::steady_clock::now();
    stack_.push_back({std::move(root), {}});
    while (!stack_.empty()) {
      Pending dir = std::move(stack_.back());
      stack_.pop_back();
      if (auto r = list(dir); !r) return std::unexpected(r.error());
    }
    return std::move(match_);
  }

 private:
  std::expected<void, std::string> list(const Pending& dir) {
    auto entries = open_listing(dir);
    if (!entries) return std::unexpected("Could not read the saved notes directory.");
    for (;;) {
      auto name = entries->next();
      if (name && !*name) return {};
      if (++entries_seen_ > saved_lookup_max_entries || std::chrono::steady_clock::now() - started_ > time_limit)
        return std::unexpected(scan_limit);
      if (!name) return std::unexpected("Could not inspect a saved note entry.");
      if (is_inactive_corpus_dir_name(**name)) continue;
      auto st = policy_fs::stat_at(dir.dir.get(), **name);
      if (!st) return std::unexpected("A saved note changed during lookup. Try again.");
      std::vector<std::string> names = dir.names;
      names.push_back(std::move(**name));
      if (S_ISDIR(st->st_mode)) {
        if (++dirs_seen_ > saved_lookup_max_dirs)
          return std::unexpected("Saved note lookup reached its directory limit. Open the Library to find the note.");
        auto child = policy_fs::open_directory_at_no_follow(dir.dir.get(), names.back());
        if (!child) return std::unexpected("A saved notes directory could not be verified safely.");
        stack_.push_back({std::move(*child), std::move(names)});
      } else if (S_ISREG(st->st_mode) && is_note_name(names.back())) {
        if (auto r = inspect(dir.dir.get(), std::move(names)); !r) return r;
      }
    }
  }

  std::expected<void, std::string> inspect(int dir, std::vector<std::string> names) {
    if (++notes_seen_ > saved_lookup_max_note_files)
      return std::unexpected("Saved note lookup reached its file limit. Open the Library to find the note.");
    auto file = policy_fs::open_capability_file_at(dir, names.back());
    if (!file) return std::unexpected("A saved note could not be verified safely.");
    if (!policy_fs::opened_regular_file_is_safe(file->get()))
      return std::unexpected("A saved note has an unsupported file link. Open the Library to inspect it.");
    auto status = status_of(file->get());
    if (!status) return std::unexpected("Could not inspect a saved note.");
    auto metadata = read_saved_note_metadata(file->get());
    if (!metadata) return std::unexpected(metadata.error());
    if (__builtin_add_overflow(metadata_bytes_, metadata->bytes_read, &metadata_bytes_)) metadata_bytes_ = UINT64_MAX;
    if (metadata_bytes_ > saved_lookup_max_metadata_bytes)
      return std::unexpected("Saved note lookup reached its metadata limit. Open the Library to find the note.");
    if (!metadata->frontmatter || association_of(*metadata->frontmatter) != wanted_) return {};

    fs::path path = join(folder_, names);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real || fs::path(real.get()) != path) return std::unexpected(match_moved);
    auto again = policy_fs::open_capability_file_at(dir, names.back());
    auto again_status = again ? status_of(again->get()) : std::nullopt;
    if (!again || !policy_fs::open_file_identity_matches(file->get(), again->get()) || !again_status ||
        !file_metadata_matches(*status, *again_status))
      return std::unexpected(match_changed);
    if (match_)
      return std::unexpected("More than one saved note matches this calendar event. Choose a note in the Library.");
    match_ = Match{std::move(path), std::move(names), std::move(*file), *status, std::move(*metadata->frontmatter)};
    return {};
  }

  const fs::path& folder_;
  const CalendarAssociation& wanted_;
  std::chrono::steady_clock::time_point started_;
  std::vector<Pending> stack_;
  std::uint64_t entries_seen_ = 0;
  std::uint64_t notes_seen_ = 0;
  std::uint64_t dirs_seen_ = 1;  // the folder itself
  std::uint64_t metadata_bytes_ = 0;
  std::optional<Match> match_;
};

// Front matter, then metadata, must still be what the walk recorded.
std::expected<void, std::string> reread_matches(int file, const Match& match, const CalendarAssociation& wanted) {
  auto metadata = read_saved_note_metadata(file);
  if (!metadata) return std::unexpected(metadata.error());
  if (metadata->frontmatter != match.frontmatter || association_of(match.frontmatter) != wanted)
    return std::unexpected(match_changed);
  auto status = status_of(file);
  if (!status) return std::unexpected(cannot_verify_metadata);
  if (!file_metadata_matches(match.status, *status)) return std::unexpected(match_changed);
  return {};
}

// The folder is still the one walked, and the match's path still leads to its file.
Lookup reverify(const fs::path& folder, const policy_fs::Handle& kept, const Match& match,
                const CalendarAssociation& wanted) {
  auto reopened = policy_fs::open_policy_directory(folder);
  if (!reopened) return std::unexpected(folder_changed);
  auto current = reopened->try_clone();
  if (!current) return std::unexpected("Could not verify the saved notes directory.");
  if (!policy_fs::open_file_identity_matches(kept.get(), current->get())) return std::unexpected(folder_changed);

  if (match.names.empty()) return std::unexpected("Invalid saved note location.");
  for (std::size_t i = 0; i + 1 < match.names.size(); ++i) {
    if (!policy_fs::validate_entry_name(match.names[i])) return std::unexpected("Invalid saved note location.");
    auto next = policy_fs::open_directory_at_no_follow(current->get(), match.names[i]);
    if (!next) return std::unexpected(match_moved);
    current = std::move(next);
  }
  if (!policy_fs::validate_entry_name(match.names.back())) return std::unexpected("Invalid saved note location.");
  auto file = policy_fs::open_capability_file_at(current->get(), match.names.back());
  if (!file || !policy_fs::open_file_identity_matches(file->get(), match.file.get()))
    return std::unexpected(match_changed);
  auto status = status_of(file->get());
  if (!status) return std::unexpected(cannot_verify_metadata);
  if (!file_metadata_matches(match.status, *status)) return std::unexpected(match_changed);
  if (auto r = reread_matches(file->get(), match, wanted); !r) return std::unexpected(r.error());
  return match.path;
}

}  // namespace

std::optional<CalendarAssociation> normalize_calendar_association(const CalendarAssociation& association) {
  calendar::CalendarEvent event;
  event.id = association.id;
  event.account = association.account;
  event.calendar_id = association.calendar_id;
  event.start = association.start;
  return CalendarAssociation::from_event(event);
}

std::expected<SavedNoteMetadata, std::string> read_saved_note_metadata(int note) {
  LineReader lines(note, saved_lookup_max_frontmatter_bytes + 1);
  auto first = lines.next();
  if (!first) return std::unexpected(first.error());
  if (!*first) return SavedNoteMetadata{};
  std::uint64_t read = (*first)->size();
  if (read > saved_lookup_max_frontmatter_bytes && !(*first)->ends_with('\n'))
    return std::unexpected(metadata_too_long);
  if (!is_fence(**first, false)) return SavedNoteMetadata{std::nullopt, read};
  std::string block;
  for (;;) {
    auto line = lines.next();
    if (!line) return std::unexpected(line.error());
    if (*line) read += (*line)->size();
    if (read > saved_lookup_max_frontmatter_bytes) return std::unexpected(metadata_too_long);
    if (!*line) return SavedNoteMetadata{std::nullopt, read};
    if (is_fence(**line, true)) return SavedNoteMetadata{std::move(block), read};
    block += **line;
  }
}

bool file_metadata_matches(const struct stat& a, const struct stat& b) {
  if (a.st_size != b.st_size) return false;
  auto x = modified(a), y = modified(b);
  if (!x || !y) return !x && !y;
  return x->tv_sec == y->tv_sec && x->tv_nsec == y->tv_nsec;
}

std::expected<std::optional<fs::path>, std::string> find_saved_note_for_event(const fs::path& meetings_dir,
                                                                              const CalendarAssociation& association) {
  auto wanted = normalize_calendar_association(association);
  if (!wanted) return std::unexpected(invalid_association);
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(meetings_dir.c_str(), nullptr), &std::free);
  if (!real) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected("Could not open the saved notes directory.");
  }
  const fs::path folder(real.get());
  auto root = policy_fs::open_policy_directory(folder);
  if (!root) return std::unexpected("Could not safely open the saved notes directory.");
  auto kept = root->try_clone();
  if (!kept) return std::unexpected("Could not retain the saved notes directory.");

  auto match = Walk(folder, *wanted).run(std::move(*root));
  if (!match) return std::unexpected(match.error());
  if (!*match) return std::nullopt;
  policy_fs::seam::reach("saved_lookup.before_reverify");
  return reverify(folder, *kept, **match, *wanted);
}

}  // namespace orvane::markdown
