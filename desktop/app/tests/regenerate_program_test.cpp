// The release `pellum-app` regenerates a meeting's notes as a user does, clicked and
// pressed as an assistive technology does it, against a loopback stand-in for the local
// model server: "Regenerate notes" in the meeting view's menu, a format chosen for the
// notes, "Write notes now" on a meeting without notes, and the console's Resummarize.
// The user's front matter comes back as they wrote it, and the meeting's link still
// opens it.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "page_clicks.hpp"
#include "orvane/agents/mcp_selection.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/frontmatter_keys.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "waits.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using namespace std::chrono_literals;

constexpr std::string_view transcript = "## Transcript\n\n[0:01] Ann: we ship on Friday\n[0:04] Bo: fine\n";

// The keys a regeneration writes; every other line of the block stays as it was.
const std::vector<std::string_view> regenerated = {"people",  "entities",      "action_items",       "decisions",
                                                   "intents", "summarization", "generated_sections", "template"};

// A block that already holds a key the regeneration rewrites (an earlier summary that
// failed) before the user's own, with a comment and a blank line between: once written
// whole, its date in the machine's offset. Later that day than the imports, so no
// other note holds what its id stands on.
std::string failed_before(std::string_view title) {
  return "---\ntitle: " + std::string(title) +
         "\ntype: meeting\ndate: 2026-03-04T11:30:00-07:00\nsummarization:\n  status: failed\n"
         "  model: ollama:llama3.2\n  duration_ms: 0\n  last_run: 2026-03-04T10:40:00-07:00\n\n# who came\n"
         "attendees: [Ann Lee]\nsource: my-notes\n---\n\n" + std::string(transcript);
}

// The settings of `home` summarize through `model`, started here, which answers every
// request with a summary and counts them in `asked`.
void summarize_with(test_support::LoopbackServer& model, const AppHome& home, std::atomic<int>& asked) {
  model.server().Post("/api/generate", [&asked](const httplib::Request&, httplib::Response& res) {
    ++asked;
    const nlohmann::json answer = {
        {"response", "KEY POINTS:\n- We ship on Friday [0:01]\n\nACTION ITEMS:\n- Ann: ship the build\n"}, {"done", true}};
    res.set_content(answer.dump(), "application/json");
  });
  model.start();
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n"
                               << "[summarization]\nengine = \"ollama\"\nollama_url = \"" << model.url() << "\"\n";
}

// The block of `after` holds every line of `before`'s but the regenerated keys' as it
// was (beside the id the meeting view's links went out under, which the note carries
// from then on), and both ids a link may hold are `before`'s.
void expect_written_back(const std::string& before, const std::string& after) {
  std::vector<std::string_view> pellum_keys = regenerated;
  pellum_keys.push_back("meeting_id");
  EXPECT_EQ(test_support::frontmatter_without(after, pellum_keys), test_support::frontmatter_without(before, pellum_keys))
      << after;
  EXPECT_EQ(note::markdown::meeting_id(after), note::markdown::meeting_id(before));
  EXPECT_EQ(agents::pellum_mcp::derive_meeting_id(after), agents::pellum_mcp::derive_meeting_id(before));
  EXPECT_EQ(note::markdown::former_meeting_ids(after), note::markdown::former_meeting_ids(before));
}

// The ways the meeting view regenerates a meeting's notes.
enum class Road { Menu, Format, WriteNow };

struct Row {
  const char* what;
  Road road;
  std::string title;  // as the meeting view shows it
  fs::path note;
  std::string before;
};

// The menu that holds the button of `road`: its id, and words it shows once open.
struct Menu {
  std::string id;
  std::string words;
};
std::optional<Menu> menu_of(Road road) {
  if (road == Road::Menu) return Menu{"meeting-more", "Regenerate"};
  if (road == Road::Format) return Menu{"meeting-format", "Customer call"};
  return std::nullopt;
}

bool press(int pid, Road road) {
  switch (road) {
    case Road::Menu: return testing::press_id(pid, "meeting-regen");
    case Road::Format: return testing::press_accessible_named(pid, "1:1");
    case Road::WriteNow: return testing::press_accessible_named(pid, "Write notes now");
  }
  return false;
}

// Two text files of one folder dated alike in Denver's offset, imported by `pellum
// import` as a user imports them, and notes whose front matter the user wrote, each
// regenerated from the meeting view it was opened in by its link; among them a block
// that already holds a key the regeneration rewrites before the user's own, once
// written whole with the date in the machine's offset.
TEST(RegenerateProgram, TheMeetingViewWritesTheUsersFrontMatterBackAsWritten) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  std::atomic<int> asked{0};
  test_support::LoopbackServer model;
  summarize_with(model, home, asked);
  const fs::path folder = home.root() / "exported";
  fs::create_directories(folder);
  std::ofstream(folder / "standup.txt") << "Date: Wed, 4 Mar 2026 10:00:00 -0700\nAttendees: Ann Lee, Bo Chen\n\n"
                                        << transcript;
  std::ofstream(folder / "budget.txt") << "Date: Wed, 4 Mar 2026 10:00:00 -0700\n\n" << transcript;
  const testing::Outcome imported =
      home.run(PELLUM_BINARY, {"pellum", "import", folder.string()},
               {{"ORVANE_DATA_DIR", home.data().string()}, {"ORVANE_CONFIG_PATH", home.config().string()}});
  ASSERT_EQ(imported.code(), 0) << imported.err;

  std::vector<Row> rows = {
      {"a text import", Road::Menu, "standup", home.meetings() / "2026-03-04-standup.md", {}},
      {"a text import of the same date", Road::WriteNow, "budget", home.meetings() / "2026-03-04-budget.md", {}},
      {"keys the regeneration writes before the user's, a comment and a blank line between", Road::Menu, "Weekly",
       home.meetings() / "weekly.md", failed_before("Weekly")},
      {"quoting, flow lists and CR LF", Road::Format, "Planning, again", home.meetings() / "planning.md",
       "---\r\ntitle: 'Planning, again'\r\ntype: \"meeting\"\r\ndate: '2026-03-05T09:00:00+05:30' # Pune\r\n"
       "attendees: [\"Ann Lee\", Bo Chen]\r\ntags: [plan]\r\n---\r\n\r\n## Transcript\r\n\r\n[0:01] Ann: we ship on Friday\r\n"},
  };
  for (Row& row : rows) {
    if (row.before.empty()) row.before = testing::slurp(row.note);
    else std::ofstream(row.note, std::ios::binary) << row.before;
  }
  ASSERT_NE(rows[0].before.find("\ndate: 2026-03-04T10:00:00-07:00\n"), std::string::npos) << rows[0].before;
  const auto link = [](const Row& row) { return "pellum://meeting/" + agents::pellum_mcp::derive_meeting_id(row.before); };

  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app", link(rows.front())}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard x(desktop.display());
  const std::map<std::string, std::optional<std::string>> on_display = {
      {"DISPLAY", desktop.display()}, {"XDG_RUNTIME_DIR", home.runtime_dir().string()}};
  const auto shown = [&](const Row& row) {
    testing::press_accessible_named(app.pid, "Later");
    return testing::words_of_id(app.pid, "meeting-title").find(row.title) != std::string::npos;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each later meeting by its link, handed to the running program by a later start.
    if (&row != &rows.front()) EXPECT_EQ(home.run(PELLUM_APP_BINARY, {"pellum-app", link(row)}, on_display).code(), 0);
    ASSERT_TRUE(testing::wait_for([&] { return shown(row); }, 120s)) << testing::accessible_words(app.pid);
    // The menu that holds the button opened with a click, then the button pressed.
    if (const auto menu = menu_of(row.road))
      ASSERT_TRUE(testing::act_until([&] { testing::click_first_child(x, app.pid, menu->id); },
                                     [&] { return testing::words_within_id(app.pid, menu->id).find(menu->words) !=
                                                  std::string::npos; }))
          << testing::accessible_words(app.pid);
    const bool written =
        testing::act_until([&] { press(app.pid, row.road); },
                           [&] { return testing::slurp(row.note).find("## Summary") != std::string::npos; }, 120s);
    ASSERT_TRUE(written) << "asked " << asked.load() << "\n" << testing::accessible_words(app.pid);
  }
  // Every line the user wrote is there as they wrote it, and the links a meeting had
  // before still name it: the first opens it again.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    expect_written_back(row.before, testing::slurp(row.note));
  }
  EXPECT_EQ(home.run(PELLUM_APP_BINARY, {"pellum-app", link(rows.front())}, on_display).code(), 0);
  EXPECT_TRUE(testing::wait_for([&] { return shown(rows.front()); }, 120s)) << testing::accessible_words(app.pid);
  model.stop();
}

// A note written by hand, with a Summary and Action Items of its own and nothing that
// says Pellum wrote them: the meeting view says beforehand that both stay, and its
// Regenerate keeps both as written, the items' owner with them.
TEST(RegenerateProgram, ANoteWrittenByHandKeepsItsOwnSummaryAndItems) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  std::atomic<int> asked{0};
  test_support::LoopbackServer model;
  summarize_with(model, home, asked);
  const fs::path note = home.meetings() / "launch.md";
  const std::string own = "## Summary\n\n- We agreed on the launch date\n\n## Action Items\n\n"
                          "- [ ] @Maya Chen: book the launch room\n\n";
  const std::string before = "---\ntitle: Launch plan\ntype: meeting\ndate: 2026-03-06T10:00:00Z\n"
                             "attendees: [Maya Chen]\n---\n\n" + own + std::string(transcript);
  std::ofstream(note) << before;

  auto app = home.start_on_display(PELLUM_APP_BINARY,
                                   {"pellum-app", "pellum://meeting/" + agents::pellum_mcp::derive_meeting_id(before)},
                                   desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard x(desktop.display());
  ASSERT_TRUE(testing::wait_for(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        return testing::words_of_id(app.pid, "meeting-title").find("Launch plan") != std::string::npos;
      },
      120s))
      << testing::accessible_words(app.pid);
  // The menu that holds Regenerate says, before it is pressed, what stays.
  // Clicked again only while it stands closed: a click on an open menu closes it.
  const std::string keeps = "Your notes and anything you edited stay (Summary, Action Items).";
  const auto menu = [&] { return testing::words_within_id(app.pid, "meeting-more"); };
  ASSERT_TRUE(testing::act_until(
      [&] {
        if (menu().find("Regenerate") == std::string::npos) testing::click_first_child(x, app.pid, "meeting-more");
      },
      [&] { return menu().find(keeps) != std::string::npos; }))
      << menu();
  const bool regenerated =
      testing::act_until([&] { testing::press_id(app.pid, "meeting-regen"); },
                         [&] { return testing::slurp(note).find("summarization:") != std::string::npos; }, 120s);
  model.stop();
  ASSERT_TRUE(regenerated) << "asked " << asked.load() << "\n" << testing::accessible_words(app.pid);
  const std::string after = testing::slurp(note);
  EXPECT_NE(after.find(own), std::string::npos) << after;
  EXPECT_EQ(after.find("ship the build"), std::string::npos) << after;
}

// The console's Resummarize, pressed twice (it asks first), under a window manager that
// gives the console the keyboard for the Enter that opens the meeting's row.
TEST(RegenerateProgram, TheConsoleWritesTheUsersFrontMatterBackAsWritten) {
  test_support::AtspiDesktop desktop;
  test_support::WindowManager manager(desktop.display());
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  std::atomic<int> asked{0};
  test_support::LoopbackServer model;
  summarize_with(model, home, asked);
  const fs::path note = home.meetings() / "release.md";
  const std::string before = failed_before("Release sync");
  std::ofstream(note) << before;

  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard x(desktop.display());
  const std::string console = "Pellum Console";
  const bool written = testing::wait_for(
      [&] {
        if (testing::slurp(note).find("## Summary") != std::string::npos) return true;
        testing::press_accessible_named(app.pid, "Later");
        if (testing::words_of_id(app.pid, "detail-title").find("Release sync") == std::string::npos) {
          testing::press_accessible_id(app.pid, "app-open-console");
          testing::press_in_window(app.pid, console, "Not now");
          if (testing::focus_in_window(app.pid, console, "Release sync"))
            if (const auto window = testing::managed_titled(manager, console);
                window && testing::made_active(manager, *window))
              x.chord({0xff0d});
          return false;
        }
        // The second press confirms: made only once the button asks for it.
        if (asked.load() == 0) {
          testing::press_id(app.pid, "detail-resummarize");
          if (testing::wait_for([&] {
                return testing::words_of_id(app.pid, "detail-resummarize").find("Confirm?") != std::string::npos;
              })) {
            testing::press_id(app.pid, "detail-resummarize");
            testing::wait_for([&] { return asked.load() > 0; });
          }
        }
        return false;
      },
      240s);
  model.stop();
  ASSERT_TRUE(written) << "asked " << asked.load() << "\n" << testing::window_words(app.pid, console);
  expect_written_back(before, testing::slurp(note));
}

}  // namespace
}  // namespace orvane::desktop_app
