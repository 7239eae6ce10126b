// Taking capture ownership: the lock, the socket, the discovery record, and the
// reservation that keeps a capture from starting during a deletion.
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
#include <utility>
#include <vector>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/platform/user.hpp"
#include "orvane/storage/pid.hpp"
#include "relay_loop.hpp"
#include "orvane/copilot/relay_state.hpp"

namespace orvane::copilot {
namespace {

using namespace std::chrono_literals;

relay::RelayOwner live_owner() {
  return relay::live_relay_owner(relay::discovery_path(), base::timefmt::Clock::now());
}

// Built in place: g++ 12 misreads a moved error variant as partly uninitialised.
std::unexpected<CaptureRelayError> io(IoError e) { return std::unexpected<CaptureRelayError>(std::in_place, std::move(e)); }
std::unexpected<CaptureRelayError> already_owned(std::uint32_t pid) {
  return std::unexpected<CaptureRelayError>(std::in_place, CaptureRelayError::AlreadyOwned{pid});
}

// The relay is its lock's: held, nobody else owns it, whatever a discovery left by a
// killed owner says.
std::expected<int, CaptureRelayError> take_ownership_lock() {
  if (auto made = base::ensure_data_dir(); !made) return io(made.error());
  return relay::lock_relay();
}

// The listener, non-blocking; its socket file owner-only before anyone can connect
// (the directory is the owner's, so nobody else reaches it in between).
std::expected<int, IoError> listen_at(const std::filesystem::path& endpoint) {
  std::error_code ec;
  std::filesystem::remove(endpoint, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (endpoint.native().size() >= sizeof(address.sun_path)) {
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "socket path is too long"));
  }
  std::memcpy(address.sun_path, endpoint.c_str(), endpoint.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::chmod(endpoint.c_str(), 0600) != 0 ||
      ::listen(fd, 64) != 0) {
    const auto error = IoError::last_os_error();
    ::close(fd);
    std::filesystem::remove(endpoint, ec);
    return std::unexpected(error);
  }
  return fd;
}

}  // namespace

std::string CaptureRelayError::text() const {
  struct Text {
    std::string operator()(const NotFound&) const {
      return "no active capture relay was found; start a recording or Live Transcript first. Copilot did not open the "
             "microphone";
    }
    std::string operator()(const StaleHeartbeat&) const {
      return "the capture relay heartbeat is stale; Copilot did not open a second microphone";
    }
    std::string operator()(const OwnerGone& e) const {
      return fmt::format("the capture relay belongs to process {}, which is no longer running", e.pid);
    }
    std::string operator()(const ProtocolMismatch& e) const {
      return fmt::format("capture relay protocol {} is not supported by this build (expected {})", e.found, e.expected);
    }
    std::string operator()(const AuthenticationFailed&) const { return "capture relay authentication failed"; }
    std::string operator()(const AlreadyOwned& e) const {
      return fmt::format("capture relay is already owned by process {}", e.pid);
    }
    std::string operator()(const Busy&) const { return "another local process is starting or stopping the capture relay"; }
    std::string operator()(const Io& e) const { return "capture relay I/O failed: " + e.error.text(); }
    std::string operator()(const InvalidData& e) const { return "capture relay data was invalid: " + e.message; }
  };
  return std::visit(Text{}, value);
}

void set_shutdown_reason(CaptureRelayState& state, std::string_view reason) {
  {
    std::lock_guard lock(state.mutex);
    if (!state.shutdown_reason) state.shutdown_reason = std::string(reason);
  }
  state.changed.notify_all();
}

namespace relay {

std::filesystem::path lock_path() { return lock_for(discovery_path()); }
std::filesystem::path lock_for(const std::filesystem::path& discovery) {
  return discovery.parent_path() / "capture-relay.lock";
}
std::filesystem::path socket_path() { return base::data_dir() / "capture-relay.sock"; }

std::expected<std::string, IoError> random_hex(std::size_t n) {
  std::vector<std::byte> bytes(n);
  if (!platform::fill_random(bytes)) return std::unexpected(IoError(IoErrorKind::Other, "getrandom failed"));
  std::string out;
  out.reserve(2 * n);
  for (auto b : bytes) out += fmt::format("{:02x}", static_cast<unsigned>(b));
  return out;
}

RelayOwner live_relay_owner(const std::filesystem::path& discovery, base::timefmt::Clock::time_point now) {
  auto found = read_discovery(discovery);
  if (!found) return {};
  return {storage::pid::lock_held(lock_for(discovery)) && heartbeat_fresh(*found, now), found->owner_pid};
}

std::expected<int, CaptureRelayError> lock_relay() {
  const int fd = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return io(IoError::last_os_error());
  while (::fchmod(fd, 0600) != 0) {
    if (errno != EINTR) {
      const auto error = IoError::last_os_error();
      ::close(fd);
      return io(error);
    }
  }
  if (base::util::try_lock(fd, base::util::LockKind::exclusive).value_or(false)) return fd;
  ::close(fd);
  if (auto owner = live_owner(); owner.live) return already_owned(owner.pid);
  return std::unexpected<CaptureRelayError>(std::in_place, CaptureRelayError::Busy{});
}

}  // namespace relay

std::expected<IdleCaptureDeletionReservation, CaptureRelayError> IdleCaptureDeletionReservation::acquire() {
  auto lock = take_ownership_lock();
  if (!lock) return std::unexpected(lock.error());
  return IdleCaptureDeletionReservation(*lock);
}

IdleCaptureDeletionReservation::IdleCaptureDeletionReservation(IdleCaptureDeletionReservation&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

IdleCaptureDeletionReservation& IdleCaptureDeletionReservation::operator=(
    IdleCaptureDeletionReservation&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

IdleCaptureDeletionReservation::~IdleCaptureDeletionReservation() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::unique_ptr<CaptureRelayServer>, CaptureRelayError> CaptureRelayServer::start(
    EvidenceMode mode, std::optional<RelayAttachment> attachment) {
  auto lock = take_ownership_lock();
  if (!lock) return std::unexpected(lock.error());
  std::unique_ptr<CaptureRelayServer> server(new CaptureRelayServer());
  server->lock_fd_ = *lock;
  server->attachment_ = std::move(attachment);

  auto session = relay::random_hex(16);
  auto token = session ? relay::random_hex(32) : session;
  if (!token) return io(IoError(IoErrorKind::Other, "secure random source failed: " + token.error().text()));

  const auto endpoint = relay::socket_path();
  auto listener = listen_at(endpoint);
  if (!listener) return io(listener.error());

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
    ::close(*listener);
    std::error_code ec;
    std::filesystem::remove(endpoint, ec);
    return io(written.error());
  }
  server->state_ = std::make_shared<CaptureRelayState>();
  server->state_->session_id = d.session_id;
  server->state_->owner_pid = d.owner_pid;
  server->state_->evidence_mode = mode;
  server->stop_ = std::make_shared<std::atomic<bool>>(false);
  try {
    server->accept_ = std::thread(relay::accept_loop, *listener, server->state_, server->stop_, relay::discovery_path(),
                                  d, server->attachment_, true);
  } catch (const std::system_error& e) {
    ::close(*listener);
    std::error_code ec;
    std::filesystem::remove(endpoint, ec);
    relay::remove_discovery_if_session(relay::discovery_path(), d.session_id);
    return io(IoError(IoErrorKind::Other, e.what()));
  }
  return server;
}

void CaptureRelayServer::shutdown_in_place(std::string_view reason) {
  if (state_) set_shutdown_reason(*state_, reason);
  if (stop_) stop_->store(true, std::memory_order_release);
  // The accept thread turns at least every 10 ms, so no wake-up connection is needed.
  if (accept_.joinable()) accept_.join();
  if (!discovery_.session_id.empty()) relay::remove_discovery_if_session(relay::discovery_path(), discovery_.session_id);
}

CaptureRelayServer::~CaptureRelayServer() {
  if (accept_.joinable()) shutdown_in_place("capture owner stopped");
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace orvane::copilot
