// The active corpus scan: which names count, the shared budget, the stable read of one
// note, the parallel walk into a revision and the re-read through a revision.
#include "orvane/note/corpus.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "dir_stream.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/left_out.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/seam.hpp"

namespace orvane::note::markdown {

namespace fs = std::filesystem;

namespace {

constexpr unsigned max_workers = 16;
constexpr auto budget_lifetime = std::chrono::seconds(120);

using Clock = std::chrono::steady_clock;

// Everything below takes an optional budget: the unbudgeted read skips its steps.
using BudgetRef = const ActiveCorpusBudget*;

bool elapsed(BudgetRef budget) { return budget != nullptr && budget->deadline_elapsed(); }

bool checked_add(std::uint64_t& total, std::uint64_t more) {
  return !__builtin_add_overflow(total, more, &total);
}

std::optional<fs::path> real_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

// True when the absolute, lexically normal `path` is reached through no link at all, so
// that it is its own canonical form: one walk by a no-links open of the path alone (it
// opens nothing for reading, so a fifo or device is not touched). False says nothing:
// the open may be refused, or missing from the system, for other reasons, and the
// callers then take realpath's answer.
bool reached_without_links(const fs::path& path) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd < 0) return false;
  ::close(static_cast<int>(fd));
  return true;
}

// The names of `path` below `root`, compared component by component; none when the
// path is not strictly below it or a name is not plain.
std::optional<std::vector<std::string>> names_below(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r) {
    if (r->empty()) continue;  // the trailing empty element of "dir/"
    if (p == path.end() || *r != *p) return std::nullopt;
    ++p;
  }
  std::vector<std::string> names;
  for (; p != path.end(); ++p) {
    if (p->empty() || *p == "." || *p == ".." || p->native().find('/') != std::string::npos) return std::nullopt;
    names.push_back(p->native());
  }
  if (names.empty()) return std::nullopt;
  return names;
}

// "md" exactly; ".md" alone is a dot-name without an extension.
bool has_md_extension(std::string_view name) {
  if (name.empty() || name == "..") return false;
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "md";
}

// A time with nanoseconds out of range is no time at all; two such are equal.
std::optional<timespec> modified(const struct stat& st) {
  if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000) return std::nullopt;
  return st.st_mtim;
}

bool same_modified(const struct stat& a, const struct stat& b) {
  auto x = modified(a), y = modified(b);
  if (!x || !y) return !x && !y;
  return x->tv_sec == y->tv_sec && x->tv_nsec == y->tv_nsec;
}

// The path still names the descriptor's file, links followed.
bool path_names_file(const fs::path& path, const struct stat& opened) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && storage::policy_fs::same_identity(st, opened);
}

// Pieces of the page cache's default read-ahead window: a note of up to 128 KiB (nearly
// every one) comes in one call, and the deadline is still looked at between the pieces
// of a large note.
constexpr std::size_t read_piece = 128u << 10;

// Exactly `size` bytes from the start, straight into the text; a file that ends sooner
// is being changed. Interrupted reads are not retried: an unstable note is left out.
std::optional<std::string> read_once(int fd, std::uint64_t size, BudgetRef budget) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (std::size_t got = 0; got < bytes.size();) {
    if (elapsed(budget)) return std::nullopt;
    const ssize_t n = ::pread(fd, bytes.data() + got, std::min(bytes.size() - got, read_piece), static_cast<off_t>(got));
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

// The second read, where one read proves nothing: from the start again to the end,
// which must come after exactly the bytes of the first.
bool read_again_same(int fd, std::string_view bytes, BudgetRef budget) {
  thread_local std::unique_ptr<char[]> piece = std::make_unique<char[]>(read_piece);
  std::size_t at = 0;
  for (;;) {
    if (elapsed(budget)) return false;
    const ssize_t n = ::pread(fd, piece.get(), read_piece, static_cast<off_t>(at));
    if (n < 0) return false;
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    if (at + got > bytes.size() || std::string_view(piece.get(), got) != bytes.substr(at, got)) return false;
    at += got;
  }
  return at == bytes.size();
}

// ---- When one read is proof enough ---------------------------------------------------
//
// On the file systems below, the kernel stamps every change of a file's bytes (write,
// truncate, hole punch, clone into it) with a change time taken from the coarse
// real-time clock, or a later one, before the bytes change; nobody can set that time
// back (setting the times sets it to now). So when a note's change time lies at least
// `settle` before the coarse clock read ahead of the first status, any change after that
// status stamps a later time, even on a system that keeps only whole seconds, and a
// status after the read that shows the first change time, size and file proves the read
// bytes are the file's. The real-time clock must not have been set back meanwhile by
// more than half a second: its distance to the monotonic clock is read before and after
// and compared. A note changed more recently, on any other file system (network and
// user-space ones take their times from elsewhere), or with a time out of range is read
// a second time. The margin also covers a write still copying its bytes well after it
// stamped its time.

constexpr std::int64_t settle_ns = 2'000'000'000;
constexpr std::int64_t clock_step_ns = 500'000'000;

std::optional<std::int64_t> nanoseconds(const timespec& t) {
  if (t.tv_nsec < 0 || t.tv_nsec >= 1'000'000'000) return std::nullopt;
  std::int64_t out = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(t.tv_sec), 1'000'000'000, &out) ||
      __builtin_add_overflow(out, static_cast<std::int64_t>(t.tv_nsec), &out))
    return std::nullopt;
  return out;
}

// The clock the kernel stamps change times with, beside the monotonic one.
struct Clocks {
  std::int64_t real = 0, monotonic = 0;
};

std::optional<Clocks> coarse_now() {
  timespec real{}, monotonic{};
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &real) != 0 || ::clock_gettime(CLOCK_MONOTONIC_COARSE, &monotonic) != 0)
    return std::nullopt;
  const auto r = nanoseconds(real), m = nanoseconds(monotonic);
  if (!r || !m) return std::nullopt;
  return Clocks{*r, *m};
}

bool keeps_change_times(int fd) {
  struct statfs fs{};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<std::uint64_t>(static_cast<std::uint32_t>(fs.f_type))) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 share it
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC: return true;
    default: return false;
  }
}

// What one reader of a scan learnt of the file systems it met, by device: the notes of a
// library mostly share one, and a device names one mounted file system while it stays.
class FileSystems {
 public:
  bool keep_change_times(int fd, dev_t device) {
    if (known_ && device == device_) return keeps_;
    keeps_ = keeps_change_times(fd);
    device_ = device;
    known_ = true;
    return keeps_;
  }

 private:
  bool known_ = false, keeps_ = false;
  dev_t device_ = 0;
};

// `before` and `after` are the clocks ahead of the first status and after the status
// that followed the read.
bool one_read_proves(int fd, const struct stat& first, const struct stat& now, std::optional<Clocks> before,
                     std::optional<Clocks> after, FileSystems* seen) {
  const auto changed = nanoseconds(first.st_ctim);
  const auto changed_now = nanoseconds(now.st_ctim);
  if (!changed || !changed_now || !before || !after || *changed != *changed_now) return false;
  if (*changed > before->real - settle_ns) return false;
  const std::int64_t set_back = (before->real - before->monotonic) - (after->real - after->monotonic);
  if (set_back > clock_step_ns) return false;
  return seen != nullptr ? seen->keep_change_times(fd, first.st_dev) : keeps_change_times(fd);
}

// Still one single-link regular file of the size and modification time it had when
// opened.
bool same_status(const struct stat& first, const struct stat& now) {
  return S_ISREG(now.st_mode) && now.st_nlink == 1 && first.st_size == now.st_size && same_modified(first, now);
}

// The resolved note is still its own canonical form below the root. Reached without a
// link, it is (its names below the root were checked when it was resolved).
bool still_canonical_below(const fs::path& resolved, const fs::path& root) {
  if (reached_without_links(resolved)) return true;
  auto again = real_path(resolved);
  return again && base::util::same_path(*again, resolved) && names_below(root, *again);
}

// A note opened for reading: resolved in the active corpus, one single-link regular
// file within the note ceiling, its status as opened.
struct OpenedNote {
  fs::path resolved;
  storage::policy_fs::Handle file;
  struct stat first{};
};

std::optional<OpenedNote> open_note(const fs::path& note, const fs::path& root, BudgetRef budget) {
  if (elapsed(budget)) return std::nullopt;
  auto resolved = resolve_active_corpus_path(note, root);
  if (!resolved) return std::nullopt;
  if (budget != nullptr && !budget->admit_path_bytes(resolved->native().size())) return std::nullopt;
  if (!base::text::valid_utf8(resolved->native())) return std::nullopt;
  auto names = names_below(root, *resolved);
  if (!names || !has_md_extension(names->back())) return std::nullopt;
  if (std::ranges::any_of(*names, is_inactive_corpus_dir_name)) return std::nullopt;

  storage::policy_fs::Handle file(::open(resolved->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::nullopt;
  OpenedNote opened{std::move(*resolved), std::move(file), {}};
  // The first status is also the check that the note is one single-link regular file.
  struct stat& first = opened.first;
  if (::fstat(opened.file.get(), &first) != 0 || static_cast<std::uint64_t>(first.st_size) > note_size_ceiling ||
      !S_ISREG(first.st_mode) || first.st_nlink != 1 || !path_names_file(opened.resolved, first))
    return std::nullopt;
  return opened;
}

// A scan opens every note of the library, so a read's open and its check after the read
// take the fewest calls that make the checks of `open_note`, then of the canonical form,
// the path's status and two more statuses of the descriptor after the read. A note named
// below the root through active names is opened by one call that refuses a link anywhere
// on the way, which proves at once what the probe for links and the no-follow open
// prove one after the other; the path is then its own resolved form. Any other note,
// and any refusal, goes the common way, which decides it.

// The names below the root of a path written as the walk writes it (the root's text, then
// "/" and a name at a time, no empty, "." or ".." name); none for any other form.
std::optional<std::vector<std::string_view>> walked_names(std::string_view root, std::string_view path) {
  if (root.empty() || root.back() == '/' || !path.starts_with(root) || path.size() <= root.size() + 1 ||
      path[root.size()] != '/')
    return std::nullopt;
  std::vector<std::string_view> names;
  for (std::string_view rest = path.substr(root.size() + 1);;) {
    const auto slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    names.push_back(name);
    if (slash == std::string_view::npos) return names;
    rest.remove_prefix(slash + 1);
  }
}

// The note is named by its text: a path is made of it only where it is needed, as the
// split into components costs more than the open itself.
std::optional<OpenedNote> open_walked_note(std::string_view note, const fs::path& root, BudgetRef budget) {
  if (elapsed(budget)) return std::nullopt;
  const auto names = walked_names(root.native(), note);
  if (!names || std::ranges::any_of(*names, is_inactive_corpus_dir_name) || !has_md_extension(names->back()) ||
      !base::text::valid_utf8(note))
    return open_note(fs::path(note), root, budget);
  std::string resolved(note);  // its own resolved form once opened without a link
  open_how how{};
  how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, resolved.c_str(), &how, sizeof how);
  if (fd < 0) return open_note(fs::path(note), root, budget);
  OpenedNote opened{fs::path(std::move(resolved)), storage::policy_fs::Handle(static_cast<int>(fd)), {}};
  if (budget != nullptr && !budget->admit_path_bytes(opened.resolved.native().size())) return std::nullopt;
  // The path named this file as it was opened: the open resolved it. That it still
  // does is checked after the read, where it counts.
  struct stat& first = opened.first;
  if (::fstat(opened.file.get(), &first) != 0 || static_cast<std::uint64_t>(first.st_size) > note_size_ceiling ||
      !S_ISREG(first.st_mode) || first.st_nlink != 1)
    return std::nullopt;
  return opened;
}

// The status of the file the path names, reached without a link, when that is still
// the opened file: one probe that proves what the canonical check and the path's
// status prove one after the other, and, the file being the same, its status is the
// descriptor's. None says nothing (the probe may be refused for other reasons).
std::optional<struct stat> status_named_without_links(const OpenedNote& opened) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, opened.resolved.c_str(), &how, sizeof how);
  if (fd < 0) return std::nullopt;
  const storage::policy_fs::Handle probe(static_cast<int>(fd));
  struct stat st{};
  if (::fstat(probe.get(), &st) != 0 || !S_ISREG(st.st_mode) || !storage::policy_fs::same_identity(st, opened.first))
    return std::nullopt;
  return st;
}

// The file's status after a read, when the path still names it, reached without a link
// as the canonical form it was resolved to: one probe where it can, the canonical check
// and the path's status where it cannot.
std::optional<struct stat> status_in_place(const OpenedNote& opened, const fs::path& root) {
  if (auto now = status_named_without_links(opened)) return now;
  if (!still_canonical_below(opened.resolved, root) || !path_names_file(opened.resolved, opened.first))
    return std::nullopt;
  struct stat now{};
  if (::fstat(opened.file.get(), &now) != 0) return std::nullopt;
  return now;
}

std::optional<StableActiveMarkdown> read_stable(const fs::path& note, const fs::path& root, BudgetRef budget,
                                                FileSystems* seen = nullptr) {
  const auto before = coarse_now();
  auto opened = open_walked_note(note.native(), root, budget);
  if (!opened) return std::nullopt;
  const int fd = opened->file.get();
  const struct stat& first = opened->first;
  auto bytes = read_once(fd, static_cast<std::uint64_t>(first.st_size), budget);
  if (!bytes) return std::nullopt;
  storage::policy_fs::seam::reach("corpus.after_read");
  auto now = status_in_place(*opened, root);
  if (!now || !same_status(first, *now)) return std::nullopt;
  std::optional<SettledStatus> settled;
  if (one_read_proves(fd, first, *now, before, coarse_now(), seen)) {
    settled = SettledStatus{*nanoseconds(first.st_ctim), static_cast<std::uint64_t>(first.st_size)};
  } else {
    storage::policy_fs::seam::reach("corpus.between_reads");
    if (!read_again_same(fd, *bytes, budget)) return std::nullopt;
    now = status_in_place(*opened, root);
    if (!now || !same_status(first, *now)) return std::nullopt;
  }
  if (!base::text::valid_utf8(*bytes)) return std::nullopt;

  auto digest = storage::policy_fs::sha256_of(*bytes);
  if (!digest) return std::nullopt;
  // Linux device numbers are 64 bits wide: cut to 32 bits, two devices could compare equal.
  return StableActiveMarkdown{std::move(opened->resolved),
                              std::move(*bytes),
                              *digest,
                              static_cast<std::int64_t>(now->st_dev),
                              static_cast<std::uint64_t>(now->st_ino),
                              settled};
}

// The real-time clock's distance to the monotonic one, now.
std::optional<std::int64_t> clock_offset() {
  const auto now = coarse_now();
  if (!now) return std::nullopt;
  return now->real - now->monotonic;
}

// The note as `recorded` took it, when its status alone proves its bytes unchanged: the
// path, reached without a link, still names the recorded single-link regular file, of
// the size and change time its settled read saw. The caller has checked that the clock
// was not set since that read's scan began. Nothing is opened for reading.
// With `places_held`, the caller has proven every folder on the way the one its walk
// listed, with the same entries, before this status and proves it again after it; no
// link can then lie on the way, and the status is one call.
std::optional<StableActiveMarkdown> unchanged_note(const std::string& note, const ActiveCorpusFileRevision& recorded,
                                                   BudgetRef budget, bool places_held) {
  if (!recorded.settled || elapsed(budget)) return std::nullopt;
  struct stat st {};
  if (places_held) {
    if (::fstatat(AT_FDCWD, note.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  } else {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, note.c_str(), &how, sizeof how);
    if (fd < 0) return std::nullopt;
    const storage::policy_fs::Handle probe(static_cast<int>(fd));
    if (::fstat(probe.get(), &st) != 0) return std::nullopt;
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || static_cast<std::int64_t>(st.st_dev) != recorded.device ||
      static_cast<std::uint64_t>(st.st_ino) != recorded.inode ||
      static_cast<std::uint64_t>(st.st_size) != recorded.settled->size ||
      nanoseconds(st.st_ctim) != recorded.settled->changed_ns)
    return std::nullopt;
  if (budget != nullptr && !budget->admit_path_bytes(note.size())) return std::nullopt;
  return StableActiveMarkdown{fs::path(note), {}, recorded.sha256, recorded.device, recorded.inode, recorded.settled};
}

// The text from the start through the "---" that closes the front matter, read in
// pieces and no further; the whole text when the front matter is not closed, nothing
// when the text has none. The
// end is where split_frontmatter finds it: the first line feed and "---" after the
// opening three hyphens.
std::optional<std::string> read_head(int fd, std::uint64_t size, BudgetRef budget) {
  constexpr std::size_t head_piece = 4u << 10;
  // The first piece is read on the stack: most fronts close within it, and the head is
  // then made once at its own length, not as a piece's worth of cleared bytes.
  if (elapsed(budget)) return std::nullopt;
  char first[head_piece];
  std::size_t got = 0;
  if (const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(head_piece, size)); want > 0) {
    const ssize_t n = ::pread(fd, first, want, 0);
    if (n <= 0) return std::nullopt;  // shorter than its status said: it is being changed
    got = static_cast<std::size_t>(n);
  }
  const std::string_view piece(first, got);
  // The opening "---" comes first, or right after a byte-order mark (split_frontmatter's rule).
  const std::size_t open = byte_order_mark_size(piece);
  const std::size_t fence = open + 3;
  if (got >= fence && piece.substr(open, 3) != "---") return std::string();
  if (got > fence)
    if (const auto close = piece.find("\n---", fence); close != std::string_view::npos)
      return std::string(piece.substr(0, close + 4));
  if (got == size) return std::string(piece);
  std::string bytes(piece);
  std::size_t searched = got > fence + 3 ? got - 3 : fence;  // the closing line is looked for from here on
  for (;;) {
    if (elapsed(budget)) return std::nullopt;
    // No front matter: none of the text is needed (and a piece may end inside a character).
    if (bytes.size() >= fence && bytes.compare(open, 3, "---") != 0) return std::string();
    if (bytes.size() > fence) {
      const auto close = bytes.find("\n---", searched);
      if (close != std::string::npos) {
        bytes.resize(close + 4);
        return bytes;
      }
      searched = std::max<std::size_t>(fence, bytes.size() - 3);  // a line feed and "---" may straddle two pieces
    }
    if (bytes.size() == size) return bytes;
    const std::size_t at = bytes.size();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(head_piece, size - at));
    bytes.resize(at + want);
    const ssize_t n = ::pread(fd, bytes.data() + at, want, static_cast<off_t>(at));
    if (n <= 0) return std::nullopt;  // shorter than its status said: it is being changed
    bytes.resize(at + static_cast<std::size_t>(n));
  }
}

// ---- The walk --------------------------------------------------------------------

struct Frame {
  detail::DirStream entries;
  std::string path;
};

std::expected<void, ActiveCorpusError> admit_entry(const ActiveCorpusBudget& budget, std::size_t path_bytes) {
  if (budget.deadline_elapsed()) return std::unexpected(ActiveCorpusError::DeadlineElapsed);
  return budget.admit_path_bytes(path_bytes);
}

// The length of join_name(dir, name), without making it.
std::size_t joined_size(const std::string& dir, std::string_view name) {
  return dir.size() + (dir.empty() || dir.back() != '/' ? 1 : 0) + name.size();
}

// join_name's bytes.
std::string joined(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// The entry's kind (its S_IFMT bits), links not followed: the listing's when it gives
// one, else a status call's. Only directories and regular files matter to the walk.
std::expected<mode_t, ActiveCorpusError> entry_kind(int dir, const detail::DirStream::Entry& entry) {
  switch (entry.type) {
    case DT_DIR: return S_IFDIR;
    case DT_REG: return S_IFREG;
    case DT_UNKNOWN: break;
    default: return mode_t{0};  // a link, fifo, socket or device: neither walked nor read
  }
  auto st = storage::policy_fs::stat_at(dir, entry.name);
  if (!st) return std::unexpected(ActiveCorpusError::WalkFailed);
  return st->st_mode & S_IFMT;
}

std::expected<Frame, ActiveCorpusError> open_frame(int parent, const std::string& name, std::string path) {
  storage::policy_fs::Handle dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return std::unexpected(ActiveCorpusError::WalkFailed);
  auto entries = detail::DirStream::open(dir.get());
  if (!entries) return std::unexpected(ActiveCorpusError::WalkFailed);
  return Frame{std::move(*entries), std::move(path)};
}

// What a walk keeps of the directories it lists, for a later scan to take its paths
// from: each one's status before its listing, while every one so far had settled.
class DirectoryRecord {
 public:
  DirectoryRecord() : start_(coarse_now()), settled_(start_.has_value()) {}

  void listed(const Frame& frame) {
    if (!settled_) return;
    struct stat st {};
    const auto changed = ::fstat(frame.entries.fd(), &st) == 0 ? nanoseconds(st.st_ctim) : std::nullopt;
    if (!changed || *changed > start_->real - settle_ns || !keeps_change_times(frame.entries.fd())) {
      settled_ = false;
      return;
    }
    directories_.push_back(
        {frame.path, static_cast<std::int64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), *changed});
  }
  // The directories, when all of them had settled and the clock was not set meanwhile.
  std::optional<std::vector<SettledCorpusWalk::Directory>> take() {
    const auto end = coarse_now();
    if (!settled_ || !end ||
        std::abs((start_->real - start_->monotonic) - (end->real - end->monotonic)) > clock_step_ns)
      return std::nullopt;
    return std::move(directories_);
  }

 private:
  std::optional<Clocks> start_;
  bool settled_;
  std::vector<SettledCorpusWalk::Directory> directories_;
};

// Depth-first from the root in listing order, never through a link; inactive
// directories are not entered. Regular files named *.md become candidates.
// Candidates are kept as bytes: their readers make the paths, on their own threads.
// A walk can stop once it found a number of candidates and go on later, on this thread
// or another (one at a time).
class Walk {
 public:
  Walk(const ActiveCorpusBudget& budget, DirectoryRecord* record) : budget_(budget), record_(record) {}

  std::expected<void, ActiveCorpusError> start(const fs::path& root) {
    if (auto r = admit_entry(budget_, root.native().size()); !r) return std::unexpected(r.error());
    if (auto r = budget_.admit(0, 1, 0); !r) return std::unexpected(r.error());
    charged_.path_bytes += root.native().size();
    ++charged_.dirs;
    auto top = open_frame(AT_FDCWD, root.native(), root.native());
    if (!top) return std::unexpected(top.error());
    if (record_ != nullptr) record_->listed(*top);
    stack_.push_back(std::move(*top));
    return {};
  }

  // Walks on until `found()` holds `until` candidates; true once the walk is over.
  std::expected<bool, ActiveCorpusError> go(std::size_t until) {
    while (!stack_.empty() && found_.size() < until) {
      Frame& frame = stack_.back();
      auto entry = frame.entries.next_entry();
      if (!entry) return std::unexpected(ActiveCorpusError::WalkFailed);
      if (!*entry) {
        stack_.pop_back();
        continue;
      }
      const std::string& name = (*entry)->name;
      auto kind = entry_kind(frame.entries.fd(), **entry);
      if (!kind) return std::unexpected(kind.error());
      const bool dir = S_ISDIR(*kind);
      if (dir && is_inactive_corpus_dir_name(name)) continue;
      if (auto r = admit_entry(budget_, joined_size(frame.path, name)); !r) return std::unexpected(r.error());
      charged_.path_bytes += joined_size(frame.path, name);
      if (dir) {
        if (auto r = budget_.admit(0, 1, 0); !r) return std::unexpected(r.error());
        ++charged_.dirs;
        auto child = open_frame(frame.entries.fd(), name, joined(frame.path, name));
        if (!child) return std::unexpected(child.error());
        if (record_ != nullptr) record_->listed(*child);
        stack_.push_back(std::move(*child));  // `frame` is not used past this point
      } else if (S_ISREG(*kind) && has_md_extension(name)) {
        if (auto r = budget_.admit(1, 0, 0); !r) return std::unexpected(r.error());
        ++charged_.files;
        found_.push_back(joined(frame.path, name));
      } else if (has_md_extension(name) && !is_inactive_corpus_dir_name(name)) {
        // A link, FIFO, socket or device under a note's name is never opened, only named.
        passed_over_.push_back(joined(frame.path, name));
      }
    }
    return stack_.empty();
  }

  std::vector<std::string>& found() { return found_; }
  // The entries named as notes are that are no file (a link, a FIFO, ...), in walk order.
  std::vector<std::string>& passed_over() { return passed_over_; }
  // What the walk spent of its budget so far (the root's own bytes, charged before it
  // starts, not among them).
  const ActiveCorpusUsage& charged() const { return charged_; }

 private:
  ActiveCorpusBudget budget_;
  DirectoryRecord* record_;
  ActiveCorpusUsage charged_;
  std::vector<Frame> stack_;
  std::vector<std::string> found_;
  std::vector<std::string> passed_over_;
};

std::expected<ActiveCorpusWalk, ActiveCorpusError> walk(const fs::path& root, const ActiveCorpusBudget& budget) {
  Walk walking(budget, nullptr);
  if (auto started = walking.start(root); !started) return std::unexpected(started.error());
  if (auto over = walking.go(SIZE_MAX); !over) return std::unexpected(over.error());
  return ActiveCorpusWalk{root, std::move(walking.found()), std::move(walking.passed_over())};
}

// The candidates the readers take, a few at a time: from a finished list, or as a walk
// still running on another thread hands them over.
class CandidateFeed {
 public:
  explicit CandidateFeed(const std::vector<std::string>& ready) : ready_(&ready) {}
  CandidateFeed() = default;

  // The next few candidates; none once every one is taken and no more will come.
  std::span<const std::string> take() {
    if (ready_ != nullptr) {
      const std::size_t at = next_.fetch_add(ready_piece, std::memory_order_relaxed);
      if (at >= ready_->size()) return {};
      return std::span(*ready_).subspan(at, std::min(ready_piece, ready_->size() - at));
    }
    std::unique_lock lock(mutex_);
    more_.wait(lock, [&] { return taken_ < pieces_.size() || over_; });
    if (taken_ == pieces_.size()) return {};
    return *pieces_[taken_++];
  }

  // The walk's side: candidates `from` on of its list, in pieces; then the end.
  void hand_over(const std::vector<std::string>& found, std::size_t& from) {
    while (from < found.size()) {
      const std::size_t n = std::min(walk_piece, found.size() - from);
      auto piece = std::make_unique<const std::vector<std::string>>(
          found.begin() + static_cast<std::ptrdiff_t>(from), found.begin() + static_cast<std::ptrdiff_t>(from + n));
      from += n;
      const std::lock_guard lock(mutex_);
      pieces_.push_back(std::move(piece));
      more_.notify_one();
    }
  }
  void end() {
    const std::lock_guard lock(mutex_);
    over_ = true;
    more_.notify_all();
  }

  static constexpr std::size_t walk_piece = 32;

 private:
  static constexpr std::size_t ready_piece = 16;
  const std::vector<std::string>* ready_ = nullptr;
  std::atomic<std::size_t> next_ = 0;
  std::mutex mutex_;
  std::condition_variable more_;
  std::vector<std::unique_ptr<const std::vector<std::string>>> pieces_;  // never changed once handed over
  std::size_t taken_ = 0;
  bool over_ = false;
};

// ---- Workers and the collector ---------------------------------------------------

// What a reader sends for one candidate: the note, or none; `bytes` is its text's
// length, kept when the text is already dropped (every scan but a visiting one).
struct Outcome {
  std::optional<StableActiveMarkdown> note;
  std::uint64_t bytes = 0;
  bool admitted = false;                       // its bytes already spent, by a mapping reader
  std::optional<ActiveCorpusError> refused{};  // the budget turned it away before the mapper
  const ActiveCorpusFileRevision* recorded = nullptr;  // the earlier revision's entry for its path, when compared
  std::string unread;  // the path walked, when no note was read from it
};

// A reader sends its outcomes in batches, so the collector wakes once for many notes;
// a batch that carries texts is sent early once it holds this much.
constexpr std::size_t batch_notes = 64;
constexpr std::size_t batch_text_bytes = 1u << 20;

// One unbounded channel from the readers to the collecting thread. Closing it (the
// collector stopped early) makes every later send fail and tells readers to stop.
class Outcomes {
 public:
  explicit Outcomes(unsigned senders) : senders_(senders) {}

  // Moves the batch in and leaves it empty.
  bool send(std::vector<Outcome>& batch) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (queue_.empty()) queue_.swap(batch);
    else std::ranges::move(batch, std::back_inserter(queue_));
    batch.clear();
    ready_.notify_one();
    return true;
  }
  void sender_done() {
    std::lock_guard lock(mutex_);
    --senders_;
    ready_.notify_one();
  }
  // Every outcome sent so far, or none once every sender is done and nothing is left.
  std::optional<std::vector<Outcome>> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
    if (queue_.empty()) return std::nullopt;
    std::vector<Outcome> all;
    all.swap(queue_);
    return all;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    stopped_.store(true, std::memory_order_relaxed);
    queue_.clear();
  }
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Outcome> queue_;
  unsigned senders_;
  bool closed_ = false;
  std::atomic<bool> stopped_ = false;
};

// The notes of an earlier revision by path, and whether their settled statuses may be
// trusted: only while the real-time clock keeps the distance to the monotonic one it had
// as that revision's scan began.
struct KnownNotes {
  const CorpusFiles* notes = nullptr;
  bool statuses_trusted = false;
  bool places_held = false;  // its walk's folders are unchanged (see `unchanged_note`)

  const ActiveCorpusFileRevision* find(std::string_view path) const {
    if (notes == nullptr) return nullptr;
    const auto found = notes->find(path);
    return found == notes->end() ? nullptr : &found->second;
  }
};

KnownNotes known_notes(const StableActiveCorpusRevision* before) {
  if (before == nullptr) return {};
  const auto now = clock_offset();
  return {&before->files, now && before->clock_offset && std::abs(*now - *before->clock_offset) <= clock_step_ns};
}

// One candidate read (or taken unchanged from its status) into the reader's batch; false
// once the collector stopped taking batches.
bool read_candidate(const std::string& note, const fs::path& root, const ActiveCorpusBudget& budget, Outcomes& outcomes,
                    const ActiveCorpusMapper* map, bool keep_texts, const KnownNotes& known,
                    std::vector<Outcome>& batch, std::size_t& held, FileSystems& seen) {
  Outcome outcome;
  const ActiveCorpusFileRevision* recorded = known.find(note);
  if (recorded != nullptr && known.statuses_trusted) {
    outcome.note = unchanged_note(note, *recorded, &budget, known.places_held);
    // Its bytes are charged as a read of them is.
    if (outcome.note) outcome.bytes = recorded->settled->size;
  }
  if (!outcome.note) {
    outcome.note = read_stable(fs::path(note), root, &budget, &seen);
    if (outcome.note) outcome.bytes = outcome.note->text.size();
  }
  // The entry found is the note's only where the read resolved it to the path walked.
  if (outcome.note && outcome.note->path.native() == note) outcome.recorded = recorded;
  if (!outcome.note) outcome.unread = note;
  if (outcome.note) {
    // A mapper sees only notes whose bytes the budget admitted, so what it made up to
    // a cut is what the scan read before the cut.
    if (map != nullptr) {
      if (auto r = budget.admit(0, 0, outcome.bytes); !r) {
        outcome.refused = r.error();
      } else {
        outcome.admitted = true;
        (*map)(*outcome.note);
      }
    }
    if (keep_texts) held += outcome.note->text.size();
    else std::string().swap(outcome.note->text);
  }
  batch.push_back(std::move(outcome));
  if (batch.size() >= batch_notes || held >= batch_text_bytes) {
    if (!outcomes.send(batch)) return false;
    held = 0;
  }
  return true;
}

// Only a visiting scan hands texts to the collector; every other drops each text on
// the reader thread, after the mapper when there is one, so no scan holds them all.
void read_candidates(CandidateFeed& feed, const fs::path& root, ActiveCorpusBudget budget, Outcomes& outcomes,
                     const ActiveCorpusMapper* map, bool keep_texts, const KnownNotes& known, bool own_table) {
  // Every open and close takes the lock of the process's descriptor table, which a
  // dozen readers opening 50,000 notes contend for: a reader of a plain scan gets a
  // table of its own (its descriptors never outlive its note). Without one, it shares.
  if (own_table) (void)::unshare(CLONE_FILES);
  std::vector<Outcome> batch;
  std::size_t held = 0;
  FileSystems seen;
  const auto read_piece = [&](std::span<const std::string> piece) {
    for (const std::string& note : piece)
      if (outcomes.stopped() ||
          !read_candidate(note, root, budget, outcomes, map, keep_texts, known, batch, held, seen))
        return false;
    return true;
  };
  for (auto piece = feed.take(); !piece.empty() && read_piece(piece); piece = feed.take()) {
  }
  if (!batch.empty()) outcomes.send(batch);
  outcomes.sender_done();
}

// One reader per core this process may run on: a scan is bound by hashing and by the
// kernel's copies, both of which scale with cores.
unsigned worker_count(std::size_t candidates) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t count = ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<std::size_t>(CPU_COUNT(&set)) : 1;
  count = std::min<std::size_t>({count, max_workers, candidates});
  return static_cast<unsigned>(std::max<std::size_t>(count, 1));
}

// Admits and records each batch as it comes, while the readers read on.
std::expected<void, ActiveCorpusError> collect(Outcomes& outcomes, StableActiveCorpusRevision& revision,
                                               const ActiveCorpusVisitor* visit) {
  std::uint64_t excluded = 0;
  std::vector<std::string> unread;
  while (auto batch = outcomes.receive()) {
    for (Outcome& outcome : *batch) {
      if (!outcome.note) {
        if (excluded != UINT64_MAX) ++excluded;
        unread.push_back(std::move(outcome.unread));
        continue;
      }
      const StableActiveMarkdown& note = *outcome.note;
      if (outcome.refused) return std::unexpected(*outcome.refused);
      if (revision.budget.deadline_elapsed()) return std::unexpected(ActiveCorpusError::DeadlineElapsed);
      if (!outcome.admitted)
        if (auto r = revision.budget.admit(0, 0, outcome.bytes); !r) return r;
      if (auto r = revision.budget.admit_path_bytes(note.path.native().size()); !r) return r;
      if (visit != nullptr && *visit) (*visit)(note);
      // Of two notes of one path, the later replaces the earlier.
      revision.files.insert_or_assign(note.path.native(),
                                      ActiveCorpusFileRevision{note.sha256, note.device, note.inode, note.settled});
    }
  }
  revision.left_out = excluded;
  // For the step log: the person reads the notes named below, and a reader's count.
  if (excluded != 0)
    spdlog::info("excluded unreadable or unstable active Markdown candidates from aggregate revision "
                 "excluded_candidates={}",
                 excluded);
  // A note left out for what it is (another encoding, too large) is named once the scan
  // is over; one that was only changing as it was read reads now and stays a count.
  for (const std::string& path : unread)
    if (auto note = read_left_out(path)) revision.unreadable.push_back(std::move(*note));
  return {};
}

// The entries of the walk that are no file but bear a note's name join the notes left
// out, and all of them are named in path order.
void name_left_out(StableActiveCorpusRevision& revision, const std::vector<std::string>& passed_over) {
  for (const std::string& path : passed_over)
    if (auto note = read_left_out(path)) {
      if (revision.left_out != UINT64_MAX) ++revision.left_out;
      revision.unreadable.push_back(std::move(*note));
    }
  std::ranges::sort(revision.unreadable, CorpusPathOrder{}, [](const LeftOut& note) -> std::string_view {
    return note.path.native();
  });
  for (const LeftOut& note : revision.unreadable) warn_left_out(note);
}

// Admits each batch as `collect` does and compares its notes with `before` as they come:
// the notes taken equal before's when each is recorded there with an equal revision and
// as many are taken as it holds. The first note that differs ends the comparison.
std::expected<bool, ActiveCorpusError> compare(Outcomes& outcomes, const ActiveCorpusBudget& budget,
                                               const KnownNotes& known, const StableActiveCorpusRevision& before) {
  std::uint64_t excluded = 0;
  std::size_t matched = 0;
  while (auto batch = outcomes.receive()) {
    for (Outcome& outcome : *batch) {
      if (!outcome.note) {
        if (excluded != UINT64_MAX) ++excluded;
        continue;
      }
      const StableActiveMarkdown& note = *outcome.note;
      if (outcome.refused) return std::unexpected(*outcome.refused);
      if (budget.deadline_elapsed()) return std::unexpected(ActiveCorpusError::DeadlineElapsed);
      if (!outcome.admitted)
        if (auto r = budget.admit(0, 0, outcome.bytes); !r) return std::unexpected(r.error());
      if (auto r = budget.admit_path_bytes(note.path.native().size()); !r) return std::unexpected(r.error());
      const ActiveCorpusFileRevision* recorded = outcome.recorded;
      if (recorded == nullptr) recorded = known.find(note.path.native());
      if (recorded == nullptr || !(*recorded == ActiveCorpusFileRevision{note.sha256, note.device, note.inode}))
        return false;
      ++matched;
    }
  }
  if (excluded != 0)
    spdlog::info(
        "excluded unreadable or unstable active Markdown candidates from aggregate revision "
        "excluded_candidates={}",
        excluded);
  return matched == before.files.size();
}

// The canonical root a walk starts from, its bytes charged.
std::expected<fs::path, ActiveCorpusError> open_walk(const fs::path& root, const ActiveCorpusBudget& budget) {
  if (budget.deadline_elapsed()) return std::unexpected(ActiveCorpusError::DeadlineElapsed);
  auto canonical = real_path(root);
  if (!canonical) return std::unexpected(ActiveCorpusError::OpenFailed);
  if (auto r = budget.admit_path_bytes(canonical->native().size()); !r) return std::unexpected(r.error());
  storage::policy_fs::seam::reach("corpus.walk");
  return std::move(*canonical);
}

// The candidates a walk finds alone before readers start on them beside it.
constexpr std::size_t walk_alone = 256;

// Each folder the walk listed is, by its path, the same folder with the change time it
// had then, so its entries are the ones listed.
bool same_folders(const SettledCorpusWalk& walk) {
  for (const SettledCorpusWalk::Directory& dir : walk.directories) {
    struct stat st {};
    if (::lstat(dir.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        static_cast<std::int64_t>(st.st_dev) != dir.device || static_cast<std::uint64_t>(st.st_ino) != dir.inode ||
        nanoseconds(st.st_ctim) != dir.changed_ns)
      return false;
  }
  return true;
}

// Whether the walk `before`'s scan made still holds: the root resolves as it did and its
// folders are the same (`same_folders`). When it holds, the walk's spending is charged
// again, as a walk would charge it.
std::expected<bool, ActiveCorpusError> walk_still_holds(const fs::path& root, const StableActiveCorpusRevision& before,
                                                        const ActiveCorpusBudget& budget) {
  if (budget.deadline_elapsed()) return std::unexpected(ActiveCorpusError::DeadlineElapsed);
  const auto canonical = real_path(root);
  if (!canonical || !base::util::same_path(*canonical, before.root)) return false;
  if (!same_folders(*before.walk)) return false;
  const ActiveCorpusUsage& spent = before.walk->charged;
  if (auto r = budget.admit_path_bytes(spent.path_bytes); !r) return std::unexpected(r.error());
  if (auto r = budget.admit(spent.files, spent.dirs, 0); !r) return std::unexpected(r.error());
  return true;
}

std::expected<StableActiveCorpusRevision, ActiveCorpusError> scan(const fs::path& root, ActiveCorpusBudget budget,
                                                                  const ActiveCorpusVisitor* visit,
                                                                  const ActiveCorpusMapper* map = nullptr,
                                                                  const StableActiveCorpusRevision* before = nullptr,
                                                                  std::optional<bool>* unchanged = nullptr) {
  const auto started = clock_offset();
  KnownNotes known = known_notes(before);
  // After a revision whose walk had settled, its paths hold while its directories do.
  const std::vector<std::string>* found = nullptr;
  if (known.statuses_trusted && before->walk) {
    auto held = walk_still_holds(root, *before, budget);
    if (!held) return std::unexpected(held.error());
    if (*held) found = &before->walk->candidates;
    known.places_held = *held;
    if (*held) storage::policy_fs::seam::reach("corpus.folders_held");
  }
  fs::path canonical;
  std::optional<Walk> walking;
  DirectoryRecord record;
  bool walk_over = true;
  if (found != nullptr) {
    canonical = before->root;
  } else {
    auto opened = open_walk(root, budget);
    if (!opened) return std::unexpected(opened.error());
    canonical = std::move(*opened);
    if (before != nullptr && !base::util::same_path(before->root, canonical)) {
      if (unchanged != nullptr) *unchanged = false;
      return StableActiveCorpusRevision{canonical, budget, {}, 0, started};
    }
    walking.emplace(budget, before == nullptr ? &record : nullptr);
    if (auto r = walking->start(canonical); !r) return std::unexpected(r.error());
    // A small library is walked whole first; a larger one is read while its walk goes on.
    auto over = walking->go(walk_alone);
    if (!over) return std::unexpected(over.error());
    walk_over = *over;
    if (walk_over) found = &walking->found();
  }

  StableActiveCorpusRevision revision{canonical, budget, {}, 0, started};
  const bool keep_texts = visit != nullptr && *visit;
  std::optional<CandidateFeed> fed;
  if (found != nullptr) fed.emplace(*found);
  else fed.emplace();
  CandidateFeed& feed = *fed;
  const unsigned wanted = worker_count(found != nullptr ? found->size() : SIZE_MAX);
  Outcomes outcomes(wanted);
  std::expected<void, ActiveCorpusError> collected;
  std::expected<bool, ActiveCorpusError> walked = true;
  {
    std::size_t handed = 0;
    // The walk hands its candidates over a piece at a time as it finds them.
    const auto walk_on = [&] {
      for (;;) {
        feed.hand_over(walking->found(), handed);
        walked = walking->go(walking->found().size() + CandidateFeed::walk_piece);
        if (!walked || *walked) break;
      }
      if (walked) feed.hand_over(walking->found(), handed);
      feed.end();
    };
    std::optional<std::jthread> walker;
    if (!walk_over) {
      try {
        walker.emplace(walk_on);
      } catch (const std::system_error&) {
        walk_on();
      }
    }
    std::vector<std::jthread> workers;
    for (unsigned i = 0; i < wanted; ++i) {
      try {
        workers.emplace_back(read_candidates, std::ref(feed), std::cref(canonical), budget, std::ref(outcomes), map,
                             keep_texts, std::cref(known), map == nullptr && !keep_texts);
      } catch (const std::system_error&) {
        // A thread that cannot start reads nothing; the started ones share its part.
        outcomes.sender_done();
      }
    }
    // Not even one: read on this thread, ahead of collection (the channel is unbounded).
    Outcomes inline_outcomes(1);
    if (workers.empty()) {
      walker.reset();  // the walk ends before the reads, which then take all it found
      read_candidates(feed, canonical, budget, inline_outcomes, map, keep_texts, known, false);
    }
    Outcomes& sent = workers.empty() ? inline_outcomes : outcomes;
    if (unchanged != nullptr) {
      auto same = compare(sent, revision.budget, known, *before);
      // The folders still unchanged after the statuses that relied on them.
      if (same && *same && known.places_held) *same = same_folders(*before->walk);
      if (same) *unchanged = *same;
      else collected = std::unexpected(same.error());
      if (!same || !*same) outcomes.close();
    } else {
      collected = collect(sent, revision, visit);
      if (!collected) outcomes.close();
    }
  }  // the walk and the workers are joined here
  if (!walked) return std::unexpected(walked.error());
  if (!collected) return std::unexpected(collected.error());
  if (revision.budget.deadline_elapsed()) return std::unexpected(ActiveCorpusError::DeadlineElapsed);
  if (unchanged == nullptr) name_left_out(revision, walking ? walking->passed_over() : std::vector<std::string>{});
  if (walking && before == nullptr)
    if (auto directories = record.take()) {
      // What a walk charges: the canonical root's bytes, then the walk's own.
      ActiveCorpusUsage charged = walking->charged();
      charged.path_bytes += canonical.native().size();
      revision.walk = std::make_shared<const SettledCorpusWalk>(
          SettledCorpusWalk{std::move(*directories), std::move(walking->found()), charged});
    }
  return revision;
}

}  // namespace

bool is_inactive_corpus_dir_name(std::string_view name) {
  if (name.empty() || !base::text::valid_utf8(name)) return false;
  if (name.front() == '.') return true;
  for (std::string_view inactive : {"failed", "archive", "processed", "failed-captures"})
    if (base::text::equals_ignore_ascii_case(name, inactive)) return true;
  return false;
}

std::optional<fs::path> resolve_active_corpus_path(const fs::path& note, const fs::path& root) {
  std::error_code ec;
  const fs::path absolute = note.is_absolute() ? note : fs::current_path(ec) / note;
  if (ec) return std::nullopt;
  fs::path normal;
  for (const auto& part : absolute) {
    if (part == "..") return std::nullopt;
    if (part.empty() || part == ".") continue;
    normal /= part;
  }
  // Below the (canonical) root and reached without a link, no ancestor under the root
  // resolves to the root, so the nearest one that does is the root itself, and every
  // partial path below it exists and is no link: the walk up and the checks below
  // would find exactly these names.
  if (auto below = names_below(root, normal); below && reached_without_links(normal)) {
    if (std::ranges::any_of(*below, is_inactive_corpus_dir_name)) return std::nullopt;
    std::string out = root.native();
    for (const auto& name : *below) out = joined(out, name);
    return fs::path(std::move(out));
  }
  // The nearest ancestor that is the root once links are resolved.
  std::vector<std::string> names;
  fs::path at = normal;
  for (;;) {
    if (auto real = real_path(at); real && base::util::same_path(*real, root)) break;
    if (!at.has_relative_path()) return std::nullopt;
    names.push_back(at.filename().native());
    at = at.parent_path();
  }
  if (names.empty()) return std::nullopt;
  fs::path out = root;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (is_inactive_corpus_dir_name(*name)) return std::nullopt;
    out = storage::policy_fs::join_name(out, *name);
    struct stat st{};
    if (::lstat(out.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return std::nullopt;
  }
  return out;
}

std::string_view active_corpus_error_text(ActiveCorpusError error) {
  switch (error) {
    case ActiveCorpusError::OpenFailed: return "the corpus could not be opened";
    case ActiveCorpusError::WalkFailed: return "the corpus could not be walked";
    case ActiveCorpusError::CeilingExceeded: return "the corpus exceeds a documented size ceiling";
    case ActiveCorpusError::DeadlineElapsed: return "the authorization deadline elapsed";
  }
  return "the corpus could not be walked";
}

// Path bytes are admitted alone, by every reader for every note, so they take no lock.
struct ActiveCorpusBudget::Shared {
  std::mutex lock;
  ActiveCorpusUsage usage;  // its path bytes unused
  std::atomic<std::uint64_t> path_bytes = 0;
};

std::shared_ptr<ActiveCorpusBudget::Shared> ActiveCorpusBudget::make_shared_usage() {
  return std::make_shared<Shared>();
}

ActiveCorpusBudget ActiveCorpusBudget::standard() {
  ActiveCorpusBudget budget;
  budget.deadline = Clock::now() + budget_lifetime;
  return budget;
}

bool ActiveCorpusBudget::deadline_elapsed() const { return Clock::now() >= deadline; }

std::expected<void, ActiveCorpusError> ActiveCorpusBudget::admit(std::uint64_t files, std::uint64_t dirs,
                                                                 std::uint64_t bytes) const {
  if (deadline_elapsed()) return std::unexpected(ActiveCorpusError::DeadlineElapsed);
  std::lock_guard lock(shared_->lock);
  ActiveCorpusUsage next = shared_->usage;
  if (!checked_add(next.files, files) || !checked_add(next.dirs, dirs) || !checked_add(next.bytes, bytes) ||
      next.files > max_files || next.dirs > max_dirs || next.bytes > max_bytes)
    return std::unexpected(ActiveCorpusError::CeilingExceeded);
  shared_->usage = next;
  return {};
}

std::expected<void, ActiveCorpusError> ActiveCorpusBudget::admit_path_bytes(std::uint64_t path_bytes) const {
  if (deadline_elapsed()) return std::unexpected(ActiveCorpusError::DeadlineElapsed);
  std::uint64_t now = shared_->path_bytes.load(std::memory_order_relaxed);
  for (;;) {
    std::uint64_t next = now;
    if (!checked_add(next, path_bytes) || next > max_path_bytes)
      return std::unexpected(ActiveCorpusError::CeilingExceeded);
    if (shared_->path_bytes.compare_exchange_weak(now, next, std::memory_order_relaxed)) return {};
  }
}

ActiveCorpusUsage ActiveCorpusBudget::usage() const {
  std::lock_guard lock(shared_->lock);
  ActiveCorpusUsage usage = shared_->usage;
  usage.path_bytes = shared_->path_bytes.load(std::memory_order_relaxed);
  return usage;
}

bool CorpusPathOrder::less(std::string_view a, std::string_view b) {
  // The first byte that differs, eight at a time: notes' paths share a long start.
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t at = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + 8 <= n; at += 8) {
      std::uint64_t x = 0, y = 0;
      std::memcpy(&x, a.data() + at, 8);
      std::memcpy(&y, b.data() + at, 8);
      if (x != y) {
        at += static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
        break;
      }
    }
  }
  while (at < n && a[at] == b[at]) ++at;
  if (at == n) return a.size() < b.size();
  // "/" below every byte, the others in their order after it: a total order still.
  const auto rank = [](char c) { return c == '/' ? 0u : static_cast<unsigned char>(c) + 1u; };
  return rank(a[at]) < rank(b[at]);
}

bool StableActiveCorpusRevision::operator==(const StableActiveCorpusRevision& other) const {
  if (!base::util::same_path(root, other.root) || files.size() != other.files.size()) return false;
  // Both sides name their notes as a scan does, by the root and one name at a time.
  return std::equal(files.begin(), files.end(), other.files.begin(),
                    [](const auto& a, const auto& b) { return a.second == b.second && a.first == b.first; });
}

std::optional<StableActiveMarkdown> read_stable_active_markdown(const fs::path& note, const fs::path& root) {
  return read_stable(note, root, nullptr);
}

std::optional<StableActiveMarkdown> read_stable_active_markdown_within(const fs::path& note, const fs::path& root,
                                                                       const ActiveCorpusBudget& budget) {
  return read_stable(note, root, &budget);
}

std::optional<StableActiveMarkdown> read_bounded_candidate(const fs::path& entry, const fs::path& root,
                                                           const ActiveCorpusBudget& budget) {
  return read_stable(entry, root, &budget);
}

std::optional<ActiveMarkdownHead> read_active_markdown_head_within(const fs::path& note, const fs::path& root,
                                                                  const ActiveCorpusBudget& budget) {
  auto opened = open_walked_note(note.native(), root, &budget);
  if (!opened) return std::nullopt;
  auto head = read_head(opened->file.get(), static_cast<std::uint64_t>(opened->first.st_size), &budget);
  storage::policy_fs::seam::reach("corpus.after_head");
  if (!head) return std::nullopt;
  const auto now = status_in_place(*opened, root);
  if (!now || !same_status(opened->first, *now) || !base::text::valid_utf8(*head)) return std::nullopt;
  return ActiveMarkdownHead{std::move(opened->resolved), std::move(*head), opened->first};
}

std::optional<ActiveMarkdownHead> read_active_markdown_head_rescanned(std::string_view note, const fs::path& root,
                                                                      const ActiveCorpusBudget& budget) {
  auto opened = open_walked_note(note, root, &budget);
  if (!opened) return std::nullopt;
  auto head = read_head(opened->file.get(), static_cast<std::uint64_t>(opened->first.st_size), &budget);
  storage::policy_fs::seam::reach("corpus.after_head");
  if (!head || !base::text::valid_utf8(*head)) return std::nullopt;
  return ActiveMarkdownHead{std::move(opened->resolved), std::move(*head), opened->first};
}

std::expected<ActiveCorpusWalk, ActiveCorpusError> walk_active_corpus(const fs::path& root,
                                                                      const ActiveCorpusBudget& budget) {
  auto canonical = open_walk(root, budget);
  if (!canonical) return std::unexpected(canonical.error());
  return walk(*canonical, budget);
}

std::expected<StableActiveCorpusRevision, ActiveCorpusError> scan_active_corpus(const fs::path& root,
                                                                                ActiveCorpusBudget budget) {
  return scan(root, std::move(budget), nullptr);
}

std::expected<StableActiveCorpusRevision, ActiveCorpusError> scan_active_corpus_visiting(
    const fs::path& root, ActiveCorpusBudget budget, const ActiveCorpusVisitor& visit) {
  return scan(root, std::move(budget), &visit);
}

std::expected<StableActiveCorpusRevision, ActiveCorpusError> scan_active_corpus_mapping(
    const fs::path& root, ActiveCorpusBudget budget, const ActiveCorpusMapper& map) {
  return scan(root, std::move(budget), nullptr, &map);
}

std::expected<bool, ActiveCorpusError> active_corpus_unchanged(const fs::path& root, ActiveCorpusBudget budget,
                                                               const StableActiveCorpusRevision& before) {
  std::optional<bool> unchanged;
  auto scanned = scan(root, std::move(budget), nullptr, nullptr, &before, &unchanged);
  if (!scanned) return std::unexpected(scanned.error());
  return unchanged.value_or(false);
}

std::optional<StableActiveMarkdown> read_corpus_candidate(const StableActiveCorpusRevision& revision,
                                                          const fs::path& note) {
  const ActiveCorpusBudget& budget = revision.budget;
  if (budget.deadline_elapsed()) return std::nullopt;
  auto read = read_stable_active_markdown_within(note, revision.root, budget);
  if (!read || !budget.admit(1, 0, read->text.size()) || budget.deadline_elapsed()) return std::nullopt;
  auto recorded = revision.files.find(read->path);
  if (recorded == revision.files.end() ||
      recorded->second != ActiveCorpusFileRevision{read->sha256, read->device, read->inode})
    return std::nullopt;
  return read;
}

}  // namespace orvane::note::markdown
