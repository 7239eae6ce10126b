// What the pid module's files share: an owned descriptor, reading and classifying a
// pid file's text, file identity, the private data directory, what a pid names, the one
// look at who holds a pid file, and the claims this process holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::storage::pid::detail {

// Pid files hold a few digits; anything this large is not one.
inline constexpr std::size_t pid_file_budget = 4096;
// The status files hold a handful of short fields.
inline constexpr std::size_t status_file_budget = 64u << 10;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();

 private:
  int fd_;
};

// A pid file's content: nothing (empty after trimming), a number, or anything else.
struct PidText {
  enum class Kind { Empty, Number, NotANumber };
  Kind kind = Kind::Empty;
  std::uint32_t pid = 0;
};

// An unsigned 32-bit decimal number with one optional leading '+'.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// Trims Unicode white space and parses what is left; `text` must be valid UTF-8.
PidText classify_pid_text(std::string_view text);

// The whole text of a pid or status file as UTF-8: from offset 0 of an open descriptor,
// or by path. Invalid UTF-8 is InvalidData; more than `budget` bytes is FileTooLarge.
std::expected<std::string, IoError> read_text_fd(int fd, std::size_t budget);
std::expected<std::string, IoError> read_text(const std::filesystem::path& path, std::size_t budget);

// Opens the file at `path` as a shared file of the data directory is opened: only a
// regular file with one name is one, and whatever else stands there (a link, a FIFO, a
// folder, a second name of another file, whose holder owns nothing here) is set aside
// first, so that a reader sees no holder and a claim makes a file of its own
// (base::util::shared_file). Every reader and claim of a pid file opens it here.
std::expected<Fd, IoError> open_regular(const std::filesystem::path& path, int flags, unsigned mode = 0);

// Whether `path` still names the file open as `fd`: a file removed or replaced since it
// was opened gives false.
bool still_at(int fd, const std::filesystem::path& path);

// Unlinks `path`; a file that is already gone is success, and whatever else stands
// there is set aside.
std::expected<void, IoError> remove_if_present(const std::filesystem::path& path);

// The data directory, created owner-only when missing (base::ensure_data_dir).
std::expected<std::filesystem::path, IoError> ensure_data_dir();

// Creates the parent directories of `path` owner-only (base::ensure_data_dir_for).
std::expected<void, IoError> ensure_parent(const std::filesystem::path& path);

// This process's id as the files store it.
std::uint32_t own_pid();

// The identity of the file open as `fd`.
std::optional<FileId> identity_of(int fd);

// Who holds the lock of the file open as `fd`: nobody, this process (a claim it keeps),
// or another open of the file (its owner, wherever it runs, or a claim at work). A look
// takes a shared lock for an instant; a claim waits that instant out (claim_wait).
enum class Lock { Free, Ours, Theirs };
Lock lock_of(int fd);

// How long a claim waits for a lock that a reader's look holds for an instant, before
// it takes the file for held by its owner.
inline constexpr std::chrono::milliseconds claim_wait{250};

// Removes `path`, open as `fd`, when nobody holds its lock and it is still the file at
// the name: a claim that took it over meanwhile is never undone. True when it went.
std::expected<bool, IoError> remove_if_unclaimed(int fd, const std::filesystem::path& path);

// One look at the pid file at `path`, cleaning it when nobody holds it: the holder,
// if any, and whether a stale file was removed or set aside.
struct Look {
  std::optional<Holder> holder;
  bool cleaned = false;
};
std::expected<Look, IoError> look(const std::filesystem::path& path);

// --- The claims this process holds -------------------------------------------------
// A claim holds its file's lock for as long as its owner keeps it, so the kernel lets
// go at the owner's death whatever ends it.

// Keeps a momentary or recording claim's descriptor (and so its lock) until `let_go`.
void keep_claim(const std::filesystem::path& path, Fd fd);
// A descriptor handed out with the claim (a guard's), known until `forget_claim`.
void note_claim(const std::filesystem::path& path, int fd);
void forget_claim(int fd);
// Takes back the kept claim of `path`, if this process has one.
std::optional<Fd> let_go(const std::filesystem::path& path);
// Whether this process holds a claim on the file open as `fd`.
bool holds_claim(int fd);

// Claims `path` for this process and returns its descriptor, still locked. Whatever
// stands at the name that nobody holds is taken over (what is no file is set aside
// first). `after_open` runs after each opening of the file, before it is locked (a
// seam for tests that race a claim against a removal).
std::expected<Fd, PidError> claim_file(const std::filesystem::path& path,
                                       const std::function<void()>& after_open = {});

}  // namespace orvane::storage::pid::detail
