// The recall layout and the meeting prompt's fit on real GTK windows under a private X
// server (1920 x 1080, scale 1): sizes clamped, the right edge kept, a hidden window
// left alone, and a window made smaller under a window manager slow to answer.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <string>

#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/desktop_windows/window_commands.hpp"
#include "held_manager.hpp"
#include "shell_display.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {
namespace {

namespace dd = desktop_dispatch;
using namespace std::chrono_literals;
using test::pump_until;

struct RealShell {
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime{main_poster(), {.workers = 1}};
  dd::Dispatcher dispatcher{rows, dd::Grants::built_in(), managed, runtime};
  ShellOptions options;
  std::unique_ptr<WindowShell> shell;

  RealShell() {
    options.pages = [](std::string_view) -> std::optional<ServedPage> {
      return ServedPage{"<!doctype html><p>window</p>", "text/html"};
    };
    options.dispatcher = &dispatcher;
    shell = std::make_unique<WindowShell>(options, std::make_shared<WebviewTables>());
  }

  // A shown window showing `page` at (x, 100), mapped.
  GtkWindow* open(const std::string& label, const std::string& page, const std::string& title, int x, int width,
                  int height) {
    desktop_state::WindowSpec spec;
    spec.label = label;
    spec.page = page;
    spec.title = title;
    spec.width = width;
    spec.height = height;
    spec.x = x;
    spec.y = 100;
    if (!shell->create_window(spec)) return nullptr;
    GtkWindow* window = test::titled(title);
    if (window == nullptr || !pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) != FALSE; }, 90s))
      return nullptr;
    return window;
  }
};

// Waits until the window's size and frame place are the ones given.
bool settles_at(GtkWindow* window, int x, int width, int height) {
  return pump_until(
      [&] {
        int w = 0, h = 0, left = 0, top = 0;
        gtk_window_get_size(window, &w, &h);
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &left, &top);
        return w == width && h == height && left == x;
      },
      90s);
}

TEST(WindowCommandsSmoke, TheRecallLayoutFitsTheMainWindow) {
  REQUIRE_DISPLAY();
  RealShell s;
  GtkWindow* main = s.open("main", "index.html", "Recall layout", 1620, 800, 700);
  ASSERT_NE(main, nullptr);

  ASSERT_TRUE(desktop_windows::commands::apply_recall_window_layout(*s.shell, 100, 5000, false));
  EXPECT_TRUE(settles_at(main, 1620, 460, 1000)) << "clamped to 460 x 1000";

  // 1620 + 600 runs 300 points past the right edge: moved left by that much.
  ASSERT_TRUE(desktop_windows::commands::apply_recall_window_layout(*s.shell, 600, 700, true));
  EXPECT_TRUE(settles_at(main, 1320, 600, 700));

  // One point over the edge is left where it is.
  ASSERT_TRUE(s.shell->set_position("main", 1321, 100));
  ASSERT_TRUE(settles_at(main, 1321, 600, 700));
  ASSERT_TRUE(desktop_windows::commands::apply_recall_window_layout(*s.shell, 600, 700, true));
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(settles_at(main, 1321, 600, 700));

  EXPECT_EQ(desktop_windows::commands::apply_recall_window_layout(*s.shell, NAN, 700, true).error().text(),
            "invalid recall window layout size");

  // A hidden window is not touched.
  ASSERT_TRUE(s.shell->hide_window("main"));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_visible(GTK_WIDGET(main)) == FALSE; }, 90s));
  EXPECT_EQ(s.shell->is_visible("main"), false);
  ASSERT_TRUE(desktop_windows::commands::apply_recall_window_layout(*s.shell, 1400, 1000, false));
  int w = 0, h = 0;
  gtk_window_get_size(main, &w, &h);
  EXPECT_EQ(w, 600);
  EXPECT_EQ(h, 700);
  EXPECT_EQ(s.shell->is_fullscreen("main"), false);
  EXPECT_FALSE(s.shell->is_visible("nowhere"));
}

TEST(WindowCommandsSmoke, TheMeetingPromptFitsItsContent) {
  REQUIRE_DISPLAY();
  RealShell s;
  GtkWindow* prompt = s.open("meeting-prompt", "meeting-prompt.html", "Meeting prompt", 100, 388, 300);
  ASSERT_NE(prompt, nullptr);
  ASSERT_TRUE(desktop_windows::commands::meeting_prompt_fit(*s.shell, 1000));
  EXPECT_TRUE(settles_at(prompt, 100, 388, 420));
  ASSERT_TRUE(desktop_windows::commands::meeting_prompt_fit(*s.shell, 100));
  EXPECT_TRUE(settles_at(prompt, 100, 388, 232));
  EXPECT_EQ(s.shell->inner_size("meeting-prompt"), (desktop_state::PhysicalSize{388, 232}));
}

// A window moved and made smaller while the window manager is slow takes the size asked
// for, whether the user can resize it (the main window) or not (a floating card).
TEST(WindowCommandsSmoke, AWindowMadeSmallerTakesItsSizeHoweverLateTheWindowManagerAnswers) {
  REQUIRE_DISPLAY();
  test::HeldManager manager(test::display().xvfb->display());
  RealShell s;
  struct Row {
    std::string label, page;
    bool floating_card;
  };
  for (const Row& row : {Row{"meeting-prompt", "meeting-prompt.html", true}, Row{"main", "index.html", false}}) {
    const std::string& label = row.label;
    SCOPED_TRACE(label);
    desktop_state::WindowSpec spec;
    spec.label = spec.title = label;
    spec.page = row.page;
    spec.width = 217;
    spec.height = 58;
    spec.x = spec.y = 100;
    if (row.floating_card) desktop_state::make_floating_card(spec);
    auto created = s.shell->create_window(spec);
    ASSERT_TRUE(created) << created.error().text();
    GtkWindow* window = test::titled(label);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(manager.pump_until(
        [&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) && test::sized(window, 217, 58); }, 90s))
        << test::sizes_of(window);
    // It grows, answered at once, as the pill does when its panel opens.
    ASSERT_TRUE(s.shell->set_inner_size(label, 364, 332));
    ASSERT_TRUE(manager.pump_until([&] { return test::sized(window, 364, 332); }, 90s)) << test::sizes_of(window);

    manager.answering(false);
    ASSERT_TRUE(s.shell->set_inner_size(label, 217, 58));
    ASSERT_TRUE(s.shell->set_position(label, 300, 200));
    ASSERT_TRUE(manager.answer_the_move_first()) << "the window asked for no new size";
    EXPECT_TRUE(manager.pump_until([&] { return test::sized(window, 217, 58); }, 20s))
        << "the window is " << test::sizes_of(window);
  }
}

}  // namespace
}  // namespace orvane::desktop_shell
