// The message window under a private X server: a notice shows in a window of its own
// without waiting for the user and closes with its button; and whether a window is the
// active one.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <vector>

#include "orvane/base/i18n.hpp"
#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "geometry.hpp"
#include "shell_display.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {
namespace {

namespace dd = desktop_dispatch;
using namespace std::chrono_literals;
using test::pump_until;
using test::titled;

TEST(MessageWindowSmoke, ANoticeShowsInItsOwnWindowAndClosesWithItsButton) {
  REQUIRE_DISPLAY();
  ShellOptions options;
  WindowShell shell(options, std::make_shared<WebviewTables>());
  ASSERT_TRUE(shell.show_message("Standup", "Your notes are ready."));
  ASSERT_TRUE(pump_until([] { return titled("Standup") != nullptr; }, 90s));
  GtkWindow* window = titled("Standup");
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
  gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CLOSE);
  EXPECT_TRUE(pump_until([] { return titled("Standup") == nullptr; }, 90s));
}

// The notice's button is in the interface's language, as its title and body are, not in
// the system's, and pressing it closes the notice.
TEST(MessageWindowSmoke, ANoticesButtonReadsInTheInterfacesLanguage) {
  REQUIRE_DISPLAY();
  ShellOptions options;
  WindowShell shell(options, std::make_shared<WebviewTables>());
  base::i18n::set_locale(base::i18n::UiLocale::PtBr);
  ASSERT_TRUE(shell.show_message("Gravação", "O Pellum está gravando."));
  ASSERT_TRUE(pump_until([] { return titled("Gravação") != nullptr; }, 90s));
  base::i18n::set_locale(base::i18n::UiLocale::En);
  GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(titled("Gravação")), GTK_RESPONSE_CLOSE);
  ASSERT_NE(close, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(close)), "Fechar");
  gtk_button_clicked(GTK_BUTTON(close));
  EXPECT_TRUE(pump_until([] { return titled("Gravação") == nullptr; }, 90s));
}

// Notices never pile up: a new one takes the shown one's place, and a close by title
// closes only the notice of that title.
TEST(MessageWindowSmoke, OneNoticeShowsAtATimeAndClosesByItsTitle) {
  REQUIRE_DISPLAY();
  ShellOptions options;
  WindowShell shell(options, std::make_shared<WebviewTables>());
  const auto notices = [] {
    int count = 0;
    GList* all = gtk_window_list_toplevels();
    for (GList* at = all; at != nullptr; at = at->next)
      if (GTK_IS_MESSAGE_DIALOG(at->data)) ++count;
    g_list_free(all);
    return count;
  };
  ASSERT_TRUE(shell.show_message("Recording", "Pellum is recording."));
  ASSERT_TRUE(shell.show_message("Recording", "Pellum is recording."));
  ASSERT_TRUE(pump_until([] { return titled("Recording") != nullptr; }, 90s));
  EXPECT_EQ(notices(), 1);
  ASSERT_TRUE(shell.show_message("Standup", "Your notes are ready."));
  ASSERT_TRUE(pump_until([] { return titled("Standup") != nullptr && titled("Recording") == nullptr; }, 90s));
  EXPECT_EQ(notices(), 1);
  ASSERT_TRUE(shell.close_message("Recording"));
  ASSERT_TRUE(shell.show_message("Recording", "Pellum is recording."));
  ASSERT_TRUE(shell.close_message("Recording"));
  EXPECT_TRUE(pump_until([] { return titled("Recording") == nullptr && titled("Standup") == nullptr; }, 90s));
  ASSERT_TRUE(shell.show_message("Standup", "Your notes are ready."));
  ASSERT_TRUE(shell.close_message("Recording"));
  ASSERT_TRUE(pump_until([] { return titled("Standup") != nullptr; }, 90s));
  EXPECT_EQ(notices(), 1);
}

// A 1920 x 1080 work area with the libreta, the pill and the reminder at its top right
// and the note window in its middle: the notice takes the first corner none of them
// meets, else the one that meets fewest.
TEST(MessageWindowPlace, ANoticeTakesTheFirstCornerNoWindowCovers) {
  using geometry::CornerPlace;
  const GdkRectangle area{0, 0, 1920, 1080};
  const GdkRectangle libreta{1544, 8, 360, 440}, note{750, 410, 420, 260};
  const GdkRectangle bottom_right{1500, 900, 400, 160}, bottom_left{0, 900, 400, 160};
  const GdkRectangle big{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    std::vector<GdkRectangle> shown;
    CornerPlace place;
  };
  const Case cases[] = {
      {"nothing shown", {}, {1920 - 16 - 300, 1080 - 16 - 100, GDK_GRAVITY_SOUTH_EAST}},
      {"the floating windows", {libreta, note}, {1920 - 16 - 300, 1080 - 16 - 100, GDK_GRAVITY_SOUTH_EAST}},
      {"bottom right taken", {libreta, bottom_right}, {16, 1080 - 16 - 100, GDK_GRAVITY_SOUTH_WEST}},
      {"both bottoms taken", {libreta, bottom_right, bottom_left}, {16, 16, GDK_GRAVITY_NORTH_WEST}},
      {"a window over all: the corner meeting fewest", {big, libreta}, {1920 - 16 - 300, 1080 - 16 - 100, GDK_GRAVITY_SOUTH_EAST}},
  };
  for (const Case& c : cases) EXPECT_EQ(geometry::free_corner(area, 300, 100, c.shown, 16), c.place) << c.name;
}

TEST(MessageWindowSmoke, TheActiveWindowIsFocusedAndAMissingOneIsAnError) {
  REQUIRE_DISPLAY();
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime(main_poster(), {.workers = 1});
  dd::Dispatcher dispatcher(rows, dd::Grants::built_in(), managed, runtime);
  ShellOptions options;
  options.pages = [](std::string_view path) -> std::optional<ServedPage> {
    if (path == "index.html") return ServedPage{"<!doctype html><body>notes</body>", "text/html"};
    return std::nullopt;
  };
  options.dispatcher = &dispatcher;
  WindowShell shell(options, std::make_shared<WebviewTables>());
  EXPECT_FALSE(shell.is_focused("main"));
  desktop_state::WindowSpec spec;
  spec.label = "main";
  spec.page = "index.html";
  spec.title = "Focus state";
  ASSERT_TRUE(shell.create_window(spec));
  GtkWindow* window = nullptr;
  ASSERT_TRUE(pump_until([&] { return (window = titled("Focus state")) != nullptr; }, 90s));
  gtk_window_present(window);
  if (!pump_until([&] { return gtk_window_is_active(window) != FALSE; }, 90s))
    GTEST_SKIP() << "the X server gave the window no focus";
  const auto focused = shell.is_focused("main");
  ASSERT_TRUE(focused);
  EXPECT_TRUE(*focused);
}

}  // namespace
}  // namespace orvane::desktop_shell
