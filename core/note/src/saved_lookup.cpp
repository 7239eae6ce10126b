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
#include "orvane/base/text/ascii.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/seam.hpp"

namespace orvane::note::markdown {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t read_piece = 8u << 10;
constexpr auto time_limit = std::chrono::seconds(5);

using Reason = SavedLookupError::Reason;
using Lookup = std::expected<std::optional<fs::path>, SavedLookupError>;

std::unexpected<SavedLookupError> fail(Reason reason) { return std::unexpected(SavedLookupError(reason)); }

// Lines of a file from offset 0, never reading past `cap` bytes in all. Unlike
// base::text::lines, a line keeps its break: a closing fence may be a last "---" without one.
class LineReader {
 public:
  LineReader(int fd, std::uint64_t cap) : fd_(fd), cap_(cap) {}

  // The next line with its line feed (the last one may lack it); none at the end.
  std::expected<std::optional<std::string>, SavedLookupError> next() {
    for (;;) {
      if (auto lf = pending_.find('\n'); lf != std::string::npos) return take(lf + 1);
      if (eof_ || offset_ >= cap_) return pending_.empty() ? std::optional<std::string>() : take(pending_.size());
      char piece[read_piece];
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, cap_ - offset_));
      auto n = storage::policy_fs::read_at(fd_, piece, want, offset_);
      if (!n) return fail(Reason::MetadataUnreadable);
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
  return dot != std::string_view::npos && dot > 0 && base::text::equals_ignore_ascii_case(name.substr(dot + 1), "md");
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
  storage::policy_fs::Handle file;
  struct stat status {};
  std::string frontmatter;
};

struct Pending {
  storage::policy_fs::Handle dir;
  std::vector<std::string> names;
};

fs::path join(const fs::path& base, const std::vector<std::string>& names) {
  fs::path out = base;
  for (const auto& name : names) out = storage::policy_fs::join_name(out, name);
  return out;
}

// Opens one folder's listing. A test refuses a chosen folder at the seam point
// "saved_lookup.list:" + its relative path by throwing the system_error the listing
// would fail with (root lists a folder whatever its permission bits say).
std::expected<detail::DirStream, IoError> open_listing(const Pending& dir) {
  if (storage::policy_fs::seam::current_hook()) {
    std::string point = "saved_lookup.list:";
    for (std::size_t i = 0; i < dir.names.size(); ++i) point += (i ? "/" : "") + dir.names[i];
    try {
      storage::policy_fs::seam::reach(point);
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

  std::expected<std::optional<Match>, SavedLookupError> run(storage::policy_fs::Handle root) {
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
  std::expected<void, SavedLookupError> list(const Pending& dir) {
    auto entries = open_listing(dir);
    if (!entries) return fail(Reason::FolderUnreadable);
    for (;;) {
      auto name = entries->next();
      if (name && !*name) return {};
      if (++entries_seen_ > saved_lookup_max_entries || std::chrono::steady_clock::now() - started_ > time_limit)
        return fail(Reason::ScanLimit);
      if (!name) return fail(Reason::EntryUninspectable);
      if (is_inactive_corpus_dir_name(**name)) continue;
      auto st = storage::policy_fs::stat_at(dir.dir.get(), **name);
      if (!st) return fail(Reason::EntryChanged);
      std::vector<std::string> names = dir.names;
      names.push_back(std::move(**name));
      if (S_ISDIR(st->st_mode)) {
        if (++dirs_seen_ > saved_lookup_max_dirs)
          return fail(Reason::DirectoryLimit);
        auto child = storage::policy_fs::open_directory_at_no_follow(dir.dir.get(), names.back());
        if (!child) return fail(Reason::SubfolderUnsafe);
        stack_.push_back({std::move(*child), std::move(names)});
      } else if (S_ISREG(st->st_mode) && is_note_name(names.back())) {
        if (auto r = inspect(dir.dir.get(), std::move(names)); !r) return r;
      }
    }
  }

  std::expected<void, SavedLookupError> inspect(int dir, std::vector<std::string> names) {
    if (++notes_seen_ > saved_lookup_max_note_files)
      return fail(Reason::FileLimit);
    auto file = storage::policy_fs::open_capability_file_at(dir, names.back());
    if (!file) return fail(Reason::NoteUnsafe);
    if (!storage::policy_fs::opened_regular_file_is_safe(file->get()))
      return fail(Reason::NoteLinked);
    auto status = status_of(file->get());
    if (!status) return fail(Reason::NoteUninspectable);
    auto metadata = read_saved_note_metadata(file->get());
    if (!metadata) return std::unexpected(metadata.error());
    if (__builtin_add_overflow(metadata_bytes_, metadata->bytes_read, &metadata_bytes_)) metadata_bytes_ = UINT64_MAX;
    if (metadata_bytes_ > saved_lookup_max_metadata_bytes)
      return fail(Reason::MetadataLimit);
    if (!metadata->frontmatter || association_of(*metadata->frontmatter) != wanted_) return {};

    fs::path path = join(folder_, names);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real || fs::path(real.get()) != path) return fail(Reason::MatchMoved);
    auto again = storage::policy_fs::open_capability_file_at(dir, names.back());
    auto again_status = again ? status_of(again->get()) : std::nullopt;
    if (!again || !storage::policy_fs::open_file_identity_matches(file->get(), again->get()) || !again_status ||
        !file_metadata_matches(*status, *again_status))
      return fail(Reason::MatchChanged);
    if (match_)
      return fail(Reason::Ambiguous);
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
std::expected<void, SavedLookupError> reread_matches(int file, const Match& match, const CalendarAssociation& wanted) {
  auto metadata = read_saved_note_metadata(file);
  if (!metadata) return std::unexpected(metadata.error());
  if (metadata->frontmatter != match.frontmatter || association_of(match.frontmatter) != wanted)
    return fail(Reason::MatchChanged);
  auto status = status_of(file);
  if (!status) return fail(Reason::MetadataUnverified);
  if (!file_metadata_matches(match.status, *status)) return fail(Reason::MatchChanged);
  return {};
}

// The folder is still the one walked, and the match's path still leads to its file.
Lookup reverify(const fs::path& folder, const storage::policy_fs::Handle& kept, const Match& match,
                const CalendarAssociation& wanted) {
  auto reopened = storage::policy_fs::open_policy_directory(folder);
  if (!reopened) return fail(Reason::FolderChanged);
  auto current = reopened->try_clone();
  if (!current) return fail(Reason::FolderUnverified);
  if (!storage::policy_fs::open_file_identity_matches(kept.get(), current->get())) return fail(Reason::FolderChanged);

  if (match.names.empty()) return fail(Reason::InvalidLocation);
  for (std::size_t i = 0; i + 1 < match.names.size(); ++i) {
    if (!storage::policy_fs::validate_entry_name(match.names[i])) return fail(Reason::InvalidLocation);
    auto next = storage::policy_fs::open_directory_at_no_follow(current->get(), match.names[i]);
    if (!next) return fail(Reason::MatchMoved);
    current = std::move(next);
  }
  if (!storage::policy_fs::validate_entry_name(match.names.back())) return fail(Reason::InvalidLocation);
  auto file = storage::policy_fs::open_capability_file_at(current->get(), match.names.back());
  if (!file || !storage::policy_fs::open_file_identity_matches(file->get(), match.file.get()))
    return fail(Reason::MatchChanged);
  auto status = status_of(file->get());
  if (!status) return fail(Reason::MetadataUnverified);
  if (!file_metadata_matches(match.status, *status)) return fail(Reason::MatchChanged);
  if (auto r = reread_matches(file->get(), match, wanted); !r) return std::unexpected(r.error());
  return match.path;
}

}  // namespace

std::string SavedLookupError::text() const {
  switch (reason) {
    case Reason::InvalidAssociation:
      return "Select a calendar event with an exact calendar identity and valid start time.";
    case Reason::FolderUnopenable: return "Could not open the saved notes directory.";
    case Reason::FolderUnsafe: return "Could not safely open the saved notes directory.";
    case Reason::FolderNotRetained: return "Could not retain the saved notes directory.";
    case Reason::FolderUnreadable: return "Could not read the saved notes directory.";
    case Reason::FolderUnverified: return "Could not verify the saved notes directory.";
    case Reason::FolderChanged: return "The saved notes directory changed during lookup. Try again.";
    case Reason::SubfolderUnsafe: return "A saved notes directory could not be verified safely.";
    case Reason::EntryUninspectable: return "Could not inspect a saved note entry.";
    case Reason::EntryChanged: return "A saved note changed during lookup. Try again.";
    case Reason::NoteUnsafe: return "A saved note could not be verified safely.";
    case Reason::NoteLinked: return "A saved note has an unsupported file link. Open the Library to inspect it.";
    case Reason::NoteUninspectable: return "Could not inspect a saved note.";
    case Reason::MetadataUnreadable: return "Could not read saved note metadata.";
    case Reason::MetadataTooLong: return "A saved note exceeds the metadata lookup limit. Open it in the Library.";
    case Reason::MetadataUnverified: return "Could not verify matching saved note metadata.";
    case Reason::ScanLimit: return "Saved note lookup reached its scan limit. Open the Library to find the note.";
    case Reason::DirectoryLimit:
      return "Saved note lookup reached its directory limit. Open the Library to find the note.";
    case Reason::FileLimit: return "Saved note lookup reached its file limit. Open the Library to find the note.";
    case Reason::MetadataLimit:
      return "Saved note lookup reached its metadata limit. Open the Library to find the note.";
    case Reason::Ambiguous:
      return "More than one saved note matches this calendar event. Choose a note in the Library.";
    case Reason::MatchMoved: return "A matching saved note moved during lookup. Try again.";
    case Reason::MatchChanged: return "A matching saved note changed during lookup. Try again.";
    case Reason::InvalidLocation: return "Invalid saved note location.";
  }
  return "Could not read saved note metadata.";
}

std::optional<CalendarAssociation> normalize_calendar_association(const CalendarAssociation& association) {
  calendar::CalendarEvent event;
  event.id = association.id;
  event.account = association.account;
  event.calendar_id = association.calendar_id;
  event.start = association.start;
  return CalendarAssociation::from_event(event);
}

std::expected<SavedNoteMetadata, SavedLookupError> read_saved_note_metadata(int note) {
  LineReader lines(note, saved_lookup_max_frontmatter_bytes + 1);
  auto first = lines.next();
  if (!first) return std::unexpected(first.error());
  if (!*first) return SavedNoteMetadata{};
  std::uint64_t read = (*first)->size();
  if (read > saved_lookup_max_frontmatter_bytes && !(*first)->ends_with('\n'))
    return fail(Reason::MetadataTooLong);
  if (!is_fence(**first, false)) return SavedNoteMetadata{std::nullopt, read};
  std::string block;
  for (;;) {
    auto line = lines.next();
    if (!line) return std::unexpected(line.error());
    if (*line) read += (*line)->size();
    if (read > saved_lookup_max_frontmatter_bytes) return fail(Reason::MetadataTooLong);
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

Lookup find_saved_note_for_event(const fs::path& meetings_dir, const CalendarAssociation& association) {
  auto wanted = normalize_calendar_association(association);
  if (!wanted) return fail(Reason::InvalidAssociation);
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(meetings_dir.c_str(), nullptr), &std::free);
  if (!real) {
    if (errno == ENOENT) return std::nullopt;
    return fail(Reason::FolderUnopenable);
  }
  const fs::path folder(real.get());
  auto root = storage::policy_fs::open_policy_directory(folder);
  if (!root) return fail(Reason::FolderUnsafe);
  auto kept = root->try_clone();
  if (!kept) return fail(Reason::FolderNotRetained);

  auto match = Walk(folder, *wanted).run(std::move(*root));
  if (!match) return std::unexpected(match.error());
  if (!*match) return std::nullopt;
  storage::policy_fs::seam::reach("saved_lookup.before_reverify");
  return reverify(folder, *kept, **match, *wanted);
}

}  // namespace orvane::note::markdown
