// What the pid module's files share: an owned descriptor, reading and classifying a
// pid file's text, file identity, and the private data directory.
#pragma once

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

// Opens a regular file without following a link at its name (and without blocking on
// a FIFO planted there).
std::expected<Fd, IoError> open_regular(const std::filesystem::path& path, int flags, unsigned mode = 0);

// Whether `path` still names the file open as `fd`: a file removed or replaced since it
// was opened gives false.
bool still_at(int fd, const std::filesystem::path& path);

// Unlinks `path`; a file that is already gone is success.
std::expected<void, IoError> remove_if_present(const std::filesystem::path& path);

// The data directory, created owner-only when missing (base::ensure_data_dir).
std::expected<std::filesystem::path, IoError> ensure_data_dir();

// Creates the parent directories of `path` owner-only (base::ensure_data_dir_for).
std::expected<void, IoError> ensure_parent(const std::filesystem::path& path);

// This process's id as the files store it.
std::uint32_t own_pid();

// The three ways of claiming a pid file differ in who counts as a live owner: any
// running process, or for `recording.pid` only a running Pellum process.
enum class Claim { Guard, Momentary, Recording };

// Claims `path` for this process and returns its descriptor, still locked.
// `after_open` runs after each opening of the file, before it is locked (a seam for
// tests that race a claim against a removal).
std::expected<Fd, PidError> claim_file(const std::filesystem::path& path, Claim claim,
                                       const std::function<void()>& after_open = {});

}  // namespace orvane::storage::pid::detail
