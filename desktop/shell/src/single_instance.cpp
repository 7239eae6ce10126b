// The single-instance lock and socket, and the hand-over of a later start.
#include "orvane/desktop_shell/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "orvane/base/data_files.hpp"
#include "orvane/base/diag.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/util/file_lock.hpp"

namespace orvane::desktop_shell {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t message_limit = 64 * 1024;
// A later start writes its line as soon as it connects.
constexpr std::chrono::seconds peer_wait{2};
constexpr std::size_t peer_limit = 32;

auto instance_log() { return base::diag::logger("orvane_desktop::instance"); }

std::expected<sockaddr_un, std::string> address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path)
    return std::unexpected(fmt::format("{}: the path is too long for a socket", path.string()));
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One line, up to the limit, within `wait`.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds wait) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (line.size() < message_limit) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(n));
    if (const auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
  return std::nullopt;
}

// Hands the arguments to the first start; false when nobody answered as it should.
bool forward(const sockaddr_un& address, const std::vector<std::string>& arguments) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool done = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    if (!same_user(fd)) {
      instance_log()->warn("the program's socket belongs to another user; not handing over");
    } else {
      const std::string message = nlohmann::json(arguments).dump() + "\n";
      done = write_all(fd, message) && read_line(fd, std::chrono::seconds(10)) == "ok";
    }
  }
  ::close(fd);
  return done;
}

}  // namespace

struct InstanceSocket::State {
  std::optional<base::util::FileLock> lock;
  fs::path path;
  int listener = -1;
  int stop_pipe[2] = {-1, -1};
  OnStart on_start;
  std::thread acceptor;

  // Connections are served side by side, each with a short deadline for its line: a
  // peer that connects and says nothing must not hold up the later start behind it.
  struct Peer {
    int fd = -1;
    std::string line;
    std::chrono::steady_clock::time_point deadline;
  };

  void serve() {
    std::vector<Peer> peers;
    for (;;) {
      std::vector<pollfd> p = {{listener, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
      const auto now = std::chrono::steady_clock::now();
      auto soonest = std::chrono::milliseconds(-1);
      for (const Peer& peer : peers) {
        p.push_back({peer.fd, POLLIN, 0});
        const auto left = std::max(std::chrono::milliseconds(0),
                                   std::chrono::duration_cast<std::chrono::milliseconds>(peer.deadline - now));
        if (soonest.count() < 0 || left < soonest) soonest = left;
      }
      if (::poll(p.data(), p.size(), static_cast<int>(soonest.count())) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[1].revents != 0) break;
      for (std::size_t i = 0; i < peers.size(); ++i)
        if (p[i + 2].revents != 0) receive(peers[i]);
      const auto after = std::chrono::steady_clock::now();
      std::erase_if(peers, [&](Peer& peer) {
        if (peer.fd >= 0 && after < peer.deadline) return false;
        if (peer.fd >= 0) ::close(peer.fd);
        return true;
      });
      if (p[0].revents != 0) accept_peer(peers);
    }
    for (Peer& peer : peers) ::close(peer.fd);
  }

  void accept_peer(std::vector<Peer>& peers) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return;
    if (!same_user(client)) {
      instance_log()->warn("a connection from another user was refused");
      ::close(client);
      return;
    }
    // Past the cap the oldest silent peer makes room.
    if (peers.size() >= peer_limit) {
      ::close(peers.front().fd);
      peers.erase(peers.begin());
    }
    peers.push_back({client, {}, std::chrono::steady_clock::now() + peer_wait});
  }

  // Reads what the peer sent; once its line is whole (or it failed) the peer is done
  // and its descriptor closed.
  void receive(Peer& peer) {
    char buffer[4096];
    const ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n > 0) peer.line.append(buffer, static_cast<std::size_t>(n));
    const auto end = peer.line.find('\n');
    if (n > 0 && end == std::string::npos && peer.line.size() < message_limit) return;
    if (end != std::string::npos) answer(peer.fd, peer.line.substr(0, end));
    ::close(peer.fd);
    peer.fd = -1;
  }

  void answer(int client, const std::string& line) {
    const auto json = nlohmann::json::parse(line, nullptr, false);
    std::vector<std::string> arguments;
    bool valid = json.is_array();
    for (const auto& a : valid ? json : nlohmann::json::array()) {
      if (!a.is_string()) {
        valid = false;
        break;
      }
      arguments.push_back(a.get<std::string>());
    }
    if (!valid) return;
    (void)write_all(client, "ok\n");
    if (on_start) on_start(std::move(arguments));
  }

  void close_all() {
    if (acceptor.joinable()) {
      const char c = 0;
      (void)::write(stop_pipe[1], &c, 1);
      acceptor.join();
    }
    for (int* fd : {&listener, &stop_pipe[0], &stop_pipe[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    if (lock) {
      std::error_code ec;
      fs::remove(path, ec);
      lock.reset();
    }
  }
};

fs::path InstanceSocket::socket_path(const fs::path& dir) { return dir / "pellum-app.sock"; }

InstanceSocket::InstanceSocket(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceSocket::~InstanceSocket() { release(); }
void InstanceSocket::release() {
  if (state_) state_->close_all();
}

std::expected<std::unique_ptr<InstanceSocket>, ShellError> InstanceSocket::take(
    const fs::path& dir, const std::vector<std::string>& arguments, OnStart on_start) {
  const fs::path path = socket_path(dir);
  const auto address = address_of(path);
  if (!address) return shell_error(address.error());
  // The first start may be between taking the lock and listening: a later start
  // tries for a while before it gives up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto lock = base::util::FileLock::take(dir / base::data_files::desktop_instance_lock, std::chrono::milliseconds(0));
    if (lock) {
      auto state = std::make_unique<State>();
      state->lock.emplace(std::move(*lock));
      state->path = path;
      state->on_start = std::move(on_start);
      std::error_code ec;
      fs::remove(path, ec);  // left by a start that ended without cleaning up
      state->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (state->listener < 0 ||
          ::bind(state->listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
          ::chmod(path.c_str(), 0600) != 0 || ::listen(state->listener, 8) != 0 ||
          ::pipe2(state->stop_pipe, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        state->close_all();
        return shell_error(fmt::format("{}: {}", path.string(), why));
      }
      State* raw = state.get();
      state->acceptor = std::thread([raw] { raw->serve(); });
      return std::unique_ptr<InstanceSocket>(new InstanceSocket(std::move(state)));
    }
    if (lock.error().kind() != IoErrorKind::TimedOut && lock.error().kind() != IoErrorKind::WouldBlock)
      return shell_error(lock.error().text());
    if (forward(*address, arguments)) return std::unique_ptr<InstanceSocket>();
    if (std::chrono::steady_clock::now() > deadline)
      return shell_error("another start holds the program's lock but does not answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace orvane::desktop_shell
