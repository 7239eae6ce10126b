// The real `pellum-app-dev` given a meeting link, as the desktop starts it from a
// "pellum://meeting/<id>" address, at its first start or a later one: the main window's
// page takes the link, opens its note, and finds nothing more pending; the post-meeting
// panel's state and the phone inbox's answers reach the same page. Under Xvfb with a
// session bus. And the release `pellum-app`, pressed as an assistive technology presses
// it, adds the note's verified action item to the reminders calendar file and shows the
// follow-up e-mail of a past meeting as one written on another day.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "orvane/post_meeting/post_meeting.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using namespace std::chrono_literals;

constexpr std::string_view followed_link_script = R"js(
// The main window's regions share their state through its bridge's registry.
const regions = await import('./scripts/bridge.js');
const pellum = regions.provided('pellum');
const meetingState = regions.provided('meetingState');
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
for (let i = 0; i < 600 && !(pellum.view === 'result' && meetingState.path); i++) await sleep(100);
const again = await call('cmd_meeting_link_take', {});
const panel = await call('cmd_post_meeting_state', { meetingPath: meetingState.path || '' });
const inbox = await call('cmd_mobile_capture_state', {});
return {
  view: pellum.view,
  opened: meetingState.path,
  again,
  title: panel.answer && panel.answer.title,
  verified: panel.answer && panel.answer.items.map((item) => item.verified),
  reminders: panel.answer && panel.answer.reminders_available,
  inbox: inbox.answer && inbox.answer.state,
};
)js";

constexpr std::string_view launch_note =
    "---\ntitle: \"Launch review\"\ntype: meeting\ndate: 2025-03-05T10:00:00+01:00\n---\n\n"
    "## Next Steps\n\n- [ ] @Zod: Send the launch deck by Friday [0:10]\n- [ ] @Zod: Print flyers [7:77]\n\n"
    "## Transcript\n\n[Zod 0:10] I will send the launch deck by Friday.\n";

// Sets up the phone inbox (the test waits for its folder before the later start), then
// waits for the link the later start hands over.
constexpr std::string_view handed_link_script = R"js(
// The main window's regions share their state through its bridge's registry.
const regions = await import('./scripts/bridge.js');
const pellum = regions.provided('pellum');
const meetingState = regions.provided('meetingState');
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
let heard = 0;
await window.pellumShell.listen('meeting-link:open', () => { heard += 1; });
const inbox = await call('cmd_mobile_capture_setup', {});
for (let i = 0; i < 900 && !(heard && pellum.view === 'result' && meetingState.path); i++) await sleep(100);
const again = await call('cmd_meeting_link_take', {});
return {
  heard,
  opened: meetingState.path,
  again,
  inbox: inbox.answer && inbox.answer.state,
  watching: inbox.answer && inbox.answer.watcher_running,
};
)js";

TEST(PostMeetingProgram, AMeetingLinkOpensItsNoteOnceAndThePanelAnswersThePage) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const fs::path note = home.meetings() / "launch.md";
  std::ofstream(note) << launch_note;
  const std::string link =
      "pellum://meeting/" + ::orvane::post_meeting::default_read_services().derive_meeting_id(launch_note);

  const fs::path script = home.root() / "page-script.js";
  std::ofstream(script) << testing::page_call_prelude << followed_link_script;
  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev", link},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PELLUM_DEV_PAGE_SCRIPT", script.string()}});
  ASSERT_GT(app.pid, 0);
  std::string err;
  const auto line = testing::page_script_line(app.err, err, 120s);
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  ASSERT_TRUE(line) << err;
  const auto report = nlohmann::json::parse(*line, nullptr, false);
  EXPECT_EQ(report["view"], "result") << report.dump();
  EXPECT_EQ(report["opened"], fs::canonical(note).string()) << report.dump();
  EXPECT_EQ(report["again"], nlohmann::json::parse(R"({"answer":null})")) << "the link is taken once";
  EXPECT_EQ(report["title"], "Launch review");
  EXPECT_EQ(report["verified"], nlohmann::json::parse("[true,false]"));
  EXPECT_EQ(report["reminders"], true);
  EXPECT_EQ(report["inbox"], "icloud_unavailable");
  EXPECT_NE(err.find("[links] 1 link opened\n"), std::string::npos) << err;
  EXPECT_EQ(err.find(link), std::string::npos) << "links are not logged";
}

// A later start with a meeting link hands it to the running program, whose page opens
// the note; meanwhile the page set up the phone inbox in a synced iCloud Drive folder
// the test made, and the program watches it.
TEST(PostMeetingProgram, ALaterStartHandsItsMeetingLinkToTheRunningProgram) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const fs::path note = home.meetings() / "launch.md";
  std::ofstream(note) << launch_note;
  const fs::path inbox = home.root() / "Library" / "Mobile Documents" / "com~apple~CloudDocs" / "Pellum Inbox";
  fs::create_directories(inbox.parent_path());
  const std::string link =
      "pellum://meeting/" + ::orvane::post_meeting::default_read_services().derive_meeting_id(launch_note);

  const fs::path script = home.root() / "page-script.js";
  std::ofstream(script) << testing::page_call_prelude << handed_link_script;
  const std::map<std::string, std::optional<std::string>> env = {
      {"DISPLAY", x.display()},
      {"DBUS_SESSION_BUS_ADDRESS", session.address()},
      {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
      {"PELLUM_DEV_PAGE_SCRIPT", script.string()}};
  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"}, env);
  ASSERT_GT(app.pid, 0);
  const bool set_up = testing::wait_for([&] { return fs::is_directory(inbox); });
  const testing::Outcome later = home.run(PELLUM_APP_DEV_BINARY, {"pellum-app-dev", link}, env);
  std::string err;
  const auto line = testing::page_script_line(app.err, err, 120s);
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  ASSERT_TRUE(set_up) << err;
  EXPECT_EQ(later.code(), 0) << later.err;
  ASSERT_TRUE(line) << err;
  const auto report = nlohmann::json::parse(*line, nullptr, false);
  EXPECT_EQ(report["heard"], 1) << report.dump();
  EXPECT_EQ(report["opened"], fs::canonical(note).string()) << report.dump();
  EXPECT_EQ(report["again"], nlohmann::json::parse(R"({"answer":null})"));
  EXPECT_EQ(report["inbox"], "watching");
  EXPECT_EQ(report["watching"], true);
  EXPECT_NE(testing::slurp(home.config()).find(inbox.string()), std::string::npos) << "the inbox is watched";
}

TEST(PostMeetingProgram, SendActionItemsAddsTheVerifiedItemToTheRemindersCalendar) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  std::ofstream(home.meetings() / "launch.md") << launch_note;
  const std::string link =
      "pellum://meeting/" + ::orvane::post_meeting::default_read_services().derive_meeting_id(launch_note);
  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app", link}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};

  // The welcome put off, the note's Follow up group opens Send action items, which
  // starts on Reminders with the one verified item chosen.
  ASSERT_TRUE(testing::wait_for([&] { return testing::press_id(app.pid, "onb-later"); }, 120s))
      << testing::accessible_words(app.pid);
  ASSERT_TRUE(testing::wait_for([&] { return testing::press_accessible_named(app.pid, "Send action items"); }, 60s))
      << testing::accessible_words(app.pid);
  // The confirmation shows for 4.5 s: it is read from the toast's own node, found by its
  // id in the documents found before the press, so no walk of the whole page outlasts it.
  // Not the main landmark's text: a reader that first looked once the page was laid out
  // gets no text of the landmark, and read the whole note instead.
  std::optional<testing::HeldNodes> documents;
  ASSERT_TRUE(testing::wait_for([&] { return !documents.emplace(testing::web_documents(app.pid)).empty(); }, 90s));
  ASSERT_TRUE(testing::wait_for([&] { return testing::press_accessible_named(app.pid, "Add 1 to Reminders"); }, 90s))
      << testing::accessible_words(app.pid);
  std::string words;
  const bool noticed = testing::wait_for(
      [&] {
        return (words = testing::words_of_id(*documents, "notice")).find("Added 1 action item to Reminders.") !=
               std::string::npos;
      },
      90s);
  EXPECT_TRUE(noticed) << words;

  const fs::path file = home.data() / "calendars" / "pellum-reminders.ics";
  std::string written;
  ASSERT_TRUE(testing::wait_for(
      [&] { return (written = testing::slurp(file)).find("END:VCALENDAR") != std::string::npos; }, 90s));
  EXPECT_NE(written.find("BEGIN:VTODO"), std::string::npos) << written;
  EXPECT_NE(written.find("SUMMARY:Send the launch deck"), std::string::npos) << written;
  EXPECT_NE(written.find("URL:" + link), std::string::npos) << written;
  EXPECT_EQ(written.find("Print flyers"), std::string::npos) << "an unverified item is never added";
}

// The follow-up e-mail of a meeting held on another day, as the draft dialog shows it:
// thanks for the meeting on its date, never "today", and no transcript times, which its
// people have no transcript to look up.
TEST(PostMeetingProgram, TheFollowUpDraftOfAPastMeetingNamesItsDayAndNoTranscriptTimes) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  std::ofstream(home.meetings() / "launch.md") << launch_note;
  const std::string link =
      "pellum://meeting/" + ::orvane::post_meeting::default_read_services().derive_meeting_id(launch_note);
  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app", link}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};

  ASSERT_TRUE(testing::wait_for([&] { return testing::press_id(app.pid, "onb-later"); }, 120s))
      << testing::accessible_words(app.pid);
  ASSERT_TRUE(testing::wait_for([&] { return testing::press_accessible_named(app.pid, "Draft follow-up email"); }, 60s))
      << testing::accessible_words(app.pid);
  std::string draft;
  const auto drafted = [&] {
    return (draft = testing::words_within_id(app.pid, "pm-email")).find("Here is what we agreed.") != std::string::npos;
  };
  ASSERT_TRUE(testing::wait_for(drafted, 90s)) << testing::accessible_words(app.pid);
  EXPECT_NE(draft.find("Thanks for the meeting on "), std::string::npos) << draft;
  EXPECT_EQ(draft.find("Thanks for today"), std::string::npos) << draft;
  EXPECT_NE(draft.find("Send the launch deck by Friday"), std::string::npos) << draft;
  EXPECT_EQ(draft.find("[0:10]"), std::string::npos) << draft;
}

}  // namespace
}  // namespace orvane::desktop_app
