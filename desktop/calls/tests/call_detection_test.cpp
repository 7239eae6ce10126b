// The detection loop's passes as tables on a fake clock, over a fake /proc folder and a
// scripted checker that answers from files the test rewrites: new calls, reminders,
// clearing, a running countdown, detection turned off, the own-audio skip, the poll
// pause, automatic recording and the call-end branch.
#include <gtest/gtest.h>

#include <algorithm>

#include "orvane/base/logging.hpp"
#include "orvane/desktop_calls/call_detection.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_calls::call_detect {
namespace call_detection_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_text;
using test_support::replace_text;
using test_support::write_text;

const Instant t0 = std::chrono::steady_clock::time_point{} + 1000h;

constexpr std::string_view zoom_input =
    R"({"active_input_pids":[40],"active_output_pids":[],"device_active":true,"mic_live":true})";
constexpr std::string_view no_input =
    R"({"active_input_pids":[],"active_output_pids":null,"device_active":false,"mic_live":false})";
constexpr std::string_view quiet_call =
    R"({"active_input_pids":[],"active_output_pids":[],"device_active":false,"mic_live":false})";
constexpr std::string_view unattributed =
    R"({"active_input_pids":null,"active_output_pids":null,"device_active":true,"mic_live":true})";

std::size_t log_count(std::string_view action) {
  const auto log = read_text(base::logging::log_path());
  std::size_t count = 0;
  for (std::size_t at = 0; (at = log.find(fmt::format("\"action\":\"{}\"", action), at)) != std::string::npos; ++at)
    ++count;
  return count;
}

// A fake machine: this program (pid 100) and Zoom (pid 40) in a fake /proc, a checker
// script that answers "full" and "device" from two files, and services that record
// what the loop asks of them.
struct PassRig {
  test_support::TempDir tmp;
  fs::path config = tmp / "config.toml";
  fs::path proc = tmp / "proc";
  std::shared_ptr<CallDetector> detector;
  std::vector<std::string> events;
  std::vector<std::string> notices;
  std::vector<std::string> offers;
  std::vector<bool> withdrawals;
  std::vector<std::string> gate_calls;
  std::expected<void, std::string> gate = {};
  bool visible = true;
  bool recording = false;
  bool native = false;
  bool own_audio = false;
  bool countdown = false;
  int retired = 0;
  int call_end_steps = 0;
  std::unique_ptr<DetectionLoop> loop;

  PassRig() {
    add_process(100, "pellum-app", 1, "/opt/pellum/pellum-app");
    add_process(40, "zoom", 1, "/opt/zoom/zoom");
    const fs::path script = tmp / "micprobe";
    write_text(script, fmt::format("#!/bin/sh\nwhile read -r line; do\n  echo \"$line\" >> '{0}/asked'\n"
                                   "  case \"$line\" in\n    full) cat '{0}/full' ;;\n    device) cat '{0}/device' ;;\n"
                                   "    *) exit 2 ;;\n  esac\ndone\n",
                                   tmp.path().string()));
    fs::permissions(script, fs::perms::owner_all);
    reply(zoom_input, "1");
    settings("");
    // A checker that answers late on a busy machine must not read as one that failed.
    detector = std::make_shared<CallDetector>(DetectorSources{proc, script, 100, 30s});
    loop = std::make_unique<DetectionLoop>(*detector, services());
  }

  void add_process(std::uint32_t pid, std::string_view name, std::uint32_t ppid, std::string_view exe) {
    const fs::path dir = proc / std::to_string(pid);
    fs::create_directories(dir);
    write_text(dir / "stat", fmt::format("{} ({}) S {} {}\n", pid, name, ppid, pid));
    fs::create_symlink(exe, dir / "exe");
  }
  void settings(std::string_view lines) { write_text(config, fmt::format("[call_detection]\n{}", lines)); }
  // Replaced, not rewritten: the checker's `cat` of the last answer may still be reading.
  void reply(std::string_view full, std::string_view device) {
    replace_text(tmp / "full", std::string(full) + "\n");
    replace_text(tmp / "device", std::string(device) + "\n");
  }
  std::chrono::milliseconds pass(std::chrono::milliseconds at) { return loop->pass(t0 + at); }
  std::vector<std::string> take_events() { return std::exchange(events, {}); }

  DetectionLoopServices services() {
    DetectionLoopServices s;
    s.offer_call_prompt = [this](std::string app, std::string process, std::optional<std::string>) {
      offers.push_back(app + "/" + process);
      return visible;
    };
    s.retire_call_prompt = [this] { ++retired; };
    s.withdraw_call_prompt = [this](bool clear) { withdrawals.push_back(clear); };
    s.room_tracked = [] { return false; };
    s.call_end_step = [this](const config::CallDetectionConfig&, capture::call_end::CallEndTracker&) {
      ++call_end_steps;
    };
    s.countdown_active = [this] { return countdown; };
    s.settings = std::make_shared<const desktop_state::Settings>(config);
    s.recording = [this] { return recording; };
    s.native_call_capture = [this] { return native; };
    s.own_audio = [this] { return own_audio; };
    s.emit = [this](std::string_view event, std::string payload) {
      events.push_back(fmt::format("{} {}", event, payload));
    };
    s.notify = [this](std::string_view title, std::string_view body) {
      notices.push_back(fmt::format("{}: {}", title, body));
    };
    s.auto_record_detected_call = [this](std::string_view process) -> std::expected<void, CallError> {
      gate_calls.emplace_back(process);
      if (!gate) return std::unexpected(CallError::AutoRecordRefused{gate.error()});
      return {};
    };
    return s;
  }
};

const std::string detected = R"(call:detected {"app_name":"Zoom","process_name":"zoom.us","is_reminder":false})";
const std::string reminded = R"(call:detected {"app_name":"Zoom","process_name":"zoom.us","is_reminder":true})";
const std::string cleared = "call:cleared null";

TEST(DetectionPasses, ACallIsAnnouncedRemindedAndCleared) {
  PassRig rig;
  const auto gate_opened = log_count("mic_gate_active");
  const auto gate_closed = log_count("mic_gate_inactive");
  struct Step {
    std::chrono::milliseconds at;
    std::string_view full;
    std::string_view device;
    bool visible;
    bool countdown;
    std::vector<std::string> events;
  };
  const Step steps[] = {
      {0s, zoom_input, "1", true, false, {detected}},
      {1s, zoom_input, "1", true, false, {}},    // within 20 s: nothing again
      {20s, zoom_input, "1", true, false, {reminded}},
      {40s, zoom_input, "1", false, false, {}},  // a prompt not shown is not announced
      {41s, no_input, "0", true, true, {}},      // a running countdown keeps the call
      {42s, no_input, "0", true, false, {cleared}},
      {43s, no_input, "0", true, false, {}},
  };
  for (const auto& s : steps) {
    rig.reply(s.full, s.device);
    rig.visible = s.visible;
    rig.countdown = s.countdown;
    rig.pass(s.at);
    EXPECT_EQ(rig.take_events(), s.events) << "at " << s.at.count() << " ms";
  }
  EXPECT_EQ(rig.offers.size(), 4u);
  EXPECT_EQ(rig.offers.front(), "Zoom/zoom.us");
  EXPECT_EQ(rig.withdrawals, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(detected_call_snapshot(*rig.detector), std::nullopt);
  // The microphone gate is logged when it moves, not on every pass.
  EXPECT_EQ(log_count("mic_gate_active"), gate_opened + 1);
  EXPECT_EQ(log_count("mic_gate_inactive"), gate_closed + 1);
}

TEST(DetectionPasses, TurningDetectionOffRemovesThePromptAndDropsTheChecker) {
  PassRig rig;
  rig.pass(0s);
  ASSERT_EQ(rig.take_events(), std::vector<std::string>{detected});
  EXPECT_TRUE(rig.detector->with_attribution([](auto& a) { return a.client->pid().has_value(); }));
  const auto before = log_count("cleared");

  rig.settings("enabled = false\n");
  EXPECT_EQ(rig.pass(1s), 1000ms);
  EXPECT_EQ(rig.take_events(), std::vector<std::string>{});  // no call:cleared on this road
  EXPECT_EQ(rig.withdrawals, std::vector<bool>{true});
  EXPECT_FALSE(
      rig.detector->with_attribution([](auto& a) { return a.client->pid().has_value() || a.cache.has_value(); }));
  EXPECT_EQ(log_count("cleared"), before + 1);
  rig.pass(2s);
  EXPECT_EQ(log_count("cleared"), before + 1);  // only a call that was detected is cleared
}

TEST(DetectionPasses, OwnAudioWithoutAttributionSkipsOnceAndKeepsTheCall) {
  PassRig rig;
  rig.pass(0s);
  ASSERT_EQ(rig.take_events(), std::vector<std::string>{detected});
  const auto before = log_count("orvane_audio_skip");
  rig.own_audio = true;
  rig.reply(unattributed, "1");
  rig.pass(6s);
  rig.pass(12s);
  EXPECT_EQ(rig.take_events(), std::vector<std::string>{});
  EXPECT_EQ(log_count("orvane_audio_skip"), before + 1);
  EXPECT_EQ(detected_call_snapshot(*rig.detector), (DetectedCallCopy{"zoom.us", "Zoom"}));
  EXPECT_TRUE(rig.withdrawals.empty());
  // Full attribution again: the pass detects as usual, and a later skip is logged anew.
  rig.reply(quiet_call, "0");
  rig.pass(18s);
  EXPECT_EQ(rig.take_events(), std::vector<std::string>{cleared});
  rig.reply(unattributed, "1");
  rig.pass(24s);
  EXPECT_EQ(log_count("orvane_audio_skip"), before + 2);
}

TEST(DetectionPasses, ThePauseIsThePollIntervalAndAtLeastASecond) {
  struct Case {
    std::string_view settings;
    std::chrono::milliseconds pause;
  };
  const Case cases[] = {
      {"poll_interval_secs = 0\n", 1s}, {"poll_interval_secs = 1\n", 1s}, {"poll_interval_secs = 3\n", 3s}};
  for (const auto& c : cases) {
    PassRig rig;
    rig.settings(c.settings);
    EXPECT_EQ(rig.pass(0s), c.pause) << c.settings;
    EXPECT_EQ(rig.take_events(), std::vector<std::string>{detected}) << c.settings;
  }
}

TEST(DetectionPasses, AutomaticRecordingOnlyForListedAppsAndAlwaysAnnounced) {
  const std::string recording_notice = "Recording Zoom: Pellum started recording this call automatically.";
  struct Case {
    const char* name;
    std::string_view settings;
    std::expected<void, std::string> gate;
    std::vector<std::string> gate_calls;
    std::vector<std::string> notices;
    std::size_t offers;
  };
  const Case cases[] = {
      {"on and listed: started, announced, no prompt", "auto_record = true\nauto_record_apps = [\"zoom.us\"]\n", {},
       {"zoom.us"}, {recording_notice}, 0},
      {"on but not listed: offered only", "auto_record = true\nauto_record_apps = [\"MSTeams\"]\n", {}, {}, {}, 1},
      {"off: offered only", "auto_record = false\nauto_record_apps = [\"zoom.us\"]\n", {}, {}, {}, 1},
      {"refused by the gate: told, then offered", "auto_record = true\nauto_record_apps = [\"zoom.us\"]\n",
       std::unexpected("Confirm recording consent in Pellum to start this call."), {"zoom.us"},
       {"Automatic recording did not start: Confirm recording consent in Pellum to start this call."}, 1},
  };
  for (const auto& c : cases) {
    PassRig rig;
    rig.settings(c.settings);
    rig.gate = c.gate;
    rig.pass(0s);
    EXPECT_EQ(rig.gate_calls, c.gate_calls) << c.name;
    EXPECT_EQ(rig.notices, c.notices) << c.name;
    EXPECT_EQ(rig.offers.size(), c.offers) << c.name;
    EXPECT_EQ(rig.take_events(), std::vector<std::string>{detected}) << c.name;
    // The same presence never asks the gate again.
    rig.pass(25s);
    EXPECT_EQ(rig.gate_calls, c.gate_calls) << c.name;
  }
}

// A call a recording took is that recording's call, whether it was there before the
// recording or came during it: once the recording stops it is neither offered nor
// started again while it goes on, and once it leaves detection the same application's
// next call is offered. Every kind of recording the loop tells apart is a row: a call
// capture or not, with or without "stop when the call ends" and automatic recording.
TEST(DetectionPasses, ACallARecordingTookIsNotOfferedAgainOnceItStops) {
  for (const bool native : {false, true})
    for (const bool stop_when_ends : {false, true})
      for (const bool auto_record : {false, true})
        for (const bool before : {false, true}) {
          SCOPED_TRACE(fmt::format("{}, stop when the call ends {}, automatic recording {}, the call {}",
                                   native ? "a call capture" : "no call capture", stop_when_ends ? "on" : "off",
                                   auto_record ? "on" : "off", before ? "there before" : "come during it"));
          PassRig rig;
          rig.settings(fmt::format("stop_when_call_ends = {}\nauto_record = {}\nauto_record_apps = [\"zoom.us\"]\n",
                                   stop_when_ends, auto_record));
          rig.reply(before ? zoom_input : no_input, before ? "1" : "0");
          rig.pass(0s);
          rig.recording = true;
          rig.native = native;
          for (auto at = 1s; at <= 6s; at += 1s) {
            if (at == 3s) rig.reply(zoom_input, "1");
            rig.pass(at);
          }
          rig.recording = false;
          rig.native = false;
          const auto offers = rig.offers.size();
          const auto gate_calls = rig.gate_calls.size();
          rig.take_events();
          // Past the 20 s after which a call still seen is offered again as a reminder.
          for (const auto at : {7s, 8s, 40s}) rig.pass(at);
          EXPECT_EQ(rig.offers.size(), offers);
          EXPECT_EQ(rig.gate_calls.size(), gate_calls);
          EXPECT_EQ(rig.take_events(), std::vector<std::string>{});
          EXPECT_EQ(detected_call_snapshot(*rig.detector), (DetectedCallCopy{"zoom.us", "Zoom"}));

          rig.reply(no_input, "0");
          rig.pass(41s);
          EXPECT_EQ(rig.take_events(), std::vector<std::string>{cleared});
          rig.reply(zoom_input, "1");
          rig.pass(42s);
          EXPECT_EQ(rig.offers.size() + rig.gate_calls.size(), offers + gate_calls + 1) << "the next call";
        }
}

TEST(DetectionPasses, ACallCaptureHandsEachSecondToTheCallEndStep) {
  PassRig rig;
  rig.recording = true;
  rig.native = true;
  struct Step {
    std::chrono::milliseconds at;
    int steps;
  };
  const Step steps[] = {{0ms, 1}, {500ms, 1}, {999ms, 1}, {1000ms, 2}, {1500ms, 2}, {2100ms, 3}};
  for (const auto& s : steps) {
    EXPECT_EQ(rig.pass(s.at), 500ms);
    EXPECT_EQ(rig.call_end_steps, s.steps) << "at " << s.at.count() << " ms";
  }
  EXPECT_EQ(rig.retired, 6);
  EXPECT_TRUE(rig.offers.empty());
  // The checker is asked at the poll's pace only, for the call the recording takes.
  const auto asked = [&] { return std::ranges::count(read_text(rig.tmp / "asked"), '\n'); };
  EXPECT_EQ(asked(), 3);
  // Without "stop when the call ends" a recording pass is an ordinary one.
  rig.settings("stop_when_call_ends = false\n");
  EXPECT_EQ(rig.pass(3s), 1000ms);
  EXPECT_EQ(rig.call_end_steps, 3);
  EXPECT_EQ(asked(), 4);
}

}  // namespace call_detection_test
}  // namespace orvane::desktop_calls::call_detect
