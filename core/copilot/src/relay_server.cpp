// Taking capture ownership: the lock, the socket, the discovery record and its
// heartbeat.
#include "orvane/copilot/relay_server.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/platform/user.hpp"

namespace orvane::copilot {
namespace {

using namespace std::chrono_literals;

std::optional<std::uint32_t> live_owner() {
  return relay::current_capture_owner_pid(relay::discovery_path(), base::timefmt::Clock::now());
}

std::expected<std::string, CaptureRelayError> random_hex(std::size_t n) {
  std::vector<std::byte> bytes(n);
  if (!platform::fill_random(bytes)) {
    return std::unexpected(
        CaptureRelayError{CaptureRelayError::Io{IoError(IoErrorKind::Other, "secure random source failed: getrandom")}});
  }
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", static_cast<unsigned>(b));
  return out;
}

CaptureRelayError io(IoError e) { return CaptureRelayError{CaptureRelayError::Io{std::move(e)}}; }

}  // namespace

std::string CaptureRelayError::text() const {
  if (const auto* owned = std::get_if<AlreadyOwned>(&value)) {
    return fmt::format("capture relay is already owned by process {}", owned->pid);
  }
  if (std::holds_alternative<Busy>(value)) return "another local process is starting or stopping the capture relay";
  return "capture relay I/O failed: " + std::get<Io>(value).error.text();
}

namespace relay {

std::filesystem::path lock_path() { return base::data_dir() / "capture-relay.lock"; }
std::filesystem::path socket_path() { return base::data_dir() / "capture-relay.sock"; }

std::expected<int, CaptureRelayError> lock_relay() {
  const int fd = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(io(IoError::last_os_error()));
  while (::fchmod(fd, 0600) != 0) {
    if (errno != EINTR) {
      const auto error = IoError::last_os_error();
      ::close(fd);
      return std::unexpected(io(error));
    }
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  ::close(fd);
  if (auto owner = live_owner()) return std::unexpected(CaptureRelayError{CaptureRelayError::AlreadyOwned{*owner}});
  return std::unexpected(CaptureRelayError{CaptureRelayError::Busy{}});
}

}  // namespace relay

std::expected<std::unique_ptr<CaptureRelayServer>, CaptureRelayError> CaptureRelayServer::start(EvidenceMode mode,
                                                                                       std::optional<RelayAttachment> attachment) {
  if (auto made = base::ensure_data_dir(); !made) return std::unexpected(io(made.error()));
  if (auto owner = live_owner()) return std::unexpected(CaptureRelayError{CaptureRelayError::AlreadyOwned{*owner}});
  auto lock = relay::lock_relay();
  if (!lock) return std::unexpected(lock.error());
  std::unique_ptr<CaptureRelayServer> server(new CaptureRelayServer());
  server->lock_fd_ = *lock;
  server->attachment_ = std::move(attachment);
  if (auto owner = live_owner()) return std::unexpected(CaptureRelayError{CaptureRelayError::AlreadyOwned{*owner}});

  auto session = random_hex(16);
  if (!session) return std::unexpected(session.error());
  auto token = random_hex(32);
  if (!token) return std::unexpected(token.error());

  const auto endpoint = relay::socket_path();
  std::error_code ec;
  std::filesystem::remove(endpoint, ec);
  if (ec) return std::unexpected(io(IoError::from_error_code(ec)));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (endpoint.native().size() >= sizeof(address.sun_path)) {
    return std::unexpected(io(IoError(IoErrorKind::InvalidInput, "socket path is too long")));
  }
  std::strcpy(address.sun_path, endpoint.c_str());
  server->listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (server->listener_ < 0 || ::bind(server->listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(endpoint.c_str(), 0600) != 0 || ::listen(server->listener_, 16) != 0) {
    return std::unexpected(io(IoError::last_os_error()));
  }

  auto& d = server->discovery_;
  d.v = relay_protocol_version;
  d.session_id = *session;
  d.transport = RelayTransport::UnixSocket;
  d.endpoint = endpoint.string();
  d.owner_pid = static_cast<std::uint32_t>(::getpid());
  d.evidence_mode = mode;
  d.auth_token = *token;
  d.started_at = base::timefmt::to_utc(base::timefmt::Clock::now());
  d.heartbeat_at = d.started_at;
  if (auto written = relay::write_discovery(relay::discovery_path(), d); !written) {
    std::filesystem::remove(endpoint, ec);
    return std::unexpected(io(written.error()));
  }
  server->stop_ = std::make_shared<std::atomic<bool>>(false);
  try {
    server->heartbeat_ = std::thread([stop = server->stop_, discovery = d]() mutable {
      while (!stop->load()) {
        for (int i = 0; i < 10 && !stop->load(); ++i) std::this_thread::sleep_for(100ms);
        if (stop->load()) break;
        discovery.heartbeat_at = base::timefmt::to_utc(base::timefmt::Clock::now());
        (void)relay::write_discovery(relay::discovery_path(), discovery);
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(io(IoError(IoErrorKind::Other, e.what())));
  }
  return server;
}

void CaptureRelayServer::shutdown_in_place() {
  if (stop_) stop_->store(true, std::memory_order_release);
  if (heartbeat_.joinable()) heartbeat_.join();
  if (!discovery_.session_id.empty()) relay::remove_discovery_if_session(relay::discovery_path(), discovery_.session_id);
  if (listener_ >= 0) {
    ::close(listener_);
    listener_ = -1;
    std::error_code ec;
    std::filesystem::remove(relay::socket_path(), ec);
  }
}

CaptureRelayServer::~CaptureRelayServer() {
  shutdown_in_place();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace orvane::copilot
