// The libreta's window steps over an in-memory shell with two displays: a new note with
// and without the window and while a recording runs, the note beside a recording, a
// call whose meeting fills its screen, folding, and the close button's grace period on
// a grace the test ends by hand.
#include "orvane/desktop_libreta/libreta_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "orvane/desktop_test_support/fake_shell.hpp"

namespace orvane::desktop_libreta::commands {
namespace {

using desktop_test_support::FakeShell;

desktop_state::AppState recording_state(bool active, bool starting) {
  desktop_state::AppState state;
  state.recording_active = std::make_shared<std::atomic<bool>>(active);
  state.recording_starting = std::make_shared<std::atomic<bool>>(starting);
  return state;
}

struct Libreta : ::testing::Test {
  FakeShell shell;
  LibretaServices services;
  std::vector<bool> pill_syncs;
  std::optional<LibretaFrame> meeting_window;

  Libreta() {
    set_libreta_state(std::nullopt);
    // A 1x primary with a 25-point panel and a 2x display to its right.
    shell.set_displays({{{0, 0, 1440, 900, 1.0}, {0, 25, 1440, 875, 1.0}, true},
                        {{1440, 0, 3840, 2160, 2.0}, {1440, 0, 3840, 2080, 2.0}, false}});
    shell.set_pointer(desktop_state::PhysicalPosition{100, 100});
    services.sync_recording_pill = [this](bool recording) { pill_syncs.push_back(recording); };
    services.meeting_window_of = [this](std::string_view, std::string_view) { return meeting_window; };
  }
  ~Libreta() override { set_libreta_state(std::nullopt); }

  void open_main(int x, int y, int width, int height) {
    desktop_state::WindowSpec spec;
    spec.label = "main";
    spec.width = width;
    spec.height = height;
    ASSERT_TRUE(shell.create_window(spec));
    shell.place("main", {x, y});
  }
  std::optional<desktop_state::WindowSpec> libreta_spec() const {
    const auto window = shell.window("libreta");
    if (!window) return std::nullopt;
    return window->spec;
  }
};

TEST_F(Libreta, ANewNoteOpensBesideTheMainWindowOrAtTheCorner) {
  open_main(100, 100, 800, 600);
  const desktop_state::AppState idle = recording_state(false, false);
  libreta_new_note(shell, idle, std::string("space-7"), true, services);
  const auto spec = libreta_spec();
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->page, "libreta.html");
  EXPECT_EQ(spec->title, "Pellum · Note");
  EXPECT_EQ((std::array{*spec->x, *spec->y, spec->width, spec->height}), (std::array{912, 100, 360, 440}));
  EXPECT_EQ(spec->min_width, 320);
  const auto context = libreta_state();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->kind, "note");
  EXPECT_EQ(context->space_id, "space-7");

  // The window open, no recording: a new context for the page, the window brought up.
  libreta_new_note(shell, idle, std::nullopt, false, services);
  const auto replaced = libreta_state();
  ASSERT_TRUE(replaced);
  EXPECT_GT(replaced->generation, context->generation);
  ASSERT_EQ(shell.emitted().size(), 1u);
  EXPECT_EQ(shell.emitted()[0].event, "libreta:context");
  EXPECT_EQ(shell.emitted()[0].payload, std::to_string(replaced->generation));
  EXPECT_TRUE(shell.called("focus libreta"));

  // During a recording the recording's note stays: only shown.
  libreta_new_note(shell, recording_state(true, false), std::nullopt, false, services);
  EXPECT_EQ(libreta_state()->generation, replaced->generation);
  EXPECT_EQ(shell.emitted().size(), 1u);
}

TEST_F(Libreta, ANoteNotFromTheMainWindowGoesToTheCornerOfTheDisplayUnderThePointer) {
  shell.set_pointer(desktop_state::PhysicalPosition{2000, 200});  // the 2x display, at (1000, 100) in points
  libreta_new_note(shell, recording_state(false, false), std::nullopt, false, services);
  const auto spec = libreta_spec();
  ASSERT_TRUE(spec);
  // The 2x display is 1920 points wide from x = 720.
  EXPECT_EQ((std::array{*spec->x, *spec->y}), (std::array{720 + 1920 - 360 - 16, 8}));
}

TEST_F(Libreta, ACallFillingItsScreenStartsFoldedAndOpensLaterAtItsCorner) {
  meeting_window = LibretaFrame{0, 0, 1440, 900};
  open_libreta_for_recording(shell, {true, false, std::string("  "), std::string("Weekly sync"), {"Ana"},
                                     std::string("zoom"), std::string("Zoom")},
                             services);
  shell.run_posted();
  EXPECT_FALSE(shell.has_window("libreta"));
  const auto context = libreta_state();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->title, "Weekly sync");
  EXPECT_EQ(context->app, "Zoom");
  EXPECT_TRUE(context->folded);

  open_libreta_window(shell, services);
  const auto spec = libreta_spec();
  ASSERT_TRUE(spec);
  EXPECT_EQ((std::array{*spec->x, *spec->y}), (std::array{1440 - 360 - 16, 33}));
  EXPECT_FALSE(libreta_state()->folded);
}

TEST_F(Libreta, ARecordingIntoAnExistingNoteLeavesTheLibretaAlone) {
  libreta_new_note(shell, recording_state(false, false), std::nullopt, false, services);
  const auto note = libreta_state();
  open_libreta_for_recording(shell, {.from_call = false, .skip = true, .title = std::string("Call")}, services);
  shell.run_posted();
  EXPECT_EQ(libreta_state(), note);

  // Without skip the recording's context replaces the note's, focused for a room.
  open_libreta_for_recording(shell, {.title = std::string("Standup")}, services);
  shell.run_posted();
  EXPECT_EQ(libreta_state()->kind, "recording");
  EXPECT_EQ(libreta_state()->title, "Standup");
  EXPECT_EQ(shell.emitted().back().payload, std::to_string(libreta_state()->generation));
}

TEST_F(Libreta, TheCloseButtonClosesAfterTheGraceUnlessThePageActed) {
  const desktop_state::AppState idle = recording_state(false, false);
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    bool closed;
  };
  const Case cases[] = {
      {"the page did nothing", [] {}, true},
      {"the page started a new note", [&] { libreta_new_note(shell, idle, std::nullopt, false, services); }, false},
      {"the page closed it", [] { set_libreta_state(std::nullopt); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell.run_delayed();
    if (shell.has_window("libreta")) close_libreta(shell);
    libreta_new_note(shell, idle, std::nullopt, false, services);
    on_libreta_close_requested(shell, idle, services);
    EXPECT_EQ(shell.emitted().back().event, "libreta:close-requested");
    ASSERT_EQ(shell.delayed_count(), 1u);
    const auto calls = shell.calls();
    EXPECT_NE(std::ranges::find(calls, "after 2500ms"), calls.end());
    c.meanwhile();
    shell.run_delayed();
    EXPECT_EQ(!shell.has_window("libreta"), c.closed);
  }
}

TEST_F(Libreta, DuringARecordingTheCloseButtonFoldsIntoThePill) {
  libreta_new_note(shell, recording_state(false, false), std::nullopt, false, services);
  shell.place("libreta", {200, 300});
  const desktop_state::AppState recording = recording_state(true, false);
  on_libreta_close_requested(shell, recording, services);
  EXPECT_EQ(shell.delayed_count(), 0u);
  EXPECT_FALSE(shell.window("libreta")->visible);
  EXPECT_TRUE(libreta_state()->folded);
  EXPECT_EQ(remembered_libreta_frame(), (LibretaFrame{200, 300, 360, 440}));
  EXPECT_EQ(pill_syncs, std::vector<bool>{true});

  // The recording goes on: the folded libreta stays; once it ends, it goes.
  close_folded_libreta(shell, recording);
  shell.run_posted();
  EXPECT_TRUE(shell.has_window("libreta"));
  close_folded_libreta(shell, recording_state(false, false));
  shell.run_posted();
  EXPECT_FALSE(shell.has_window("libreta"));
  EXPECT_EQ(libreta_state(), std::nullopt);
}

// Every road that brings the libreta up brings it alone: the main window the user
// closed is neither mapped nor focused, so it does not take the keyboard once the
// libreta goes.
TEST_F(Libreta, EveryRoadThatBringsItUpLeavesAClosedMainWindowClosed) {
  const desktop_state::AppState idle = recording_state(false, false), recording = recording_state(true, false);
  const auto folded_open = [&] {
    libreta_new_note(shell, idle, std::nullopt, false, services);
    fold_libreta(shell, recording, services);
  };
  struct Road {
    const char* name;
    std::function<void()> before;
    std::function<void()> take;
  };
  const Road roads[] = {
      {"a new note", [] {}, [&] { libreta_new_note(shell, idle, std::nullopt, false, services); }},
      {"a new note over the one open", [&] { libreta_new_note(shell, idle, std::nullopt, false, services); },
       [&] { libreta_new_note(shell, idle, std::nullopt, false, services); }},
      {"a new note during a recording", folded_open,
       [&] { libreta_new_note(shell, recording, std::nullopt, false, services); }},
      {"the pill of a folded libreta", folded_open, [&] { open_libreta_window(shell, services); }},
      {"a folded libreta never built", [&] { open_libreta_for_recording(shell, {}, services); set_libreta_folded(true); },
       [&] { open_libreta_window(shell, services); }},
      {"beside a recording", [] {}, [&] { open_libreta_beside_recording(shell, services); }},
      {"beside a recording, over the one open", [&] { libreta_new_note(shell, idle, std::nullopt, false, services); },
       [&] { open_libreta_beside_recording(shell, services); }},
      {"a recording's start", [] {}, [&] { open_libreta_for_recording(shell, {}, services); }},
      {"a recording's start, over the one open", [&] { libreta_new_note(shell, idle, std::nullopt, false, services); },
       [&] { open_libreta_for_recording(shell, {}, services); }},
      {"Add Note… with it in front", [&] { libreta_new_note(shell, idle, std::nullopt, false, services); },
       [&] { bring_libreta_forward(shell); }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    set_libreta_state(std::nullopt);
    if (shell.has_window("libreta")) ASSERT_TRUE(shell.close_window("libreta"));
    if (!shell.has_window("main")) open_main(100, 100, 800, 600);
    ASSERT_TRUE(shell.hide_window("main"));  // closed with its frame's button
    road.before();
    shell.run_posted();
    if (shell.has_window("libreta")) ASSERT_TRUE(shell.hide_window("libreta"));
    const auto before = shell.calls().size();
    road.take();
    shell.run_posted();
    const auto all = shell.calls();
    const std::vector<std::string> calls(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(std::ranges::count(calls, "show application"), 0);
    EXPECT_EQ(std::ranges::count_if(calls, [](const std::string& call) { return call.ends_with(" main"); }), 0);
    EXPECT_FALSE(shell.window("main")->visible);
    const auto libreta = shell.window("libreta");
    ASSERT_TRUE(libreta);
    EXPECT_TRUE(libreta->visible);
    EXPECT_EQ(std::ranges::count(calls, "focus libreta"), 1) << "the libreta takes the keyboard";
  }
}

TEST_F(Libreta, AWindowThatCannotBeBuiltLeavesTheContext) {
  shell.fail_label("libreta");
  libreta_new_note(shell, recording_state(false, false), std::nullopt, false, services);
  EXPECT_FALSE(shell.has_window("libreta"));
  EXPECT_TRUE(libreta_state());
}

}  // namespace
}  // namespace orvane::desktop_libreta::commands
