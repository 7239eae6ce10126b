// Capture ownership between processes: a second owner is refused while the first is
// live, and the files go when the owner stops.
#include "orvane/copilot/relay_server.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "orvane/copilot/relay_state.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::copilot {
namespace {

using namespace std::chrono_literals;

TEST(CaptureOwnership, ASecondProcessIsRefusedWhileTheFirstOwnsCapture) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto server = CaptureRelayServer::start(EvidenceMode::FinalOnly);
    const char ok = server ? '1' : '0';
    (void)::write(ready[1], &ok, 1);
    std::this_thread::sleep_for(3s);
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  auto second = CaptureRelayServer::start(EvidenceMode::FinalOnly);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), fmt::format("capture relay is already owned by process {}", child));
  EXPECT_EQ(test_support::mode_of(home / "capture-relay.json") & 0777, 0600u);
  EXPECT_EQ(test_support::mode_of(home / "capture-relay.sock") & 0777, 0600u);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A crashed owner leaves its files but not its lock: the next start takes over.
  RelayAttachment attachment(7, 8, "recording-sidecar");
  auto third = CaptureRelayServer::start(EvidenceMode::CaptureRelayPartials, attachment);
  ASSERT_TRUE(third) << third.error().text();
  EXPECT_EQ((*third)->discovery().evidence_mode, EvidenceMode::CaptureRelayPartials);
  // The relay takes what the sidecar's copy of the attachment publishes into its buffer.
  ASSERT_TRUE((*third)->attachment());
  ASSERT_TRUE(attachment.try_publish({"recording-sidecar", "hello", 1, 1, 1, 40}));
  auto& state = *(*third)->state();
  bool relayed = false;
  for (int i = 0; i < 500 && !relayed; ++i) {
    {
      std::lock_guard lock(state.mutex);
      relayed = !state.transcript.empty() &&
                std::get<RelayUtterance>(state.transcript.back().second.value).utterance.text == "hello";
    }
    if (!relayed) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(relayed);
  EXPECT_EQ((*third)->discovery().owner_pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ((*third)->discovery().session_id.size(), 32u);
  EXPECT_EQ((*third)->discovery().auth_token.size(), 64u);
  third->reset();
  EXPECT_FALSE(std::filesystem::exists(home / "capture-relay.json"));
  EXPECT_FALSE(std::filesystem::exists(home / "capture-relay.sock"));
}

TEST(RelayAttachmentQueue, BoundedInOrderAndSharedByCopies) {
  RelayAttachment sidecar(1'700'000'000'000, 2, "recording-sidecar");
  RelayAttachment relay = sidecar;
  EXPECT_EQ(relay.session(), 1'700'000'000'000u);
  EXPECT_EQ(relay.label(), "recording-sidecar");
  EXPECT_TRUE(sidecar.try_publish({"s", "one", 1, 1, 1, 0}));
  EXPECT_TRUE(sidecar.try_publish({"s", "two", 1, 1, 2, 0}));
  EXPECT_FALSE(sidecar.try_publish({"s", "three", 1, 1, 3, 0}));
  EXPECT_EQ(relay.try_recv()->text, "one");
  EXPECT_EQ(relay.try_recv()->text, "two");
  EXPECT_FALSE(relay.try_recv());
  EXPECT_EQ(RelayAttachment(1, 0, "x").capacity(), 1u);
}

TEST(CaptureOwnership, AHeldLockWithoutALiveOwnerIsBusy) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  auto held = relay::lock_relay();
  ASSERT_TRUE(held);
  const pid_t child = ::fork();
  if (child == 0) {
    auto server = CaptureRelayServer::start(EvidenceMode::FinalOnly);
    ::_exit(!server && std::holds_alternative<CaptureRelayError::Busy>(server.error().value) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(*held);
}

std::string session_of(const std::filesystem::path& path) {
  auto d = relay::read_discovery(path);
  return d ? d->session_id : "";
}

bool accepts_connections(const std::filesystem::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::string reason_of(const CaptureRelayServer& server) {
  std::lock_guard lock(server.state()->mutex);
  return server.state()->shutdown_reason.value_or("");
}

TEST(CaptureOwnership, LivenessNeedsAHeldLockAndAHeartbeatAtMostFiveSecondsOld) {
  test_support::TempDir home;
  const auto path = home / "capture-relay.json";
  auto owner = std::make_optional<test_support::LockHolder>(relay::lock_for(path), "");
  EXPECT_FALSE(relay::live_relay_owner(path, base::timefmt::Clock::now()).live);
  EXPECT_EQ(relay::live_relay_owner(path, base::timefmt::Clock::now()).pid, 0u);

  CaptureRelayDiscovery d;
  d.session_id = "s";
  d.owner_pid = test_support::own_pid();
  d.heartbeat_at = base::timefmt::to_utc(base::timefmt::Clock::now());
  d.started_at = d.heartbeat_at;
  ASSERT_TRUE(relay::write_discovery(path, d));
  const auto beat = base::timefmt::to_time_point(d.heartbeat_at);
  const std::pair<base::timefmt::Clock::time_point, bool> cases[] = {
      {beat + 5s, true}, {beat + 5s + 1ns, false}, {beat - 1h, true}, {beat, true}};
  for (const auto& [now, live] : cases) {
    const auto owner = relay::live_relay_owner(path, now);
    EXPECT_EQ(owner.live, live);
    EXPECT_EQ(owner.pid, d.owner_pid);
  }
  // An owner that no longer holds the lock is named but not live, whatever process its
  // pid names now; the file stays for the next owner to replace.
  owner.reset();
  ASSERT_TRUE(relay::write_discovery(path, d));
  EXPECT_EQ(relay::live_relay_owner(path, beat).pid, d.owner_pid);
  EXPECT_FALSE(relay::live_relay_owner(path, beat).live);
  EXPECT_EQ(relay::current_capture_owner_pid(path, beat), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(CaptureOwnership, ADeletionReservationMakesAStartBusyUntilDropped) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  {
    auto reservation = IdleCaptureDeletionReservation::acquire();
    ASSERT_TRUE(reservation) << reservation.error().text();
    auto refused = CaptureRelayServer::start(EvidenceMode::FinalOnly);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "another local process is starting or stopping the capture relay");
    EXPECT_FALSE(std::filesystem::exists(home / "capture-relay.json"));
    EXPECT_EQ(test_support::mode_of(home / "capture-relay.lock"), 0600u);
  }
  auto server = CaptureRelayServer::start(EvidenceMode::FinalOnly);
  ASSERT_TRUE(server) << server.error().text();
  // While a capture runs, deleting waits for it.
  auto reservation = IdleCaptureDeletionReservation::acquire();
  ASSERT_FALSE(reservation);
  EXPECT_EQ(reservation.error().text(), fmt::format("capture relay is already owned by process {}", ::getpid()));
}

TEST(CaptureOwnership, ShutdownKeepsTheFirstReasonAndLeavesAForeignDiscoveryAlone) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  auto server = CaptureRelayServer::start(EvidenceMode::FinalOnly);
  ASSERT_TRUE(server) << server.error().text();
  auto replaced = (*server)->discovery();
  replaced.session_id = "another-owner";
  ASSERT_TRUE(relay::write_discovery(home / "capture-relay.json", replaced));
  (*server)->shutdown_in_place("recording stopped");
  (*server)->shutdown_in_place("second call");
  EXPECT_EQ(reason_of(**server), "recording stopped");
  EXPECT_EQ(session_of(home / "capture-relay.json"), "another-owner");
  EXPECT_FALSE(std::filesystem::exists(home / "capture-relay.sock"));
  server->reset();
  EXPECT_EQ(session_of(home / "capture-relay.json"), "another-owner");
}

// Each child starts a relay at the same signal and reports how it went, then holds on
// until told to go, so neither sees the other's relay stop.
int start_and_report(const test_support::Signal& go, const test_support::Signal& done, int report) {
  go.wait();
  auto server = CaptureRelayServer::start(EvidenceMode::FinalOnly);
  char outcome = 'o';
  if (!server) {
    const auto& e = server.error().value;
    outcome = std::holds_alternative<CaptureRelayError::Busy>(e) ? 'b'
              : std::holds_alternative<CaptureRelayError::AlreadyOwned>(e) ? 'a'
                                                                           : 'x';
  }
  (void)!::write(report, &outcome, 1);
  done.wait();
  return 0;
}

TEST(CaptureOwnership, OfTwoStartersRacingExactlyOneOwnsTheRelay) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  test_support::Signal go, done;
  test_support::ForkedChild first([&] { return start_and_report(go, done, report[1]); });
  test_support::ForkedChild second([&] { return start_and_report(go, done, report[1]); });
  go.raise();
  go.raise();
  std::string outcomes(2, ' ');
  ASSERT_EQ(::read(report[0], outcomes.data(), 1), 1);
  ASSERT_EQ(::read(report[0], outcomes.data() + 1, 1), 1);
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_TRUE(outcomes == "ao" || outcomes == "bo") << outcomes;
  done.raise();
  done.raise();
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  ::close(report[0]);
  ::close(report[1]);
}

TEST(CaptureOwnership, AnOwnerKilledOutrightIsReplaced) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  test_support::Signal ready, never;
  const pid_t child = ::fork();
  if (child == 0) {
    auto server = CaptureRelayServer::start(EvidenceMode::FinalOnly);
    if (server) ready.raise();
    never.wait();
    ::_exit(0);
  }
  ASSERT_TRUE(ready.wait());
  const auto old_session = session_of(home / "capture-relay.json");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(std::filesystem::exists(home / "capture-relay.json"));
  EXPECT_FALSE(accepts_connections(home / "capture-relay.sock"));

  auto server = CaptureRelayServer::start(EvidenceMode::FinalOnly);
  ASSERT_TRUE(server) << server.error().text();
  EXPECT_NE(session_of(home / "capture-relay.json"), old_session);
  EXPECT_EQ(session_of(home / "capture-relay.json"), (*server)->discovery().session_id);
  EXPECT_TRUE(accepts_connections(home / "capture-relay.sock"));
}

}  // namespace
}  // namespace orvane::copilot
