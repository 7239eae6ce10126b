// What a pid read from a file names: a live process (never a thread, a kernel thread or
// a process that has ended), a live Pellum process, and the one signal this module sends.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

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
// The kernel's mark of its own threads in the flags of /proc/<pid>/stat.
constexpr unsigned long kernel_thread_flag = 0x00200000;
// /proc/<pid>/stat and status are a few hundred bytes and a page at most.
constexpr std::size_t proc_file_budget = 4096;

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

std::optional<std::string> proc_file(std::uint32_t pid, std::string_view name) {
  auto text = base::util::read_file(fmt::format("/proc/{}/{}", pid, name), proc_file_budget);
  if (!text) return std::nullopt;
  return std::move(*text);
}

template <class T>
std::optional<T> number(std::string_view word) {
  T value{};
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// The whitespace-separated words of `text`, as far as `count`.
std::vector<std::string_view> words(std::string_view text, std::size_t count) {
  std::vector<std::string_view> out;
  while (out.size() < count) {
    const auto begin = text.find_first_not_of(" \t\n");
    if (begin == std::string_view::npos) break;
    const auto end = text.find_first_of(" \t\n", begin);
    out.push_back(text.substr(begin, end - begin));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end);
  }
  return out;
}

// When the process started, in nanoseconds of the real-time clock: /proc counts clock
// ticks since boot, and the boot's place on that clock is what the two clocks differ by now.
std::optional<std::int64_t> real_time_of(std::uint64_t ticks) {
  const long per_second = ::sysconf(_SC_CLK_TCK);
  timespec real{}, boot{};
  if (per_second <= 0 || ::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
    return std::nullopt;
  const std::int64_t booted = detail::nanoseconds(real) - detail::nanoseconds(boot);
  return booted + static_cast<std::int64_t>(ticks / static_cast<std::uint64_t>(per_second)) * 1'000'000'000 +
         static_cast<std::int64_t>(ticks % static_cast<std::uint64_t>(per_second)) * 1'000'000'000 / per_second;
}

// "Tgid:" of /proc/<id>/status: the process a thread id belongs to.
std::optional<std::uint32_t> thread_group(std::uint32_t id) {
  auto status = proc_file(id, "status");
  if (!status) return std::nullopt;
  const auto at = status->find("\nTgid:");
  if (at == std::string::npos) return std::nullopt;
  const auto found = words(std::string_view(*status).substr(at + 6), 1);
  return found.empty() ? std::nullopt : number<std::uint32_t>(found.front());
}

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

}  // namespace

std::int64_t detail::nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

std::optional<detail::Process> detail::live_process(std::uint32_t pid) {
  if (!signalable(pid)) return std::nullopt;
  // EPERM: the process exists but belongs to someone else. Only ESRCH means gone.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return std::nullopt;
  Process process;
  process.pid = pid;
  auto stat = proc_file(pid, "stat");
  // A process of another user on a /proc that hides it: running, but nothing more is known.
  if (!stat) return process;
  // "pid (comm) state ...": the name may hold any byte, so the fields follow its last ')'.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return process;
  const auto fields = words(std::string_view(*stat).substr(close + 1), 20);
  if (fields.empty()) return process;
  // Ended, and waiting for its parent to collect its status: a kill -9 of a program
  // leaves one until then, holding no file, lock or device.
  if (fields[0] == "Z" || fields[0] == "X") return std::nullopt;
  if (fields.size() < 20) return process;
  const auto flags = number<unsigned long>(fields[6]);
  if (flags && (*flags & kernel_thread_flag) != 0) return std::nullopt;
  // kill() reaches every thread by its id, but a thread is never the process it names.
  if (const auto group = thread_group(pid); group && *group != pid) return std::nullopt;
  if (const auto ticks = number<std::uint64_t>(fields[19])) process.started = real_time_of(*ticks);
  return process;
}

bool detail::Process::pellum() const {
  auto name = executable_name(pid);
  return name && pellum_name(*name);
}

bool process_alive(std::uint32_t pid) { return pid == detail::own_pid() || detail::live_process(pid).has_value(); }

bool recording_owner_alive(std::uint32_t pid) {
  if (pid == detail::own_pid()) return true;
  // A process whose executable cannot be read (another user's, on a /proc that hides it)
  // is not one of ours.
  const auto process = detail::live_process(pid);
  return process && process->pellum();
}

std::expected<void, IoError> terminate_recording_owner(std::uint32_t pid) {
  if (pid == detail::own_pid() || !signalable(pid)) return std::unexpected(not_ours(pid));
  // A pidfd pins the process: if the pid is reused after the checks below, the signal
  // fails with ESRCH instead of reaching the newcomer.
  detail::Fd pidfd(pidfd_open(pid));
  if (!pidfd && errno == ESRCH)
    return std::unexpected(IoError(IoErrorKind::NotFound, fmt::format("process {} is not running", pid)));
  if (!pidfd && errno != ENOSYS && errno != EINVAL) return std::unexpected(IoError::last_os_error());
  const auto process = detail::live_process(pid);
  if (!process) return std::unexpected(IoError(IoErrorKind::NotFound, fmt::format("process {} is not running", pid)));
  if (!runs_as_this_user(pid) || !process->pellum()) return std::unexpected(not_ours(pid));
  const int sent = pidfd ? pidfd_send_signal(pidfd.get(), SIGTERM) : ::kill(static_cast<pid_t>(pid), SIGTERM);
  if (sent != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

}  // namespace orvane::storage::pid
