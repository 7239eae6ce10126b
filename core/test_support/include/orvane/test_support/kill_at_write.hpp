// Test support: a kill at a writing system call. A forked child runs under ptrace and
// dies by SIGKILL at the entry of the n-th system call that writes to the file system
// under a folder (a write, a sync, an open that creates or truncates, a rename, a link,
// an unlink, a new folder, a change of mode or size): that call never runs, nor anything
// after it, as a power cut or `kill -9` would stop the process there. Counting every such
// call of a run and killing at each in turn reaches every state a crash can leave, with no
// hook in the code under test, whatever helpers it writes through. The child's threads are
// traced too; a process it starts is not.
#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orvane::test_support {

// What a traced run did: the writing calls it reached under the folder, each as
// "<call> <path>", and how it ended.
struct WritingRun {
  std::vector<std::string> calls;  // up to and with the one it was killed at
  bool killed = false;             // killed at the call picked
  bool overran = false;            // killed at the deadline instead, the call never reached
  int exit_code = -1;              // the body's result when it ended by itself
};

namespace kill_at_write_detail {

inline std::string link_of(const std::string& path) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(path, ec);
  return ec ? std::string() : target.string();
}

inline std::string fd_path(pid_t tid, std::uint64_t fd) {
  return link_of("/proc/" + std::to_string(tid) + "/fd/" + std::to_string(static_cast<int>(fd)));
}

inline std::string text_at(pid_t tid, std::uint64_t address) {
  std::string out;
  char chunk[256];
  while (out.size() < 4096) {
    iovec local{chunk, sizeof chunk};
    iovec remote{reinterpret_cast<void*>(address + out.size()), sizeof chunk};
    const ssize_t got = ::process_vm_readv(tid, &local, 1, &remote, 1, 0);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] == '\0') return out;
      out += chunk[i];
    }
  }
  return out;
}

// A path argument resolved against its folder descriptor (AT_FDCWD: the working folder).
inline std::string path_at(pid_t tid, std::uint64_t dirfd, std::uint64_t address) {
  const std::string path = text_at(tid, address);
  if (path.starts_with('/')) return path;
  const std::string base = static_cast<int>(dirfd) == AT_FDCWD ? link_of("/proc/" + std::to_string(tid) + "/cwd")
                                                                : fd_path(tid, dirfd);
  return base + "/" + path;
}

inline bool writes(std::uint64_t flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

// The call's name and the paths it writes, or none when it writes nothing.
inline std::pair<std::string, std::vector<std::string>> writing_call(pid_t tid, const __ptrace_syscall_info& info) {
  const auto nr = static_cast<long>(info.entry.nr);
  const auto* a = info.entry.args;
  const auto fd = [&](const char* name, int i) {
    return std::pair<std::string, std::vector<std::string>>{name, {fd_path(tid, a[i])}};
  };
  const auto at = [&](const char* name, int dir, int path) {
    return std::pair<std::string, std::vector<std::string>>{name, {path_at(tid, a[dir], a[path])}};
  };
  const auto plain = [&](const char* name, int path) {
    return std::pair<std::string, std::vector<std::string>>{name, {path_at(tid, AT_FDCWD, a[path])}};
  };
  switch (nr) {
    case SYS_write: return fd("write", 0);
    case SYS_pwrite64: return fd("pwrite", 0);
    case SYS_writev: return fd("writev", 0);
    case SYS_pwritev: return fd("pwritev", 0);
    case SYS_pwritev2: return fd("pwritev", 0);
    case SYS_ftruncate: return fd("ftruncate", 0);
    case SYS_fsync: return fd("fsync", 0);
    case SYS_fdatasync: return fd("fdatasync", 0);
    case SYS_fallocate: return fd("fallocate", 0);
    case SYS_fchmod: return fd("fchmod", 0);
    case SYS_sync_file_range: return fd("sync_file_range", 0);
    case SYS_copy_file_range: return fd("copy_file_range", 2);
    case SYS_sendfile: return fd("sendfile", 0);
    case SYS_openat:
      if (writes(a[2])) return at("open", 0, 1);
      return {};
#ifdef SYS_open
    case SYS_open:
      if (writes(a[1])) return plain("open", 0);
      return {};
    case SYS_creat: return plain("open", 0);
    case SYS_rename:
      return {"rename", {path_at(tid, AT_FDCWD, a[0]), path_at(tid, AT_FDCWD, a[1])}};
    case SYS_unlink: return plain("unlink", 0);
    case SYS_rmdir: return plain("rmdir", 0);
    case SYS_mkdir: return plain("mkdir", 0);
    case SYS_link: return {"link", {path_at(tid, AT_FDCWD, a[1])}};
    case SYS_symlink: return {"symlink", {path_at(tid, AT_FDCWD, a[1])}};
    case SYS_truncate: return plain("truncate", 0);
    case SYS_chmod: return plain("chmod", 0);
#endif
    case SYS_renameat:
    case SYS_renameat2: return {"rename", {path_at(tid, a[0], a[1]), path_at(tid, a[2], a[3])}};
    case SYS_unlinkat: return at("unlink", 0, 1);
    case SYS_mkdirat: return at("mkdir", 0, 1);
    case SYS_linkat: return at("link", 2, 3);
    case SYS_symlinkat: return at("symlink", 1, 2);
    case SYS_fchmodat: return at("chmod", 0, 1);
    case SYS_utimensat:
      if (a[1] == 0) return fd("utimens", 0);
      return at("utimens", 0, 1);
    default: return {};
  }
}

inline bool under(const std::string& path, const std::string& root) {
  return root.empty() || path == root || (path.starts_with(root) && path[root.size()] == '/');
}

}  // namespace kill_at_write_detail

// Runs `body` in a traced child and kills it at the entry of the first writing call
// under `within` (every folder when empty) that `kill` picks, given the call as
// "<call> <path>..." and its number among them from 1; never killed when none is, but
// for a body still running at `deadline` (a program that goes on once past the calls).
inline WritingRun run_killed_when(const std::function<bool(const std::string& call, std::size_t n)>& kill,
                                  const std::function<int()>& body, const std::filesystem::path& within = {},
                                  std::chrono::steady_clock::duration deadline = std::chrono::hours(1)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  namespace d = kill_at_write_detail;
  WritingRun run;
  std::error_code ec;
  const std::string root = within.empty() ? std::string() : std::filesystem::weakly_canonical(within, ec).string();
  const pid_t child = ::fork();
  if (child < 0) return run;
  if (child == 0) {
    // A group of its own: the tracer waits for its threads alone, never for another
    // child of the test.
    ::setpgid(0, 0);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    ::_exit(body());
  }
  int status = 0;
  // The kill ends every thread; the first one's end is told only once the others' are
  // collected, so all of them are.
  const auto end_child = [&] {
    ::kill(child, SIGKILL);
    for (;;) {
      const pid_t ended = ::waitpid(-child, &status, __WALL);
      if (ended < 0 && errno == EINTR) continue;
      if (ended < 0 || (ended == child && (WIFEXITED(status) || WIFSIGNALED(status)))) break;
    }
  };
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return run;
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC);
  ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
  for (;;) {
    const pid_t tid = ::waitpid(-child, &status, __WALL);
    if (tid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid != child) continue;
      if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
      break;
    }
    if (!WIFSTOPPED(status)) continue;
    if (std::chrono::steady_clock::now() > until) {
      run.overran = true;
      end_child();
      return run;
    }
    int deliver = 0;
    const int sig = WSTOPSIG(status);
    if (sig == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) > 0 && info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        auto [name, paths] = d::writing_call(tid, info);
        bool counted = false;
        for (const std::string& path : paths) counted = counted || d::under(path, root);
        if (counted) {
          std::string line = name;
          for (const std::string& path : paths) line += " " + path;
          run.calls.push_back(std::move(line));
          if (kill(run.calls.back(), run.calls.size())) {
            run.killed = true;
            end_child();
            return run;
          }
        }
      }
    } else if (sig == SIGTRAP || sig == SIGSTOP) {
      // A clone's, an exec's or a new thread's own stop: nothing to hand on.
    } else {
      deliver = sig;
    }
    ::ptrace(PTRACE_SYSCALL, tid, nullptr, deliver);
  }
  return run;
}

// The same at its `n`-th writing call; `n` 0 lets it run to its end. A kill at each n
// from 1 while a run is still killed reaches every point of the body.
inline WritingRun run_killed_at_write(std::size_t n, const std::function<int()>& body,
                                      const std::filesystem::path& within = {}) {
  return run_killed_when([n](const std::string&, std::size_t at) { return at == n; }, body, within);
}

}  // namespace orvane::test_support
