#include "orvane/transcribe/audio_decode_worker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "orvane/base/io_error.hpp"

namespace orvane::audio_decode_worker {

namespace fs = std::filesystem;

namespace {

// Programs of ours that can act as their own decode worker.
constexpr std::array<std::string_view, 4> worker_hosts = {"pellum", "orvane", "pellum-app", "orvane-app"};
// Programs looked for beside any other host, in this order.
constexpr std::array<std::string_view, 2> sibling_workers = {"pellum", "orvane"};

// Opens `handle` for launching and checks that it is an executable regular file;
// `path` is the name the worker is shown under. The failure is the detail of a
// SiblingUnbound.
std::expected<WorkerExecutable, std::string> bind(const fs::path& handle, const fs::path& path) {
  int fd = ::open(handle.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error().text());
  WorkerExecutable worker(fd, path);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::last_os_error().text());
  if (!S_ISREG(st.st_mode)) return std::unexpected("bound worker executable was not a regular file");
  if ((st.st_mode & 0111) == 0) return std::unexpected("bound worker executable was not executable");
  // A program someone else could have put or changed there is never run as our worker.
  if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & 0022) != 0)
    return std::unexpected("bound worker executable was not owned by this user or root, or others could write it");
  return worker;
}

// `self` opens the running program: /proc/self/exe for this process, so that the
// program bound is the one running even when its path was replaced meanwhile.
std::expected<WorkerExecutable, ResolveWorkerError> resolve(const fs::path& running, const fs::path& self) {
  const bool host = std::ranges::find(worker_hosts, running.stem().native()) != worker_hosts.end();
  if (host)
    if (auto worker = bind(self, running)) return std::move(*worker);

  std::optional<std::string> sibling_error;
  for (auto name : sibling_workers) {
    const fs::path candidate = running.parent_path() / name;
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec) || candidate == running) continue;
    auto worker = bind(candidate, candidate);
    if (worker) return std::move(*worker);
    sibling_error = std::move(worker.error());
    break;
  }

  if (host) {
    if (auto worker = bind(self, running)) return std::move(*worker);
    return std::unexpected(ResolveWorkerError::HostUnbound{});
  }
  if (sibling_error) return std::unexpected(ResolveWorkerError::SiblingUnbound{std::move(*sibling_error)});
  return std::unexpected(ResolveWorkerError::NoSibling{});
}

}  // namespace

std::string ResolveWorkerError::text() const {
  if (const auto* sibling = std::get_if<SiblingUnbound>(&value))
    return fmt::format(
        "compressed audio decode worker is unavailable because the Pellum binary beside this process could not be "
        "bound: {}",
        sibling->reason);
  if (std::holds_alternative<HostUnavailable>(value)) return "compressed audio decode worker host was unavailable";
  if (std::holds_alternative<HostUnbound>(value))
    return "compressed audio decode worker executable could not be resolved";
  return "compressed audio decode worker is unavailable because no Pellum binary was found next to this process";
}

WorkerExecutable::~WorkerExecutable() {
  if (fd_ >= 0) ::close(fd_);
}

WorkerExecutable::WorkerExecutable(WorkerExecutable&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

WorkerExecutable& WorkerExecutable::operator=(WorkerExecutable&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

std::expected<WorkerExecutable, ResolveWorkerError> resolve_worker_executable() {
  std::error_code ec;
  const fs::path running = fs::read_symlink("/proc/self/exe", ec);
  if (ec || running.empty()) return std::unexpected(ResolveWorkerError::HostUnavailable{});
  return resolve(running, "/proc/self/exe");
}

std::expected<WorkerExecutable, ResolveWorkerError> resolve_worker_executable_at(
    const fs::path& running_executable) {
  return resolve(running_executable, running_executable);
}

}  // namespace orvane::audio_decode_worker
