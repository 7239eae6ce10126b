// Linux: no code signature to check, so a build is never a "trusted distribution";
// the speech worker is reached over a socket pair instead, its peer vouched for by
// the kernel's credentials of the other end.
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "orvane/platform/speech_transport.hpp"

namespace {
std::int32_t validate(std::size_t cdhash_len) { return cdhash_len == 20 ? 13 : 22; }
}  // namespace

extern "C" {

std::int32_t orvane_current_process_is_trusted_distribution() { return 0; }

std::int32_t orvane_validate_apple_speech_authority_bundle(const char*, const char*, const std::uint8_t*,
                                                           std::size_t cdhash_len) {
  return validate(cdhash_len);
}

std::int32_t orvane_validate_graph_authority_bundle(const char*, const char*, const std::uint8_t*,
                                                    std::size_t cdhash_len) {
  return validate(cdhash_len);
}
}

namespace orvane::platform::speech_transport {

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL: a worker gone mid-message is an error here, not a SIGPIPE.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// 1 whole, 0 end of stream before the first byte or mid-way, -1 error.
int read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 1;
}

class LinuxWorkerTransport final : public WorkerTransport {
 public:
  explicit LinuxWorkerTransport(StartWorker start) : start_(std::move(start)) {}

  std::expected<WorkerChannel, PlatformError> start(const std::filesystem::path& program,
                                                  std::span<const std::string> args) override {
    if (!program.is_absolute()) return std::unexpected(PlatformError::Failed{"the worker program path was not absolute"});
    if (!start_) return std::unexpected(PlatformError::Failed{"the worker could not be started: no starter was given"});
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      return std::unexpected(PlatformError::Failed{std::string("the worker socket pair could not be created: ") + std::strerror(errno)});
    std::vector<std::string> argv{program.native()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The child's end is the starter's from here: closed in this process either way.
    const auto pid = start_(argv, pair[1], worker_connection_fd);
    if (!pid) {
      ::close(pair[0]);
      return std::unexpected(PlatformError::Failed{std::string("the worker could not be started: ") + std::strerror(pid.error())});
    }
    WorkerChannel channel(pair[0], *pid);
    // A socket pair records its creator on both ends: this process. The child's
    // identity is its pid; the check proves the end is still ours.
    if (!peer_is_trusted(channel.fd(), ::getpid())) return std::unexpected(PlatformError::Failed{"the worker's peer check failed"});
    return channel;
  }

 private:
  StartWorker start_;
};

}  // namespace

std::expected<PeerCredentials, int> peer_credentials(int fd) {
  struct ucred cred {};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return std::unexpected(errno);
  if (size != sizeof cred) return std::unexpected(EINVAL);
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

bool peer_is_trusted(int fd, std::optional<pid_t> pid) {
  const auto peer = peer_credentials(fd);
  if (!peer || peer->uid != ::getuid()) return false;
  return !pid || peer->pid == *pid;
}

std::expected<void, int> send_message(int fd, std::string_view payload) {
  if (payload.size() > UINT32_MAX) return std::unexpected(EMSGSIZE);
  const auto size = static_cast<std::uint32_t>(payload.size());
  std::string wire(4 + payload.size(), '\0');
  for (int i = 0; i < 4; ++i) wire[i] = static_cast<char>((size >> (8 * i)) & 0xff);
  std::memcpy(wire.data() + 4, payload.data(), payload.size());
  if (!write_all(fd, wire.data(), wire.size())) return std::unexpected(errno != 0 ? errno : EPIPE);
  return {};
}

std::expected<std::string, ReceiveFailure> receive_message(int fd, std::size_t limit) {
  unsigned char header[4];
  const int got = read_all(fd, reinterpret_cast<char*>(header), sizeof header);
  if (got <= 0) return std::unexpected(got == 0 ? ReceiveFailure::closed : ReceiveFailure::failed);
  const std::uint32_t size = header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
  if (size > limit) return std::unexpected(ReceiveFailure::oversized);
  std::string payload(size, '\0');
  const int body = read_all(fd, payload.data(), payload.size());
  if (body <= 0) return std::unexpected(body == 0 ? ReceiveFailure::closed : ReceiveFailure::failed);
  return payload;
}

WorkerChannel::WorkerChannel(WorkerChannel&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pid_(std::exchange(other.pid_, -1)), reaped_(other.reaped_) {}

WorkerChannel::~WorkerChannel() {
  if (fd_ >= 0) ::close(fd_);
  if (pid_ > 0 && !reaped_) {
    kill();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool WorkerChannel::wait_exited() const {
  if (pid_ <= 0 || reaped_) return false;
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) return true;
    if (errno != EINTR) return false;
  }
}

std::optional<int> WorkerChannel::reap() {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done != pid_) return std::nullopt;
  reaped_ = true;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

void WorkerChannel::kill() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

std::unique_ptr<WorkerTransport> speech_worker_transport(StartWorker start) {
  return std::make_unique<LinuxWorkerTransport>(std::move(start));
}

std::expected<void, CeilingStep> install_worker_ceilings(unsigned life_seconds) {
  // statm's first field is the virtual size in pages.
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return std::unexpected(CeilingStep::measure);
  unsigned long long pages = 0;
  const int fields = std::fscanf(statm, "%llu", &pages);
  std::fclose(statm);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (fields != 1 || page <= 0) return std::unexpected(CeilingStep::measure);
  constexpr unsigned long long one_gib = 1ull << 30;
  unsigned long long size = 0;
  if (__builtin_mul_overflow(pages, static_cast<unsigned long long>(page), &size) || size > RLIM_INFINITY - 1 - one_gib)
    return std::unexpected(CeilingStep::overflow);
  const struct rlimit address { size + one_gib, size + one_gib };
  if (::setrlimit(RLIMIT_AS, &address) != 0) return std::unexpected(CeilingStep::address_space);
  struct itimerval alarm {};
  alarm.it_value.tv_sec = life_seconds;
  if (::setitimer(ITIMER_REAL, &alarm, nullptr) != 0) return std::unexpected(CeilingStep::wall_clock);
  const struct rlimit one { 1, 1 };
  if (::setrlimit(RLIMIT_NPROC, &one) != 0) return std::unexpected(CeilingStep::no_descendants);
  return {};
}

bool secure_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace orvane::platform::speech_transport
