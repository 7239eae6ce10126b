#include "app/contained.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <charconv>
#include <thread>

#include "orvane/storage/sealed_audio/containment.hpp"

namespace orvane::cli_app {

namespace {

constexpr int input_fd = 3;
constexpr int supervisor_fd = 4;

CliError os_error() { return CliError::from_io(IoError::last_os_error()); }

bool add_cloexec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

CliResult<> claim_input(const cli_tree::Process& process) {
  if (*process.authorized_input_fd != input_fd)
    return std::unexpected(CliError("authorized process input descriptor must be fd 3"));
  const int flags = ::fcntl(input_fd, F_GETFD);
  if (flags < 0) return std::unexpected(os_error());
  if (::fcntl(input_fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
    auto failed = os_error();
    ::close(input_fd);
    return std::unexpected(std::move(failed));
  }
  return {};
}

// The bridge holds the other end open and writes nothing: a read that would block is
// the only sign that the capability is live.
CliResult<> check_supervisor_capability() {
  const CliError unavailable("outer process supervisor capability was unavailable");
  if (::fcntl(supervisor_fd, F_GETFD) < 0) return std::unexpected(unavailable);
  auto fail = [](CliError e) -> CliResult<> {
    ::close(supervisor_fd);
    return std::unexpected(std::move(e));
  };
  if (!add_cloexec(supervisor_fd)) return fail(unavailable);
  struct stat st {};
  if (::fstat(supervisor_fd, &st) != 0) return fail(os_error());
  if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode))
    return fail(CliError("outer process supervisor capability was invalid"));
  const int status = ::fcntl(supervisor_fd, F_GETFL);
  if (status < 0 || ::fcntl(supervisor_fd, F_SETFL, status | O_NONBLOCK) != 0) return fail(unavailable);
  char byte = 0;
  const ssize_t n = ::read(supervisor_fd, &byte, 1);
  const bool live = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  if (!live) return fail(CliError("outer process supervisor capability was not live"));
  if (::fcntl(supervisor_fd, F_SETFL, status) != 0) return fail(unavailable);
  return {};
}

// Whatever ends the wait (a byte, the bridge closing its end or dying, an error) ends
// the whole group: this process, its children and every other member. Parked in its
// read for the life of the process, it reaches nothing but system calls, so the
// program may end while it waits.
void supervise() {
  char byte = 0;
  while (::read(supervisor_fd, &byte, 1) < 0 && errno == EINTR) {
  }
  ::kill(-::getpgrp(), SIGKILL);
  ::close(supervisor_fd);
}

CliResult<> start_supervisor() {
  try {
    std::thread thread(supervise);
    // Linux thread names hold 15 bytes.
    ::pthread_setname_np(thread.native_handle(), "orvane-supervis");
    thread.detach();
  } catch (const std::system_error& e) {
    ::close(supervisor_fd);
    return std::unexpected(CliError::from_io(IoError::from_error_code(e.code())));
  }
  return {};
}

}  // namespace

std::optional<std::int32_t> parse_outer_group(std::string_view marker) {
  std::string_view digits = marker;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Parsed with its sign so that the most negative value fits.
  std::string text = (negative ? "-" : "") + std::string(digits);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

CliResult<Handoff> take_handoff(const cli_tree::Cli& parsed, const std::optional<std::string>& marker) {
  Handoff handoff;
  const auto* process = std::get_if<cli_tree::Process>(&parsed.command);
  if (process && process->authorized_input_fd) {
    if (auto claimed = claim_input(*process); !claimed) return std::unexpected(std::move(claimed.error()));
    handoff.claimed = true;
  }
  // A claimed descriptor not handed on is closed before the run ends.
  auto fail = [&](CliError e) -> CliResult<Handoff> {
    if (handoff.claimed) ::close(input_fd);
    return std::unexpected(std::move(e));
  };
  if (!handoff.claimed && !marker) return handoff;
  if (!handoff.claimed) return fail(CliError("outer process containment requires authorized input"));
  if (!marker) return fail(CliError("authorized process input requires outer containment"));
  const auto group = parse_outer_group(*marker);
  if (!group) return fail(CliError("outer process containment marker was invalid"));
  if (auto capability = check_supervisor_capability(); !capability) return fail(std::move(capability.error()));
  if (auto installed = storage::install_outer_process_containment(*group); !installed) {
    ::close(supervisor_fd);
    return fail(CliError::from_io(installed.error()));
  }
  if (auto started = start_supervisor(); !started) return fail(std::move(started.error()));
  return handoff;
}

}  // namespace orvane::cli_app
