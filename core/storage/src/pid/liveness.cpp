// Whether a pid read from a file names a live process, a live Pellum process, and the
// one signal this module sends.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/storage/pid.hpp"
#include "pid/internal.hpp"

namespace orvane::storage::pid {

namespace fs = std::filesystem;

namespace {

// The kernel's ceiling for /proc/sys/kernel/pid_max on 64-bit systems.
constexpr std::uint32_t pid_max_limit = 4194304;

// pid_max is one above the largest pid the kernel hands out. Read each time: an
// administrator may change it, and the file is tiny.
std::uint32_t pid_max() {
  auto text = base::util::read_file("/proc/sys/kernel/pid_max", 64);
  if (!text) return pid_max_limit;
  auto value = detail::parse_u32(base::text::trim(*text));
  return value && *value > 1 ? *value : pid_max_limit;
}

// Ids we may probe or signal: not 0 (our own process group), not 1 (init), and within
// the range the kernel allocates, so that no id read from a file turns negative as a
// pid_t and addresses a process group, or every process.
bool signalable(std::uint32_t pid) { return pid > 1 && pid < pid_max(); }

// The last component of the process's executable path; none when it cannot be read.
std::optional<std::string> executable_name(std::uint32_t pid) {
  char buf[4096];
  const std::string link = fmt::format("/proc/{}/exe", pid);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  const fs::path name = fs::path(std::string(buf, static_cast<std::size_t>(n))).filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return base::text::to_valid_utf8(name.native());
}

// A deleted or replaced executable reads as "pellum (deleted)", which still matches.
bool pellum_name(std::string_view name) {
  const std::string lower = base::text::ascii_lower(name);
  return lower.find("pellum") != std::string::npos || lower.find("orvane") != std::string::npos;
}

bool runs_as_this_user(std::uint32_t pid) {
  struct stat st{};
  return ::stat(fmt::format("/proc/{}", pid).c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// Through syscall(): glibc 2.36 declares its pidfd wrappers without C linkage.
int pidfd_open(std::uint32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

IoError not_ours(std::uint32_t pid) {
  return IoError(IoErrorKind::PermissionDenied,
                 fmt::format("process {} is not a Pellum process of this user; no signal was sent", pid));
}

// A process that has ended and waits for its parent to collect its status: a kill -9 of
// a program leaves one until then, holding no file, lock or device.
bool ended(std::uint32_t pid) {
  base::util::UniqueFd fd(::open(fmt::format("/proc/{}/stat", pid).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  char buf[1024];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n <= 0) return false;
  // "pid (comm) state ...": the name may hold any byte, so the state follows its last ')'.
  const std::string_view stat(buf, static_cast<std::size_t>(n));
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace

bool process_alive(std::uint32_t pid) {
  if (pid == detail::own_pid()) return true;
  if (!signalable(pid)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return !ended(pid);
  // EPERM: the process exists but belongs to someone else. Only ESRCH means gone.
  return errno != ESRCH && !ended(pid);
}

bool recording_owner_alive(std::uint32_t pid) {
  if (pid == detail::own_pid()) return true;
  if (!process_alive(pid)) return false;
  // A name we cannot read (another user's process, a zombie) might still be ours.
  auto name = executable_name(pid);
  return !name || pellum_name(*name);
}

std::expected<void, IoError> terminate_recording_owner(std::uint32_t pid) {
  if (pid == detail::own_pid() || !signalable(pid)) return std::unexpected(not_ours(pid));
  // A pidfd pins the process: if the pid is reused after the checks below, the signal
  // fails with ESRCH instead of reaching the newcomer.
  detail::Fd pidfd(pidfd_open(pid));
  if (!pidfd && errno == ESRCH)
    return std::unexpected(IoError(IoErrorKind::NotFound, fmt::format("process {} is not running", pid)));
  if (!pidfd && errno != ENOSYS) return std::unexpected(IoError::last_os_error());
  auto name = executable_name(pid);
  if (!runs_as_this_user(pid) || !name || !pellum_name(*name)) return std::unexpected(not_ours(pid));
  const int sent = pidfd ? pidfd_send_signal(pidfd.get(), SIGTERM) : ::kill(static_cast<pid_t>(pid), SIGTERM);
  if (sent != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

}  // namespace orvane::storage::pid
