// The release `pellum-app` as `make install` lays it out, under a window manager, a note
// with written lines opened from its meeting link, as a user opens one: the note's lines
// show in the main window's note canvas, and a line typed after them is saved into the
// note with every earlier line kept. Under Xvfb with openbox and the accessibility bus.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "atspi_window.hpp"
#include "installed_tree.hpp"
#include "window_shots.hpp"
#include "orvane/agents/mcp_selection.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::wait_for;
using namespace std::chrono_literals;

constexpr std::uint32_t control = 0xffe3;
constexpr std::uint32_t end = 0xff57;
constexpr std::uint32_t enter = 0xff0d;

// A note written in Pellum, its lines timed by the recording it took and untimed.
constexpr std::string_view written_note =
    "---\ntitle: \"Launch plan\"\ntype: note\ndate: 2026-03-05T09:00:00-07:00\nduration: \"\"\n---\n\n"
    "## Notes\n\n- [before] agenda first\n- ask Dana about the budget\n- [0:05] ship on Friday\n";

TEST(WrittenNoteProgram, ANoteOpenedFromItsLinkShowsItsLinesAndKeepsThemWhenALineIsAdded) {
  test_support::AtspiDesktop desktop;
  test_support::WindowManager wm(desktop.display());
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  testing::AppHome home;
  std::string why;
  const testing::ProgramTree tree = testing::installed_tree(home, home.root() / "prefix", why);
  ASSERT_FALSE(tree.app.empty()) << why;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const fs::path note = home.meetings() / "launch-plan.md";
  std::ofstream(note) << written_note;

  auto app = home.start_on_display(tree.app.c_str(),
                                   {"pellum-app", "pellum://meeting/" + agents::pellum_mcp::derive_meeting_id(
                                                                            std::string(written_note))},
                                   desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(wait_for([&] { return (main = testing::managed_titled(wm, "Pellum")).has_value(); }, 90s));

  // The welcome put off, the main window in front and its note lines holding the keys.
  std::optional<testing::FocusedField> field;
  const bool editing = wait_for(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        if (!testing::made_active(wm, *main) || !testing::focused_id(app.pid, "note-lines", true)) return false;
        field = testing::focused_field_in(app.pid, "Pellum");
        return field.has_value() && field->name == "Your notes";
      },
      120s);
  ASSERT_TRUE(editing) << "the note never opened in its canvas: " << testing::accessible_words(app.pid);
  // What the note's lines say, once drawn; never empty for a note that has lines.
  wait_for([&] { return (field = testing::focused_field_in(app.pid, "Pellum")) && !field->text.empty(); }, 30s);
  EXPECT_EQ(field ? field->text : "", "agenda first\nask Dana about the budget\nship on Friday");

  test_support::XcbKeyboard keys(desktop.display());
  keys.chord({control, end});
  keys.chord({enter});
  for (const char c : std::string("book the venue")) keys.chord({static_cast<std::uint32_t>(c)});
  std::string saved;
  const bool landed = wait_for(
      [&] {
        saved = testing::slurp(note);
        return saved.contains("book the venue");
      },
      60s);
  EXPECT_TRUE(landed) << "the typed line was never saved: " << testing::accessible_words(app.pid);
  // The user's earlier lines, with their times, whatever became of the new one.
  EXPECT_TRUE(saved.contains("## Notes\n\n- [before] agenda first\n- ask Dana about the budget\n- [0:05] ship on "
                             "Friday\n"))
      << saved;
  if (landed) EXPECT_TRUE(saved.contains("Friday\n- book the venue\n")) << saved;
  EXPECT_TRUE(saved.contains("title: \"Launch plan\"")) << saved;
}

}  // namespace
}  // namespace orvane::desktop_app
