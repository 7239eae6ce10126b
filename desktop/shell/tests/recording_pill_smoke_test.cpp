// The recording pill in the real shell under a private X server: built beside a window
// the user works in, it takes no focus, floats above on every workspace outside the
// taskbar, starts at the top right, its fit resizes the real window, and it folds back
// to its capsule when its panel closes, however late the window manager answers.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <string_view>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_recording/recording_pill.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/desktop_windows/pill_geometry.hpp"
#include "held_manager.hpp"
#include "shell_display.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {
namespace {

namespace dd = desktop_dispatch;
using namespace std::chrono_literals;
using test::pump_until;
using test::has_wm_state;
using test::titled;
using test::sized;
using test::sizes_of;

// A shell with the pages the pill's tests show: a viewer the user works in, and the pill.
struct PillShell {
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime{main_poster(), {.workers = 1}};
  dd::Grants grants = *dd::Grants::parse(R"({
    "viewer": {"pages": ["index.html"], "commands": [], "events": []},
    "recording-pill": {"pages": ["recording-pill.html"], "commands": [], "events": []}})");
  dd::Dispatcher dispatcher{rows, grants, managed, runtime};
  // The shell keeps the options it is given.
  ShellOptions options = pill_options(dispatcher, grants);
  WindowShell shell{options, std::make_shared<WebviewTables>()};

  static ShellOptions pill_options(dd::Dispatcher& dispatcher, const dd::Grants& grants) {
    ShellOptions o;
    o.pages = [](std::string_view path) -> std::optional<ServedPage> {
      if (path == "index.html") return ServedPage{"<!doctype html><p>viewer</p>", "text/html"};
      if (path == "recording-pill.html") return ServedPage{"<!doctype html><p>pill</p>", "text/html"};
      return std::nullopt;
    };
    o.dispatcher = &dispatcher;
    o.grants = &grants;
    return o;
  }
};

TEST(RecordingPillSmoke, ThePillTakesNoFocusAndFloatsAboveAtTheTopRight) {
  REQUIRE_DISPLAY();
  PillShell pills;
  WindowShell& shell = pills.shell;
  desktop_state::WindowSpec viewer_spec;
  viewer_spec.label = "viewer";
  viewer_spec.page = "index.html";
  viewer_spec.title = "Viewer";
  viewer_spec.width = 400;
  viewer_spec.height = 300;
  ASSERT_TRUE(shell.create_window(viewer_spec));
  GtkWindow* viewer = titled("Viewer");
  ASSERT_NE(viewer, nullptr);
  const bool viewer_active = gtk_window_is_active(viewer);

  desktop_recording::commands::RecordingPillState pill;
  desktop_recording::commands::create_recording_pill(shell, pill, config::Config{});
  GtkWindow* window = titled("Pellum · Recording");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, 90s));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  EXPECT_FALSE(gtk_window_get_accept_focus(window));
  EXPECT_FALSE(gtk_window_get_focus_on_map(window));
  EXPECT_FALSE(gtk_window_is_active(window));
  EXPECT_EQ(gtk_window_is_active(viewer), viewer_active) << "the focus stays where it was";
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_TRUE(has_wm_state(gdk, "_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(has_wm_state(gdk, "_NET_WM_STATE_STICKY"));
  EXPECT_TRUE(has_wm_state(gdk, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_FALSE(has_wm_state(gtk_widget_get_window(GTK_WIDGET(viewer)), "_NET_WM_STATE_ABOVE"));

  // 16 from the right and 8 from the top of the work area, counting the overshoot.
  const auto area = desktop_windows::commands::logical_pill_area(shell.work_area());
  const int want_x = static_cast<int>(area.x + area.width - 232 - 16 + 12);
  gint x = 0, y = 0;
  ASSERT_TRUE(pump_until(
      [&] {
        gdk_window_get_origin(gdk, &x, &y);
        return x == want_x;
      },
      90s))
      << x << "," << y;

  // The page's fit: the real window grows to the left, its right edge kept.
  ASSERT_TRUE(desktop_recording::commands::fit_recording_pill(shell, pill, 500));
  ASSERT_TRUE(pump_until(
      [&] {
        gdk_window_get_origin(gdk, &x, &y);
        return gtk_widget_get_allocated_width(GTK_WIDGET(window)) == 344 && x == want_x + 232 - 344;
      },
      90s))
      << gtk_widget_get_allocated_width(GTK_WIDGET(window)) << " at " << x;

  desktop_recording::commands::close_recording_pill(shell, pill);
  ASSERT_TRUE(pump_until([&] { return titled("Pellum · Recording") == nullptr; }, 90s));
  EXPECT_FALSE(shell.has_window("recording-pill"));
}

// A window manager slow to answer (a busy machine) must not leave the pill at its open
// panel's size: the toolkit answers a move made meanwhile with the size it had, and a
// window the user cannot resize would be held to that size.
TEST(RecordingPillSmoke, ThePillFoldsBackToItsCapsuleWhenTheWindowManagerAnswersLate) {
  REQUIRE_DISPLAY();
  test::HeldManager manager(test::display().xvfb->display());
  PillShell pills;
  WindowShell& shell = pills.shell;
  desktop_recording::commands::RecordingPillState pill;
  desktop_recording::commands::create_recording_pill(shell, pill, config::Config{});
  GtkWindow* window = titled("Pellum · Recording");
  ASSERT_NE(window, nullptr);
  const int capsule = static_cast<int>(pill.current_width());
  const int height = static_cast<int>(desktop_windows::commands::pill_height);
  ASSERT_TRUE(manager.pump_until(
      [&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) && sized(window, capsule, height); }, 90s))
      << sizes_of(window);

  ASSERT_TRUE(desktop_recording::commands::expand_recording_pill(shell, pill, true));
  const int panel_width = static_cast<int>(desktop_windows::commands::pill_panel_width);
  const int panel_height = static_cast<int>(desktop_windows::commands::pill_panel_height);
  ASSERT_TRUE(manager.pump_until([&] { return sized(window, panel_width, panel_height); }, 90s)) << sizes_of(window);

  // The panel closes: the pill moves back to its anchor and asks for its capsule's size.
  manager.answering(false);
  ASSERT_TRUE(desktop_recording::commands::expand_recording_pill(shell, pill, false));
  ASSERT_TRUE(manager.answer_the_move_first()) << "the pill asked for no new size";

  EXPECT_TRUE(manager.pump_until([&] { return sized(window, capsule, height); }, 20s))
      << "the pill is " << sizes_of(window) << " after its panel closed";
  desktop_recording::commands::close_recording_pill(shell, pill);
  ASSERT_TRUE(manager.pump_until([&] { return titled("Pellum · Recording") == nullptr; }, 90s));
}

}  // namespace
}  // namespace orvane::desktop_shell
