// Permission requests (one at a time, the decision awaited, the mark kept until the
// platform lets go of the completion), the repair's refusals, and the monitor's
// decisions on a fake clock.
#include "orvane/desktop_settings/permissions.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

namespace orvane::desktop_settings {
namespace {

using namespace std::chrono_literals;
using permission_requests::PermissionError;

// A main thread the test runs by hand, and a platform that keeps or calls completions.
struct Harness {
  std::atomic<bool> mark{false};
  std::mutex mutex;
  std::deque<std::function<void()>> main_jobs;
  std::vector<std::function<void()>> held;  // completions the platform has not called yet
  bool decide_at_once = true;
  bool main_reachable = true;
  bool platform_refuses = false;
  std::vector<std::string> asked;

  permission_requests::RequestServices services(std::chrono::milliseconds wait = 5s) {
    permission_requests::RequestServices s;
    s.pending = &mark;
    s.decision_wait = wait;
    s.to_main = [this](std::function<void()> job) {
      if (!main_reachable) return false;
      const std::lock_guard lock(mutex);
      main_jobs.push_back(std::move(job));
      return true;
    };
    s.platform_request = [this](std::string_view kind,
                                std::function<void()> completion) -> std::expected<void, PermissionError> {
      asked.emplace_back(kind);
      using capture::permissions::platform::PermissionRequestError;
      if (platform_refuses) return std::unexpected(PermissionError::Platform{PermissionRequestError::Unsupported{}});
      if (decide_at_once)
        completion();
      else
        held.push_back(std::move(completion));
      return {};
    };
    s.rows = [] { return nlohmann::ordered_json::array({{{"kind", "microphone"}}, {{"kind", "screenRecording"}}}); };
    return s;
  }

  // Runs the request on a thread while this one plays the main thread.
  std::expected<std::string, PermissionError> request(const std::string& kind,
                                                  const permission_requests::RequestServices& s) {
    std::optional<std::expected<std::string, PermissionError>> result;
    std::atomic<bool> done{false};
    std::jthread caller([&] {
      result = permission_requests::cmd_pellum_request_permission(kind, s);
      done = true;
    });
    // The caller ends on its own once it has an outcome or has given up waiting.
    while (!done) {
      std::function<void()> job;
      {
        const std::lock_guard lock(mutex);
        if (!main_jobs.empty()) {
          job = std::move(main_jobs.front());
          main_jobs.pop_front();
        }
      }
      if (job)
        job();
      else
        std::this_thread::sleep_for(1ms);
    }
    caller.join();
    return *result;
  }
};

TEST(PermissionRequest, DecidedRequestAnswersTheTwoRows) {
  Harness h;
  const auto s = h.services();
  auto answer = h.request("microphone", s);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(*answer, R"([{"kind":"microphone"},{"kind":"screenRecording"}])");
  EXPECT_EQ(h.asked, std::vector<std::string>{"microphone"});
  EXPECT_FALSE(h.mark.load());
}

TEST(PermissionRequest, OtherKindsAreRefusedAndLeaveTheMarkClear) {
  Harness h;
  const auto s = h.services();
  for (const char* kind : {"automation", "accessibility", "inputMonitoring", "camera"}) {
    auto answer = permission_requests::cmd_pellum_request_permission(kind, s);
    EXPECT_EQ(answer.error().text(),
              "Choose microphone or system-audio access. Other permissions are not requested by onboarding.");
  }
  EXPECT_FALSE(h.mark.load());
  EXPECT_TRUE(h.asked.empty());
}

TEST(PermissionRequest, OneAtATimeUntilThePlatformLetsGo) {
  Harness h;
  h.decide_at_once = false;
  const auto s = h.services(50ms);
  // Unanswered: the wait ends, the mark stays while the dialog is up.
  EXPECT_EQ(h.request("screenRecording", s).error().text(),
            "The permission decision is still pending or unavailable. Respond to the system dialog, then check again.");
  EXPECT_TRUE(h.mark.load());
  EXPECT_EQ(permission_requests::cmd_pellum_request_permission("microphone", s).error().text(),
            "A permission request is already pending. Respond to that dialog first.");
  // The user answers: the mark clears and a new request is taken.
  for (auto& completion : h.held) completion();
  h.held.clear();
  EXPECT_FALSE(h.mark.load());
  h.decide_at_once = true;
  EXPECT_TRUE(h.request("microphone", s));
}

TEST(PermissionRequest, ACompletionDroppedUncalledClearsTheMark) {
  Harness h;
  h.decide_at_once = false;
  const auto s = h.services(50ms);
  (void)h.request("microphone", s);
  ASSERT_TRUE(h.mark.load());
  h.held.clear();
  EXPECT_FALSE(h.mark.load());
}

TEST(PermissionRequest, FailuresOfTheHandOffAndThePlatform) {
  Harness h;
  h.main_reachable = false;
  auto s = h.services();
  EXPECT_EQ(permission_requests::cmd_pellum_request_permission("microphone", s).error().text(),
            "Could not open the permission request. Try again.");
  EXPECT_FALSE(h.mark.load());

  h.main_reachable = true;
  h.platform_refuses = true;
  EXPECT_EQ(h.request("microphone", s).error().text(), "Unsupported recording permission request.");
  EXPECT_FALSE(h.mark.load());
}

TEST(PermissionRequest, TheInnerRequestRefusesOtherKinds) {
  std::atomic<bool> mark{true};
  bool called = false;
  auto refused = commands::request_recording_permission(
      "automation", [] {}, [&](std::string_view, std::function<void()>) -> std::expected<void, PermissionError> {
        called = true;
        return {};
      },
      mark);
  EXPECT_EQ(refused.error().text(), "Only microphone and system-audio recording access can be requested here.");
  EXPECT_FALSE(mark.load());
  EXPECT_FALSE(called);
}

TEST(PermissionRepair, EveryKindIsAnsweredAsACheckFailure) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"accessibility", "Resetting Pellum\u2019s Accessibility entry is not available on this platform."},
      {"inputMonitoring", "Resetting Pellum\u2019s Input Monitoring entry is not available on this platform."},
      {"microphone", "Only Accessibility and Input Monitoring can be reset here."},
      {"InputMonitoring", "Only Accessibility and Input Monitoring can be reset here."},
  };
  for (const auto& [kind, detail] : cases) {
    auto answer = permission_repair::cmd_reset_permission_entry(kind);
    ASSERT_FALSE(answer) << kind;
    EXPECT_EQ(answer.error().code, "permissions.check_failed");
    EXPECT_EQ(answer.error().area, "permissions");
    EXPECT_EQ(answer.error().detail, detail);
  }
  EXPECT_EQ(permission_repair::run_tccutil({"reset", "Accessibility", "com.pellum.desktop"}).error().text(),
            permission_repair::tccutil_not_available);
}

// ---- The monitor ----

nlohmann::ordered_json rows(bool mic, bool screen, std::string detail = "d") {
  auto row = [&](const char* kind, bool on) {
    return nlohmann::ordered_json{{"kind", kind},
                                  {"status", on ? "granted" : "denied"},
                                  {"runtimeUsable", on},
                                  {"detail", detail}};
  };
  return nlohmann::ordered_json::array({row("microphone", mic), row("screenRecording", screen)});
}

TEST(PermissionSnapshot, UsableNeedsAGrantAndRuntimeUse) {
  auto r = rows(true, true);
  r[1]["runtimeUsable"] = false;
  r.push_back({{"kind", "automation"}, {"status", "not_needed"}, {"runtimeUsable", true}});
  const auto snapshot = commands::permission_snapshot(r);
  EXPECT_EQ(snapshot.usable, (std::vector<std::pair<std::string, bool>>{
                                 {"microphone", true}, {"screenRecording", false}, {"automation", true}}));
  EXPECT_EQ(snapshot.rows_json, r.dump());
  // Text the writer refuses compares as empty.
  auto bad = rows(true, true, "\xff");
  EXPECT_EQ(commands::permission_snapshot(bad).rows_json, "");
}

// Ticks at the given times with the given rows; the reasons reported, as "t:reason".
std::vector<std::string> run_ticks(const std::vector<std::pair<std::uint64_t, nlohmann::ordered_json>>& ticks) {
  commands::PermissionMonitorState state;
  std::vector<std::string> events;
  for (const auto& [at, r] : ticks)
    if (auto reason = commands::permission_change_notice(state, commands::permission_snapshot(r), at))
      events.push_back(std::to_string(at / 1000) + ":" + std::string(*reason));
  return events;
}

TEST(PermissionMonitor, DecisionsOverTicks) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, nlohmann::ordered_json>> ticks;
    std::vector<std::string> events;
  };
  const auto on = rows(true, true);
  const auto off = rows(true, false);
  const std::vector<Case> cases = {
      {"the first tick only records", {{0, off}}, {}},
      {"a flap between ticks is not seen", {{0, on}, {15'000, on}}, {}},
      {"off for one tick, then on again", {{0, on}, {15'000, off}, {30'000, on}, {45'000, on}}, {}},
      {"off and left off: one loss on the next tick", {{0, on}, {15'000, off}, {30'000, off}, {45'000, off}},
       {"30:permission_loss"}},
      {"a second look before ten seconds waits", {{0, on}, {15'000, off}, {20'000, off}, {25'000, off}},
       {"25:permission_loss"}},
      {"back on is reported at once", {{0, on}, {15'000, off}, {30'000, off}, {45'000, on}},
       {"30:permission_loss", "45:permission_restored"}},
      {"a detail change alone is a restoration", {{0, on}, {15'000, rows(true, true, "other")}},
       {"15:permission_restored"}},
      {"a different loss restarts the wait",
       {{0, on}, {15'000, off}, {30'000, rows(false, false)}, {40'000, rows(false, false)}},
       {"40:permission_loss"}},
      {"after a 45 s gap a loss waits out the grace",
       {{0, on}, {46'000, off}, {61'000, off}, {66'000, off}, {81'000, off}}, {"66:permission_loss"}},
      {"a gap of exactly 45 s gives no grace", {{0, on}, {45'000, off}, {55'000, off}}, {"55:permission_loss"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run_ticks(c.ticks), c.events) << c.name;
}

TEST(PermissionMonitor, TheLoopEmitsThePayload) {
  std::vector<nlohmann::ordered_json> sequence = {rows(true, true), rows(true, false), rows(true, false)};
  std::size_t tick = 0;
  std::uint64_t now = 0;
  std::vector<std::string> emitted;
  std::vector<std::chrono::milliseconds> slept;
  commands::PermissionMonitorServices s;
  s.rows = [&] { return sequence[tick]; };
  s.emit = [&](const std::string& payload) { emitted.push_back(payload); };
  s.now_ms = [&] { return now; };
  s.sleep = [&](std::chrono::milliseconds d) {
    slept.push_back(d);
    now += d.count();
    ++tick;
  };
  s.keep_running = [&] { return tick < sequence.size(); };
  main::permission_monitor(s);
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0], R"({"reason":"permission_loss","rows":)" + rows(true, false).dump() + "}");
  EXPECT_EQ(slept, std::vector<std::chrono::milliseconds>(3, 15s));
}

TEST(PermissionMonitor, StartsOneNamedThread) {
  std::vector<std::string> names;
  desktop_main::setup::Spawn spawn =
      [&](std::string_view name, std::function<void()>) -> std::expected<void, desktop_main::setup::SetupError> {
    names.emplace_back(name);
    return {};
  };
  desktop_settings::commands::start_permission_monitor(spawn, {});
  EXPECT_EQ(names, std::vector<std::string>{"permission-monitor"});
}

}  // namespace
}  // namespace orvane::desktop_settings
