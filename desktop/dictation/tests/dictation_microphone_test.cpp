// The dictation settings' microphone test on a private sound server: the states it
// streams, one test at a time, the stop that waits until the microphone is free, the
// end after 15 seconds or when a capture starts, and the level shown for a chunk.
#include "orvane/desktop_dictation/dictation_mic_test.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::desktop_dictation::commands {
namespace {

using Clock = std::chrono::steady_clock;

TEST(MicTestLevel, TheChunkLevelTimes800WithinTheMeter) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<float, std::optional<double>> cases[] = {
      {0.0f, 0.0},   {0.05f, 40.0}, {0.125f, 100.0},    {0.2f, 100.0},          {-0.1f, 0.0},
      {inf, std::nullopt}, {-inf, std::nullopt}, {std::nanf(""), std::nullopt},
  };
  for (const auto& [chunk, shown] : cases) {
    const auto level = mic_test_level(chunk);
    ASSERT_EQ(level.has_value(), shown.has_value()) << chunk;
    if (shown) {
      EXPECT_NEAR(*level, *shown, 1e-4) << chunk;
    }
  }
}

// The events the test sent, as the pages would get them.
class Events {
 public:
  void add(std::string payload) {
    const std::lock_guard lock(mutex_);
    states_.push_back(nlohmann::json::parse(payload));
    changed_.notify_all();
  }
  // Waits until the `nth` state with that name arrived; its payload.
  std::optional<nlohmann::json> wait_for(std::string_view state, std::size_t nth = 1,
                                         std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    std::optional<nlohmann::json> found;
    changed_.wait_for(lock, limit, [&] {
      std::size_t seen = 0;
      for (const auto& s : states_)
        if (s.value("state", "") == state && ++seen == nth) found = s;
      return found.has_value();
    });
    return found;
  }
  std::vector<std::string> names() {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& s : states_)
      if (out.empty() || out.back() != s.value("state", "")) out.push_back(s.value("state", ""));
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> states_;
};

class MicrophoneTest : public ::testing::Test {
 protected:
  MicTestServices services() {
    MicTestServices s;
    s.settings = std::make_shared<const desktop_state::Settings>(home.path() / "config.toml");
    s.capture_running = [this] { return capturing.load(); };
    s.emit_to_all = [this](std::string_view event, std::string payload) {
      if (event == "dictation:mic-test") events.add(std::move(payload));
    };
    return s;
  }

  test_support::TempDir home;
  std::atomic<bool> capturing{false};
  Events events;
  MicTestState state;
};

class MicrophoneTestOnServer : public MicrophoneTest {
 protected:
  void SetUp() override { ORVANE_SKIP_PULSE_UNDER_TSAN(); }
  test_support::PulseServer server;
};

TEST_F(MicrophoneTestOnServer, ListensUntilStoppedAndOneTestRunsAtATime) {
  ASSERT_TRUE(state.start(services()));
  const auto listening = events.wait_for("listening");
  ASSERT_TRUE(listening);
  EXPECT_EQ((*listening)["device"], "mic");
  const auto level = events.wait_for("level");
  ASSERT_TRUE(level);
  EXPECT_TRUE((*level)["level"].is_number());

  EXPECT_EQ(state.start(services()).error().text(), mic_test_running_refusal);
  state.stop();
  EXPECT_TRUE(events.wait_for("stopped"));
  EXPECT_EQ(events.names(), (std::vector<std::string>{"listening", "level", "stopped"}));

  // Stopped, the next test starts; a stop with nothing running returns at once.
  ASSERT_TRUE(state.start(services()));
  ASSERT_TRUE(events.wait_for("listening", 2));
  state.stop();
  EXPECT_TRUE(events.wait_for("stopped", 2));
  state.stop();
}

TEST_F(MicrophoneTestOnServer, ACaptureStartingEndsTheTestAndNoneStartsDuringOne) {
  capturing = true;
  EXPECT_EQ(state.start(services()).error().text(), mic_test_capture_refusal);
  capturing = false;
  ASSERT_TRUE(state.start(services()));
  ASSERT_TRUE(events.wait_for("listening"));
  capturing = true;
  EXPECT_TRUE(events.wait_for("stopped"));
}

TEST_F(MicrophoneTestOnServer, ASilentTestEndsAfter15Seconds) {
  const Clock::time_point started = Clock::now();
  ASSERT_TRUE(state.start(services()));
  ASSERT_TRUE(events.wait_for("stopped", 1, std::chrono::seconds(40)));
  EXPECT_GE(Clock::now() - started, mic_test_budget);
  // Finished by itself, it no longer blocks the next one.
  ASSERT_TRUE(state.start(services()));
  state.stop();
  // The stop waited until the test had let go (its last event sent); a busy machine
  // may need longer than the stop's 200 ms.
  EXPECT_TRUE(events.wait_for("stopped", 2));
}

TEST_F(MicrophoneTest, AMicrophoneThatDoesNotOpenSaysSo) {
  MicTestServices s = services();
  s.open_stream = [](const config::Config&) -> std::expected<MicStream, CaptureError> {
    return std::unexpected(CaptureError(CaptureError::DeviceNotFound{}));
  };
  ASSERT_TRUE(state.start(s));
  const auto error = events.wait_for("error");
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["message"], mic_test_open_failure);
  state.stop();
  EXPECT_EQ(events.names(), (std::vector<std::string>{"error"}));
}

}  // namespace
}  // namespace orvane::desktop_dictation::commands
