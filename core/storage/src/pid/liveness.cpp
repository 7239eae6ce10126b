// What a pid names: a live process (never a thread, a kernel thread or a process that
// has ended); and the one signal this module sends, to the process holding a pid file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/text/ascii.hpp"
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

// "Tgid:" of /proc/<id>/status: the process a thread id belongs to.
std::optional<std::uint32_t> thread_group(std::uint32_t id) {
  auto status = proc_file(id, "status");
  if (!status) return std::nullopt;
  const auto at = status->find("\nTgid:");
  if (at == std::string::npos) return std::nullopt;
  const auto found = words(std::string_view(*status).substr(at + 6), 1);
  return found.empty() ? std::nullopt : number<std::uint32_t>(found.front());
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

// /proc/locks on a busy machine: a line per lock held anywhere.
constexpr std::size_t locks_budget = 4u << 20;

// The process that took the lock on the file `file` (device and inode), as /proc/locks
// names it in this process's pid namespace: "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF".
// None when the kernel shows none here (a holder in a pid namespace this one cannot see).
std::optional<std::uint32_t> lock_taker(const FileId& file) {
  auto text = base::util::read_file("/proc/locks", locks_budget);
  if (!text) return std::nullopt;
  const std::string wanted = fmt::format("{:02x}:{:02x}:{}", ::major(static_cast<dev_t>(file.dev)),
                                         ::minor(static_cast<dev_t>(file.dev)), file.ino);
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // A waiter's line ("1: -> FLOCK ...") names one that does not hold the lock.
    const auto fields = words(line, 6);
    if (fields.size() < 6 || fields[1] != "FLOCK" || fields[3] != "WRITE" || fields[5] != wanted) continue;
    const auto pid = number<std::uint32_t>(fields[4]);
    if (pid && signalable(*pid)) return pid;
  }
  return std::nullopt;
}

// Whether `pid` has the file `file` open: the lock it took is on that file, and no
// later process that was handed its pid could have it.
bool has_open(std::uint32_t pid, const FileId& file) {
  const fs::path fds = fmt::format("/proc/{}/fd", pid);
  std::error_code ec;
  fs::directory_iterator it(fds, ec);
  if (ec) return false;
  // A process holds a few thousand descriptors at most; this many is no owner of ours.
  constexpr int fd_budget = 1 << 16;
  int seen = 0;
  for (const auto& entry : it) {
    if (++seen > fd_budget) return false;
    struct stat st{};
    if (::stat(entry.path().c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == file.dev &&
        static_cast<std::uint64_t>(st.st_ino) == file.ino)
      return true;
  }
  return false;
}

// Whether `pid` names a live process: never a thread (kill() reaches those by their ids
// too), a kernel thread, or a process that ended and waits for its parent to collect it.
bool live_process(std::uint32_t pid) {
  if (!signalable(pid)) return false;
  // EPERM: the process exists but belongs to someone else. Only ESRCH means gone.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  auto stat = proc_file(pid, "stat");
  // A process of another user on a /proc that hides it: running, but nothing more is known.
  if (!stat) return true;
  // "pid (comm) state ...": the name may hold any byte, so the fields follow its last ')'.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return true;
  const auto fields = words(std::string_view(*stat).substr(close + 1), 7);
  if (fields.empty()) return true;
  // Ended, and waiting for its parent to collect its status: a kill -9 of a program
  // leaves one until then, holding no file, lock or device.
  if (fields[0] == "Z" || fields[0] == "X") return false;
  if (fields.size() < 7) return true;
  const auto flags = number<unsigned long>(fields[6]);
  if (flags && (*flags & kernel_thread_flag) != 0) return false;
  // kill() reaches every thread by its id, but a thread is never the process it names.
  const auto group = thread_group(pid);
  return !group || *group == pid;
}

}  // namespace

bool process_alive(std::uint32_t pid) { return pid == detail::own_pid() || live_process(pid); }

std::expected<void, IoError> terminate_holder(const fs::path& path, const Holder& seen) {
  if (seen.ours) return std::unexpected(IoError(IoErrorKind::InvalidInput, "this process holds " + path.string()));
  const auto taker = lock_taker(seen.file);
  if (!taker)
    return std::unexpected(IoError(IoErrorKind::NotFound,
                                   fmt::format("the process holding {} does not show from here", path.string())));
  // A pidfd pins the process: if the pid is reused after the checks below, the signal
  // fails with ESRCH instead of reaching the newcomer.
  detail::Fd pidfd(pidfd_open(*taker));
  if (!pidfd && errno == ESRCH)
    return std::unexpected(IoError(IoErrorKind::NotFound, fmt::format("process {} is not running", *taker)));
  if (!pidfd && errno != ENOSYS && errno != EINVAL) return std::unexpected(IoError::last_os_error());
  if (!runs_as_this_user(*taker))
    return std::unexpected(IoError(IoErrorKind::PermissionDenied,
                                   fmt::format("{} is held by process {} of another user; no signal was sent",
                                               path.string(), *taker)));
  // The lock's taker may have handed the descriptor on and ended: only a process that
  // has the file open holds it.
  if (!has_open(*taker, seen.file))
    return std::unexpected(IoError(IoErrorKind::NotFound,
                                   fmt::format("process {} no longer holds {}", *taker, path.string())));
  const int sent = pidfd ? pidfd_send_signal(pidfd.get(), SIGTERM) : ::kill(static_cast<pid_t>(*taker), SIGTERM);
  if (sent != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

}  // namespace orvane::storage::pid
