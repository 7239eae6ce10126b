// Pid files: the one look at who holds one, the claims, removal and the guard that
// holds a claim for as long as it lives.
#include <sys/file.h>
#include <sys/stat.h>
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

// What a refused claim reports: the pid in the file, or 0 when it holds none.
PidError held_by(int fd) {
  auto text = detail::read_text_fd(fd, detail::pid_file_budget);
  const PidText content = text ? detail::classify_pid_text(*text) : PidText{};
  return PidError::AlreadyRecording{content.kind == PidText::Kind::Number ? content.pid : 0};
}

std::expected<void, PidError> write_own_pid(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(PidError(IoError::last_os_error()));
  while (::ftruncate(fd, 0) != 0)
    if (errno != EINTR) return std::unexpected(PidError(IoError::last_os_error()));
  if (auto written = base::util::write_all(fd, fmt::format("{}", detail::own_pid())); !written)
    return std::unexpected(PidError(written.error()));
  return {};
}

// What a pid file nobody holds was found to hold, for the warning that says it went.
std::string stale_content(std::string_view text) {
  const PidText content = detail::classify_pid_text(text);
  if (content.kind == PidText::Kind::Empty) return "no PID";
  if (content.kind == PidText::Kind::Number) return fmt::format("PID {}", content.pid);
  constexpr std::size_t shown = 32;
  const std::string_view head = text.substr(0, shown);
  std::string quoted;
  for (const char c : head)
    quoted += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  return fmt::format("\"{}{}\", which is no PID", quoted, text.size() > shown ? "…" : "");
}

// One attempt; nothing (without an error) when the file was removed or replaced while
// we took the lock, and the claim must start again.
std::expected<std::optional<Fd>, PidError> try_claim(const fs::path& path, const std::function<void()>& after_open) {
  auto fd = detail::open_regular(path, O_RDWR | O_CREAT, 0600);
  if (!fd) return std::unexpected(PidError(fd.error()));
  if (after_open) after_open();
  // A reader's look holds a shared lock for an instant; an owner holds it for good.
  auto locked = base::util::lock_within(fd->get(), base::util::LockKind::exclusive, detail::claim_wait, path.string());
  if (!locked) {
    if (locked.error().kind() == IoErrorKind::TimedOut) return std::unexpected(held_by(fd->get()));
    return std::unexpected(PidError(locked.error()));
  }
  // A guard being dropped unlinks its file while still holding the lock: a claimant
  // that opened the old file gets the lock on an orphan once it is closed, while a
  // third process creates and locks a new file. Only the file at the name counts.
  if (!detail::still_at(fd->get(), path)) return std::optional<Fd>();
  // Locked, the file is nobody else's, whatever it says: what a killed owner left, which
  // is named as a reader names it.
  if (auto text = detail::read_text_fd(fd->get(), detail::pid_file_budget); !text || !text->empty())
    spdlog::warn("took over {}: no process held it, so it named no owner (it held {})", path.string(),
                 text ? stale_content(*text) : fmt::format("unreadable ({})", text.error().text()));
  if (auto written = write_own_pid(fd->get()); !written) return std::unexpected(written.error());
  return std::optional<Fd>(std::move(*fd));
}

// The descriptor stays with this process, and its lock with it, until the file is
// removed: the kernel lets go of the lock when the owner dies, however it ends.
std::expected<void, PidError> claim_momentarily(const fs::path& path) {
  auto fd = detail::claim_file(path);
  if (!fd) return std::unexpected(fd.error());
  detail::keep_claim(path, std::move(*fd));
  spdlog::debug("PID file created: {} (PID {})", path.string(), detail::own_pid());
  return {};
}

}  // namespace

std::expected<detail::Look, IoError> detail::look(const fs::path& path) {
  auto fd = open_regular(path, O_RDONLY);
  if (!fd) {
    if (fd.error().kind() == IoErrorKind::NotFound) return Look{};
    return std::unexpected(fd.error());
  }
  const Lock lock = lock_of(fd->get());
  auto text = read_text_fd(fd->get(), pid_file_budget);
  if (lock != Lock::Free) {
    const PidText content = text ? classify_pid_text(*text) : PidText{};
    Holder found;
    found.pid = content.kind == PidText::Kind::Number ? content.pid : 0;
    found.ours = lock == Lock::Ours;
    found.file = identity_of(fd->get()).value_or(FileId{});
    return Look{found, false};
  }
  const std::string held = text ? stale_content(*text) : fmt::format("unreadable ({})", text.error().text());
  auto removed = remove_if_unclaimed(fd->get(), path);
  if (!removed) return std::unexpected(removed.error());
  if (*removed) spdlog::warn("removed {}: no process holds it, so it named no owner (it held {})", path.string(), held);
  return Look{std::nullopt, *removed};
}

std::expected<Fd, PidError> detail::claim_file(const fs::path& path, const std::function<void()>& after_open) {
  if (auto parent = ensure_parent(path); !parent) return std::unexpected(PidError(parent.error()));
  for (int attempt = 0; attempt < claim_attempts; ++attempt) {
    auto claimed = try_claim(path, after_open);
    if (!claimed) return std::unexpected(claimed.error());
    if (*claimed) return std::move(**claimed);
  }
  return std::unexpected(PidError(IoError(
      IoErrorKind::WouldBlock, fmt::format("{} kept being replaced while it was claimed", path.string()))));
}

std::optional<Holder> holder(const fs::path& path) {
  auto found = detail::look(path);
  if (!found) {
    spdlog::warn("could not look at {}: {}", path.string(), found.error().text());
    return std::nullopt;
  }
  return found->holder;
}

bool lock_held(const fs::path& path) {
  auto fd = detail::open_regular(path, O_RDONLY);
  return fd && detail::lock_of(fd->get()) != detail::Lock::Free;
}

std::expected<PidGuard, PidError> create_pid_guard(const fs::path& path) {
  auto fd = detail::claim_file(path);
  if (!fd) return std::unexpected(fd.error());
  detail::note_claim(path, fd->get());
  spdlog::debug("PID guard created: {} (PID {})", path.string(), detail::own_pid());
  return PidGuard(path, fd->release());
}

std::expected<void, PidError> create_pid_file(const fs::path& path) { return claim_momentarily(path); }

std::expected<void, PidError> create() {
  check_and_clear_sentinel_for(detail::own_pid());
  return claim_momentarily(recording_pid_path());
}

Holding holding_of(const fs::path& path, const Holder& seen) {
  auto fd = detail::open_regular(path, O_RDONLY);
  const auto now = fd ? detail::identity_of(fd->get()) : std::nullopt;
  // Another file at the name, or the same one claimed again since: no longer the holder's.
  if (!now || !now->same_file(seen.file) || (seen.pid != 0 && now->written != seen.file.written))
    return Holding::Released;
  return detail::lock_of(fd->get()) == detail::Lock::Free ? Holding::Abandoned : Holding::Held;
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
  // Not ours: only a file nobody holds goes, never another owner's.
  auto fd = detail::open_regular(path, O_RDONLY);
  if (!fd) {
    if (fd.error().kind() == IoErrorKind::NotFound) return {};
    return std::unexpected(PidError(fd.error()));
  }
  if (auto removed = detail::remove_if_unclaimed(fd->get(), path); !removed)
    return std::unexpected(PidError(removed.error()));
  return {};
}

std::expected<void, PidError> remove() { return remove_pid_file(recording_pid_path()); }

fs::path recording_pid_path() { return base::data_dir() / base::data_files::recording_pid; }

}  // namespace pid

}  // namespace orvane::storage
