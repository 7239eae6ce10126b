// A capture failure notice's error: the recording error-code map over its detail, with
// plain sentences left to the notice itself and technical ones, or a failed call
// capture, given a catalogue error.
#include <gtest/gtest.h>

#include "orvane/desktop_calls/call_capture.hpp"
#include "orvane/desktop_recording/capture_status.hpp"

namespace orvane::desktop_recording::commands {
namespace {

std::string classify(std::string_view text, RecordingFailure context) {
  using desktop_calls::call_capture::ErrorContext;
  const ErrorContext where = context == RecordingFailure::Start        ? ErrorContext::Start
                             : context == RecordingFailure::Processing ? ErrorContext::Processing
                                                                       : ErrorContext::Stop;
  return std::string(desktop_calls::call_capture::recording_error_code(text, where));
}

TEST(CaptureFailureCodes, APlainDetailIsTheNoticesOwnAndTheRestGetACode) {
  const struct {
    const char* message;
    const char* detail;
    std::optional<std::string> code;  // none: the notice shows its own text
  } cases[] = {
      {"Recording not started", "Something went wrong", std::nullopt},
      {"Processing failed", "Something went wrong", std::nullopt},
      {"Recording not started", "errno 5 while opening the device", "recording.start_failed"},
      {"Processing failed", "errno 5 while opening the device", "recording.processing_failed"},
      {"recording not started", "errno 5 while opening the device", "recording.processing_failed"},
      {"Recording not started", "Native call capture failed to start", "recording.call_audio_unavailable"},
      {"Processing failed", "Native call capture failed to start", "recording.processing_failed"},
      {"Recording not started", "No space left on device", "recording.disk_full"},
      {"Processing failed", "Grant microphone access to Pellum", "recording.mic_denied"},
  };
  for (const auto& c : cases) {
    const auto error = native_capture_failure_error(c.message, c.detail, classify);
    EXPECT_EQ(error ? std::optional(error->code) : std::nullopt, c.code) << c.message << " / " << c.detail;
    if (error) {
      EXPECT_EQ(error->detail, c.detail);
    }
  }
}

}  // namespace
}  // namespace orvane::desktop_recording::commands
