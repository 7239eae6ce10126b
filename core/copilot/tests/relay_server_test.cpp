// Capture ownership between processes: a second owner is refused while the first is
// live, and the files go when the owner stops.
#include "orvane/copilot/relay_server.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/env.hpp"

namespace orvane::copilot {
namespace {

using namespace std::chrono_literals;

TEST(CaptureOwnership, ASecondProcessIsRefusedWhileTheFirstOwnsCapture) {
  testing::TempDir home;
  testing::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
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
  EXPECT_EQ(testing::mode_of(home / "capture-relay.json") & 0777, 0600u);
  EXPECT_EQ(testing::mode_of(home / "capture-relay.sock") & 0777, 0600u);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A crashed owner leaves its files but not its lock: the next start takes over.
  RelayAttachment attachment(7, 8, "recording-sidecar");
  auto third = CaptureRelayServer::start(EvidenceMode::CaptureRelayPartials, attachment);
  ASSERT_TRUE(third) << third.error().text();
  EXPECT_EQ((*third)->discovery().evidence_mode, EvidenceMode::CaptureRelayPartials);
  // The relay reads what the sidecar's copy of the attachment publishes.
  ASSERT_TRUE((*third)->attachment());
  ASSERT_TRUE(attachment.try_publish({"recording-sidecar", "hello", 1, 1, 1, 40}));
  EXPECT_EQ((*third)->attachment()->try_recv()->text, "hello");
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
  testing::TempDir home;
  testing::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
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

}  // namespace
}  // namespace orvane::copilot
