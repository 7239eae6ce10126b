// Call detection's small rules as tables: process labels and trees, which applications
// can be calls, the running check, meeting addresses, the detected-call slot, the
// messaging evidence rule and the auto-record latch on a fake clock.
#include <gtest/gtest.h>

#include "orvane/base/logging.hpp"
#include "orvane/config/capture_sections.hpp"
#include "orvane/desktop_calls/browser_meetings.hpp"
#include "orvane/desktop_calls/call_detection.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_calls::call_detect {
namespace call_rules_test {

using namespace std::chrono_literals;

const Instant t0 = std::chrono::steady_clock::time_point{} + 1000h;

CallProcessTable table_of(std::vector<ProcessEntry> entries) {
  CallProcessTable table;
  table.proc_root = "/nonexistent-proc";
  for (const auto& e : entries) table.children[e.ppid].push_back(e.pid);
  table.entries = std::move(entries);
  return table;
}

TEST(CallProcesses, LabelsNameKnownCallAppsAnywhereAndSkipSystemPrograms) {
  struct Case {
    std::string_view exe;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {"/opt/zoom/zoom", "zoom.us"},
      {"/usr/bin/telegram-desktop", "Telegram"},
      {"/usr/lib/slack/slack", "Slack"},
      {"/opt/Signal/signal-desktop", "Signal"},
      {"/home/me/apps/Jitsi Meet", "Jitsi Meet"},
      {"/usr/bin/arecord", std::nullopt},
      {"/bin/sh", std::nullopt},
      {"/lib/systemd/systemd", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(process_label(c.exe), c.label) << c.exe;
}

TEST(CallProcesses, AnApplicationsTreeTakesChildrenListedBeforeTheirParents) {
  // 5 is a grandchild of zoom (40) through 30, and listed first.
  const auto table = table_of({{"helper", "helper", 5, 30},
                               {"ZoomWebviewHost", "zoom.us", 30, 40},
                               {"zoom", "zoom.us", 40, 1},
                               {"bash", std::nullopt, 41, 1}});
  EXPECT_EQ(call_app_process_ids("zoom.us", table), (std::set<std::uint32_t>{5, 30, 40}));
  EXPECT_TRUE(call_app_process_ids("Slack", table).empty());
  EXPECT_EQ(own_process_tree(table, 30), (std::set<std::uint32_t>{5, 30}));
}

TEST(CallProcesses, NeverACallAndIgnoredApplicationsAreNoCandidates) {
  config::CallDetectionConfig settings;
  settings.ignored_apps = {"  Zoom "};
  struct Case {
    std::string_view app;
    bool candidate;
    bool allowed;
  };
  const Case cases[] = {
      {"QuickTime Player", false, false}, {"quicktime PLAYER", false, false}, {"pellum", false, false},
      {"zoom.us", false, false},          {"zoom", false, false},             {"Jitsi Meet", true, true},
      {"Slack", true, true},              {"Webex", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_call_candidate(c.app, settings), c.candidate) << c.app;
    EXPECT_EQ(app_allowed(settings, c.app), c.allowed) << c.app;
  }
  // A known call application counts only when configured; an unknown one always.
  settings.ignored_apps.clear();
  settings.apps = {"zoom.us"};
  EXPECT_TRUE(app_allowed(settings, "zoom"));
  EXPECT_FALSE(app_allowed(settings, "Slack"));
  EXPECT_TRUE(app_allowed(settings, "Jitsi Meet"));
}

TEST(CallProcesses, TheRunningCheckTakesHelperNamesAsTheyAre) {
  const RunningMatch chrome{"Google Chrome", "Google Chrome", false};
  const RunningMatch arc{"Arc", "Arc", true};
  struct Case {
    std::string name;
    bool chrome;
    bool arc;
  };
  const Case cases[] = {
      {"google chrome", true, false},
      {"google chrome helper", true, false},
      {"google chrome helper (Renderer)", true, false},
      {"google chromex", false, false},
      {"GOOGLE CHROME", false, false},
      {"Arc", false, true},
      {"arc", false, false},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> running = {c.name};
    EXPECT_EQ(app_is_running(chrome, running), c.chrome) << c.name;
    EXPECT_EQ(app_is_running(arc, running), c.arc) << c.name;
  }
  const auto table = table_of({{"Google Chrome Helper (GPU)", std::nullopt, 7, 1}, {"chrome", std::nullopt, 8, 1}});
  std::set<std::uint32_t> pids;
  helper_process_name(table, "google chrome", pids);
  EXPECT_EQ(pids, (std::set<std::uint32_t>{7}));
  EXPECT_EQ(native_call_apps(std::vector<std::string>{"google-meet", "zoom.us", "teams-web", "Slack"}),
            (std::vector<std::string>{"zoom.us", "Slack"}));
}

TEST(BrowserMeetings, MeetAndTeamsAddressesAreRecognised) {
  struct Meet {
    std::string_view url;
    bool meeting;
  };
  const Meet meet[] = {
      {"https://meet.google.com/abc-defg-hij", true},  {"HTTPS://MEET.GOOGLE.COM/abc-defg-hij", true},
      {"meet.google.com/abc-defg-hij?authuser=1", true}, {"http://meet.google.com/abc-defg-hij#x", true},
      {"https://meet.google.com/", false},              {"https://meet.google.com/landing", false},
      {"https://meet.google.com/ab1-defg-hij", false},  {"https://meet.google.com/abc-def-ghij", false},
      {"https://meet.google.com/x/abc-defg-hij", false}, {"https://meet.google.com.evil/abc-defg-hij", false},
  };
  for (const auto& c : meet) EXPECT_EQ(is_meet_meeting_url(c.url), c.meeting) << c.url;

  struct Teams {
    std::string_view url;
    std::string_view title;
    bool meeting;
  };
  const Teams teams[] = {
      {"https://teams.live.com/meet/9312", "", true},
      {"https://teams.live.com/", "Meeting", false},
      {"https://teams.microsoft.com/l/meetup-join/19%3a", "", true},
      {"https://teams.microsoft.com/_#/pre-join-calling/19", "", true},
      {"https://teams.microsoft.com/v2/", "Meeting with Ana", true},
      {"https://teams.microsoft.com/v2", "  Call with Ana", true},
      {"https://teams.microsoft.com/v2/", "Chat", false},
      {"https://teams.microsoft.com/v2/", "Callisto", false},
      {"https://teams.live.com/v2/?ctx=chat", "会議 | Microsoft Teams", true},
      {"https://example.com/meet/", "Meeting", false},
  };
  for (const auto& c : teams) EXPECT_EQ(is_teams_web_meeting(c.url, c.title), c.meeting) << c.url << " " << c.title;

  config::CallDetectionConfig settings;
  settings.apps = {"google-meet"};
  EXPECT_TRUE(web_app_enabled(settings, "google-meet"));
  EXPECT_FALSE(web_app_enabled(settings, "teams-web"));
  settings.ignored_apps = {"google meet"};
  EXPECT_FALSE(web_app_enabled(settings, "google-meet"));
  EXPECT_TRUE(std::holds_alternative<ProbeFailed>(run_browser_probe("tell application \"Arc\"")));
}

TEST(DetectedCallSlot, NewThenSuppressedForTwentySecondsThenReminder) {
  CallDetector detector;
  struct Step {
    std::string_view process;
    Instant at;
    NoteOutcome outcome;
  };
  const Step steps[] = {
      {"zoom.us", t0, NoteOutcome::New},
      {"zoom.us", t0 + 19s, NoteOutcome::Suppressed},
      {"zoom.us", t0 - 1s, NoteOutcome::Suppressed},
      {"zoom.us", t0 + 20s, NoteOutcome::Reminder},
      {"zoom.us", t0 + 39s, NoteOutcome::Suppressed},  // the note time was renewed
      {"Slack", t0 + 40s, NoteOutcome::New},
  };
  for (const auto& s : steps) EXPECT_EQ(note_detected_call(detector, s.process, "App", s.at), s.outcome) << s.process;
  EXPECT_EQ(detected_call_snapshot(detector), (DetectedCallCopy{"Slack", "App"}));
  EXPECT_EQ(take_detected_call(detector), "Slack");
  EXPECT_EQ(take_detected_call(detector), std::nullopt);
  EXPECT_EQ(detected_call_snapshot(detector), std::nullopt);
}

std::size_t log_count(std::string_view action) {
  const auto log = test_support::read_text(base::logging::log_path());
  std::size_t count = 0;
  for (std::size_t at = 0; (at = log.find(fmt::format("\"action\":\"{}\"", action), at)) != std::string::npos; ++at)
    ++count;
  return count;
}

TEST(MessagingEvidence, ConfirmsOnOutputOrLongInputAndRestartsAfterAGap) {
  struct Step {
    std::string_view process;
    std::chrono::seconds at;
    OutputState output;
    bool confirmed;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"input alone confirms after 45 s",
       {{"Signal", 0s, OutputState::None, false}, {"Signal", 5s, OutputState::None, false},
        {"Signal", 10s, OutputState::Unknown, false}, {"Signal", 15s, OutputState::None, false},
        {"Signal", 20s, OutputState::None, false}, {"Signal", 25s, OutputState::Unknown, false},
        {"Signal", 30s, OutputState::None, false}, {"Signal", 35s, OutputState::None, false},
        {"Signal", 40s, OutputState::None, false}, {"Signal", 44s, OutputState::None, false},
        {"Signal", 45s, OutputState::None, true}, {"Signal", 46s, OutputState::Present, true}}},
      {"output beside input confirms after 3 s",
       {{"Signal", 0s, OutputState::Present, false}, {"Signal", 2s, OutputState::Present, false},
        {"Signal", 3s, OutputState::Present, true}, {"Signal", 4s, OutputState::None, true}}},
      {"a break in the output starts its count again",
       {{"Signal", 0s, OutputState::Present, false}, {"Signal", 2s, OutputState::None, false},
        {"Signal", 3s, OutputState::Present, false}, {"Signal", 5s, OutputState::Present, false},
        {"Signal", 6s, OutputState::Present, true}}},
      {"a gap over 5 s starts afresh",
       {{"Signal", 0s, OutputState::Present, false}, {"Signal", 2s, OutputState::Present, false},
        {"Signal", 8s, OutputState::Present, false}, {"Signal", 10s, OutputState::Present, false},
        {"Signal", 11s, OutputState::Present, true}}},
      {"a gap of exactly 5 s keeps the count",
       {{"Signal", 0s, OutputState::Present, false}, {"Signal", 5s, OutputState::Present, true}}},
      {"another application starts afresh",
       {{"Signal", 0s, OutputState::None, false}, {"WhatsApp", 44s, OutputState::None, false},
        {"Signal", 45s, OutputState::None, false}}},
  };
  for (const auto& c : cases) {
    CallDetector detector;
    const auto before = log_count("call_confirmed");
    bool confirmed = false;
    for (const auto& s : c.steps) {
      EXPECT_EQ(confirm_messaging_call(detector, s.process, s.output, t0 + s.at), s.confirmed)
          << c.name << " at " << s.at.count();
      confirmed = confirmed || s.confirmed;
    }
    EXPECT_EQ(log_count("call_confirmed") - before, confirmed ? 1u : 0u) << c.name;
  }
}

TEST(CallFinder, MeetingAppsFirstThenConfirmedMessengersThenWorkspaceChatThenAnyApp) {
  const auto table = table_of({{"zoom", "zoom.us", 40, 1},
                               {"slack", "Slack", 50, 1},
                               {"signal-desktop", "Signal", 60, 1},
                               {"jitsi", "jitsi", 70, 1}});
  using Pids = std::set<std::uint32_t>;
  const auto live = [](Pids input, std::optional<Pids> output) {
    return AudioInputSnapshot{true, true, std::move(input), std::move(output)};
  };
  struct Step {
    std::chrono::seconds at;
    AudioInputSnapshot snapshot;
    std::optional<FoundCall> found;
  };
  struct Case {
    const char* name;
    std::function<void(config::CallDetectionConfig&)> arrange;
    std::vector<Step> steps;
  };
  const FoundCall zoom{"Zoom", "zoom.us"}, slack{"Slack", "Slack"}, signal{"Signal", "Signal"};
  const Case cases[] = {
      {"a meeting app before workspace chat", [](auto&) {}, {{0s, live({40, 50}, Pids{}), zoom}}},
      {"workspace chat at once", [](auto&) {}, {{0s, live({50}, Pids{}), slack}}},
      {"a messenger once its output lasted 3 s",
       [](auto&) {},
       {{0s, live({60}, Pids{60}), std::nullopt}, {2s, live({60}, Pids{60}), std::nullopt},
        {3s, live({60}, Pids{60}), signal}}},
      {"an ignored app is passed over", [](auto& c) { c.ignored_apps = {"slack"}; }, {{0s, live({50}, Pids{}), {}}}},
      {"any other app by the messaging rule",
       [](auto&) {},
       {{0s, live({70}, Pids{70}), std::nullopt}, {3s, live({70}, Pids{70}), FoundCall{"jitsi", "jitsi"}}}},
      {"unknown output counts as none",
       [](auto&) {},
       {{0s, live({70}, std::nullopt), std::nullopt}, {3s, live({70}, std::nullopt), std::nullopt}}},
      {"any other app only when offered", [](auto& c) { c.offer_for_any_app = false; },
       {{0s, live({70}, Pids{70}), std::nullopt}, {5s, live({70}, Pids{70}), std::nullopt}}},
      {"no input set, no microphone, no detection",
       [](auto&) {},
       {{0s, AudioInputSnapshot{true, true, std::nullopt, std::nullopt}, std::nullopt},
        {1s, AudioInputSnapshot{false, false, Pids{}, std::nullopt}, std::nullopt}}},
      {"detection off", [](auto& c) { c.enabled = false; }, {{0s, live({40}, Pids{}), std::nullopt}}},
  };
  for (const auto& c : cases) {
    config::CallDetectionConfig settings;
    c.arrange(settings);
    CallDetector detector({"/nonexistent-proc", std::nullopt, 999, 2s});
    for (const auto& s : c.steps)
      EXPECT_EQ(find_attributed_call(detector, settings, table, s.snapshot, t0 + s.at), s.found)
          << c.name << " at " << s.at.count();
  }
  // A pending messenger keeps its evidence; a pass with nothing pending drops it.
  CallDetector detector({"/nonexistent-proc", std::nullopt, 999, 2s});
  const config::CallDetectionConfig settings;
  EXPECT_EQ(find_attributed_call(detector, settings, table, live({60}, Pids{}), t0), std::nullopt);
  EXPECT_TRUE(detector.evidence.get());
  EXPECT_EQ(find_attributed_call(detector, settings, table, live({}, Pids{}), t0 + 1s), std::nullopt);
  EXPECT_FALSE(detector.evidence.get());
}

TEST(AutoRecordLatch, FiresOncePerPresenceAndForgetsOthersAfterThirtySeconds) {
  automations::AutoRecordLatch latch;
  EXPECT_FALSE(automations::auto_record_app_matches(latch, "Slack", t0, true));
  EXPECT_TRUE(latch.empty());

  EXPECT_FALSE(automations::auto_record_app_matches(latch, "zoom.us", t0, false));
  EXPECT_TRUE(automations::auto_record_app_matches(latch, "zoom.us", t0 + 1s, true));
  EXPECT_FALSE(automations::auto_record_app_matches(latch, "zoom.us", t0 + 2s, true));
  // Teams is looked at for 30 s: Zoom's entry goes, and Zoom can fire again.
  EXPECT_TRUE(automations::auto_record_app_matches(latch, "Microsoft Teams", t0 + 31s, true));
  EXPECT_EQ(latch.size(), 2u);
  EXPECT_FALSE(automations::auto_record_app_matches(latch, "msteams", t0 + 32s, true));
  EXPECT_EQ(latch.size(), 1u);
  EXPECT_TRUE(automations::auto_record_app_matches(latch, "zoom.us", t0 + 33s, true));
  // An unknown name prunes nothing; a plain prune drops what was not seen for 30 s.
  EXPECT_FALSE(automations::auto_record_app_matches(latch, "Discord", t0 + 90s, true));
  EXPECT_EQ(latch.size(), 2u);
  automations::prune_auto_record_latch(latch, t0 + 62s);
  EXPECT_EQ(latch.size(), 1u);
  EXPECT_TRUE(latch.contains("zoom.us"));
}

}  // namespace call_rules_test
}  // namespace orvane::desktop_calls::call_detect
