// The windows' remembered states in the real shell under a private X server (no window
// manager, so a window stands where it is put): every window the grants know, built with
// a state saved for it, opens at that place and size, except the transient ones, which
// open as their spec puts them; and the place and size a window is given while it is open
// are in the file once the shell closes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/desktop_shell/window_state.hpp"
#include "orvane/test_support/env.hpp"
#include "shell_display.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {
namespace {

namespace dd = desktop_dispatch;
namespace ws = window_state;
using test::pump_until;

struct Standing {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Standing&) const = default;
};

Standing standing(GtkWindow* window) {
  Standing s;
  gtk_window_get_position(window, &s.x, &s.y);
  gtk_window_get_size(window, &s.width, &s.height);
  return s;
}

void PrintTo(const Standing& s, std::ostream* out) { *out << s.width << "x" << s.height << " at " << s.x << "," << s.y; }

TEST(KeptWindowsSmoke, EveryWindowButTheTransientOnesOpensWhereItWasLeft) {
  REQUIRE_DISPLAY();
  const orvane::test_support::TempDir dir;
  const std::filesystem::path file = dir.path() / "window-state.json";
  const auto& grants = dd::Grants::built_in();
  ws::WindowStates saved;
  for (const auto& grant : grants.windows()) saved[ws::state_key(grant.label)] = {320, 240, 500, 400};
  ASSERT_TRUE(ws::save(file, saved));

  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime(main_poster(), {.workers = 1});
  dd::Dispatcher dispatcher(rows, grants, managed, runtime);
  ShellOptions options;
  options.window_state_file = file;
  options.pages = [](std::string_view) -> std::optional<ServedPage> {
    return ServedPage{"<!doctype html><body></body>", "text/html"};
  };
  options.dispatcher = &dispatcher;
  {
    WindowShell shell(options, std::make_shared<WebviewTables>());
    const Standing put{40, 30, 300, 200};
    for (const auto& grant : grants.windows()) {
      SCOPED_TRACE(grant.label);
      desktop_state::WindowSpec spec;
      spec.label = grant.label;
      spec.page = grant.pages.front();
      spec.title = "Kept " + grant.label;
      spec.x = put.x;
      spec.y = put.y;
      spec.width = put.width;
      spec.height = put.height;
      spec.focused = false;
      ASSERT_TRUE(shell.create_window(spec));
      GtkWindow* window = test::titled(spec.title);
      ASSERT_NE(window, nullptr);
      ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) != 0; }));
      const Standing expected = ws::restores_saved_state(grant.label) ? Standing{320, 240, 500, 400} : put;
      EXPECT_TRUE(pump_until([&] { return standing(window) == expected; }, std::chrono::seconds(90)))
          << ::testing::PrintToString(standing(window));
    }
    GtkWindow* console = test::titled("Kept console");
    ASSERT_NE(console, nullptr);
    gtk_window_move(console, 100, 90);
    gtk_window_resize(console, 640, 480);
    ASSERT_TRUE(pump_until([&] { return standing(console) == Standing{100, 90, 640, 480}; }));
    // The change is written once it settles, and again as the shell closes.
    pump_until([] { return false; }, std::chrono::seconds(1));
  }
  const auto kept = ws::load(file);
  ASSERT_TRUE(kept.contains("console"));
  const ws::WindowState& now = kept.at("console");
  EXPECT_EQ((Standing{now.x, now.y, static_cast<int>(now.width), static_cast<int>(now.height)}),
            (Standing{100, 90, 640, 480}));
  EXPECT_TRUE(now.visible);
}

}  // namespace
}  // namespace orvane::desktop_shell
