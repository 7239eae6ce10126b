// The live transcript drain at a call's stop: it finishes the live transcript at once
// when the helper reports closed stems, and after its 2 s ceiling when the helper never
// does while a stem keeps growing.
#include "orvane/desktop_calls/native_call_live.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvane/test_support/env.hpp"

namespace orvane::desktop_calls::main {
namespace native_call_live_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using capture::stop_handoff::Clock;
using capture::stop_handoff::HelperStopProgress;

TEST(LiveDrain, FinishesFromTheStemTailsAndReportsItsTime) {
  test_support::TempDir home;
  const fs::path voice = home / "call.voice.wav";
  const fs::path system = home / "call.system.wav";
  std::ofstream(voice) << "RIFF";
  std::ofstream(system) << "RIFF";
  const struct {
    const char* name;
    bool stems_closed;
    Clock::duration at_least;
    Clock::duration below;
  } cases[] = {
      {"closed stems end the wait", true, 100ms, 2s},
      {"never reported, still growing: the ceiling", false, 2s + 100ms, 10s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto progress = std::make_shared<HelperStopProgress>();
    if (c.stems_closed) {
      ASSERT_TRUE(progress->observe(nlohmann::json{{"event", "stems_closed"}}));
    }
    std::atomic<bool> growing{true};
    std::thread writer([&] {
      std::ofstream out(voice, std::ios::app);
      while (growing) {
        out << "more" << std::flush;
        std::this_thread::sleep_for(50ms);
      }
    });
    int finished = 0;
    std::promise<std::uint64_t> report;
    auto took = report.get_future();
    const auto started = Clock::now();
    run_live_drain(progress, {voice, system}, [&] {
      ++finished;
      std::this_thread::sleep_for(100ms);  // the transcription of the tails
    }, std::move(report));
    const auto elapsed = Clock::now() - started;
    growing = false;
    writer.join();
    EXPECT_EQ(finished, 1);
    ASSERT_EQ(took.wait_for(0s), std::future_status::ready);
    const auto ms = std::chrono::milliseconds(took.get());
    EXPECT_GE(ms, c.at_least);
    EXPECT_LT(ms, c.below);
    EXPECT_LE(ms, elapsed);
    EXPECT_EQ(progress.use_count(), 1);  // the worker let go of its share
  }
}

}  // namespace native_call_live_test
}  // namespace orvane::desktop_calls::main
