// The call prompt's window in the real shell under a private X server: an offer shows
// it while the window the user works in keeps the focus, and it asks to stay above
// other windows, on every workspace, out of the taskbar.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "orvane/desktop_call_prompts/call_prompt.hpp"
#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/test_support/env.hpp"
#include "shell_display.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {
namespace {

namespace dd = desktop_dispatch;
using namespace std::chrono_literals;
using test::pump_until;
using test::titled;

constexpr const char* prompt_title = "Pellum · Record this call?";

bool shown(GtkWindow* window) { return window != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window)); }

TEST(CallPromptWindowSmoke, ShowsWithoutTakingTheFocusAndAsksToStayAbove) {
  REQUIRE_DISPLAY();
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime(main_poster(), {.workers = 1});
  dd::Dispatcher dispatcher(rows, dd::Grants::built_in(), managed, runtime);
  ShellOptions options;
  options.pages = [](std::string_view path) -> std::optional<ServedPage> {
    if (path == "index.html") return ServedPage{"<!doctype html><body><input autofocus></body>", "text/html"};
    if (path == "call-prompt.html") return ServedPage{"<!doctype html><body>Record?</body>", "text/html"};
    return std::nullopt;
  };
  options.dispatcher = &dispatcher;
  WindowShell shell(options, std::make_shared<WebviewTables>());
  desktop_state::WindowSpec spec;
  spec.label = "main";
  spec.page = "index.html";
  spec.title = "The call";
  ASSERT_TRUE(shell.create_window(spec));
  GtkWindow* main = nullptr;
  ASSERT_TRUE(pump_until([&] { return (main = titled("The call")) != nullptr; }, 90s));
  gtk_window_present(main);
  if (!pump_until([&] { return gtk_window_is_active(main) != FALSE; }, 90s))
    GTEST_SKIP() << "the X server gave the window no focus";

  test_support::TempDir tmp;
  desktop_state::Guarded<desktop_call_prompts::call_detect::CallPromptState> prompts;
  desktop_call_prompts::call_detect::PromptHost host;
  host.prompts = &prompts;
  host.shell = [&shell]() -> desktop_state::Shell* { return &shell; };
  host.settings = std::make_shared<const desktop_state::Settings>(tmp / "config.toml");
  ASSERT_TRUE(desktop_call_prompts::call_detect::offer_call_prompt(
      host, {"Zoom", "zoom.us", std::nullopt, std::nullopt}, false));
  GtkWindow* prompt = nullptr;
  ASSERT_TRUE(pump_until([&] { return shown(prompt = titled(prompt_title)); }, 90s));
  // Time for a focus change to arrive, had the prompt asked for one.
  pump_until([] { return false; }, 1s);
  EXPECT_TRUE(gtk_window_is_active(main));
  EXPECT_FALSE(gtk_window_is_active(prompt));
  EXPECT_FALSE(gtk_window_get_accept_focus(prompt));
  EXPECT_FALSE(gtk_window_get_focus_on_map(prompt));
  for (const char* wanted : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR"})
    EXPECT_TRUE(test::has_wm_state(gtk_widget_get_window(GTK_WIDGET(prompt)), wanted)) << wanted;

  // Hidden and shown again by the state, still without the focus.
  desktop_call_prompts::call_detect::withdraw_call_prompt(host, false);
  ASSERT_TRUE(pump_until([&] { return !shown(prompt); }, 90s));
  ASSERT_TRUE(desktop_call_prompts::call_detect::offer_call_prompt(
      host, {"Zoom", "zoom.us", std::nullopt, std::nullopt}, false));
  ASSERT_TRUE(pump_until([&] { return shown(prompt); }, 90s));
  pump_until([] { return false; }, 1s);
  EXPECT_TRUE(gtk_window_is_active(main));
}

}  // namespace
}  // namespace orvane::desktop_shell
