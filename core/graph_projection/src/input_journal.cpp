// Registering the journal and checking it. Each corpus directory is watched before it
// is listed, so an entry made after its listing is an event and one made before it is
// seen by the walk: nothing can slip in between.
#include "orvane/graph_projection/input_journal.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "corpus_walk.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::graph_projection::linux_inotify {

namespace fs = std::filesystem;

namespace {

// Everything that changes a directory's entries or the directory itself; never
// IN_ATTRIB, IN_ACCESS, IN_OPEN or IN_CLOSE_*. IN_UNMOUNT, IN_IGNORED and
// IN_Q_OVERFLOW come without asking.
constexpr std::uint32_t content_mask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// A folder above the corpus or the correction folder: only its own removal or move.
constexpr std::uint32_t identity_mask = IN_DELETE_SELF | IN_MOVE_SELF;
// What the correction folder reports about itself whatever entry it names.
constexpr std::uint32_t correction_root_self = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

IoError refusal(std::string message) { return IoError(IoErrorKind::Other, std::move(message)); }

IoError budget_exceeded() { return refusal("graph journal vnode budget exceeded"); }

IoError watch_error(const std::error_code& ec) {
  if (ec.value() == ENOSPC)
    return refusal("graph journal exceeds the inotify watch limit; raise fs.inotify.max_user_watches");
  return IoError::from_error_code(ec);
}

std::expected<fs::path, IoError> resolved_path(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return resolved;
}

bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

// A final link is not followed; a missing path is absent, anything else not a regular
// file a refusal.
std::expected<CorrectionInputFingerprint, IoError> fingerprint(const fs::path& path) {
  CorrectionInputFingerprint print{path};
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return print;
    return std::unexpected(IoError::last_os_error());
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(refusal("graph correction input was not a regular file"));
  print.present = true;
  print.device = static_cast<std::uint64_t>(st.st_dev);
  print.inode = static_cast<std::uint64_t>(st.st_ino);
  print.links = static_cast<std::uint64_t>(st.st_nlink);
  print.size = static_cast<std::int64_t>(st.st_size);
  print.modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  print.modified_nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return print;
}

// The canonical path of `path`'s file name in the canonical correction folder.
std::expected<fs::path, IoError> leaf_in(const fs::path& dir, const fs::path& path, std::string_view no_leaf) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::unexpected(refusal(std::string(no_leaf)));
  return storage::policy_fs::join_name(dir, name.native());
}

// The folders from "/" down to `path`, `path` itself excluded.
std::vector<fs::path> ancestors(const fs::path& path) {
  std::vector<fs::path> out;
  for (fs::path at = path; at.has_relative_path();) {
    at = at.parent_path();
    out.push_back(at);
  }
  return out;
}

struct Registration {
  const platform::inotify::Instance& queue;
  std::size_t count = 0;

  std::expected<int, IoError> add(const fs::path& path, std::uint32_t mask) {
    if (has_nul(path)) return std::unexpected(refusal("graph journal path contains NUL"));
    if (++count > journal_watch_limit) return std::unexpected(budget_exceeded());
    auto watch = queue.watch_directory(path.native(), mask);
    if (!watch) return std::unexpected(watch_error(watch.error()));
    return *watch;
  }
};

// Every corpus directory below the root is watched before it is listed. A link below
// the root is an entry of a watched folder like any other: the walk never follows it
// and no reader reads through it (the readers name one under a note's name), so what it
// points to is no input of the graph.
std::expected<void, IoError> watch_corpus(const fs::path& root, Registration& registration,
                                          const std::set<fs::path>& already) {
  return detail::walk_corpus<IoError>(
      root,
      [&](const detail::WalkEntry& entry) -> std::expected<detail::WalkStep, IoError> {
        if (!S_ISDIR(entry.status.st_mode) || already.contains(entry.path)) return detail::WalkStep::Enter;
        if (auto added = registration.add(entry.path, content_mask); !added) return std::unexpected(added.error());
        // The watch went by name: that name must still be the folder the walk lists.
        struct stat watched{};
        if (::lstat(entry.path.c_str(), &watched) != 0 || !storage::policy_fs::same_identity(watched, entry.status))
          return std::unexpected(refusal("graph corpus traversal could not be verified"));
        return detail::WalkStep::Enter;
      },
      [] { return refusal("graph corpus traversal could not be verified"); });
}

bool is_within(const fs::path& path, const fs::path& root) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == path.end() || *r != *p) return false;
  return true;
}

}  // namespace

std::expected<InputJournal, IoError> register_journal(const fs::path& corpus_root, const fs::path& correction_dir,
                                                      const fs::path& vocabulary_path, const fs::path& overlays_path) {
  for (const fs::path* path : {&corpus_root, &correction_dir, &vocabulary_path, &overlays_path})
    if (has_nul(*path)) return std::unexpected(refusal("graph journal path contains NUL"));
  auto root = resolved_path(corpus_root);
  if (!root) return std::unexpected(root.error());
  auto corrections = resolved_path(correction_dir);
  if (!corrections) return std::unexpected(corrections.error());
  auto vocabulary = leaf_in(*corrections, vocabulary_path, "graph vocabulary path had no leaf");
  if (!vocabulary) return std::unexpected(vocabulary.error());
  auto overlays = leaf_in(*corrections, overlays_path, "graph overlays path had no leaf");
  if (!overlays) return std::unexpected(overlays.error());

  std::vector<fs::path> inputs = {*vocabulary, *overlays};
  // The database engine's side files, only for a name it could write them under.
  if (base::text::valid_utf8(overlays->filename().native()))
    for (const char* side : {"-wal", "-shm", "-journal"}) inputs.push_back(overlays->native() + side);

  auto queue = platform::inotify::Instance::open();
  if (!queue) return std::unexpected(IoError::from_error_code(queue.error()));
  InputJournal journal(std::move(*queue));
  for (const fs::path& input : inputs) {
    auto print = fingerprint(input);
    if (!print) return std::unexpected(print.error());
    journal.correction_input_names_.push_back(input.filename().native());
    journal.correction_inputs_.push_back(std::move(*print));
  }

  // The folders above as identity watches, the two folders as content watches, in
  // ascending order.
  std::map<fs::path, std::uint32_t> top;
  for (const fs::path& dir : {*root, *corrections})
    for (fs::path& above : ancestors(dir)) top.try_emplace(std::move(above), identity_mask);
  top.insert_or_assign(*root, content_mask);
  top.insert_or_assign(*corrections, content_mask);

  Registration registration{journal.queue_, 0};
  std::set<fs::path> already;
  for (const auto& [path, mask] : top) {
    auto watch = registration.add(path, mask);
    if (!watch) return std::unexpected(watch.error());
    if (path == *corrections) journal.correction_root_watch_ = *watch;
    already.insert(path);
  }
  if (journal.correction_root_watch_ < 0)
    return std::unexpected(refusal("graph correction-root watch was unavailable"));
  if (auto walked = watch_corpus(*root, registration, already); !walked) return std::unexpected(walked.error());
  // A correction folder that is one of the corpus's directories reports notes too.
  journal.correction_root_in_corpus_ = is_within(*corrections, *root);

  for (const fs::path& input : inputs) {
    struct stat st{};
    if (::lstat(input.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (S_ISLNK(st.st_mode)) return std::unexpected(refusal("graph journal refuses symlinked correction inputs"));
  }
  journal.watch_count_ = registration.count;
  return journal;
}

std::expected<bool, IoError> journal_changed(InputJournal& journal) {
  auto events = journal.queue_.read_pending();
  if (!events) return std::unexpected(IoError::from_error_code(events.error()));
  bool changed = false;
  for (const platform::inotify::Event& event : *events) {
    if (event.watch != journal.correction_root_watch_ || journal.correction_root_in_corpus_ ||
        (event.mask & (correction_root_self | IN_Q_OVERFLOW)) != 0 ||
        std::ranges::find(journal.correction_input_names_, event.name) != journal.correction_input_names_.end()) {
      changed = true;
      break;  // the rest are consumed with it
    }
  }
  for (const CorrectionInputFingerprint& before : journal.correction_inputs_) {
    auto now = fingerprint(before.path);
    if (!now) return std::unexpected(now.error());
    if (*now != before) changed = true;
  }
  return changed;
}

}  // namespace orvane::graph_projection::linux_inotify
