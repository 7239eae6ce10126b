// Device choice and listings against the private server, and the pure name rules.
#include "orvane/capture/devices.hpp"

#include <gtest/gtest.h>

#include "device_seam.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/capture/capture_steps.hpp"
#include "orvane/capture/missing_source.hpp"
#include "orvane/capture/system_audio_probe.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::capture {
namespace {

TEST(DeviceNames, FormatSuffixStripping) {
  struct Case {
    std::string_view label;
    std::string_view name;
  };
  const Case cases[] = {
      {"Studio Mic (48000Hz, 1 ch)", "Studio Mic"},
      {"USB Audio (2) (44100Hz, 2 ch)", "USB Audio (2)"},
      {"USB Audio (2)", "USB Audio (2)"},
      {"Mic (48kHz, 1 ch)", "Mic (48kHz, 1 ch)"},
      {"Mic (48000Hz, 70000 ch)", "Mic (48000Hz, 70000 ch)"},
      {"Mic (48000Hz, 1ch)", "Mic (48000Hz, 1ch)"},
      {"Mic (48000Hz, 1 channel)", "Mic (48000Hz, 1 channel)"},
      {"Mic (+48000Hz, +2 ch)", "Mic"},
      {"Mic (-1Hz, 2 ch)", "Mic (-1Hz, 2 ch)"},
      {"Mic (4294967296Hz, 2 ch)", "Mic (4294967296Hz, 2 ch)"},
      {" (48000Hz, 1 ch)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_device_format_suffix(c.label), c.name) << c.label;
}

TEST(DeviceNames, Categories) {
  struct Case {
    std::string_view name;
    DeviceCategory category;
  };
  const Case cases[] = {
      {"BlackHole 2ch", DeviceCategory::SystemAudio},
      {"my TEAMS AUDIO", DeviceCategory::SystemAudio},
      {"alsa_output.pci-0000.analog-stereo.monitor", DeviceCategory::SystemAudio},
      {"pulse-sink.monitor", DeviceCategory::SystemAudio},
      {"Virtual Mic", DeviceCategory::Virtual},
      {"PipeWire capture", DeviceCategory::Virtual},
      {"alsa_input.usb-Blue_Yeti", DeviceCategory::Microphone},
  };
  for (const auto& c : cases) EXPECT_EQ(category_of_device_name(c.name), c.category) << c.name;
}

TEST(DeviceNames, CanonicalSettings) {
  EXPECT_EQ(canonicalize_input_device_setting("  Studio Mic (48000Hz, 1 ch) "), "Studio Mic");
  EXPECT_EQ(canonicalize_input_device_setting("mic"), "mic");
  EXPECT_EQ(canonicalize_input_device_setting("   "), std::nullopt);
  EXPECT_EQ(canonicalize_input_device_setting(""), std::nullopt);
}

TEST(DeviceSelection, PinnedByNameOrLabelElseTheDefaultSource) {
  test_support::PulseServer server;
  auto by_name = select_input_device(std::string("speakers.monitor"));
  ASSERT_TRUE(by_name) << by_name.error().text();
  EXPECT_EQ(by_name->name, "speakers.monitor");
  auto by_label = select_input_device(std::string("speakers.monitor (48000Hz, 2 ch)"));
  ASSERT_TRUE(by_label);
  EXPECT_EQ(by_label->name, "speakers.monitor");
  auto fallback = select_input_device(std::nullopt);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->name, "mic");
  ASSERT_TRUE(server.pactl({"set-default-source", "micsink.monitor"}).ok());
  EXPECT_EQ(select_input_device(std::nullopt)->name, "micsink.monitor");
}

TEST(DeviceSelection, MicrophonesLeaveMonitorsOut) {
  test_support::PulseServer server;
  const auto microphones = list_microphone_sources();
  ASSERT_EQ(microphones.size(), 1u);
  EXPECT_EQ(microphones[0].name, "mic");
  EXPECT_FALSE(microphones[0].description.empty());
}

// The microphone opened again mid-recording: the named one; else the default input
// while it is a microphone, else the one the recording had while it is there; never an
// output's monitor, where the default input falls when the microphone goes.
TEST(DeviceSelection, TheMicrophoneOpenedAgainIsNeverAMonitor) {
  test_support::PulseServer server;
  server.load_module({"module-null-sink", "sink_name=headsink"});
  server.load_module({"module-remap-source", "master=headsink.monitor", "source_name=headmic"});
  struct Case {
    const char* name;
    const char* default_source;
    std::optional<std::string> setting;
    std::string had;
    std::optional<std::string> chosen;
  };
  for (const auto& [name, default_source, setting, had, chosen] : {
           Case{"the named one, even a monitor", "mic", "speakers.monitor", "mic", "speakers.monitor"},
           Case{"the named one by its label", "mic", "headmic (48000Hz, 2 ch)", "mic", "headmic (48000Hz, 2 ch)"},
           Case{"nothing, when the named one is gone", "mic", "usbmic", "usbmic", std::nullopt},
           Case{"the default microphone", "headmic", std::nullopt, "mic", "headmic"},
           Case{"the one it had, past a monitor", "speakers.monitor", std::nullopt, "mic", "mic"},
           Case{"nothing, when the one it had is gone", "speakers.monitor", std::nullopt, "usbmic", std::nullopt},
           Case{"nothing, past a monitor at the start", "micsink.monitor", std::nullopt, "", std::nullopt},
       }) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(server.pactl({"set-default-source", default_source}).ok());
    EXPECT_EQ(microphone_to_reopen(setting, had), chosen);
  }
}

TEST(DeviceSelection, AMissingPinListsWhatIsThere) {
  test_support::PulseServer server;
  auto missing = select_input_device(std::string("Yeti"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "audio I/O error: audio device 'Yeti' not found. Available devices: speakers.monitor, micsink.monitor, mic");
}

TEST(DeviceSelection, NoServerMeansNoDevice) {
  test_support::TempDir dir;
  test_support::ScopedEnv server("PULSE_SERVER", "unix:" + (dir / "none.sock").string());
  auto missing = select_input_device(std::string("mic"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "audio I/O error: audio device 'mic' not found. Available devices: (none)");
  auto fallback = select_input_device(std::nullopt);
  ASSERT_FALSE(fallback);
  EXPECT_TRUE(std::holds_alternative<CaptureError::DeviceNotFound>(fallback.error().value));
}

TEST(DeviceSelection, ADeviceThatAppearsOnTheSecondAttemptIsFound) {
  test_support::PulseServer server;
  int attempts = 0;
  base::util::Seam<DeviceSeam>::ScopedHook hook([&](std::string_view point) {
    if (point == "lookup.after_attempt" && ++attempts == 1) server.load_module({"module-null-sink", "sink_name=usb"});
  });
  auto found = find_input_device_by_name("usb.monitor");
  ASSERT_TRUE(found);
  EXPECT_EQ(attempts, 1);
}

TEST(DeviceListings, LabelsCategoriesAndTheLoopback) {
  test_support::PulseServer server;
  const auto detailed = list_input_devices_detailed();
  ASSERT_EQ(detailed.size(), 3u);
  EXPECT_EQ(detailed[2], (DetailedInputDevice{"mic", "mic (48000Hz, 2 ch)"}));
  const auto categorized = list_devices_categorized();
  ASSERT_EQ(categorized.size(), 3u);
  EXPECT_EQ(categorized[0].category, DeviceCategory::SystemAudio);
  EXPECT_EQ(categorized[2], (CategorizedDevice{"mic", 48000, 2, true, DeviceCategory::Microphone}));
  EXPECT_EQ(detect_loopback_device(), "speakers.monitor");
}

// A call is heard on the default output, wherever the server lists its monitor: the
// capture, the probe and `call = "auto"` all take that one.
TEST(DeviceListings, TheLoopbackIsTheDefaultOutputsMonitor) {
  test_support::PulseServer server;
  server.load_module({"module-null-sink", "sink_name=headset"});
  ASSERT_EQ(list_devices_categorized().front().name, "speakers.monitor");
  config::Config config;
  config.recording.sources = config::SourcesConfig{};
  config.recording.sources->call = "auto";
  for (const std::string sink : {"headset", "micsink", "speakers"}) {
    SCOPED_TRACE(sink);
    ASSERT_TRUE(server.pactl({"set-default-sink", sink}).ok());
    EXPECT_EQ(detect_loopback_device(), sink + ".monitor");
    const auto probed = resolve_system_audio_probe_device(config);
    ASSERT_TRUE(probed);
    EXPECT_EQ(*probed, std::optional<std::string>(sink + ".monitor"));
    const auto plan = resolve_call_source(config);
    ASSERT_TRUE(plan) << plan.error().text();
    ASSERT_TRUE(std::holds_alternative<DualSource>(*plan));
    EXPECT_EQ(std::get<DualSource>(*plan).call_source, "auto");
    EXPECT_EQ(std::get<DualSource>(*plan).call_name, sink + ".monitor");
  }
}

TEST(DeviceAvailability, AvailableMissingUnknownAndHealing) {
  test_support::PulseServer server;
  EXPECT_EQ(check_input_device_availability("  "), InputDeviceAvailability::Available);
  EXPECT_EQ(check_input_device_availability("mic (44100Hz, 1 ch)"), InputDeviceAvailability::Available);
  EXPECT_EQ(check_input_device_availability("Yeti"), InputDeviceAvailability::Missing);

  config::Config config;
  config.recording.device = "Yeti";
  EXPECT_TRUE(auto_heal_missing_recording_device(config));
  EXPECT_FALSE(config.recording.device.has_value());
  config.recording.device = "mic";
  EXPECT_FALSE(auto_heal_missing_recording_device(config));
  EXPECT_EQ(config.recording.device, "mic");

  server.stop();
  EXPECT_EQ(check_input_device_availability("Yeti"), InputDeviceAvailability::Unknown);
  config.recording.device = "Yeti";
  EXPECT_FALSE(auto_heal_missing_recording_device(config));
  EXPECT_EQ(config.recording.device, "Yeti");
}

}  // namespace
}  // namespace orvane::capture
