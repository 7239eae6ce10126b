// The menubar popover with the real shell and its real page under a private X server:
// opened by the tray's entry at the top right of the work area, shown with the focus,
// closed when another window takes the focus (through the program's window-event
// handler), and not opened again by a request inside the blur guard.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <optional>

#include "orvane/desktop_assets/serve.hpp"
#include "orvane/desktop_assets/table.hpp"
#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/desktop_windows/events.hpp"
#include "orvane/desktop_windows/menubar.hpp"
#include "shell_display.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {

using desktop_windows::calendar_feed::VisibleWindows;

namespace {

namespace dd = desktop_dispatch;
using namespace std::chrono_literals;
using test::pump_until;

GtkWindow* popover_window() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* at = all; at != nullptr; at = at->next)
    if (const char* t = gtk_window_get_title(GTK_WINDOW(at->data)); t != nullptr && std::string_view(t) == "Pellum")
      found = GTK_WINDOW(at->data);
  g_list_free(all);
  return found;
}

TEST(PopoverSmoke, OpensAtTheWorkAreasCornerAndABlurClosesIt) {
  REQUIRE_DISPLAY();
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime(main_poster(), {.workers = 1});
  dd::Dispatcher dispatcher(rows, dd::Grants::built_in(), managed, runtime);
  ShellOptions options;
  options.pages = embedded_page;
  options.content_security_policy =
      desktop_assets::content_security_policy(desktop_assets::AssetTable::embedded().script_digests());
  options.dispatcher = &dispatcher;

  // The program's wiring: window events through its handler, the popover's blur to
  // `hide_menubar_on_blur`; the clock is the test's.
  std::int64_t now_ms = 5'000'000;
  desktop_windows::commands::PopoverBlur blur;
  desktop_windows::commands::MenubarServices popover;
  popover.blur = &blur;
  popover.now_ms = [&] { return now_ms; };
  std::optional<WindowShell> shell;
  VisibleWindows visible;
  desktop_windows::main::EventServices events;
  events.visible = &visible;
  events.hide_menubar_on_blur = [&] { desktop_windows::commands::hide_menubar_on_blur(*shell, popover); };
  options.on_window_event = [&](std::string_view label, WindowEvent e) {
    using K = desktop_windows::main::WindowEventKind;
    const K kind = e == WindowEvent::focus_gained ? K::focus_gained
                   : e == WindowEvent::focus_lost ? K::focus_lost
                   : e == WindowEvent::destroyed  ? K::destroyed
                                                  : K::close_requested;
    if (e == WindowEvent::theme_changed) return false;
    return desktop_windows::main::on_window_event(*shell, label, {kind}, events) ==
           desktop_windows::main::Outcome::prevent;
  };
  shell.emplace(options, std::make_shared<WebviewTables>());

  const auto area = shell->work_area();
  ASSERT_TRUE(area);
  const auto at = desktop_windows::commands::popover_position(desktop_windows::commands::work_area_icon(*area), *area);
  desktop_windows::commands::open_menubar_at_work_area(*shell, popover);
  ASSERT_TRUE(shell->has_window("menubar"));
  GtkWindow* window = popover_window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, 90s));
  gint x = 0, y = 0;
  EXPECT_TRUE(pump_until(
      [&] {
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
        return x == at.x && y == at.y;
      },
      90s))
      << x << "," << y << " wanted " << at.x << "," << at.y;
  EXPECT_EQ(at.x + desktop_windows::commands::popover_width + desktop_windows::commands::popover_margin,
            area->x + area->width);
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(window); }, 90s)) << "the popover never had the focus";
  EXPECT_TRUE(visible.bits() & VisibleWindows::menubar);
  // Its own page, not a blank view (asked again until the page has loaded).
  const auto shows_panel = [&] {
    std::optional<std::expected<std::string, std::string>> panel;
    if (!shell->evaluate_value("menubar", "document.getElementById('panel') !== null",
                               [&](auto answer) { panel = std::move(answer); }))
      return false;
    return pump_until([&] { return panel.has_value(); }, 90s) && *panel && **panel == "true";
  };
  EXPECT_TRUE(pump_until(shows_panel, 90s)) << "the popover's page never showed its panel";

  // Another window takes the focus: the popover closes and the blur is kept.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(other), "Other");
  gtk_widget_show(other);
  gtk_window_present(GTK_WINDOW(other));
  EXPECT_TRUE(pump_until([&] { return !shell->has_window("menubar"); }, 90s)) << "the blur did not close it";
  EXPECT_FALSE(visible.bits() & VisibleWindows::menubar);

  // The entry's click that took the focus away comes within the guard: nothing opens.
  now_ms += 399;
  desktop_windows::commands::open_menubar_at_work_area(*shell, popover);
  EXPECT_FALSE(shell->has_window("menubar"));
  now_ms += 1;
  desktop_windows::commands::open_menubar_at_work_area(*shell, popover);
  EXPECT_TRUE(shell->has_window("menubar"));
  // A second request closes it.
  desktop_windows::commands::open_menubar_at_work_area(*shell, popover);
  EXPECT_FALSE(shell->has_window("menubar"));
  gtk_widget_destroy(other);
  shell.reset();
}

}  // namespace
}  // namespace orvane::desktop_shell
