// `pellum live` through the real binary on a private sound server: another capture
// owner, or one starting or stopping, refuses it before any microphone opens.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/program.hpp"
#include "orvane/copilot/relay.hpp"
#include "orvane/copilot/relay_server.hpp"
#include "support/env.hpp"
#include "support/forked.hpp"
#include "support/pulse_server.hpp"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

constexpr std::string_view live_banner =
    "Starting live transcript session...\nPress Ctrl-C or run `pellum stop` to end.\n\n";

TEST(LiveCommand, AnotherCaptureOwnerRefusesItBeforeTheSession) {
  orvane::testing::PulseServer server;
  Home home;
  orvane::testing::Signal owning, release;
  const std::string data = home.data().string();
  orvane::testing::ForkedChild owner([&] {
    ::setenv("ORVANE_DATA_DIR", data.c_str(), 1);
    auto relay = copilot::CaptureRelayServer::start(copilot::EvidenceMode::FinalOnly);
    if (!relay) return 1;
    owning.raise();
    release.wait();
    return 0;
  });
  ASSERT_TRUE(owning.wait());
  const auto discovery = copilot::relay::read_discovery(home.data() / "capture-relay.json");
  ASSERT_TRUE(discovery);
  const std::uint32_t owner_pid = discovery->owner_pid;
  ASSERT_NE(owner_pid, static_cast<std::uint32_t>(::getpid()));
  const Outcome run = home.run({"live"});
  release.raise();
  EXPECT_EQ(owner.wait(), 0);
  EXPECT_EQ(run.code(), 1);
  EXPECT_NE(run.err.find(live_banner), std::string::npos) << run.err;
  EXPECT_TRUE(run.err.ends_with(fmt::format(
      "Error: Another Pellum process (PID {}) already owns capture. Live Transcript did not open a second "
      "microphone; use `pellum transcript` to follow the existing session.\n",
      owner_pid)))
      << run.err;
  EXPECT_FALSE(fs::exists(home.data() / "live-transcript.pid"));
  EXPECT_FALSE(fs::exists(home.data() / "live-transcript.jsonl"));

  // The lock held with no owner published yet: a capture starting or stopping.
  const int lock = ::open((home.data() / "capture-relay.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  const Outcome busy = home.run({"live"});
  ::close(lock);
  EXPECT_EQ(busy.code(), 1);
  EXPECT_TRUE(busy.err.ends_with("Error: Another Pellum process is starting or stopping capture. Live Transcript did "
                                 "not open a second microphone; wait a moment and try again.\n"))
      << busy.err;
  EXPECT_FALSE(fs::exists(home.data() / "live-transcript.pid"));
}

}  // namespace
}  // namespace orvane::cli
