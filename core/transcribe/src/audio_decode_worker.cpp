#include "orvane/transcribe/audio_decode_worker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "orvane/base/io_error.hpp"

namespace orvane::transcribe::audio_decode_worker {

namespace fs = std::filesystem;

namespace {

// Programs of ours that can act as their own decode worker.
constexpr std::array<std::string_view, 4> worker_hosts = {"pellum", "orvane", "pellum-app", "orvane-app"};
// Programs looked for beside any other host, in this order.
constexpr std::array<std::string_view, 2> sibling_workers = {"pellum", "orvane"};

using Stat = struct stat;

// A program someone else could have put or changed there is never run as our worker.
std::expected<Stat, std::string> check_owner(const fs::path& path) {
  Stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::last_os_error().text());
  if (S_ISREG(st.st_mode) && ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & 0022) != 0))
    return std::unexpected("bound worker executable was not owned by this user or root, or others could write it");
  return st;
}

// Snapshots the program at `path` once its owner and mode pass; the file copied must be
// the file checked, so a swap during the copy fails the binding. The failure is the
// detail of a SiblingUnbound.
std::expected<WorkerExecutable, std::string> bind(const fs::path& path) {
  auto before = check_owner(path);
  if (!before) return std::unexpected(before.error());
  auto snapshot = storage::bounded_child::bind_worker_executable(path);
  if (!snapshot) return std::unexpected(snapshot.error().text());
  auto after = check_owner(path);
  if (!after) return std::unexpected(after.error());
  if (after->st_dev != before->st_dev || after->st_ino != before->st_ino ||
      after->st_mtim.tv_sec != before->st_mtim.tv_sec || after->st_mtim.tv_nsec != before->st_mtim.tv_nsec)
    return std::unexpected("bound worker executable changed while it was copied");
  return WorkerExecutable{std::move(*snapshot), path};
}

std::expected<WorkerExecutable, ResolveWorkerError> resolve(const fs::path& running) {
  const bool host = std::ranges::find(worker_hosts, running.stem().native()) != worker_hosts.end();
  if (host)
    if (auto worker = bind(running)) return std::move(*worker);

  std::optional<std::string> sibling_error;
  for (auto name : sibling_workers) {
    const fs::path candidate = running.parent_path() / name;
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec) || candidate == running) continue;
    auto worker = bind(candidate);
    if (worker) return std::move(*worker);
    sibling_error = std::move(worker.error());
    break;
  }

  if (host) {
    if (auto worker = bind(running)) return std::move(*worker);
    return std::unexpected(ResolveWorkerError::HostUnbound{});
  }
  if (sibling_error) return std::unexpected(ResolveWorkerError::SiblingUnbound{std::move(*sibling_error)});
  return std::unexpected(ResolveWorkerError::NoSibling{});
}

}  // namespace

std::string DecodeWorkerError::text() const {
  struct Visitor {
    std::string operator()(const Resolve& v) const { return v.error.text(); }
    std::string operator()(const Unbound&) const {
      return "compressed audio decode worker authority could not be bound";
    }
    std::string operator()(const NotStarted& v) const {
      return fmt::format("compressed audio decode worker could not be started: {}", v.child_text);
    }
    std::string operator()(const Failed& v) const {
      return fmt::format("compressed audio decode worker failed: {}", v.child_text);
    }
    std::string operator()(const Rejected& v) const { return fmt::format("the audio could not be decoded: {}", v.detail); }
    std::string operator()(const FailedClosed& v) const {
      return fmt::format("compressed audio decode worker failed closed: {}", v.detail);
    }
    std::string operator()(const Reopen& v) const {
      return fmt::format("decoded audio could not be reopened: {}", v.error.text());
    }
    std::string operator()(const Read& v) const {
      return fmt::format("decoded audio could not be read: {}", v.error.text());
    }
  };
  return std::visit(Visitor{}, value);
}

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

std::expected<WorkerExecutable, ResolveWorkerError> resolve_worker_executable() {
  std::error_code ec;
  const fs::path running = fs::read_symlink("/proc/self/exe", ec);
  if (ec || running.empty()) return std::unexpected(ResolveWorkerError::HostUnavailable{});
  return resolve(running);
}

std::expected<WorkerExecutable, ResolveWorkerError> resolve_worker_executable_at(
    const fs::path& running_executable) {
  return resolve(running_executable);
}

}  // namespace orvane::transcribe::audio_decode_worker
