// Pid files: the three claims, the two readers, removal and the guard that holds a
// claim for as long as it lives.
#include <sys/file.h>
#include <unistd.h>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <cerrno>
#include <utility>

#include "orvane/base/data_files.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/storage/pid.hpp"
#include "pid/internal.hpp"

namespace orvane::storage {

namespace fs = std::filesystem;
using storage::pid::detail::Claim;
using storage::pid::detail::Fd;
using storage::pid::detail::PidText;

PidGuard::PidGuard(PidGuard&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

PidGuard& PidGuard::operator=(PidGuard&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PidGuard::~PidGuard() { release(); }

void PidGuard::release() {
  if (fd_ < 0) return;
  storage::pid::detail::forget_claim(fd_);
  // Only our own file: if someone removed it and another process has claimed a new one
  // at the same name, that one is not ours to delete. Unlinking before closing keeps
  // the name from ever pointing at an unlocked file of ours.
  if (storage::pid::detail::still_at(fd_, path_)) ::unlink(path_.c_str());
  ::close(std::exchange(fd_, -1));
  spdlog::debug("PID guard dropped: {}", path_.string());
}

namespace pid {

namespace {

// A claim that loses a race with a removal starts again; this many times at most.
constexpr int claim_attempts = 8;

detail::Owner owner_of(Claim claim) { return claim == Claim::Recording ? detail::Owner::Pellum : detail::Owner::Process; }

// What a refused claim reports: the pid in the file, or 0 when it cannot tell.
PidError held_by(const fs::path& path) {
  auto text = detail::read_text(path, detail::pid_file_budget);
  if (!text) return PidError::AlreadyRecording{0};
  const PidText content = detail::classify_pid_text(*text);
  return PidError::AlreadyRecording{content.kind == PidText::Kind::Number ? content.pid : 0};
}

// The owner recorded in a file we hold locked: none when empty.
std::expected<std::optional<std::uint32_t>, PidError> read_locked_pid(int fd) {
  auto text = detail::read_text_fd(fd, detail::pid_file_budget);
  if (!text) return std::unexpected(PidError(text.error()));
  const PidText content = detail::classify_pid_text(*text);
  if (content.kind == PidText::Kind::NotANumber) return std::unexpected(PidError::StalePid{0});
  if (content.kind == PidText::Kind::Empty) return std::nullopt;
  return content.pid;
}

std::expected<void, PidError> write_own_pid(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(PidError(IoError::last_os_error()));
  while (::ftruncate(fd, 0) != 0)
    if (errno != EINTR) return std::unexpected(PidError(IoError::last_os_error()));
  if (auto written = base::util::write_all(fd, fmt::format("{}", detail::own_pid())); !written)
    return std::unexpected(PidError(written.error()));
  return {};
}

// One attempt; nothing (without an error) when the file was removed or replaced while
// we took the lock, and the claim must start again.
std::expected<std::optional<Fd>, PidError> try_claim(const fs::path& path, Claim claim,
                                                    const std::function<void()>& after_open) {
  auto fd = detail::open_regular(path, O_RDWR | O_CREAT, 0600);
  if (!fd) return std::unexpected(PidError(fd.error()));
  if (after_open) after_open();
  const auto locked = base::util::try_lock(fd->get(), base::util::LockKind::exclusive);
  if (!locked) return std::unexpected(PidError(locked.error()));
  if (!*locked) return std::unexpected(held_by(path));
  // A guard being dropped unlinks its file while still holding the lock: a claimant
  // that opened the old file gets the lock on an orphan once it is closed, while a
  // third process creates and locks a new file. Only the file at the name counts.
  if (!detail::still_at(fd->get(), path)) return std::optional<Fd>();

  auto recorded = read_locked_pid(fd->get());
  if (!recorded) return std::unexpected(recorded.error());
  if (*recorded && **recorded != 0 && detail::names_owner(fd->get(), **recorded, owner_of(claim), true))
    return std::unexpected(PidError::AlreadyRecording{**recorded});
  if (auto written = write_own_pid(fd->get()); !written) return std::unexpected(written.error());
  return std::optional<Fd>(std::move(*fd));
}

// The descriptor stays with this process, and its lock with it, until the file is
// removed: the kernel lets go of the lock when the owner dies, however it ends.
std::expected<void, PidError> claim_momentarily(const fs::path& path, Claim claim) {
  auto fd = detail::claim_file(path, claim);
  if (!fd) return std::unexpected(fd.error());
  detail::keep_claim(path, std::move(*fd));
  spdlog::debug("PID file created: {} (PID {})", path.string(), detail::own_pid());
  return {};
}

// The live owner a reader finds in `text` of the file open as `fd`; a dead owner's file
// is removed (unless a claim holds it or it changed since it was read).
std::optional<std::uint32_t> live_owner_or_clean(const fs::path& path, int fd, const std::string& text,
                                                 std::uint32_t pid) {
  if (pid != 0 && detail::names_owner(fd, pid, detail::Owner::Process)) return pid;
  spdlog::warn("stale PID file found at {} (PID {} is dead). Cleaning up.", path.string(), pid);
  (void)detail::remove_if_unclaimed(fd, path, text);
  return std::nullopt;
}

}  // namespace

std::expected<Fd, PidError> detail::claim_file(const fs::path& path, Claim claim,
                                               const std::function<void()>& after_open) {
  if (auto parent = ensure_parent(path); !parent) return std::unexpected(PidError(parent.error()));
  for (int attempt = 0; attempt < claim_attempts; ++attempt) {
    auto claimed = try_claim(path, claim, after_open);
    if (!claimed) return std::unexpected(claimed.error());
    if (*claimed) return std::move(**claimed);
  }
  return std::unexpected(PidError(IoError(
      IoErrorKind::WouldBlock, fmt::format("{} kept being replaced while it was claimed", path.string()))));
}

std::expected<PidGuard, PidError> create_pid_guard(const fs::path& path) {
  auto fd = detail::claim_file(path, Claim::Guard);
  if (!fd) return std::unexpected(fd.error());
  detail::note_claim(path, fd->get());
  spdlog::debug("PID guard created: {} (PID {})", path.string(), detail::own_pid());
  return PidGuard(path, fd->release());
}

bool clear_unheld_guard_file(const fs::path& path) {
  auto fd = detail::open_regular(path, O_RDONLY);
  if (!fd || !base::util::try_lock(fd->get(), base::util::LockKind::exclusive).value_or(false)) return false;
  if (!detail::still_at(fd->get(), path) || ::unlink(path.c_str()) != 0) return false;
  spdlog::info("removed {}: no process held it, so its PID names no owner", path.string());
  return true;
}

std::expected<void, PidError> create_pid_file(const fs::path& path) {
  return claim_momentarily(path, Claim::Momentary);
}

std::expected<void, PidError> create() {
  check_and_clear_sentinel_for(detail::own_pid());
  return claim_momentarily(recording_pid_path(), Claim::Recording);
}

std::expected<std::optional<std::uint32_t>, PidError> check_pid_file(const fs::path& path) {
  if (!base::util::exists_no_follow(path)) return std::nullopt;
  auto fd = detail::open_regular(path, O_RDONLY);
  if (!fd && fd.error().kind() == IoErrorKind::NotFound) return std::nullopt;
  if (!fd) return std::unexpected(PidError(fd.error()));
  auto text = detail::read_text_fd(fd->get(), detail::pid_file_budget);
  if (!text) return std::unexpected(PidError(text.error()));
  const PidText content = detail::classify_pid_text(*text);
  if (content.kind != PidText::Kind::Number) return std::unexpected(PidError::StalePid{0});
  return live_owner_or_clean(path, fd->get(), *text, content.pid);
}

std::optional<std::uint32_t> inspect_pid_file(const fs::path& path) {
  auto fd = detail::open_regular(path, O_RDONLY);
  if (!fd) return std::nullopt;
  auto text = detail::read_text_fd(fd->get(), detail::pid_file_budget);
  if (!text) return std::nullopt;
  const PidText content = detail::classify_pid_text(*text);
  if (content.kind != PidText::Kind::Number) return std::nullopt;
  return live_owner_or_clean(path, fd->get(), *text, content.pid);
}

Holding holding_of(const fs::path& path, std::uint32_t pid) {
  auto fd = detail::open_regular(path, O_RDONLY);
  if (!fd) return Holding::Released;
  auto text = detail::read_text_fd(fd->get(), detail::pid_file_budget);
  const PidText content = text ? detail::classify_pid_text(*text) : PidText{};
  if (content.kind != PidText::Kind::Number || content.pid != pid) return Holding::Released;
  return detail::names_owner(fd->get(), pid, detail::Owner::Process) ? Holding::Held : Holding::Abandoned;
}

std::expected<void, PidError> remove_pid_file(const fs::path& path) {
  // Our own claim's file goes only while it is still the one at the name, and before its
  // descriptor closes, so the name never points at an unlocked file of ours.
  if (auto kept = detail::let_go(path)) {
    if (!detail::still_at(kept->get(), path)) return {};
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(PidError(IoError::last_os_error()));
    spdlog::debug("PID file removed: {}", path.string());
    return {};
  }
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(PidError(IoError::last_os_error()));
  }
  spdlog::debug("PID file removed: {}", path.string());
  return {};
}

std::expected<void, PidError> remove() { return remove_pid_file(recording_pid_path()); }

fs::path recording_pid_path() { return base::data_dir() / base::data_files::recording_pid; }

}  // namespace pid

}  // namespace orvane::storage
