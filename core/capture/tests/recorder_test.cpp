// The single-source recorder on the private server: a default-source switch mid-
// recording, a pinned device that vanishes and comes back, a stop on entry, a busy
// input, and the ownership refusals.
#include "orvane/capture/recorder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "orvane/capture/streaming.hpp"
#include "orvane/config/config.hpp"
#include "orvane/events/log.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::capture {
namespace {

using namespace std::chrono_literals;

std::size_t count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

struct Single {
  test_support::PulseServer server;
  test_support::TempDir home;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (home / "data").string()};
  config::Config config;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> notices;
  std::mutex mutex;
  std::optional<std::expected<CaptureReport, CaptureError>> result;
  std::optional<RecordingStartedInfo> started;  // none: a voice sample
  std::thread thread;

  Single() {
    config.live_transcript.recording_sidecar = false;
    config.call_detection.apps = {};
    notice_sender() = [this](const std::string&, const std::string& body) {
      std::lock_guard lock(mutex);
      notices.push_back(body);
      return std::expected<void, platform::PlatformError>();
    };
  }
  void start() {
    thread = std::thread([this] { result = record_to_wav_with_lifecycle(home / "memo.wav", stop, config, started); });
  }
  void finish() {
    stop->store(true);
    if (thread.joinable()) thread.join();
  }
  ~Single() {
    finish();
    notice_sender() = nullptr;
  }
};

// Another microphone made the default is followed; an output's monitor made the default
// is not: it is no microphone.
TEST(SingleSourceRecording, ADefaultSourceSwitchGivesOneLineOneNoticeAndOneEvent) {
  Single s;
  s.server.load_module({"module-sine", "sink=micsink", "frequency=300"});
  s.server.load_module({"module-sine", "sink=speakers", "frequency=500"});
  s.server.load_module({"module-null-sink", "sink_name=headsink"});
  s.server.load_module({"module-remap-source", "master=headsink.monitor", "source_name=headmic"});
  std::filesystem::create_directories(s.home / "data");
  test_support::write_text(s.home / "data/live-transcript.coverage.json", "{\"version\":1}");
  ::testing::internal::CaptureStderr();
  s.start();
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(s.server.pactl({"set-default-source", "speakers.monitor"}).ok());
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(s.server.pactl({"set-default-source", "headmic"}).ok());
  std::this_thread::sleep_for(3s);
  s.finish();
  const auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(*s.result) << s.result->error().text();
  EXPECT_EQ(count(err, "[pellum] Audio device switched: mic → headmic\n"), 1u) << err;
  EXPECT_EQ(count(err, "Audio device switched"), 1u) << err;
  EXPECT_EQ(s.notices, std::vector<std::string>{"Audio input switched from \"mic\" to \"headmic\"."});
  const auto events = test_support::read_text(events::events_path());
  EXPECT_EQ(count(events, "\"DeviceChanged\""), 1u) << events;
  EXPECT_NE(events.find("\"new_device\":\"headmic\""), std::string::npos);
  EXPECT_GT(std::filesystem::file_size(s.home / "memo.wav"), 44u + 32'000u * 3);
  // The live coverage is kept beside the recording and the live status cleared.
  EXPECT_EQ(test_support::read_text(s.home / "memo.live.json"), "{\"version\":1}");
  EXPECT_FALSE(std::filesystem::exists(s.home / "data/live-transcript.coverage.json"));
  EXPECT_FALSE(std::filesystem::exists(s.home / "data/live-transcript-status.json"));
}

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 400; ++i, std::this_thread::sleep_for(100ms))
    if (done()) return true;
  return false;
}

// A pinned device that vanishes is missing until it is back, whatever else is there:
// the recording goes on in silence and takes it again, on no other device.
TEST(SingleSourceRecording, APinnedDeviceThatVanishesIsMissingUntilItIsBack) {
  Single s;
  s.started = RecordingStartedInfo{"test", {}, std::nullopt};
  const auto module = s.server.load_module({"module-null-sink", "sink_name=usb"});
  s.server.load_module({"module-sine", "sink=usb", "frequency=300"});
  s.config.recording.device = "usb.monitor";
  ::testing::internal::CaptureStderr();
  s.start();
  ASSERT_TRUE(eventually([&] { return s.server.recorded_from("usb.monitor"); }));
  ASSERT_TRUE(s.server.pactl({"unload-module", module}).ok());
  ASSERT_TRUE(eventually([] { return storage::pid::read_missing_source().has_value(); }));
  EXPECT_EQ(storage::pid::read_missing_source()->device, "usb.monitor");
  const auto gone_at = std::filesystem::file_size(s.home / "memo.wav");
  EXPECT_TRUE(eventually([&] { return std::filesystem::file_size(s.home / "memo.wav") > gone_at + 32'000 * 2; }))
      << "the recording stalled while its device was gone";
  EXPECT_FALSE(s.result.has_value()) << "the recording ended when its device vanished";
  s.server.load_module({"module-null-sink", "sink_name=usb"});
  EXPECT_TRUE(eventually([] { return !storage::pid::read_missing_source().has_value(); }));
  EXPECT_TRUE(eventually([&] { return s.server.recorded_from("usb.monitor"); }));
  s.finish();
  const auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(*s.result) << s.result->error().text();
  EXPECT_NE(err.find("[pellum] The microphone (usb.monitor) is gone since "), std::string::npos) << err;
  EXPECT_NE(err.find("Pellum looks for it every 2 seconds.\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[pellum] The microphone is back after "), std::string::npos) << err;
  EXPECT_EQ(count(err, "Audio device switched"), 0u) << err;
}

// A voice sample is the microphone's or nothing, to its end: a microphone that goes
// away halfway, pinned or the default input, ends the sample at once, refused as cut
// short, where a recording would lay silence in its place.
TEST(SingleSourceRecording, AVoiceSampleWhoseMicrophoneGoesIsCutShortAndRefused) {
  struct Case {
    const char* name;
    bool pinned;
  };
  for (const Case& c : {Case{"the default input", false}, Case{"a pinned microphone", true}}) {
    SCOPED_TRACE(c.name);
    Single s;
    s.server.load_module({"module-sine", "sink=micsink", "frequency=300"});
    if (c.pinned) s.config.recording.device = "mic";
    ::testing::internal::CaptureStderr();
    s.start();
    ASSERT_TRUE(eventually([&] { return s.server.recorded_from("mic"); }));
    std::this_thread::sleep_for(1s);
    // The only microphone unplugged: its source, and the sink it hears.
    for (const std::string argument : {"source_name=mic", "sink_name=micsink"}) {
      std::string index;
      for (std::string_view rest = s.server.pactl({"list", "short", "modules"}).out; !rest.empty();) {
        const std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        if (line.find(argument) != std::string_view::npos) index = std::string(line.substr(0, line.find('\t')));
      }
      ASSERT_FALSE(index.empty()) << argument;
      ASSERT_TRUE(s.server.pactl({"unload-module", index}).ok()) << argument;
    }
    EXPECT_TRUE(eventually([&] { return s.result.has_value(); })) << "the sample went on without its microphone";
    s.finish();
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(s.result.has_value());
    ASSERT_FALSE(*s.result) << "a sample cut short was kept";
    EXPECT_EQ(s.result->error().text(), voice_sample_cut_error("mic").text());
    EXPECT_NE(s.result->error().text().find("The microphone mic went away during the voice sample, so the sample was "
                                            "cut short and is not kept."),
              std::string::npos);
    EXPECT_FALSE(storage::pid::read_missing_source().has_value());
  }
}

// The microphone a voice sample would record from, asked before anyone is told to speak:
// the default input while it is a microphone, the one named, or why none can be.
TEST(SingleSourceRecording, AVoiceSampleKnowsItsMicrophoneBeforeItBegins) {
  Single s;
  auto found = voice_sample_microphone(s.config);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(*found, "mic");
  s.config.recording.device = "no-such-microphone";
  EXPECT_FALSE(voice_sample_microphone(s.config));
  s.config.recording.device.reset();
  ASSERT_TRUE(s.server.pactl({"set-default-source", "speakers.monitor"}).ok());
  const auto none = voice_sample_microphone(s.config);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), no_microphone_error("speakers.monitor").text());
}

// The largest sample of a finished 16-bit recording.
double peak_of(const std::filesystem::path& wav) {
  const auto bytes = test_support::read_text(wav);
  int peak = 0;
  for (std::size_t at = 44; at + 1 < bytes.size(); at += 2)
    peak = std::max(peak, std::abs(static_cast<int>(static_cast<std::int16_t>(
                              static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8))));
  return peak / 32768.0;
}

// A mute set while nothing recorded holds for a recording, which says so; a voice sample
// is no recording: it records the voice and leaves the mute for the next recording.
TEST(SingleSourceRecording, APendingMuteHoldsForARecordingNotForAVoiceSample) {
  for (const bool recording : {true, false}) {
    SCOPED_TRACE(recording ? "a recording" : "a voice sample");
    Single s;
    s.server.load_module({"module-sine", "sink=micsink", "frequency=300"});
    if (recording) s.started = RecordingStartedInfo{"test", {}, std::nullopt};
    (void)streaming::set_mic_muted_with_sentinel(true);
    ::testing::internal::CaptureStderr();
    s.start();
    ASSERT_TRUE([&] {
      for (int i = 0; i < 600; ++i, std::this_thread::sleep_for(50ms)) {
        std::error_code ec;
        if (std::filesystem::file_size(s.home / "memo.wav", ec) > 44u + 32'000u * 2 && !ec) return true;
      }
      return false;
    }());
    s.finish();
    const auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(*s.result) << s.result->error().text();
    const bool said = err.find("[pellum] The microphone is muted (`pellum mic-toggle` was set before this "
                               "recording): the recording is silence until it is unmuted.") != std::string::npos;
    EXPECT_EQ(said, recording) << err;
    if (recording)
      EXPECT_EQ(peak_of(s.home / "memo.wav"), 0.0);
    else
      EXPECT_GT(peak_of(s.home / "memo.wav"), 0.05);
    if (!recording) EXPECT_TRUE(std::filesystem::exists(s.home / "data" / "mic_mute"));
    (void)streaming::set_mic_muted_with_sentinel(false);
  }
}

TEST(SingleSourceRecording, AStopOnEntryFinalizesAnEmptyFile) {
  Single s;
  s.stop->store(true);
  auto result = record_to_wav_with_lifecycle(s.home / "memo.wav", s.stop, s.config, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "recording produced empty audio (0 bytes)");
  EXPECT_EQ(test_support::read_text(s.home / "memo.wav").size(), 44u);
}

TEST(SingleSourceRecording, RefusalsBeforeAnythingOpens) {
  Single s;
  input_shutdown_pending().fetch_add(1);
  auto busy = record_to_wav_with_lifecycle(s.home / "a.wav", s.stop, s.config, std::nullopt);
  input_shutdown_pending().fetch_sub(1);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(std::holds_alternative<CaptureError::CaptureOwnerBusy>(busy.error().value));

  std::vector<std::optional<copilot::RelayAttachment>> offered;
  capture_ownership_claim() = [&](const std::optional<copilot::RelayAttachment>& attachment)
      -> std::expected<std::shared_ptr<void>, CaptureOwnershipError> {
    offered.push_back(attachment);
    return std::unexpected(CaptureOwnershipError{CaptureOwnershipError::Kind::OwnedByLiveProcess, 4242, ""});
  };
  ::testing::internal::CaptureStderr();
  auto owned = record_to_wav_with_lifecycle(s.home / "b.wav", s.stop, s.config, std::nullopt);
  const auto err = ::testing::internal::GetCapturedStderr();
  capture_ownership_claim() = nullptr;
  ASSERT_FALSE(owned);
  EXPECT_EQ(owned.error().text(), "already recording (PID: 4242)");
  EXPECT_NE(err.find("Another Pellum process (PID 4242) already owns capture."), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(s.home / "b.wav"));

  // The relay is offered the sidecar's attachment only when the sidecar runs.
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_FALSE(offered[0]);
  s.config.live_transcript.recording_sidecar = true;
  capture_ownership_claim() = [&](const std::optional<copilot::RelayAttachment>& attachment)
      -> std::expected<std::shared_ptr<void>, CaptureOwnershipError> {
    offered.push_back(attachment);
    return std::unexpected(CaptureOwnershipError{CaptureOwnershipError::Kind::Busy, 0, ""});
  };
  ::testing::internal::CaptureStderr();
  auto busy_relay = record_to_wav_with_lifecycle(s.home / "c.wav", s.stop, s.config, std::nullopt);
  (void)::testing::internal::GetCapturedStderr();
  capture_ownership_claim() = nullptr;
  ASSERT_FALSE(busy_relay);
  ASSERT_EQ(offered.size(), 2u);
  ASSERT_TRUE(offered[1]);
  EXPECT_EQ(offered[1]->label(), "recording-sidecar");
  EXPECT_EQ(offered[1]->capacity(), 8u);
  EXPECT_GT(offered[1]->session(), 1'600'000'000'000u);
}

TEST(CaptureOwnershipClaim, TheRelayClaimHoldsOwnershipAndNamesTheOwner) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  auto claim = relay_ownership_claim();
  auto held = claim(copilot::RelayAttachment(5, 8, "recording-sidecar"));
  ASSERT_TRUE(held) << held.error().text;
  EXPECT_NE(test_support::read_text(home / "capture-relay.json").find("\"evidence_mode\":\"capture_relay_partials\""),
            std::string::npos);
  auto second = claim(std::nullopt);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, CaptureOwnershipError::Kind::OwnedByLiveProcess);
  EXPECT_EQ(second.error().pid, static_cast<std::uint32_t>(::getpid()));
  held->reset();
  EXPECT_FALSE(std::filesystem::exists(home / "capture-relay.json"));
  auto final_only = claim(std::nullopt);
  ASSERT_TRUE(final_only);
  EXPECT_NE(test_support::read_text(home / "capture-relay.json").find("\"evidence_mode\":\"final_only\""), std::string::npos);
}

}  // namespace
}  // namespace orvane::capture
