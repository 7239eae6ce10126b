// `pellum devices` and `pellum sources`: the listings as tables of device lists, then the
// real binary against a private sound server (a microphone, two monitors of null sinks
// and a virtual source) and against no server at all.
#include <gtest/gtest.h>
#include <pty.h>

#include <filesystem>
#include <fstream>

#include "program.hpp"
#include "commands/devices.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using capture::CategorizedDevice;
using capture::DeviceCategory;
using testing::Home;
using testing::Outcome;

constexpr std::string_view none_detected =
    "    (none detected)\n"
    "    Add a loopback source: pactl load-module module-null-sink sink_name=call, then record call.monitor (see "
    "pactl list short sources)\n"
    "    Then `pellum record --call` records the microphone and that monitor as two stems.\n";

TEST(SourceListing, CategoriesMarkersAndJson) {
  struct Case {
    std::string name;
    std::vector<CategorizedDevice> devices;
    std::string human;
    std::string json;  // compact; empty: no JSON at all
  } cases[] = {
      {"no devices", {}, "No audio input devices found.\n", ""},
      {"only a built-in microphone",
       {{"Built-in Microphone", 48000, 1, true, DeviceCategory::Microphone}},
       "Microphones:\n  * Built-in Microphone (48000Hz, 1 ch)\n\nSystem Audio:\n" + std::string(none_detected),
       R"([{"category":"Microphone","channels":1,"is_default":true,"name":"Built-in Microphone","sample_rate":48000}])"},
      {"every category, order kept within each",
       {{"speakers.monitor", 44100, 2, false, DeviceCategory::SystemAudio},
        {"usb-mic", 16000, 1, false, DeviceCategory::Microphone},
        {"Virtual Cable", 48000, 2, false, DeviceCategory::Virtual},
        {"headset", 48000, 1, true, DeviceCategory::Microphone},
        {"call.monitor", 48000, 2, false, DeviceCategory::SystemAudio}},
       "Microphones:\n    usb-mic (16000Hz, 1 ch)\n  * headset (48000Hz, 1 ch)\n"
       "\nSystem Audio:\n    speakers.monitor (44100Hz, 2 ch)\n    call.monitor (48000Hz, 2 ch)\n"
       "\nVirtual Devices:\n    Virtual Cable (48000Hz, 2 ch)\n",
       R"([{"category":"SystemAudio","channels":2,"is_default":false,"name":"speakers.monitor","sample_rate":44100},)"
       R"({"category":"Microphone","channels":1,"is_default":false,"name":"usb-mic","sample_rate":16000},)"
       R"({"category":"Virtual","channels":2,"is_default":false,"name":"Virtual Cable","sample_rate":48000},)"
       R"({"category":"Microphone","channels":1,"is_default":true,"name":"headset","sample_rate":48000},)"
       R"({"category":"SystemAudio","channels":2,"is_default":false,"name":"call.monitor","sample_rate":48000}])"},
      {"a name that would drive the terminal is escaped on it, kept in the JSON",
       {{"mic\x1b]0;x\x07", 48000, 1, false, DeviceCategory::Microphone}},
       "Microphones:\n    mic\\x1B]0;x\\x07 (48000Hz, 1 ch)\n\nSystem Audio:\n" + std::string(none_detected),
       R"([{"category":"Microphone","channels":1,"is_default":false,"name":"mic\u001b]0;x\u0007","sample_rate":48000}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto listing = source_listing(c.devices);
    EXPECT_EQ(listing.human, c.human);
    EXPECT_EQ(listing.json.is_null() ? "" : listing.json.dump(), c.json);
  }
}

TEST(DeviceListing, LabelsOrTheNoDevicesLine) {
  const auto none = device_listing({});
  EXPECT_EQ(none.human, "No audio input devices found.\n");
  EXPECT_EQ(none.json.dump(), "[]");
  const auto two = device_listing({{"mic", "mic (48000Hz, 1 ch)"}, {"bare", "bare"}});
  EXPECT_EQ(two.human, "Audio input devices:\n  mic (48000Hz, 1 ch)\n  bare\n");
  EXPECT_EQ(two.json.dump(), R"x(["mic (48000Hz, 1 ch)","bare"])x");
}

// Exact standard-error texts: the step log stays out of them.
const std::map<std::string, std::string> quiet_devices = {{"SPDLOG_LEVEL", "off"}};

constexpr std::string_view devices_tip =
    "\nTip: For system audio capture, record an output's monitor source (see pactl list short sources) or add one: "
    "pactl load-module module-null-sink\n";

TEST(DevicesCommand, ListsTheSoundServersSources) {
  orvane::test_support::PulseServer server;
  server.load_module({"module-remap-source", "master=micsink.monitor", "source_name=virtual_in"});
  Home home;

  const Outcome sources = home.run({"sources"}, quiet_devices);
  ASSERT_EQ(sources.code(), 0) << sources.err;
  const auto json = nlohmann::json::parse(sources.out);
  ASSERT_TRUE(json.is_array());
  std::map<std::string, nlohmann::json> by_name;
  for (const auto& device : json) {
    EXPECT_EQ(device.size(), 5u);
    by_name[device["name"].get<std::string>()] = device;
  }
  ASSERT_TRUE(by_name.contains("mic") && by_name.contains("speakers.monitor") && by_name.contains("virtual_in"));
  EXPECT_EQ(by_name["mic"]["category"], "Microphone");
  EXPECT_EQ(by_name["mic"]["is_default"], true);
  EXPECT_EQ(by_name["speakers.monitor"]["category"], "SystemAudio");
  EXPECT_EQ(by_name["speakers.monitor"]["is_default"], false);
  EXPECT_EQ(by_name["virtual_in"]["category"], "Virtual");
  const auto line = [&](const std::string& name, std::string_view lead) {
    const auto& d = by_name[name];
    return fmt::format("{}{} ({}Hz, {} ch)\n", lead, name, d["sample_rate"].get<int>(), d["channels"].get<int>());
  };
  EXPECT_TRUE(sources.err.starts_with("Microphones:\n" + line("mic", "  * "))) << sources.err;
  EXPECT_NE(sources.err.find("\nSystem Audio:\n" + line("speakers.monitor", "    ")), std::string::npos);
  EXPECT_NE(sources.err.find("\nVirtual Devices:\n" + line("virtual_in", "    ")), std::string::npos);
  EXPECT_EQ(sources.err.find("none detected"), std::string::npos);

  const Outcome devices = home.run({"devices"}, quiet_devices);
  ASSERT_EQ(devices.code(), 0) << devices.err;
  const auto labels = nlohmann::json::parse(devices.out);
  ASSERT_EQ(labels.size(), json.size());
  std::string expected = "Audio input devices:\n";
  for (const auto& label : labels) expected += "  " + label.get<std::string>() + "\n";
  EXPECT_EQ(devices.err, expected + std::string(devices_tip));
  EXPECT_NE(devices.out.find("\"mic (48000Hz, "), std::string::npos) << devices.out;
}

TEST(DevicesCommand, WithoutASoundServer) {
  Home home;
  auto env = quiet_devices;
  env["PULSE_SERVER"] = "unix:" + (home.root() / "none.sock").string();
  const Outcome sources = home.run({"sources"}, env);
  EXPECT_EQ(sources.code(), 0) << sources.err;
  EXPECT_EQ(sources.err, "No audio input devices found.\n");
  EXPECT_EQ(sources.out, "");
  const Outcome devices = home.run({"devices"}, env);
  EXPECT_EQ(devices.code(), 0) << devices.err;
  EXPECT_EQ(devices.err, "No audio input devices found.\n" + std::string(devices_tip));
  EXPECT_EQ(devices.out, "[]\n");
}

// The sound server's library is loaded when a command first asks for the devices: one
// that cannot be loaded is named in the warning, and the command answers as it does
// without a server.
TEST(DevicesCommand, ASoundLibraryThatCannotBeLoadedIsNamed) {
  Home home;
  const fs::path libraries = home.root() / "libraries";
  fs::create_directories(libraries);
  std::ofstream(libraries / "libpulse.so.0") << "not a library\n";
  const Outcome sources = home.run({"sources"}, {{"LD_LIBRARY_PATH", libraries.string()}});
  EXPECT_EQ(sources.code(), 0) << sources.err;
  EXPECT_NE(sources.err.find("audio device enumeration failed error=cannot connect to the audio server: "
                             "libpulse.so.0 could not be loaded: "),
            std::string::npos)
      << sources.err;
  EXPECT_TRUE(sources.err.ends_with("No audio input devices found.\n")) << sources.err;
  EXPECT_EQ(sources.out, "");
}

// A warning reaches a person at a terminal as one plain line, without the log's time
// and logger name; a pipe keeps the log's form.
TEST(DevicesCommand, AWarningAtATerminalIsOnePlainLine) {
  Home home;
  const std::map<std::string, std::string> env = {{"PULSE_SERVER", "unix:" + (home.root() / "none.sock").string()},
                                                  {"TERM", "xterm"}, {"NO_COLOR", "1"}};
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  testing::Running running = home.start({"sources"}, env, std::nullopt, false, -1, slave);
  ::close(slave);
  const std::string seen = testing::read_terminal(master);
  EXPECT_EQ(running.finish().code(), 0) << seen;
  EXPECT_NE(seen.find("warning: audio device enumeration failed error="), std::string::npos) << seen;
  EXPECT_EQ(seen.find("[pellum]"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("[20"), std::string::npos) << seen;

  const Outcome piped = home.run({"sources"}, env);
  EXPECT_NE(piped.err.find("] [pellum] [warning] audio device enumeration failed"), std::string::npos) << piped.err;
}

}  // namespace
}  // namespace orvane::cli_app
