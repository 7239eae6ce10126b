// The recorder helper's output and diagnostics read through a pipe as the helper writes
// them, the failure codes of recording and permission texts, the drain budget and the
// truncated-stem rule.
#include "orvane/desktop_calls/call_capture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "orvane/desktop_recording/recording_session.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/test_support/captured_log.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_recording::call_capture {

using desktop_calls::call_capture::ErrorContext;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Feeds `text` through a pipe to the output reader and waits for it to finish.
desktop_calls::call_capture::HelperShares read_output(const std::string& text) {
  desktop_calls::call_capture::HelperShares shares;
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  desktop_calls::call_capture::read_helper_output(fds[0], shares);
  return shares;
}

TEST(HelperOutput, ReadinessIsTheFirstLineWithText) {
  struct Case {
    std::string name;
    std::string text;
    std::expected<std::string, std::string> readiness;
  } cases[] = {
      {"blank lines first", "\n   \n\tready\n", "ready"},
      {"a JSON line counts", "{\"event\":\"health\"}\n", "{\"event\":\"health\"}"},
      {"nothing", "  \n", std::unexpected("native call helper exited before signaling readiness")},
      {"not UTF-8", "\xff\xfe\n", std::unexpected("failed to read native call helper output: stream did not contain valid UTF-8")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shares = read_output(c.text);
    const auto ready = shares.readiness->peek();
    ASSERT_TRUE(ready);
    using Readiness = std::expected<std::string, std::string>;
    EXPECT_EQ(*ready ? Readiness(**ready) : Readiness(std::unexpected(ready->error().text())), c.readiness);
  }
}

TEST(HelperOutput, EventsFillTheSharedRecords) {
  const std::string interrupted =
      R"({"event":"capture_interrupted","reason":"stream_error","error_code":-3805,"will_retry":true,"attempt":2})";
  auto shares = read_output(
      "ready\n" + interrupted + "\n" +
      // Not higher than the recorded attempt: nothing added.
      R"({"event":"capture_interrupted","reason":"stream_error","will_retry":true,"attempt":2})" "\n"
      R"({"event":"capture_resumed","attempt":3,"gap_ms":7200000})" "\n"
      R"({"event":"health","mic_live":"true","call_audio_live":true,"mic_level":12.5,"call_audio_level":42,"mic_frames_silenced":7})" "\n"
      R"({"event":"stems","voice_stem":"/a.voice.wav","system_stem":""})" "\n"
      R"({"event":"microphone_fallback"})" "\n"
      R"({"event":"audio_format_unsupported","source":"system","sample_rate":44100,"channels":2})" "\n"
      R"({"event":"audio_format_unsupported","source":"system","sample_rate":44100,"channels":2})" "\n"
      "not json\n[1,2]\n");
  const auto notices = shares.notices->get();
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0],
            "The sound server reported a call capture interruption (error -3805). Pellum is reconnecting audio "
            "automatically and keeping this meeting open. Any missing interval will be marked in the saved recording.");
  EXPECT_EQ(notices[1],
            "Call audio reconnected automatically. The meeting remained open. Capture was interrupted for "
            "approximately 3600.0 seconds; that interval may contain missing speech.");
  EXPECT_EQ(notices[2],
            "Native call capture silenced undecodable system audio (ASBD: sample_rate=44100, format_id=unknown, "
            "format_flags=unknown, bits_per_channel=unknown, bytes_per_packet=unknown, bytes_per_frame=unknown, "
            "frames_per_packet=unknown, channels=2).");
  const auto health = shares.health->get();
  EXPECT_FALSE(health.mic_live);
  EXPECT_TRUE(health.call_audio_live);
  EXPECT_EQ(health.mic_level, 0u);
  EXPECT_EQ(health.call_audio_level, 42u);
  EXPECT_EQ(health.mic_frames_silenced, 7u);
  EXPECT_EQ(health.system_frames_silenced, std::nullopt);
  EXPECT_FALSE(health.last_update.empty());
  EXPECT_EQ(shares.stems->get(), std::nullopt);
  EXPECT_EQ(shares.microphone->peek(),
            std::optional(desktop_calls::call_capture::MicrophoneStatus{true, "configured microphone"}));
  EXPECT_FALSE(shares.tracker->get().interruption.has_value());
}

TEST(HelperOutput, ARecoveryFailureEndsWithoutRetry) {
  auto shares = read_output("ready\n{\"event\":\"capture_recovery_failed\"}\n");
  const auto tracker = shares.tracker->get();
  ASSERT_TRUE(tracker.interruption);
  EXPECT_EQ(tracker.interruption->reason, "recovery_failed");
  EXPECT_FALSE(tracker.interruption->will_retry);
  EXPECT_EQ(shares.notices->get(),
            std::vector<std::string>{"Automatic call audio recovery did not complete. Pellum could not keep audio "
                                     "capture running and is saving the captured segment. Start recording again to "
                                     "capture the rest of the call."});
}

// The helper reading on its own thread, fed a line at a time.
struct LiveOutput {
  desktop_calls::call_capture::HelperShares shares;
  int fds[2] = {-1, -1};
  std::thread reader;
  LiveOutput() {
    EXPECT_EQ(::pipe(fds), 0);
    reader = std::thread([this] { desktop_calls::call_capture::read_helper_output(fds[0], shares); });
  }
  ~LiveOutput() { end(); }
  // Writes a line and waits (10 s at most) until `taken` holds.
  template <class P>
  void line(const std::string& text, P taken) {
    const std::string whole = text + "\n";
    EXPECT_EQ(::write(fds[1], whole.data(), whole.size()), static_cast<ssize_t>(whole.size()));
    for (int i = 0; i < 1000 && !taken(); ++i) std::this_thread::sleep_for(10ms);
  }
  void end() {
    if (fds[1] >= 0) ::close(std::exchange(fds[1], -1));
    if (reader.joinable()) reader.join();
  }
};

// A microphone the helper reports missing is named (recording-sources.json, which
// `pellum status` reads) until it is back or the helper's output ends, and the call's
// note says when it went and how long it was away, for one that goes mid-call and for a
// call that begins with none.
TEST(HelperOutput, AMissingMicrophoneIsNamedUntilItIsBack) {
  struct Case {
    std::string name;
    std::string missing;
    std::string device;
    std::string gone_words;
    std::optional<std::string> back;
    std::string back_words;
  } cases[] = {
      {"gone mid-call", R"({"event":"microphone_missing","name":"mic","default_input":"","observed_at":"x"})", "mic",
       "The microphone (mic) is gone since ", R"({"event":"microphone_restored","name":"mic"})",
       "The microphone is back after "},
      {"none at the start", R"({"event":"microphone_missing","name":"","default_input":"speakers.monitor"})", "default",
       "No microphone is there since ", R"({"event":"microphone_restored","name":"usbmic"})",
       "A microphone is there after "},
      {"gone at the end", R"({"event":"microphone_missing","name":"mic"})", "mic", "The microphone (mic) is gone since ",
       std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveOutput output;
    output.line("ready", [&] { return output.shares.readiness->peek().has_value(); });
    EXPECT_FALSE(storage::pid::read_missing_source());
    const auto named = [] { return storage::pid::read_missing_source().has_value(); };
    output.line(c.missing, named);
    output.line(c.missing, named);  // said once
    const auto missing = storage::pid::read_missing_source();
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->source, "voice");
    EXPECT_EQ(missing->device, c.device);
    if (c.back) {
      output.line(*c.back, [&] { return !named(); });
      EXPECT_FALSE(named()) << "named after it was back";
    }
    output.end();
    EXPECT_FALSE(storage::pid::read_missing_source()) << "named after the helper ended";
    const auto notices = output.shares.notices->get();
    ASSERT_EQ(notices.size(), c.back ? 2u : 1u) << ::testing::PrintToString(notices);
    EXPECT_EQ(notices[0].rfind(c.gone_words + missing->since, 0), 0u) << notices[0];
    if (c.back) EXPECT_EQ(notices[1].rfind(c.back_words, 0), 0u) << notices[1];
  }
}

// A stem that begins after the call's start or ends before its stop is named in the
// call's note as every road that records two stems names one, as the stem it is; a
// microphone missing at the start or the stop is named as missing instead.
TEST(HelperOutput, AShortStemIsNamedAsTheCommandLineNamesIt) {
  using note::markdown::CaptureSource;
  struct Named {
    CaptureSource source;
    std::string code;
    std::string message;
    bool operator==(const Named&) const = default;
  };
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::vector<Named> warnings;
  } cases[] = {
      {"both whole",
       {R"({"event":"stem_coverage","source":"microphone","leading_ms":40,"trailing_ms":0})",
        R"({"event":"stem_coverage","source":"system","leading_ms":300,"trailing_ms":8})"},
       {}},
      {"the system stem begins late",
       {R"({"event":"stem_coverage","source":"microphone","leading_ms":40,"trailing_ms":0})",
        R"({"event":"stem_coverage","source":"system","leading_ms":1700,"trailing_ms":8})"},
       {{CaptureSource::System, "stem-begins-late",
         "The system stem begins 1.7 s after the recording began: the sound server delivered none of its audio "
         "before then, so that silence is not a quiet room."}}},
      {"the system stem ends early",
       {R"({"event":"stem_coverage","source":"microphone","leading_ms":10,"trailing_ms":0})",
        R"({"event":"stem_coverage","source":"system","leading_ms":100,"trailing_ms":2300})"},
       {{CaptureSource::System, "stem-ends-early",
         "The system stem ends 2.3 s before the recording stopped: its last audio never arrived, so that silence is "
         "not a quiet room."}}},
      {"the voice stem ends early while its microphone records",
       {R"({"event":"stem_coverage","source":"microphone","leading_ms":10,"trailing_ms":3000})"},
       {{CaptureSource::Voice, "stem-ends-early",
         "The voice stem ends 3.0 s before the recording stopped: its last audio never arrived, so that silence is "
         "not a quiet room."}}},
      {"a microphone missing at the start and at the stop",
       {R"({"event":"microphone_missing","name":""})", R"({"event":"microphone_restored","name":"usbmic"})",
        R"({"event":"microphone_missing","name":"usbmic"})",
        R"({"event":"stem_coverage","source":"microphone","leading_ms":5000,"trailing_ms":4000})"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "ready\n";
    for (const auto& line : c.lines) text += line + "\n";
    std::vector<Named> warnings;
    for (const auto& warning : read_output(text).coverage->get())
      warnings.push_back({warning.source, warning.kind.code, warning.message});
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(HelperDiagnostics, FiveLinesThenOnePerTenSeconds) {
  test_support::CapturedWarnings warnings;
  desktop_calls::call_capture::Clock::time_point now{};
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string text;
  for (int i = 0; i < 20; ++i) text += "line " + std::to_string(i) + "\n";
  text += "late\n";
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  int calls = 0;
  // Twenty lines in the first second, the last one eleven seconds later.
  desktop_calls::call_capture::read_helper_diagnostics(
      fds[0], [&] { return now + (++calls <= 20 ? calls * 10ms : 11s + 200ms); });
  const std::string log = warnings.text();
  EXPECT_NE(log.find("helper_stderr=line 4 suppressed_since_last=0"), std::string::npos) << log;
  EXPECT_EQ(log.find("helper_stderr=line 5 "), std::string::npos) << log;
  EXPECT_NE(log.find("helper_stderr=late suppressed_since_last=15"), std::string::npos) << log;
  EXPECT_EQ(log.find("suppressed before stream closed"), std::string::npos) << log;
}

TEST(RecordingErrorCode, PhrasesPickTheCode) {
  struct Case {
    std::string text;
    ErrorContext context;
    std::string_view code;
  } cases[] = {
      {"Not recording", ErrorContext::Stop, "recording.not_recording"},
      {"already recording (PID: 12)", ErrorContext::Start, "recording.already_recording"},
      {"capture belongs to another process", ErrorContext::Start,
       "recording.in_other_app"},
      {"sensitive meeting already active: x", ErrorContext::Start,
       "recording.sensitive_meeting"},
      // The meeting's title is its own words, whatever they say.
      {"sensitive meeting already active: Already recording the live transcript", ErrorContext::Start,
       "recording.sensitive_meeting"},
      {"there is no microphone here", ErrorContext::Start, "recording.no_microphone"},
      {"Native call capture failed", ErrorContext::Start,
       "recording.call_audio_unavailable"},
      {"Native call capture failed", ErrorContext::Stop, "recording.stop_failed"},
      // A quick thought that had recorded never needs a model before it can record.
      {"speech model not installed", ErrorContext::Processing, "recording.processing_failed"},
      {"Whisper model not found", ErrorContext::Stop, "recording.stop_failed"},
      {"No space left on device", ErrorContext::Stop, "recording.disk_full"},
      {"Recovery retry failed: Disk quota exceeded (os error 122)", ErrorContext::Processing, "recording.disk_full"},
      {"something odd", ErrorContext::Processing, "recording.processing_failed"},
      {"Live transcript in progress \u2014 stop it first", ErrorContext::Start,
       "recording.busy_with_other"},
      {"Dictation in progress \u2014 stop it first", ErrorContext::Start,
       "recording.busy_with_other"},
      {"Whisper model not found", ErrorContext::Start, "recording.no_speech_model"},
      {"consent missing", ErrorContext::Start, "recording.consent_required"},
      {"Finish choosing a shortcut before starting a capture.", ErrorContext::Start,
       "recording.start_failed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(desktop_calls::call_capture::recording_error_code(c.text, c.context), c.code) << c.text;
}

TEST(PermissionsUserError, OpenOrSettingsWithoutCheckIsAnOpeningFailure) {
  struct Case {
    std::string text;
    std::string code;
  } cases[] = {{"could not open and check", "permissions.check_failed"},
               {"settings app missing", "permissions.open_failed"},
               {"query failed", "permissions.check_failed"}};
  for (const auto& c : cases) EXPECT_EQ(desktop_calls::commands::permissions_user_error(c.text).code, c.code) << c.text;
}

TEST(DrainBudget, TheSettingPlusTwoSecondsAndTheWaitTwoAndAHalfMore) {
  const auto budget = commands::drain_budget(4000);
  EXPECT_EQ(budget.drain, 6000ms);
  EXPECT_EQ(budget.wait, 8500ms);
  const auto most = commands::drain_budget(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(most.wait, std::chrono::milliseconds::max());
}

// A WAV header of the given byte rate followed by `size - 44` bytes of data.
void write_stem(const fs::path& path, std::uint32_t byte_rate, std::size_t size) {
  std::string header = "RIFF____WAVEfmt ";
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  u32(16);
  header += std::string("\x03\x00\x01\x00", 4);  // float, mono
  u32(byte_rate / 4);
  u32(byte_rate);
  header += std::string("\x04\x00\x20\x00", 4);
  header += "data";
  u32(static_cast<std::uint32_t>(size - 44));
  header.resize(size, '\0');
  std::ofstream(path, std::ios::binary) << header;
}

TEST(StemCheck, AStemShorterThanHalfASecondIsTruncated) {
  test_support::TempDir dir;
  struct Case {
    std::size_t size;
    bool usable;
  } cases[] = {{40'000, false}, {44'100, true}};
  for (const auto& c : cases) {
    const fs::path stem = dir / "call.voice.wav";
    write_stem(stem, 88'200, c.size);
    auto checked = commands::check_stem(stem);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->usable, c.usable) << c.size;
  }
  EXPECT_FALSE(commands::check_stem(dir / "missing.voice.wav"));
}

}  // namespace
}  // namespace orvane::desktop_recording::call_capture
