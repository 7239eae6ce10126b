#include "commands/process_queue.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/util/interrupt.hpp"
#include "orvane/jobs_worker/worker_pipeline.hpp"

extern char** environ;

namespace orvane::cli_app {

namespace {

// The environment of the worker: this one's, with the log filter set.
std::vector<std::string> worker_environment() {
  std::vector<std::string> env;
  const char* filter = std::getenv("SPDLOG_LEVEL");
  env.push_back(std::string("SPDLOG_LEVEL=") + (filter ? filter : "info"));
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!std::string_view(*entry).starts_with("SPDLOG_LEVEL=")) env.emplace_back(*entry);
  return env;
}

[[noreturn]] void exec_worker(char* const* argv, char* const* envp, int report) {
  base::interrupt::reset_for_exec();
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) {
    const int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  }
  if (null > 2) ::close(null);
  ::execve(argv[0], argv, envp);
  const int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

}  // namespace

CliResult<> cmd_process_queue(const config::Config& config) {
  auto drained = jobs_worker::run_processing_worker(config, [](const jobs::ProcessingJob&) {},
                                                    base::error::MessageSurface::CommandLine);
  if (!drained) return std::unexpected(CliError::from_core(drained.error()));
  return {};
}

CliResult<> spawn_process_queue_worker() { return spawn_detached({"/proc/self/exe", "process-queue"}); }

CliResult<> spawn_detached(std::vector<std::string> args) {
  // Everything the children need is built before fork: after it, only calls that are
  // safe in a copy of a threaded process.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  auto env_text = worker_environment();
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(CliError::from_io(IoError::last_os_error()));
  const pid_t middle = ::fork();
  if (middle < 0) {
    const auto error = IoError::last_os_error();
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(CliError::from_io(error));
  }
  if (middle == 0) {
    // A new session, then a second fork, so the worker is no child of ours (nothing to
    // reap) and can never take a controlling terminal.
    ::close(report[0]);
    ::setsid();
    const pid_t worker = ::fork();
    if (worker == 0) exec_worker(argv.data(), envp.data(), report[1]);
    if (worker < 0) {
      const int e = errno;
      (void)!::write(report[1], &e, sizeof e);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int child_errno = 0;
  ssize_t n = 0;
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno))
    return std::unexpected(CliError::from_io(IoError::from_errno(child_errno))
                               .context(fmt::format("{} could not be started", args.front())));
  return {};
}

}  // namespace orvane::cli_app
