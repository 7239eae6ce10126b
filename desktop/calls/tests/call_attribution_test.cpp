// Who holds the microphone: the checker client on scripted checkers (bad replies,
// silence, restarts), the snapshot cache's full and device questions, and the real
// `pellum-micprobe` on a private PulseAudio server hearing a fake call application
// named `zoom` take and release the microphone.
#include <gtest/gtest.h>

#include <thread>

#include "orvane/desktop_calls/call_detection.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/line_program.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::desktop_calls::call_detect {
namespace call_attribution_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_text;
using test_support::replace_text;
using test_support::write_text;

const Instant t0 = std::chrono::steady_clock::time_point{} + 1000h;

// A checker script in `dir` running `body` for each request line in $line.
fs::path checker_script(const test_support::TempDir& dir, std::string_view body) {
  const fs::path script = dir / "micprobe";
  write_text(script, fmt::format("#!/bin/sh\nwhile read -r line; do\n  echo \"$line\" >> '{}/asked'\n{}\ndone\n",
                                 dir.path().string(), body));
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST(MicprobeClient, AFailedAnswerEndsTheCheckerAndTheNextQueryStartsAnother) {
  struct Case {
    const char* name;
    std::string_view body;
    std::chrono::milliseconds limit;
    bool full;
  };
  const Case cases[] = {
      {"a full reply without mic_live", "  echo '{\"active_input_pids\":[]}'", 2s, true},
      {"a full reply that is not an object", "  echo 'busy'", 2s, true},
      {"an unknown device word", "  echo 'yes'", 2s, false},
      {"no answer within the limit", "  exec sleep 30", 300ms, true},
      {"a checker that ends at once", "  exit 2", 2s, true},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    MicprobeClient client(checker_script(dir, c.body), c.limit);
    EXPECT_EQ(client.query(c.full), std::nullopt) << c.name;
    EXPECT_EQ(client.pid(), std::nullopt) << c.name;
    EXPECT_EQ(client.query(c.full), std::nullopt) << c.name;
    // Two checkers were started, one per query.
    EXPECT_EQ(read_text(dir / "asked"), c.full ? "full\nfull\n" : "device\ndevice\n") << c.name;
  }
  MicprobeClient missing(std::nullopt);
  EXPECT_EQ(missing.query(true), std::nullopt);
}

TEST(MicprobeClient, AnswersAreReadAndTheCheckerKeepsRunning) {
  test_support::TempDir dir;
  MicprobeClient client(checker_script(dir, "  case \"$line\" in full) cat '" + (dir / "full").string() +
                                                "' ;; device) echo ' unknown ' ;; esac"),
                        std::chrono::seconds(30));
  write_text(dir / "full", R"({"mic_live":true,"active_input_pids":[7,3,7],"device_active":null})" "\n");
  const auto full = client.query(true);
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (AudioInputSnapshot{true, std::nullopt, std::set<std::uint32_t>{3, 7}, std::nullopt}));
  const auto pid = client.pid();
  EXPECT_EQ(client.query(false), (AudioInputSnapshot{false, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(client.pid(), pid);

  struct Reply {
    std::string_view line;
    std::optional<AudioInputSnapshot> snapshot;
  };
  const Reply replies[] = {
      {"1", AudioInputSnapshot{true, true, std::nullopt, std::nullopt}},
      {"0\r", AudioInputSnapshot{false, false, std::set<std::uint32_t>{}, std::nullopt}},
      {"unknown", AudioInputSnapshot{false, std::nullopt, std::nullopt, std::nullopt}},
      {"2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : replies) EXPECT_EQ(read_device_reply(r.line), r.snapshot) << r.line;
}

// The cache over a scripted checker answering from two files, on a fake /proc with
// Zoom (40) and this program (100).
struct CacheRig {
  test_support::TempDir dir;
  fs::path proc = dir / "proc";
  // A checker that answers late on a busy machine must not read as one that failed.
  MicprobeClient client{checker_script(dir, "  case \"$line\" in full) cat '" + (dir / "full").string() +
                                                "' ;; device) cat '" + (dir / "device").string() + "' ;; esac"),
                        std::chrono::seconds(30)};
  config::CallDetectionConfig settings;
  std::optional<SnapshotCache> cache;

  CacheRig() {
    add(100, "pellum-app", "/opt/pellum/pellum-app");
    add(40, "zoom", "/opt/zoom/zoom");
    answer(R"({"active_input_pids":[40],"active_output_pids":[40],"device_active":true,"mic_live":true})", "1");
  }
  void add(std::uint32_t pid, std::string_view name, std::string_view exe) {
    fs::create_directories(proc / std::to_string(pid));
    write_text(proc / std::to_string(pid) / "stat", fmt::format("{} ({}) S 1 {}\n", pid, name, pid));
    fs::create_symlink(exe, proc / std::to_string(pid) / "exe");
  }
  // Replaced, not rewritten: the checker's `cat` of the last answer may still be reading.
  void answer(std::string_view full, std::string_view device) {
    replace_text(dir / "full", std::string(full) + "\n");
    replace_text(dir / "device", std::string(device) + "\n");
  }
  AudioInputSnapshot at(std::chrono::seconds when) {
    return call_input_snapshot(settings, process_table(proc), cache, t0 + when, client, 100);
  }
  std::string asked() { return fs::exists(dir / "asked") ? read_text(dir / "asked") : ""; }
};

TEST(SnapshotCache, AsksInFullOnlyWhenCandidatesChangeOrFiveSecondsPassed) {
  CacheRig rig;
  const AudioInputSnapshot zoom{true, true, std::set<std::uint32_t>{40}, std::set<std::uint32_t>{40}};
  const AudioInputSnapshot idle{false, false, std::set<std::uint32_t>{}, std::nullopt};
  EXPECT_EQ(rig.at(0s), zoom);
  EXPECT_EQ(rig.at(4s), zoom);  // a device answer keeps the attribution
  rig.answer(R"({"active_input_pids":[],"active_output_pids":[40],"device_active":true,"mic_live":false})", "unknown");
  EXPECT_EQ(rig.at(4s), zoom);  // "unknown" keeps it too
  EXPECT_EQ(rig.at(5s), (AudioInputSnapshot{false, true, std::set<std::uint32_t>{}, std::set<std::uint32_t>{40}}));
  EXPECT_EQ(rig.asked(), "full\ndevice\ndevice\nfull\n");

  rig.answer(R"({"active_input_pids":[40],"active_output_pids":null,"device_active":true,"mic_live":true})", "0");
  rig.add(41, "ZoomWebviewHost", "/opt/zoom/ZoomWebviewHost");  // a new candidate: asked in full
  EXPECT_EQ(rig.at(6s), (AudioInputSnapshot{true, true, std::set<std::uint32_t>{40}, std::nullopt}));
  EXPECT_EQ(rig.at(7s), idle);  // the device went idle: the cache is dropped
  EXPECT_FALSE(rig.cache);
  EXPECT_EQ(rig.asked(), "full\ndevice\ndevice\nfull\nfull\ndevice\n");

  // No candidate process: idle, and the checker is not asked.
  rig.settings.apps = {"Slack"};
  rig.settings.offer_for_any_app = false;
  EXPECT_EQ(rig.at(8s), idle);
  EXPECT_EQ(rig.asked(), "full\ndevice\ndevice\nfull\nfull\ndevice\n");
}

TEST(SnapshotCache, AFailedFullAnswerKeepsTheCandidatesButNoAttribution) {
  CacheRig rig;
  rig.answer("not json", "1");
  EXPECT_EQ(rig.at(0s), (AudioInputSnapshot{false, std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_TRUE(rig.cache);
  EXPECT_TRUE(rig.cache->candidates);
  EXPECT_EQ(rig.at(1s), (AudioInputSnapshot{false, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(rig.asked(), "full\ndevice\n");
}

TEST(Attribution, OnlyApplicationsOutsideOurTreeAndOutsideSandboxesAreNamed) {
  test_support::TempDir dir;
  const fs::path proc = dir / "proc";
  const auto add = [&](std::uint32_t pid, std::uint32_t ppid, std::string_view name, std::optional<std::string> exe) {
    const fs::path p = proc / std::to_string(pid);
    fs::create_directories(p);
    write_text(p / "stat", fmt::format("{} ({}) S {} {}\n", pid, name, ppid, pid));
    if (exe) fs::create_symlink(*exe, p / "exe");
  };
  add(100, 1, "pellum-app", "/opt/pellum/pellum-app");
  add(101, 100, "sysrec", "/opt/pellum/sysrec");                  // our own child
  add(40, 1, "zoom", "/opt/zoom/zoom");
  add(41, 40, "ZoomWebviewHost", "/opt/zoom/ZoomWebviewHost");  // the same application twice
  add(50, 1, "arecord", "/usr/bin/arecord");                    // a system program
  add(60, 1, "Audacity", "/opt/audacity/Audacity");             // never a call
  add(70, 1, "Discord", "/opt/discord/Discord");                // ignored by the user
  add(80, 1, "signal-desktop", "/app/bin/signal-desktop");      // in a Flatpak's pid namespace
  write_text(proc / "80" / "status", "Name:\tsignal-desktop\nNSpid:\t80\t2\n");
  add(90, 1, "jitsi", "/home/ana/bin/jitsi");
  add(95, 1, "kworker", std::nullopt);                          // no executable to read
  config::CallDetectionConfig settings;
  settings.ignored_apps = {"discord"};
  const auto table = process_table(proc);
  const std::set<std::uint32_t> input = {101, 40, 41, 50, 60, 70, 80, 90, 95, 999};
  EXPECT_EQ(attribute_pids(table, input, settings, 100), (std::set<std::string>{"jitsi", "zoom.us"}));
  EXPECT_TRUE(app_has_attributed_pid("zoom.us", table, {41}));
  EXPECT_FALSE(app_has_attributed_pid("Signal", table, {80}));
  EXPECT_TRUE(attribute_pids(table, {}, settings, 100).empty());
}

// The real checker on a private server, a fake call application named `zoom`, and a
// sleeping sibling standing in for this program, so the fake app is outside "our" tree.
class PulseAttribution : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new test_support::PulseServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ORVANE_SKIP_PULSE_UNDER_TSAN(); }

  // Full answers until `done` holds, for up to 10 s: the server lists a stream a moment
  // after its client saw it ready.
  static std::optional<AudioInputSnapshot> full_until(MicprobeClient& client,
                                                      const std::function<bool(const AudioInputSnapshot&)>& done) {
    std::optional<AudioInputSnapshot> snapshot;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
      snapshot = client.query(true);
      if (snapshot && done(*snapshot)) break;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return snapshot;
  }
  static bool holds(const AudioInputSnapshot& s, std::uint32_t pid) {
    return s.active_input_pids && s.active_input_pids->contains(pid);
  }

  static test_support::PulseServer* server_;
};
test_support::PulseServer* PulseAttribution::server_ = nullptr;

TEST_F(PulseAttribution, TheFakeCallEntersAndLeavesTheSetsAndOurOwnTreeIsNeverCounted) {
  test_support::BackgroundProgram sibling({"sleep", "120"});
  test_support::LineProgram zoom({FAKE_CALL_APP});
  ASSERT_EQ(zoom.next_line(), "ready");
  const auto zoom_pid = static_cast<std::uint32_t>(zoom.pid());
  const auto self = static_cast<std::uint32_t>(sibling.pid());
  const config::CallDetectionConfig settings;
  CallDetector detector({"/proc", fs::path(MICPROBE_PATH), self, 30s});
  MicprobeClient client(fs::path(MICPROBE_PATH), std::chrono::seconds(30));

  auto snapshot = full_until(client, [&](const auto& s) { return holds(s, zoom_pid); });
  ASSERT_TRUE(snapshot && holds(*snapshot, zoom_pid));
  EXPECT_TRUE(snapshot->mic_live);
  EXPECT_EQ(snapshot->device_active, true);
  auto table = process_table();
  EXPECT_EQ(attribute_pids(table, *snapshot->active_input_pids, settings, self), std::set<std::string>{"zoom.us"});
  EXPECT_EQ(find_attributed_call(detector, settings, table, *snapshot, t0), (FoundCall{"Zoom", "zoom.us"}));
  const auto observation = call_end_observation(detector, settings);
  ASSERT_TRUE(observation);
  EXPECT_EQ(observation->input_apps, std::set<std::string>{"zoom.us"});
  // This test is the fake app's parent: as "our" tree, nothing of it counts.
  const auto own = static_cast<std::uint32_t>(::getpid());
  EXPECT_TRUE(attribute_pids(table, *snapshot->active_input_pids, settings, own).empty());
  CallDetector ours({"/proc", std::nullopt, own, 2s});
  EXPECT_EQ(find_attributed_call(ours, settings, table, *snapshot, t0), std::nullopt);

  // The microphone released: the pid leaves the set and the device goes idle.
  ASSERT_TRUE(zoom.write("cork\n"));
  ASSERT_EQ(zoom.next_line(), "corked");
  snapshot = full_until(client, [&](const auto& s) { return !holds(s, zoom_pid); });
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(holds(*snapshot, zoom_pid));
  std::optional<AudioInputSnapshot> device;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline && !(device && device->device_active == false)) {
    device = client.query(false);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(device);
  EXPECT_EQ(device->device_active, false);
  EXPECT_EQ(find_attributed_call(detector, settings, process_table(), *snapshot, t0), std::nullopt);

  // Taken again.
  ASSERT_TRUE(zoom.write("uncork\n"));
  ASSERT_EQ(zoom.next_line(), "uncorked");
  snapshot = full_until(client, [&](const auto& s) { return holds(s, zoom_pid); });
  ASSERT_TRUE(snapshot && holds(*snapshot, zoom_pid));
  EXPECT_EQ(client.query(false)->device_active, true);
}

}  // namespace call_attribution_test
}  // namespace orvane::desktop_calls::call_detect
