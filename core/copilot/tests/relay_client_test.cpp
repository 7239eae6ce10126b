// The polling relay client against a real relay owner in another process, and against
// a scripted peer for what a real relay does only when something goes wrong: a closed
// handshake, a split or over-long line, a peer of another user.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvane/copilot/relay_client.hpp"
#include "orvane/copilot/relay_server.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/copilot/relay_state.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::copilot {
namespace relay_client_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using relay::CaptureRelayClient;

RelayTranscriptUpdate final_text(std::string text) {
  CopilotUtterance u;
  u.text = std::move(text);
  return {RelayUtterance{0, std::move(u), 0, 0, base::timefmt::to_utc(base::timefmt::Clock::now())}};
}

std::string transcript_line(std::uint64_t seq) {
  return frame_line(RelayFrame{RelayFrame::Transcript{seq, final_text(fmt::format("line {}", seq))}});
}
std::string attached_line() {
  return frame_line(RelayFrame{RelayFrame::Attached{1, "s1", static_cast<std::uint32_t>(::getpid()),
                                                    EvidenceMode::FinalOnly, 0, 0}});
}
std::string error_line(std::string message) { return frame_line(RelayFrame{RelayFrame::Error{std::move(message)}}); }

void send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads the client's hello line; empty when the client sent none within 2 s.
std::string read_hello(int fd) {
  std::string line;
  char c = 0;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 2000) == 1 && ::recv(fd, &c, 1, 0) == 1) {
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

int listen_at(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  return fd;
}

// A peer that plays one script per connection (the last one for every later
// connection), on a thread of this process, announced by a discovery record.
class ScriptedRelay {
 public:
  using Script = std::function<void(int fd, const std::string& hello)>;

  ScriptedRelay(const fs::path& home, std::vector<Script> scripts) : scripts_(std::move(scripts)) {
    const auto socket = home / "scripted.sock";
    fd_ = listen_at(socket);
    ::listen(fd_, 64);
    discovery.session_id = "s1";
    discovery.endpoint = socket.string();
    discovery.owner_pid = static_cast<std::uint32_t>(::getpid());
    discovery.auth_token = "token";
    discovery.started_at = discovery.heartbeat_at = base::timefmt::to_utc(base::timefmt::Clock::now());
    // Held for the relay's life, as a running owner holds it.
    owner_.emplace(relay::lock_for(relay::discovery_path()), "");
    publish();
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedRelay() {
    stop_ = true;
    thread_.join();
    for (int fd : open_) ::close(fd);
    ::close(fd_);
  }
  void publish() const { ASSERT_TRUE(relay::write_discovery(relay::discovery_path(), discovery)); }
  // The owner's end as a kill leaves it: the discovery stays, its lock goes.
  void let_go() { owner_.reset(); }
  int connections() const { return connections_; }
  std::string hello(std::size_t i) {
    std::lock_guard lock(mutex_);
    return i < hellos_.size() ? hellos_[i] : std::string();
  }

  CaptureRelayDiscovery discovery;

 private:
  std::optional<test_support::LockHolder> owner_;
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const auto n = static_cast<std::size_t>(connections_.load());
      const std::string line = read_hello(fd);
      {
        std::lock_guard lock(mutex_);
        hellos_.push_back(line);
      }
      ++connections_;
      scripts_[std::min(n, scripts_.size() - 1)](fd, line);
      open_.push_back(fd);
    }
  }

  std::vector<Script> scripts_;
  int fd_ = -1;
  std::vector<int> open_;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> hellos_;
  std::thread thread_;
};

// Scripts: what the peer does after the hello. A peer closes by shutting down its side.
void hang_up(int fd) { ::shutdown(fd, SHUT_RDWR); }
ScriptedRelay::Script says(std::string text, bool close = false) {
  return [text, close](int fd, const std::string&) {
    send_text(fd, text);
    if (close) hang_up(fd);
  };
}
ScriptedRelay::Script closes() {
  return [](int fd, const std::string&) { hang_up(fd); };
}

// Polls until a frame or an error arrives (2 s of real time at most).
std::expected<std::optional<RelayFrame>, CaptureRelayError> next_event(CaptureRelayClient& client) {
  const auto until = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    auto got = client.try_recv();
    if (!got || *got || std::chrono::steady_clock::now() > until) return got;
    std::this_thread::sleep_for(2ms);
  }
}

std::uint64_t seq_of(const std::optional<RelayFrame>& frame) {
  return frame && std::holds_alternative<RelayFrame::Transcript>(frame->value)
             ? std::get<RelayFrame::Transcript>(frame->value).seq
             : 0;
}

class RelayClient : public ::testing::Test {
 protected:
  test_support::TempDir home;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", home.path().string()};
};

TEST_F(RelayClient, AttachesToARelayOwnedByAnotherProcessReplaysAndPublishes) {
  test_support::Signal ready, finish;
  test_support::ForkedChild owner([&] {
    auto server = CaptureRelayServer::start(EvidenceMode::FinalOnly);
    if (!server) return 1;
    for (int i = 1; i <= 3; ++i) append_transcript(*(*server)->state(), final_text(fmt::format("line {}", i)));
    ready.raise();
    finish.wait();
    (*server)->shutdown_in_place();
    return 0;
  });
  ASSERT_TRUE(ready.wait());

  auto client = CaptureRelayClient::connect({});
  ASSERT_TRUE(client) << client.error().text();
  EXPECT_NE(client->discovery().owner_pid, static_cast<std::uint32_t>(::getpid()));
  // The relay's cursor reset acknowledges the attachment and is never handed out.
  EXPECT_EQ(client->cursor(), (RelayCursor{client->discovery().session_id, 0, 0}));
  for (std::uint64_t seq = 1; seq <= 3; ++seq) {
    auto frame = next_event(*client);
    ASSERT_TRUE(frame) << frame.error().text();
    EXPECT_EQ(seq_of(*frame), seq);
  }
  EXPECT_EQ(client->cursor().transcript_seq, 3u);

  Nudge nudge;
  nudge.id = "nudge-1-1";
  nudge.text = "Ask what a pilot would need";
  nudge.source_chip = "pilot";
  nudge.created_ts = base::timefmt::to_utc(base::timefmt::Clock::now());
  nudge.ttl_ms = 8000;
  auto published = CaptureRelayClient::publish_nudge(nudge);
  ASSERT_TRUE(published) << published.error().text();
  EXPECT_EQ(*published, 1u);

  // The observer sees the nudge; after the owner stops, "shutdown" and then the close.
  for (;;) {
    auto frame = next_event(*client);
    ASSERT_TRUE(frame && *frame) << "no nudge came";
    if (std::holds_alternative<RelayFrame::Nudge>((*frame)->value)) break;
  }
  EXPECT_EQ(client->cursor().nudge_seq, 1u);
  finish.raise();
  bool saw_shutdown = false;
  for (;;) {
    auto frame = next_event(*client);
    if (!frame) {
      EXPECT_EQ(frame.error().text(), "capture relay I/O failed: capture relay closed the connection");
      break;
    }
    ASSERT_TRUE(*frame) << "the relay went quiet";
    saw_shutdown |= std::holds_alternative<RelayFrame::Shutdown>((*frame)->value);
  }
  EXPECT_TRUE(saw_shutdown);
  EXPECT_EQ(owner.wait(), 0);
}

TEST_F(RelayClient, DiscoveryRecordsThatNameNoLiveRelayFailBeforeAnyConnection) {
  ScriptedRelay peer(home.path(), {says(attached_line())});
  struct Case {
    std::function<void(CaptureRelayDiscovery&)> change;
    std::string text;
  } cases[] = {
      {[](auto& d) { d.v = 2; }, "capture relay protocol 2 is not supported by this build (expected 1)"},
      {[](auto& d) { d.heartbeat_at = base::timefmt::to_utc(base::timefmt::Clock::now() - 6s); },
       "the capture relay heartbeat is stale; Copilot did not open a second microphone"},
      {[](auto& d) { d.endpoint += std::string(1, '\0'); },
       "capture relay I/O failed: filesystem paths cannot contain interior nuls"},
  };
  for (const auto& c : cases) {
    auto d = peer.discovery;
    c.change(d);
    ASSERT_TRUE(relay::write_discovery(relay::discovery_path(), d));
    auto client = CaptureRelayClient::connect({});
    ASSERT_FALSE(client) << c.text;
    EXPECT_EQ(client.error().text(), c.text);
    auto published = CaptureRelayClient::publish_nudge(Nudge{});
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().text(), c.text);
  }
  // An owner that no longer holds the relay's lock is gone, whatever its pid names now:
  // our own, which a signal-0 probe would find running.
  peer.publish();
  peer.let_go();
  EXPECT_EQ(CaptureRelayClient::connect({}).error().text(),
            fmt::format("the capture relay belongs to process {}, which is no longer running", ::getpid()));
  EXPECT_EQ(peer.connections(), 0);
  fs::remove(relay::discovery_path());
  EXPECT_EQ(CaptureRelayClient::connect({}).error().text(),
            "no active capture relay was found; start a recording or Live Transcript first. Copilot did not open the "
            "microphone");
}

TEST_F(RelayClient, TheHelloCarriesTheTokenAndTheCursorAndTheAckIsConsumed) {
  ScriptedRelay peer(home.path(), {says(attached_line() + transcript_line(8))});
  auto client = CaptureRelayClient::connect(RelayCursor{std::nullopt, 7, 2});
  ASSERT_TRUE(client) << client.error().text();
  EXPECT_EQ(peer.hello(0),
            R"({"v":1,"auth_token":"token","action":{"type":"observe","cursor":{"transcript_seq":7,"nudge_seq":2}}})"
            "\n");
  EXPECT_EQ(client->cursor(), (RelayCursor{"s1", 7, 2}));
  auto frame = next_event(*client);
  ASSERT_TRUE(frame);
  EXPECT_EQ(seq_of(*frame), 8u);
}

TEST_F(RelayClient, HandshakeAnswersThatAreNotAnAttachment) {
  struct Case {
    std::string answer;
    std::string text;
  } cases[] = {
      {error_line("capture relay authentication failed"), "capture relay authentication failed"},
      {error_line("unsupported protocol 1; expected 3"), "capture relay data was invalid: unsupported protocol 1; expected 3"},
      {transcript_line(1), "capture relay data was invalid: expected relay attachment acknowledgement, got "},
      {"not json\n", "capture relay data was invalid: "},
      {"\xff\xfe\n", "capture relay I/O failed: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    ScriptedRelay peer(home.path(), {says(c.answer)});
    auto client = CaptureRelayClient::connect({});
    ASSERT_FALSE(client) << c.answer;
    EXPECT_TRUE(client.error().text().starts_with(c.text)) << client.error().text();
    EXPECT_EQ(peer.connections(), 1) << "not retried: " << c.answer;
    fs::remove(home / "scripted.sock");
  }
}

TEST_F(RelayClient, AFirstConnectThatIsRefusedIsNotRetriedButAClosedHandshakeIs) {
  {
    // A socket file nobody listens on.
    ScriptedRelay announced(home.path(), {says(attached_line())});
    auto d = announced.discovery;
    const int dead = listen_at(home / "dead.sock");
    d.endpoint = (home / "dead.sock").string();
    ASSERT_TRUE(relay::write_discovery(relay::discovery_path(), d));
    auto refused = CaptureRelayClient::connect({});
    ::close(dead);
    ASSERT_FALSE(refused);
    const auto* io = std::get_if<CaptureRelayError::Io>(&refused.error().value);
    ASSERT_TRUE(io) << refused.error().text();
    EXPECT_EQ(io->error.kind(), IoErrorKind::ConnectionRefused);
  }
  fs::remove(home / "scripted.sock");

  ScriptedRelay peer(home.path(), {closes(), closes(), says(attached_line() + transcript_line(1))});
  auto client = CaptureRelayClient::connect({});
  ASSERT_TRUE(client) << client.error().text();
  EXPECT_EQ(peer.connections(), 3);
  EXPECT_EQ(client->budget().waits_left, 18);
  EXPECT_EQ(seq_of(*next_event(*client)), 1u);
}

TEST_F(RelayClient, ARelayThatAlwaysClosesSpendsOneBudgetOfTwentyWaitsInOneSecond) {
  ScriptedRelay peer(home.path(), {closes()});
  const auto start = std::chrono::steady_clock::now();
  auto client = CaptureRelayClient::connect({});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().text(), "capture relay I/O failed: capture relay peer closed before sending a request");
  EXPECT_LE(peer.connections(), 21);
  EXPECT_GE(peer.connections(), 2);

  relay::RelayRetryBudget budget;
  int waits = 0;
  while (budget.wait_before_retry()) ++waits;
  EXPECT_LE(waits, 20);
  ASSERT_TRUE(budget.deadline);
  EXPECT_LE(*budget.deadline - start, 1s + (std::chrono::steady_clock::now() - start));
  EXPECT_FALSE(budget.wait_before_retry()) << "a spent budget stays spent";
}

TEST_F(RelayClient, TheEndOfTheStreamBeforeAnyFrameReattachesAfterOneItIsReportedAtOnce) {
  // Attached, then closed before a frame: the client re-attaches with its cursor.
  ScriptedRelay peer(home.path(), {says(attached_line(), true), says(attached_line() + transcript_line(4))});
  auto client = CaptureRelayClient::connect({});
  ASSERT_TRUE(client) << client.error().text();
  auto frame = next_event(*client);
  ASSERT_TRUE(frame) << frame.error().text();
  EXPECT_EQ(seq_of(*frame), 4u);
  EXPECT_EQ(peer.connections(), 2);
  EXPECT_EQ(peer.hello(1), R"({"v":1,"auth_token":"token","action":{"type":"observe","cursor":{"session_id":"s1",)"
                           R"("transcript_seq":0,"nudge_seq":0}}})"
                           "\n");
}

TEST_F(RelayClient, AfterADeliveredFrameTheCloseIsAnErrorWithoutReattaching) {
  ScriptedRelay peer(home.path(), {says(attached_line() + transcript_line(1), true)});
  auto client = CaptureRelayClient::connect({});
  ASSERT_TRUE(client);
  EXPECT_EQ(seq_of(*next_event(*client)), 1u);
  auto closed = next_event(*client);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text(), "capture relay I/O failed: capture relay closed the connection");
  EXPECT_EQ(peer.connections(), 1);
  EXPECT_EQ(client->budget().waits_left, 20);
}

TEST_F(RelayClient, LinesSplitEmptyOverLongAndOutOfOrder) {
  std::atomic<int> relay_fd{-1};
  ScriptedRelay peer(home.path(), {[&](int fd, const std::string&) {
                       relay_fd = fd;
                       send_text(fd, attached_line());
                     }});
  auto client = CaptureRelayClient::connect({});
  ASSERT_TRUE(client) << client.error().text();
  const auto line5 = transcript_line(5);

  // Half a line: nothing yet; the rest: the frame.
  send_text(relay_fd, line5.substr(0, 20));
  std::this_thread::sleep_for(20ms);
  auto none = client->try_recv();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  send_text(relay_fd, line5.substr(20));
  EXPECT_EQ(seq_of(*next_event(*client)), 5u);

  // An older sequence never moves the cursor back.
  send_text(relay_fd, transcript_line(3));
  EXPECT_EQ(seq_of(*next_event(*client)), 3u);
  EXPECT_EQ(client->cursor().transcript_seq, 5u);

  // An empty line and an over-long one each cost only themselves.
  send_text(relay_fd, "\n");
  auto empty = next_event(*client);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().text().starts_with("capture relay data was invalid: invalid relay frame: "));
  std::thread flood([&] { send_text(relay_fd, std::string(relay::relay_frame_line_limit + 4096, 'x') + "\n" +
                                                  transcript_line(6)); });
  auto long_line = next_event(*client);
  ASSERT_FALSE(long_line);
  EXPECT_EQ(long_line.error().text(), "capture relay I/O failed: capture relay frame line is over 1048576 bytes");
  auto after = next_event(*client);
  flood.join();
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(seq_of(*after), 6u);
}

TEST_F(RelayClient, PublishAnswers) {
  struct Case {
    std::string answer;
    std::string text;
  } cases[] = {
      {frame_line(RelayFrame{RelayFrame::Published{9}}), ""},
      {error_line("capture relay authentication failed"), "capture relay authentication failed"},
      {frame_line(RelayFrame{RelayFrame::Heartbeat{1, 0, 0, {}}}),
       "capture relay data was invalid: unexpected publish response: "},
  };
  for (const auto& c : cases) {
    ScriptedRelay peer(home.path(), {says(c.answer)});
    auto published = CaptureRelayClient::publish_nudge(Nudge{});
    if (c.text.empty()) {
      ASSERT_TRUE(published) << published.error().text();
      EXPECT_EQ(*published, 9u);
      EXPECT_TRUE(peer.hello(0).starts_with(R"({"v":1,"auth_token":"token","action":{"type":"publish_nudge","nudge":{)"));
    } else {
      ASSERT_FALSE(published);
      EXPECT_TRUE(published.error().text().starts_with(c.text)) << published.error().text();
    }
    fs::remove(home / "scripted.sock");
  }
}

TEST_F(RelayClient, ASilentOrTricklingPeerIsGivenOneSecondInAll) {
  const ScriptedRelay::Script silent = [](int, const std::string&) {};
  // A byte every 200 ms never lets a per-read time-out expire.
  const ScriptedRelay::Script trickle = [](int fd, const std::string&) {
    for (int i = 0; i < 50; ++i) {
      if (::send(fd, "{", 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(200ms);
    }
  };
  for (const auto& script : {silent, trickle}) {
    ScriptedRelay peer(home.path(), {script});
    auto client = CaptureRelayClient::connect({});
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().text(), "capture relay I/O failed: capture relay did not answer within 1 second");
    fs::remove(home / "scripted.sock");
  }
}

TEST_F(RelayClient, APeerOfAnotherUserNeverSeesTheHello) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const auto socket = home / "other.sock";
  test_support::Signal listening;
  test_support::ForkedChild other([&] {
    // The peer credentials are those at listen(): bind as root, listen as nobody.
    const int fd = listen_at(socket);
    if (fd < 0 || ::setresuid(65534, 65534, 65534) != 0 || ::listen(fd, 4) != 0) return 1;
    listening.raise();
    const int conn = ::accept(fd, nullptr, nullptr);
    return read_hello(conn).empty() ? 0 : 2;
  });
  ASSERT_TRUE(listening.wait());
  test_support::LockHolder owner(relay::lock_for(relay::discovery_path()), "");
  CaptureRelayDiscovery d;
  d.session_id = "s1";
  d.endpoint = socket.string();
  d.owner_pid = static_cast<std::uint32_t>(::getpid());
  d.auth_token = "token";
  d.started_at = d.heartbeat_at = base::timefmt::to_utc(base::timefmt::Clock::now());
  ASSERT_TRUE(relay::write_discovery(relay::discovery_path(), d));
  auto client = CaptureRelayClient::connect({});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().text(), "capture relay I/O failed: the capture relay socket belongs to user 65534");
  EXPECT_EQ(other.wait(), 0) << "the peer received a hello";
}

}  // namespace relay_client_test
}  // namespace orvane::copilot
