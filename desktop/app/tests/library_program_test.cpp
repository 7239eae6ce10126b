// The real `pellum-app-dev` answers the spaces page's commands and the missing-notes
// list from its main window's page, as the page calls them: a page script (the
// development build's test hook) makes a space, puts a meeting in it, reads the spaces
// back, asks for a suggestion and the meetings kept without notes, and deletes the
// space. Under Xvfb with a session bus. And the release `pellum-app`, read as an
// assistive technology reads it: its Library, opened by its key, shows who was in a
// meeting and how long it ran, and it and the console name the files of the meetings
// folder they leave out; a meeting opened from its link strikes its done action items;
// an import reads as no recording and shows no length it does not have.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "installed_tree.hpp"
#include "page_clicks.hpp"
#include "speaker_set_aside.hpp"
#include "orvane/agents/mcp_selection.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/note/left_out.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "orvane/test_support/xvfb.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using namespace std::chrono_literals;

constexpr std::string_view library_script = R"js(
const made = await call('cmd_spaces_create', { name: 'Planning', description: null });
const id = made.answer && made.answer.id;
const assigned = await call('cmd_spaces_assign', { path: note, spaceId: id, fromSuggestion: false });
const state = await call('cmd_spaces_state', {});
const suggested = await call('cmd_spaces_suggest', { path: note });
const pending = await call('cmd_summary_pending_meetings', {});
const deleted = await call('cmd_spaces_delete', { id });
const gone = await call('cmd_spaces_delete', { id });
return {
  name: made.answer && made.answer.name,
  assigned,
  count: state.answer && state.answer.spaces.map((s) => s.count),
  suggested,
  pending: pending.answer,
  deleted,
  gone,
};
)js";

TEST(LibraryProgram, TheSpacesAndMissingNotesRowsAnswerThePage) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const fs::path note = home.meetings() / "kickoff.md";
  std::ofstream(note) << "---\ntitle: \"Kickoff\"\ntype: meeting\ndate: 2020-01-02T10:00:00Z\nstatus: transcript-only\n"
                         "---\n\nHi.\n";
  // Yesterday's meeting kept as its transcript is waiting for notes; the old one is not.
  const fs::path recent = home.meetings() / "standup.md";
  const auto yesterday = base::timefmt::to_utc(std::chrono::system_clock::now() - 24h);
  std::ofstream(recent) << "---\ntitle: \"Standup\"\ntype: meeting\ndate: " << base::timefmt::format_rfc3339_z(yesterday)
                        << "\nstatus: transcript-only\n---\n\nHi.\n";
  const std::string script = "const note = " + nlohmann::json(note.string()).dump() + ";\n" + std::string(library_script);

  const auto run = home.run_page_script(PELLUM_APP_DEV_BINARY, script,
                                        {{"DISPLAY", x.display()}, {"XDG_RUNTIME_DIR", home.runtime_dir().string()}},
                                        30s);
  ASSERT_FALSE(run.report.is_null()) << run.err;
  EXPECT_EQ(run.report,
            nlohmann::json::parse(R"({"name":"Planning","assigned":{"answer":null},"count":[1],)"
                                  R"("suggested":{"answer":null},"pending":[)" + nlohmann::json(recent.string()).dump() +
                                  R"(],"deleted":{"answer":1},)"
                                  R"("gone":{"error":"\"That space no longer exists.\""}})"))
      << run.report.dump();
}

TEST(LibraryProgram, TheLibraryShowsWhoWasInAMeetingAndHowLongItRan) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  std::ofstream(home.meetings() / "budget-review.md")
      << "---\ntitle: \"Budget review\"\ntype: meeting\ndate: 2026-03-05T09:00:00-07:00\nduration: 42m\n"
         "attendees: [\"Ann Lee\", \"Bo Chen\"]\nstatus: complete\n---\n\n## Summary\n\nWe cut the budget.\n";
  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard x(desktop.display());
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(testing::wait_for([&] { return (main = testing::window_sized(x, 1040, 780)).has_value(); }, 90s));

  // The welcome put off with its "Later", then Ctrl+2, the Library's key, until the row
  // is read out.
  constexpr std::uint32_t control_key = 0xffe3;
  std::string words;
  const bool shown = testing::wait_for(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
        x.chord({control_key, '2'});
        words = testing::accessible_words(app.pid);
        return words.find("Budget review") != std::string::npos && words.find("saved on") != std::string::npos;
      },
      90s);
  ASSERT_TRUE(shown) << words;
  // The row's line names the people by their first names, then the length.
  EXPECT_NE(words.find("Budget review Ann & Bo · 42m"), std::string::npos) << words;
  EXPECT_EQ(words.find("Speakers not identified"), std::string::npos) << words;
}

// The welcome put off with its "Later", then Ctrl+2, the Library's key, until `shown`
// holds of what the program's windows read out; those words.
template <class P>
std::string library_words(pid_t pid, test_support::WindowManager& manager, const std::string& display, P shown) {
  test_support::XcbKeyboard x(display);
  std::optional<xcb_window_t> main;
  if (!testing::wait_for([&] { return (main = manager.shown_window_of(pid, 1040, 780)).has_value(); }, 90s)) return {};
  std::string words;
  testing::wait_for(
      [&] {
        testing::press_accessible_named(pid, "Later");
        if (testing::made_active(manager, *main)) x.chord({0xffe3, '2'});
        words = testing::accessible_words(pid);
        return shown(words);
      },
      90s);
  return words;
}

// One file of each kind the core leaves out as no note.
std::vector<fs::path> left_out_files(const fs::path& meetings) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"latin.md", "---\ntitle: \"Caf\xe9\"\ntype: meeting\ndate: 2026-03-05T09:00:00Z\n---\n\nHi.\n"},
      {"plain.md", "Just some words I wrote.\n"},
      {"unclosed.md", "---\ntitle: Open\ntype: meeting\n\nno closing fence\n"},
      {"unread.md", "---\ntitle: [unclosed\ntype: meeting\n---\n\nHi.\n"},
  };
  std::vector<fs::path> paths;
  for (const auto& [name, bytes] : files) {
    std::ofstream(meetings / name, std::ios::binary) << bytes;
    paths.push_back(meetings / name);
  }
  return paths;
}

TEST(LibraryProgram, TheLibraryAndTheConsoleNameTheFilesTheyLeaveOut) {
  test_support::AtspiDesktop desktop;
  // Under a window manager, as a user's desktop runs it: it gives the windows the keyboard.
  test_support::WindowManager manager(desktop.display());
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  std::ofstream(home.meetings() / "budget-review.md")
      << "---\ntitle: \"Budget review\"\ntype: meeting\ndate: 2026-03-05T09:00:00Z\nstatus: complete\n---\n\n"
         "## Summary\n\nWe cut the budget.\n";
  std::vector<std::string> warnings;
  for (const fs::path& path : left_out_files(home.meetings())) {
    const auto left = note::markdown::read_left_out(path);
    ASSERT_TRUE(left) << path;
    warnings.push_back(note::markdown::left_out_warning(*left));
  }
  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  const auto names_all = [&](const std::string& words) {
    return std::ranges::all_of(warnings, [&](const std::string& w) { return words.find(w) != std::string::npos; });
  };

  const std::string words = library_words(app.pid, manager, desktop.display(), [&](const std::string& w) {
    return w.find("1 meeting saved on") != std::string::npos && names_all(w);
  });
  EXPECT_NE(words.find("4 files in the meetings folder are left out of the Library:"), std::string::npos) << words;
  EXPECT_TRUE(names_all(words)) << words;

  // The console's list says the same, with the program's sentence for each file: each
  // sentence then reads in both windows.
  const auto twice = [](const std::string& text, const std::string& part) {
    const auto first = text.find(part);
    return first != std::string::npos && text.find(part, first + 1) != std::string::npos;
  };
  std::string both;
  const auto both_said = [&] {
    both = testing::accessible_words(app.pid);
    return twice(both, "4 files in the meetings folder are left out of the Library:") &&
           std::ranges::all_of(warnings, [&](const std::string& w) { return twice(both, w); });
  };
  const bool said = testing::act_until([&] { testing::press_accessible_id(app.pid, "app-open-console"); }, both_said);
  EXPECT_TRUE(said) << both;
}

// The text attribute `name` of the first character of `words` where a node of process
// `pid` shows them; none while no node does.
std::optional<std::string> attribute_of(int pid, const std::string& words, const std::string& name) {
  std::optional<std::string> found;
  testing::walk_accessible(pid, [&](AtspiAccessible* node) {
    AtspiText* text = atspi_accessible_get_text_iface(node);
    if (text == nullptr) return false;
    const int length = atspi_text_get_character_count(text, nullptr);
    gchar* content = length > 0 ? atspi_text_get_text(text, 0, length, nullptr) : nullptr;
    const std::string shown = content != nullptr ? content : "";
    g_free(content);
    if (const auto at = shown.find(words); at != std::string::npos) {
      const auto offset = static_cast<gint>(g_utf8_strlen(shown.c_str(), static_cast<gssize>(at)));
      gint start = 0, end = 0;
      GHashTable* attributes = atspi_text_get_attribute_run(text, offset, TRUE, &start, &end, nullptr);
      const auto* value =
          attributes != nullptr ? static_cast<const char*>(g_hash_table_lookup(attributes, name.c_str())) : nullptr;
      found = value != nullptr ? value : "";
      if (attributes != nullptr) g_hash_table_unref(attributes);
    }
    g_object_unref(text);
    return found.has_value();
  });
  return found;
}

TEST(LibraryProgram, AMeetingStrikesItsDoneActionItemsAndNamesOnlyRealOwners) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  // As the summary writes a note, the box and owner in the section, the items' states in
  // the front matter: one item done by its box (the file gained `status: done` on Save).
  const std::string note =
      "---\ntitle: \"Launch review\"\ntype: meeting\ndate: 2026-03-05T10:00:00Z\nstatus: complete\n"
      "attendees: [\"Maya Chen\"]\naction_items:\n- assignee: unassigned\n  task: Send the launch deck\n  status: done\n"
      "- assignee: Maya Chen\n  task: Book the launch room\n  status: open\n---\n\n"
      "## Summary\n\n- We launch on Friday [0:01]\n\n## Action Items\n\n- [x] @unassigned: Send the launch deck [0:01]\n"
      "- [ ] @Maya Chen: Book the launch room\n\n## Transcript\n\n[0:01] Maya: we launch on Friday\n";
  std::ofstream(home.meetings() / "launch.md") << note;
  const std::string link = "pellum://meeting/" + agents::pellum_mcp::derive_meeting_id(note);
  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app", link}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};

  std::optional<std::string> done, open;
  const bool read = testing::wait_for(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        done = attribute_of(app.pid, "Send the launch deck", "strikethrough");
        open = attribute_of(app.pid, "Book the launch room", "strikethrough");
        return done && open;
      },
      120s);
  ASSERT_TRUE(read) << testing::accessible_words(app.pid);
  EXPECT_EQ(*done, "true");
  EXPECT_EQ(*open, "false");
  const std::string words = testing::accessible_words(app.pid);
  EXPECT_EQ(words.find("@unassigned"), std::string::npos) << words;
  EXPECT_EQ(words.find("@Maya"), std::string::npos) << words;
  EXPECT_NE(words.find("Maya Chen"), std::string::npos) << words;
}

// Two imports from one folder share a date, the whole of what a meeting's id stands on
// until one is given an id of its own: the release program opened by the link an
// earlier version handed out for one shows that one, and a link that both hold, handed
// to the running program by a later start, opens neither and says so.
TEST(LibraryProgram, AMeetingLinkOpensItsOwnMeetingOrSaysItNamesSeveral) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  fs::create_directories(home.meetings() / "sub");
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const auto imported = [](std::string_view title, std::string_view origin) {
    return "---\ntitle: \"" + std::string(title) + "\"\ntype: meeting\ndate: 2026-03-04T10:00:00-07:00\n"
           "source: text-import\nimported_from: \"" + std::string(origin) + "\"\n---\n\n## Transcript\n\n[0:01] hello\n";
  };
  const std::string maya = imported("Maya and Sam sync", "maya.md");
  const std::string priya = imported("Priya and Daniel budget", "priya.md");
  std::ofstream(home.meetings() / "maya.md") << maya;
  std::ofstream(home.meetings() / "sub" / "priya.md") << priya;
  ASSERT_EQ(agents::pellum_mcp::derive_meeting_id(maya), agents::pellum_mcp::derive_meeting_id(priya));
  const std::vector<std::string> earlier = note::markdown::former_meeting_ids(priya);
  ASSERT_EQ(earlier.size(), 1u);

  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app", "pellum://meeting/" + earlier.front()},
                                   desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  std::string words;
  const bool opened = testing::wait_for(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        words = testing::accessible_words(app.pid);
        // The meeting's own view: the Library, drawn first, lists both.
        return words.find("Priya and Daniel budget") != std::string::npos &&
               words.find("Maya and Sam sync") == std::string::npos && words.find("Add a note") != std::string::npos;
      },
      120s);
  ASSERT_TRUE(opened) << words;

  const std::string notice = "This link names more than one meeting in your Library, so none was opened.";
  const testing::Outcome later = home.run(
      PELLUM_APP_BINARY, {"pellum-app", "pellum://meeting/" + agents::pellum_mcp::derive_meeting_id(maya)},
      {{"DISPLAY", desktop.display()}, {"XDG_RUNTIME_DIR", home.runtime_dir().string()}});
  EXPECT_EQ(later.code(), 0) << later.err;
  // The notice is a confirmation, shown for seconds: read in the words of the main
  // region it stands in, one query, never by a walk of every node, which on a loaded
  // machine outlasts it.
  const bool said = testing::wait_for(
      [&] {
        words = testing::words_of_id(app.pid, "main");
        return words.find(notice) != std::string::npos;
      },
      120s);
  EXPECT_TRUE(said) << words;
}

// Shares with the AI apps, as a user does, the meeting of the first Library row whose
// name `row` accepts (a row is named by its title, then who was there), once its view
// shows it (`shown`): the row opens the meeting, and the switch in its menu of more
// actions, pressed until `done`, lets the AI apps read it.
void share_from_the_meeting_view(pid_t app, test_support::XcbKeyboard& x,
                                 const std::function<bool(std::string_view)>& row, const std::function<bool()>& shown,
                                 const std::function<bool()>& done) {
  const bool opened = testing::act_until(
      [&] {
        testing::press_accessible_named(app, "Later");
        testing::press_id(app, "nav-library");
        testing::press_accessible_where(app, row);
      },
      shown);
  ASSERT_TRUE(opened) << testing::accessible_words(app);
  // Clicked again only while it stands closed: a click on an open menu closes it.
  const auto open = [&] { return !testing::nodes_with_id(testing::web_documents(app), "meeting-mcp").empty(); };
  ASSERT_TRUE(testing::act_until(
      [&] {
        if (!open()) testing::click_first_child(x, app, "meeting-more");
      },
      open))
      << testing::accessible_words(app);
  // Pressed again only while it stands off (the page leaves it off while it reads the
  // selection): a second press would take the meeting back.
  ASSERT_TRUE(testing::act_until(
      [&] {
        if (!testing::checked_id(app, "meeting-mcp")) testing::press_id(app, "meeting-mcp");
      },
      done))
      << testing::accessible_words(app);
}

// Two notes written by hand on one day, which their date and type alone cannot tell
// apart: shared with the AI apps one after the other from the release program's meeting
// view, as a user shares them, both stay shared, each under an id of its own that its
// note holds; each id's link then opens that meeting, and the id both held opens
// neither and says so.
TEST(LibraryProgram, TwoNotesOfOneDayAreSharedAndLinkedEachByItsOwnId) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const auto handwritten = [](std::string_view title, std::string_view notes) {
    return "---\ntitle: \"" + std::string(title) + "\"\ntype: meeting\ndate: 2026-03-04\n---\n\n## Notes\n\n" +
           std::string(notes) + "\n";
  };
  const std::map<std::string, fs::path> notes = {{"Standup of the week", home.meetings() / "standup.md"},
                                                 {"Budget review", home.meetings() / "review.md"}};
  for (const auto& [title, path] : notes) std::ofstream(path) << handwritten(title, "- what " + title + " said");
  const std::string both = note::markdown::meeting_id(handwritten("Standup of the week", "- x"));
  ASSERT_EQ(both, note::markdown::meeting_id(handwritten("Budget review", "- y")));

  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  const fs::path selection_file = home.data() / "mcp-selection.json";
  const auto selection = [&] { return agents::pellum_mcp::read_selection(selection_file).value_or(agents::pellum_mcp::Selection{}); };
  const auto shared = [&](const fs::path& path) {
    const std::vector<std::string> meetings = selection().meetings;
    return std::ranges::find(meetings, fs::canonical(path).string()) != meetings.end();
  };
  test_support::XcbKeyboard x(desktop.display());
  for (const auto& [title, path] : notes)
    share_from_the_meeting_view(
        app.pid, x, [&](std::string_view own) { return own.starts_with(title); },
        [&] { return testing::words_of_id(app.pid, "meeting-title").find(title) != std::string::npos; },
        [&] { return shared(path); });
  const agents::pellum_mcp::Selection kept = selection();
  ASSERT_EQ(kept.meetings.size(), 2u);
  std::set<std::string> ids;
  for (const auto& [title, path] : notes) {
    const std::string own = note::markdown::meeting_id(test_support::read_text(path));
    EXPECT_NE(own, both) << title;
    EXPECT_EQ(kept.ids.at(fs::canonical(path).string()), own) << title;
    ids.insert(own);
  }
  EXPECT_EQ(ids.size(), 2u);

  // A link handed to the running program by a later start opens the meeting it names.
  const std::map<std::string, std::optional<std::string>> display = {
      {"DISPLAY", desktop.display()}, {"XDG_RUNTIME_DIR", home.runtime_dir().string()}};
  for (const auto& [title, path] : notes) {
    const std::string link = "pellum://meeting/" + note::markdown::meeting_id(test_support::read_text(path));
    std::string words;
    const bool opened = testing::act_until(
        [&] { EXPECT_EQ(home.run(PELLUM_APP_BINARY, {"pellum-app", link}, display).code(), 0); },
        [&] {
          words = testing::words_of_id(app.pid, "meeting-title");
          return words.find(title) != std::string::npos;
        });
    EXPECT_TRUE(opened) << title << ": " << words;
  }
  const std::string notice = "This link names more than one meeting in your Library, so none was opened.";
  EXPECT_EQ(home.run(PELLUM_APP_BINARY, {"pellum-app", "pellum://meeting/" + both}, display).code(), 0);
  std::string words;
  EXPECT_TRUE(testing::wait_for([&] {
    words = testing::words_of_id(app.pid, "main");
    return words.find(notice) != std::string::npos;
  })) << words;
}

// A note shared with the AI apps, then copied: in a file manager (the note writes the id
// it was given when it was told apart from another of its day, and the copy writes the
// same) and by a sync tool as a conflicted copy edited on a phone (a note whose id its
// date and type give). Sharing each copy from the release program's meeting view, as a
// user does, never unshares its note: the note stays shared under the id the AI apps
// were given, and the copy is shared under an id of its own that its note holds.
TEST(LibraryProgram, SharingACopyOfASharedNoteNeverUnsharesTheNote) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  fs::create_directories(home.meetings() / "copies");
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const auto note = [](std::string_view title, std::string_view day, std::string_view who, std::string_view more) {
    return "---\ntitle: \"" + std::string(title) + "\"\ntype: meeting\ndate: " + std::string(day) + "\nattendees: [\"" +
           std::string(who) + "\"]\n" + std::string(more) + "---\n\n## Notes\n\n- what " + std::string(title) +
           " agreed\n";
  };
  struct Shared {
    std::string title;
    fs::path original, copy;
    std::string original_text, copy_text;
  };
  const std::vector<Shared> notes = {
      {"Standup of the week", home.meetings() / "standup.md", home.meetings() / "copies" / "standup.md",
       note("Standup of the week", "2026-03-04", "Ana Lopez", "meeting_id: \"0123456789abcdef\"\n"),
       note("Standup of the week", "2026-03-04", "Ben Ortiz", "meeting_id: \"0123456789abcdef\"\n")},
      {"Budget review", home.meetings() / "review.md", home.meetings() / "review (conflicted copy 2026-03-06).md",
       note("Budget review", "2026-03-05", "Ana Lopez", ""),
       note("Budget review", "2026-03-05", "Ben Ortiz", "") + "- and a line added on the phone\n"},
  };
  for (const Shared& n : notes) std::ofstream(n.original) << n.original_text;

  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  const fs::path selection_file = home.data() / "mcp-selection.json";
  const auto selection = [&] {
    return agents::pellum_mcp::read_selection(selection_file).value_or(agents::pellum_mcp::Selection{});
  };
  const auto shared = [&](const fs::path& path) { return selection().ids.contains(fs::canonical(path).string()); };
  // The meeting of the row naming the person, shown once its view names them.
  const auto share = [&](test_support::XcbKeyboard& x, const Shared& n, std::string_view who, const fs::path& path) {
    share_from_the_meeting_view(
        app.pid, x,
        [&](std::string_view own) { return own.starts_with(n.title) && own.find(who) != std::string_view::npos; },
        [&] {
          // The main region holds the meeting's view alone once it is open.
          const std::string words = testing::words_of_id(app.pid, "main");
          return testing::words_of_id(app.pid, "meeting-title").find(n.title) != std::string::npos &&
                 words.find(who) != std::string::npos;
        },
        [&] { return shared(path); });
  };
  test_support::XcbKeyboard x(desktop.display());
  std::map<std::string, std::string> given;  // the id each note was shared under, by title
  for (const Shared& n : notes) {
    share(x, n, "Ana", n.original);
    given[n.title] = selection().ids.at(fs::canonical(n.original).string());
  }
  EXPECT_EQ(given.at("Standup of the week"), "0123456789abcdef");
  for (const Shared& n : notes) {
    std::ofstream(n.copy) << n.copy_text;
    ASSERT_EQ(note::markdown::meeting_id(test_support::read_text(n.copy)), given.at(n.title)) << n.title;
  }
  for (const Shared& n : notes) share(x, n, "Ben", n.copy);

  const agents::pellum_mcp::Selection kept = selection();
  EXPECT_EQ(kept.meetings.size(), 4u);
  std::set<std::string> ids;
  for (const Shared& n : notes) {
    SCOPED_TRACE(n.title);
    const std::string original = fs::canonical(n.original).string(), copy = fs::canonical(n.copy).string();
    ASSERT_TRUE(kept.ids.contains(original));
    ASSERT_TRUE(kept.ids.contains(copy));
    EXPECT_EQ(kept.ids.at(original), given.at(n.title));
    EXPECT_EQ(kept.ids.at(copy), note::markdown::meeting_id(test_support::read_text(n.copy)));
    EXPECT_NE(note::markdown::meeting_id(test_support::read_text(n.original)), kept.ids.at(copy));
    ids.insert(kept.ids.at(original));
    ids.insert(kept.ids.at(copy));
  }
  EXPECT_EQ(ids.size(), 4u);
}

// The installed release program's tree, in a home whose settings name its meetings
// folder, on a test desktop under a window manager, as a user's desktop runs it: it gives
// the windows the keyboard.
struct InstalledLibrary {
  test_support::AtspiDesktop desktop;
  test_support::WindowManager manager{desktop.display()};
  const testing::AtspiClient atspi;
  AppHome home;
  std::string why;
  const testing::ProgramTree tree = testing::installed_tree(home, home.root() / "prefix", why);
  InstalledLibrary() {
    fs::create_directories(home.meetings());
    std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  }
};

// A note written by hand on 2 January 2027: a day and a type, which tell it from no other
// note of that day.
std::string handwritten_of_day(std::string_view title, std::string_view line) {
  return "---\ntitle: \"" + std::string(title) + "\"\ntype: meeting\ndate: 2027-01-02\n---\n\n## Notes\n\n- " +
         std::string(line) + "\n";
}

// The answers of the AI apps' server installed at `pellum` to `calls` (tool name and
// arguments), by their order.
std::vector<nlohmann::json> served(const AppHome& home, const fs::path& pellum,
                                   const std::vector<std::pair<std::string, nlohmann::json>>& calls) {
  const fs::path input = home.root() / "mcp-input.jsonl";
  std::ofstream out(input);
  out << R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})" "\n";
  for (std::size_t i = 0; i < calls.size(); ++i)
    out << nlohmann::json{{"jsonrpc", "2.0"}, {"id", i + 1}, {"method", "tools/call"},
                          {"params", {{"name", calls[i].first}, {"arguments", calls[i].second}}}}
               .dump()
        << "\n";
  out.close();
  const testing::Outcome outcome = home.run_reading(pellum.c_str(), {"pellum", "mcp"}, input);
  EXPECT_EQ(outcome.code(), 0) << outcome.err;
  std::vector<nlohmann::json> answers(calls.size());
  for (const auto& line : base::text::lines(outcome.out)) {
    const auto answer = nlohmann::json::parse(line, nullptr, false);
    const int id = answer.is_object() ? answer.value("id", 0) : 0;
    if (id > 0 && id <= static_cast<int>(calls.size())) answers[static_cast<std::size_t>(id - 1)] = answer["result"];
  }
  return answers;
}

// The id list_meetings gives the meeting whose notes hold `line`, read by get_meeting.
std::string listed_as(const AppHome& home, const fs::path& pellum, std::string_view line) {
  const auto listed = served(home, pellum, {{"list_meetings", nlohmann::json::object()}}).front();
  std::vector<std::pair<std::string, nlohmann::json>> reads;
  for (const auto& m : listed["structuredContent"]["meetings"])
    reads.push_back({"get_meeting", {{"meeting_id", m.value("meeting_id", "")}}});
  const auto read = served(home, pellum, reads);
  for (std::size_t i = 0; i < read.size(); ++i)
    if (read[i]["structuredContent"].value("content", "").find(line) != std::string::npos)
      return reads[i].second["meeting_id"];
  return {};
}

// A link handed to the running release program by a later start, as a browser or
// another program hands it: true once the meeting view it opens shows `line` (and not
// `not_line`, unless empty).
bool link_opens(const AppHome& home, const testing::ProgramTree& tree, pid_t app, const std::string& display,
                const std::string& id, std::string_view line, std::string_view not_line) {
  const std::map<std::string, std::optional<std::string>> env = {{"DISPLAY", display},
                                                                 {"XDG_RUNTIME_DIR", home.runtime_dir().string()}};
  std::string words;
  const bool opened = testing::act_until(
      [&] {
        testing::press_accessible_named(app, "Later");  // the welcome, put off
        EXPECT_EQ(home.run(tree.app.c_str(), {"pellum-app", "pellum://meeting/" + id}, env).code(), 0);
      },
      [&] {
        words = testing::words_of_id(app, "main");
        return !testing::words_of_id(app, "meeting-title").empty() && words.find(line) != std::string::npos &&
               (not_line.empty() || words.find(not_line) == std::string::npos);
      });
  EXPECT_TRUE(opened) << id << ": " << words;
  return opened;
}

// A meeting shared with the AI apps from the installed release program's meeting view,
// then renamed there as a user renames it (its Rename pressed, the new title typed into
// the field that opens, Enter): the note takes its new name and stays shared (its switch
// still reads on), and the AI apps' server installed beside the program lists it under
// the id the apps were given and reads it by that id.
TEST(LibraryProgram, ARenamedSharedMeetingIsStillReadByTheAiApps) {
  InstalledLibrary lib;
  ASSERT_EQ(lib.atspi.status(), 0);
  ASSERT_FALSE(lib.tree.app.empty()) << lib.why;
  const AppHome& home = lib.home;
  const testing::ProgramTree& tree = lib.tree;
  test_support::AtspiDesktop& desktop = lib.desktop;
  test_support::WindowManager& manager = lib.manager;
  // Another note of that day, which the date and type alone do not tell from it.
  const fs::path note = home.meetings() / "2027-01-02-budget-sync.md";
  std::ofstream(note) << handwritten_of_day("Budget sync", "cut travel");
  std::ofstream(home.meetings() / "2027-01-02-hiring-plan.md") << handwritten_of_day("Hiring plan", "two engineers");

  auto app = home.start_on_display(tree.app.c_str(), {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  const fs::path selection_file = home.data() / "mcp-selection.json";
  const auto selection = [&] {
    return agents::pellum_mcp::read_selection(selection_file).value_or(agents::pellum_mcp::Selection{});
  };
  test_support::XcbKeyboard x(desktop.display());
  const std::string shared_path = fs::canonical(note).string();
  share_from_the_meeting_view(
      app.pid, x, [](std::string_view own) { return own.starts_with("Budget sync"); },
      [&] { return testing::words_of_id(app.pid, "meeting-title").find("Budget sync") != std::string::npos; },
      [&] { return selection().ids.contains(shared_path); });
  const std::string given = selection().ids.at(shared_path);

  // Rename, typed into the title's field once it has the keyboard, then Enter.
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(testing::wait_for([&] { return (main = manager.shown_window_of(app.pid, 1040, 780)).has_value(); }, 90s));
  const std::string renamed_title = "Budget sync final";
  const bool typed = testing::act_until(
      [&] {
        if (!testing::focused_id(app.pid, "meeting-rename-input")) {
          testing::press_id(app.pid, "meeting-rename-open");
          return;
        }
        if (!testing::made_active(manager, *main)) return;
        x.chord({0xffe3, 'a'});
        x.chord({0xffe1, 'b'});
        for (const char c : renamed_title.substr(1)) x.chord({static_cast<unsigned char>(c)});
        x.chord({0xff0d});
      },
      [&] { return !fs::exists(note); });
  ASSERT_TRUE(typed) << testing::accessible_words(app.pid);
  fs::path renamed;
  for (const auto& entry : fs::directory_iterator(home.meetings()))
    if (test_support::read_text(entry.path()).find("title: \"" + renamed_title + "\"") != std::string::npos)
      renamed = entry.path();
  ASSERT_FALSE(renamed.empty()) << "no note took the new title";

  // Still shared: the meeting view's switch, opened again on the renamed meeting.
  const auto menu_open = [&] { return !testing::nodes_with_id(testing::web_documents(app.pid), "meeting-mcp").empty(); };
  EXPECT_TRUE(testing::act_until(
      [&] {
        if (!menu_open()) testing::click_first_child(x, app.pid, "meeting-more");
      },
      [&] {
        return testing::words_of_id(app.pid, "meeting-title").find(renamed_title) != std::string::npos && menu_open() &&
               testing::checked_id(app.pid, "meeting-mcp");
      }))
      << testing::accessible_words(app.pid);

  // The AI apps' server the apps run, beside the program: the meeting under the id they
  // were given, and its notes read by that id.
  const auto answers = served(home, tree.pellum, {{"list_meetings", nlohmann::json::object()},
                                                 {"get_meeting", {{"meeting_id", given}}}});
  std::map<std::string, std::string> listed;  // id by title
  for (const auto& m : answers[0]["structuredContent"]["meetings"]) listed[m.value("title", "")] = m.value("meeting_id", "");
  EXPECT_EQ(listed[renamed_title], given) << answers[0].dump();
  EXPECT_FALSE(answers[1].value("isError", false)) << answers[1].dump();
  EXPECT_EQ(answers[1]["structuredContent"].value("title", ""), renamed_title) << answers[1].dump();
  EXPECT_NE(answers[1]["structuredContent"].value("content", "").find("cut travel"), std::string::npos)
      << answers[1].dump();
}

// A note and a file manager's byte copy of it beside it, neither writing an id, both
// shared by a selection that lists their paths alone. The installed AI apps' server
// gives each an id; the copy's Summary is edited; its link, handed to the installed
// release program, opens the copy in the meeting view, and from then on the server reads
// the copy by its id and the note by its own, and each link opens its own meeting.
TEST(LibraryProgram, ACopysIdReadsTheCopyAfterItsEditAndItsLinkOpened) {
  InstalledLibrary lib;
  ASSERT_EQ(lib.atspi.status(), 0);
  ASSERT_FALSE(lib.tree.app.empty()) << lib.why;
  const fs::path note = lib.home.meetings() / "2027-01-02-pricing-review.md";
  const fs::path copy = lib.home.meetings() / "2027-01-02-pricing-review (copy).md";
  std::ofstream(note) << "---\ntitle: \"Pricing review\"\ntype: meeting\ndate: 2027-01-02\n---\n\n## Summary\n\n"
                         "- prices hold until March\n";
  fs::copy_file(note, copy);
  agents::pellum_mcp::Selection selection{.version = 2, .meetings = {note.string(), copy.string()}, .ids = {}};
  ASSERT_TRUE(agents::pellum_mcp::write_selection_at(lib.home.data() / "mcp-selection.json", selection));

  const auto listed = served(lib.home, lib.tree.pellum, {{"list_meetings", nlohmann::json::object()}}).front();
  std::map<std::string, std::string> id;  // each listed id's uri
  for (const auto& m : listed["structuredContent"]["meetings"]) id[m.value("meeting_id", "")] = m.value("uri", "");
  ASSERT_EQ(id.size(), 2u) << listed.dump();
  const std::string note_id = note::markdown::meeting_id(test_support::read_text(note));
  const std::string copy_id = note::markdown::meeting_id(test_support::read_text(copy));
  ASSERT_NE(note_id, copy_id);
  ASSERT_TRUE(id.contains(note_id) && id.contains(copy_id)) << listed.dump();

  std::ofstream(copy, std::ios::app) << "- the copy says prices rise in April\n";
  auto app = lib.home.start_on_display(lib.tree.app.c_str(), {"pellum-app"}, lib.desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  ASSERT_TRUE(testing::wait_for([&] { return lib.manager.shown_window_of(app.pid, 1040, 780).has_value(); }, 90s));
  ASSERT_TRUE(link_opens(lib.home, lib.tree, app.pid, lib.desktop.display(), copy_id, "prices rise in April", ""));

  const auto read = served(lib.home, lib.tree.pellum, {{"get_meeting", {{"meeting_id", copy_id}}},
                                               {"get_meeting", {{"meeting_id", note_id}}}});
  EXPECT_NE(read[0]["structuredContent"].value("content", "").find("prices rise in April"), std::string::npos)
      << read[0].dump();
  EXPECT_EQ(read[1]["structuredContent"].value("content", "").find("prices rise in April"), std::string::npos)
      << read[1].dump();
  EXPECT_NE(read[1]["structuredContent"].value("content", "").find("prices hold until March"), std::string::npos)
      << read[1].dump();
  EXPECT_TRUE(link_opens(lib.home, lib.tree, app.pid, lib.desktop.display(), note_id, "prices hold until March",
                         "prices rise in April"));
  EXPECT_TRUE(link_opens(lib.home, lib.tree, app.pid, lib.desktop.display(), copy_id, "prices rise in April", ""));
}

// A note written by hand on a day with another, shared by a selection that lists paths
// alone and given its id by the installed AI apps' server; then moved into a folder and
// edited, with nothing of Pellum's between. The server still lists it under that id and
// reads it by it, and the link, handed to the installed release program, opens it in
// the meeting view.
TEST(LibraryProgram, AMovedAndEditedNoteIsStillListedReadAndOpenedByItsId) {
  InstalledLibrary lib;
  ASSERT_EQ(lib.atspi.status(), 0);
  ASSERT_FALSE(lib.tree.app.empty()) << lib.why;
  const fs::path note = lib.home.meetings() / "2027-01-02-vendor-call.md";
  std::ofstream(note) << handwritten_of_day("Vendor call", "the vendor ships in May");
  std::ofstream(lib.home.meetings() / "2027-01-02-team-lunch.md") << handwritten_of_day("Team lunch", "tacos on Friday");
  agents::pellum_mcp::Selection selection{.version = 2, .meetings = {note.string()}, .ids = {}};
  ASSERT_TRUE(agents::pellum_mcp::write_selection_at(lib.home.data() / "mcp-selection.json", selection));
  const std::string given = listed_as(lib.home, lib.tree.pellum, "the vendor ships in May");
  ASSERT_FALSE(given.empty());

  fs::create_directories(lib.home.meetings() / "vendors");
  const fs::path moved = lib.home.meetings() / "vendors" / note.filename();
  fs::rename(note, moved);
  std::ofstream(moved, std::ios::app) << "- and the contract is signed\n";

  EXPECT_EQ(listed_as(lib.home, lib.tree.pellum, "the contract is signed"), given);
  auto app = lib.home.start_on_display(lib.tree.app.c_str(), {"pellum-app"}, lib.desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  ASSERT_TRUE(testing::wait_for([&] { return lib.manager.shown_window_of(app.pid, 1040, 780).has_value(); }, 90s));
  EXPECT_TRUE(link_opens(lib.home, lib.tree, app.pid, lib.desktop.display(), given, "the contract is signed", "tacos"));
}

// The meeting view says which confirmed speaker name an edit of the speaker's lines set
// aside, as the command line does, also for a note renamed into a subfolder since.
TEST(LibraryProgram, TheMeetingViewSaysANameSetAsideWhereverTheNoteLives) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  std::string err;
  const std::string edited = testing::write_note_with_a_name_set_aside(home, err);
  ASSERT_FALSE(edited.empty()) << err;

  auto app = home.start_on_display(
      PELLUM_APP_BINARY, {"pellum-app", "pellum://meeting/" + agents::pellum_mcp::derive_meeting_id(edited)},
      desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  std::string words;
  const bool said = testing::wait_for(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        words = testing::accessible_words(app.pid);
        return words.find(testing::set_aside_reason) != std::string::npos;
      },
      120s);
  EXPECT_TRUE(said) << words;
}

// The name of the first node of the window titled `title` whose name starts with
// `prefix` (a console row: its title and what follows it); empty while there is none.
std::string name_in_window(int pid, const std::string& title, const std::string& prefix) {
  std::string found;
  testing::act_in_window(
      pid, title, [&](std::string_view own) { return own.starts_with(prefix); },
      [&](AtspiAccessible* node) {
        gchar* own = atspi_accessible_get_name(node, nullptr);
        found = own != nullptr ? own : "";
        g_free(own);
        return true;
      });
  return found;
}

// An import and a recording, each as its writer leaves it: the import names its source
// and no length, the recording its length. Each reads as what it is in the Library and
// the console: a length only where one is written, "recorded" only for the recording.
TEST(LibraryProgram, AnImportReadsAsNoRecordingInTheLibraryAndTheConsole) {
  test_support::AtspiDesktop desktop;
  // Under a window manager, as a user's desktop runs it: it gives the windows the keyboard.
  test_support::WindowManager manager(desktop.display());
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  struct Case {
    std::string title, stem, front;
    bool recorded;
  };
  const std::vector<Case> cases = {
      {"Planning notes", "planning-notes", "source: text-import\n", false},
      {"Design standup", "design-standup", "duration: 5m\n", true},
  };
  for (const Case& c : cases)
    std::ofstream(home.meetings() / (c.stem + ".md"))
        << "---\ntitle: \"" << c.title << "\"\ntype: meeting\ndate: 2026-03-05T09:00:00Z\nstatus: complete\n"
        << c.front << "---\n\n## Summary\n\nWe planned.\n\n## Transcript\n\n[0:01] Ana: we planned\n";
  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};

  const std::string words = library_words(app.pid, manager, desktop.display(), [&](const std::string& w) {
    return std::ranges::all_of(cases, [&](const Case& c) { return w.find(c.title) != std::string::npos; });
  });
  EXPECT_NE(words.find("Design standup Speakers not identified · 5m"), std::string::npos) << words;
  EXPECT_EQ(words.find("· 0s"), std::string::npos) << words;

  // The console's rows, each named by its title and what follows it: its badges.
  const std::string console = "Pellum Console";
  std::vector<std::string> rows(cases.size());
  const bool listed = testing::wait_for(
      [&] {
        testing::press_accessible_id(app.pid, "app-open-console");
        testing::press_in_window(app.pid, console, "Not now");
        for (std::size_t i = 0; i < cases.size(); ++i) rows[i] = name_in_window(app.pid, console, cases[i].title);
        return std::ranges::none_of(rows, &std::string::empty);
      },
      90s);
  ASSERT_TRUE(listed) << testing::window_words(app.pid, console);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(rows[i].find("recorded") != std::string::npos, cases[i].recorded) << rows[i];
}

}  // namespace
}  // namespace orvane::desktop_app
