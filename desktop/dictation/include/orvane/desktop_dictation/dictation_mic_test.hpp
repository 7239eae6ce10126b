// The dictation settings' microphone test: the microphone dictation would open, its
// level streamed to the pages on "dictation:mic-test" for at most 15 seconds, one test
// at a time. Every capture start stops a running test first and waits (at most 200 ms)
// until it has let go of the microphone.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/capture/streaming.hpp"
#include "orvane/desktop_dictation/dictation_command_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_dictation::commands {

inline constexpr std::chrono::seconds mic_test_budget{15};
inline constexpr std::chrono::milliseconds mic_test_stop_wait{200};

inline constexpr std::string_view mic_test_capture_refusal = "Finish the active capture before testing a microphone.";
inline constexpr std::string_view mic_test_running_refusal = "The microphone test is already running.";
inline constexpr std::string_view mic_test_open_failure =
    "Could not open this microphone. Choose a connected input and check Microphone permission.";

using MicStream = capture::streaming::AudioStream;

struct MicTestServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  // Whether a recording, dictation or live transcript runs (the test then ends).
  std::function<bool()> capture_running;
  std::function<void(std::string_view event, std::string payload)> emit_to_all;
  // Opens the microphone; unset: the one a dictation opens.
  std::function<std::expected<MicStream, CaptureError>(const config::Config&)> open_stream;
};

// The most recent test's flags: `stop` asks it to end, `done` says it let go of the
// microphone.
struct MicTestFlags {
  desktop_state::Flag stop;
  desktop_state::Flag done;  // the thread uses nothing of its caller's any more
  // The microphone is closed: set before "stopped" (or "error") is sent, so a page that
  // heard it may start the next test at once.
  desktop_state::Flag released = std::make_shared<std::atomic<bool>>(false);
};

class MicTestState {
 public:
  // Refused while a capture runs or the last test holds the microphone; otherwise the
  // test thread is started and left to run on its own.
  std::expected<void, DictationCommandError> start(const MicTestServices& services);
  // Takes the running test out, asks it to stop and waits for it, at most 200 ms after
  // asking, holding the lock so no test starts meanwhile. Nothing stored: returns at once.
  void stop();

 private:
  std::mutex mutex_;
  std::optional<MicTestFlags> current_;
};

// The one test of the process.
MicTestState& mic_test_state();

// cmd_stop_dictation_mic_test, as every capture start calls it.
void stop_dictation_mic_test();

// The level shown for a chunk's level: times 800, kept within 0 to 100; none when it
// is not a finite number.
std::optional<double> mic_test_level(float chunk_level);

// The test thread's body: "listening" with the device, a "level" per chunk, "stopped";
// or "error" when the microphone does not open. It ends after 15 seconds, on `stop`,
// when a capture starts or when the stream ends, and always sets `done` and `stop`,
// after its last event.
void run_microphone_test(const MicTestServices& services, const MicTestFlags& flags);

}  // namespace orvane::desktop_dictation::commands
