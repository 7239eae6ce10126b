// The program's end while a thread its owner stopped waiting for is still at work, on
// each road that leaves one behind: the live drain past the stop's budget, the live
// sidecar past the stop's wait, the stem tail feeder, the input release past its two
// seconds, a child's pump past the run's clean-up; and the signal thread parked in
// sigwait. Each body logs, as the roads' own do, and then holds its thread; the program
// ends as main does. While a late thread works the end destroys no static (a static
// witness says when one is); the parked thread reads only what is never destroyed, and
// in the ThreadSanitizer build a read of what the end destroys fails the child. (The
// relay's client threads are joined by its stop: the copilot's tests.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "orvane/base/util/interrupt.hpp"
#include "orvane/capture/capture_steps.hpp"
#include "orvane/capture/stem_tail.hpp"
#include "orvane/capture/stop_handoff.hpp"
#include "orvane/config/config.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/test_support/program_end.hpp"

namespace orvane::capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Work that never ends: it logs, as the roads' bodies do, and then holds its thread.
[[noreturn]] void log_and_hold() {
  spdlog::info("still at work while the program ends");
  for (;;) std::this_thread::sleep_for(1h);
}

void hold_the_sidecar() {
  sidecar_body() = [](ChannelPtr<SampleBatch>, const config::Config&, std::shared_ptr<std::atomic<bool>>,
                      std::optional<copilot::RelayAttachment>) { log_and_hold(); };
}

class HeldSink : public storage::bounded_child::ByteSink {
 public:
  std::expected<void, IoError> write_all(std::string_view) override { log_and_hold(); }
  std::expected<void, IoError> flush() override { return {}; }
};

struct Road {
  std::string name;
  std::function<void(const fs::path& home)> start;
  bool late = true;  // left to the program's end, which then destroys nothing
};

constexpr const char* destroyed = "a static was destroyed";

struct Witness {
  ~Witness() { std::fprintf(stderr, "%s\n", destroyed); }
};

const Road roads[] = {
    {"the live drain past the stop's budget",
     [](const fs::path&) {
       (void)stop_handoff::stop_while_draining([]() -> bool { log_and_hold(); }, 50ms, [] { return true; });
     }},
    {"the live sidecar past the stop's wait",
     [](const fs::path& home) {
       hold_the_sidecar();
       config::Config config;
       config.live_transcript.recording_sidecar = true;
       auto stop = std::make_shared<std::atomic<bool>>(false);
       auto sidecar = start_live_sidecar(config, stop);
       if (!sidecar) std::exit(2);
       (void)stem_tail::finish_live_transcription(stop, std::move(sidecar->thread), home / "call.wav", 50ms);
     }},
    // Its sidecar ends at once, so the feeder, still waiting for its stems' headers, is
    // the one thread left at work.
    {"the stem tail feeder, its sidecar gone",
     [](const fs::path& home) {
       sidecar_body() = [](ChannelPtr<SampleBatch>, const config::Config&, std::shared_ptr<std::atomic<bool>>,
                           std::optional<copilot::RelayAttachment>) {};
       config::Config config;
       config.live_transcript.recording_sidecar = true;
       auto stop = std::make_shared<std::atomic<bool>>(false);
       auto sidecar =
           stem_tail::spawn_live_transcription_from_stems(home / "voice.wav", home / "system.wav", config, stop);
       if (!sidecar) std::exit(2);
       sidecar->detach();
     }},
    {"the input release past its two seconds",
     [](const fs::path&) { wait_for_input_shutdown([] { log_and_hold(); }); }},
    {"a child's pump past the run's clean-up",
     [](const fs::path&) {
       storage::bounded_child::BoundedCommand sh("/bin/sh");
       sh.arg("-c").arg("echo to the pump; exec sleep 30");
       (void)std::move(sh).run(nullptr,
                               storage::bounded_child::StdoutPolicy::Stream{std::make_unique<HeldSink>(),
                                                                            std::numeric_limits<std::uint64_t>::max()},
                               {0, 300ms}, false);
     }},
    {"the signal thread parked in sigwait",
     [](const fs::path&) {
       if (!base::interrupt::start()) std::exit(2);
       auto stop = std::make_shared<std::atomic<bool>>(false);
       if (!base::interrupt::install_stop_handler(stop, "Stopping...")) std::exit(3);
     },
     false},
};

TEST(ProgramEnd, WhileAThreadOfEachRoadIsStillAtWork) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using ::testing::HasSubstr;
  using Said = ::testing::Matcher<const std::string&>;
  for (const auto& road : roads) {
    const Said said = road.late ? Said(::testing::Not(HasSubstr(destroyed))) : Said(HasSubstr(destroyed));
    EXPECT_EXIT(
        {
          static Witness witness;
          road.start(test_support::own_data_dir());
          test_support::end_as_main_does();
        },
        ::testing::ExitedWithCode(0), said)
        << road.name;
  }
}

}  // namespace
}  // namespace orvane::capture
