// The focused element of the shell's own window, read from a real page under a private
// X server: each kind of field, read-only and password fields, and nothing focused; and
// the same answers while a key grab holds the keyboard, as during the press of a global
// shortcut.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <thread>

#include "orvane/desktop_assets/serve.hpp"
#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "shell_display.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {

using desktop_state::Shell;

namespace {

namespace dd = desktop_dispatch;
using namespace std::chrono_literals;
using test::pump_until;
using Role = Shell::FocusRole;

constexpr std::string_view fields_page = R"(<!doctype html><body>
<input id="text" value="abc def"><input id="readonly" readonly><input id="password" type="password" value="pw">
<input id="search" type="search" value="q"><input id="combo" list="choices"><datalist id="choices"></datalist>
<textarea id="area">a&#x1F600;b
c</textarea><div id="editable" contenteditable="true">e</div><button id="button">b</button>
</body>)";

bool active(GtkWindow* window) { return window != nullptr && gtk_window_is_active(window); }


TEST(FocusSmoke, ThePagesFocusedFieldAndWhetherItTakesText) {
  REQUIRE_DISPLAY();
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime(main_poster(), {.workers = 1});
  dd::Dispatcher dispatcher(rows, dd::Grants::built_in(), managed, runtime);
  ShellOptions options;
  options.pages = [](std::string_view path) -> std::optional<ServedPage> {
    if (path == "index.html") return ServedPage{std::string(fields_page), "text/html"};
    return std::nullopt;
  };
  options.dispatcher = &dispatcher;
  WindowShell shell(options, std::make_shared<WebviewTables>());
  desktop_state::WindowSpec spec;
  spec.label = "main";
  spec.page = "index.html";
  spec.title = "Focus test";
  ASSERT_TRUE(shell.create_window(spec));
  ASSERT_TRUE(pump_until([&] { return shell.page_loaded("main"); }, 90s));
  GtkWindow* window = test::titled("Focus test");
  ASSERT_NE(window, nullptr);
  gtk_window_present(window);
  if (!pump_until([&] { return active(window); }, 90s)) GTEST_SKIP() << "the X server gave the window no focus";

  // A text field's words come with its selection, in UTF-16 units (the emoji counts two);
  // a password's, a rich-text field's and a button's do not.
  using Text = Shell::FocusedText;
  struct Case {
    std::string id;
    std::optional<Shell::FocusedElement> expected;
    std::string select = "";  // the selection made once the field has the focus
  };
  const std::vector<Case> cases = {
      {"text", Shell::FocusedElement{Role::text_field, true, Text{"abc def", 4, 4}}, "4, 4"},
      {"readonly", Shell::FocusedElement{Role::text_field, false, Text{"", 0, 0}}},
      {"password", Shell::FocusedElement{Role::other, false}},
      {"search", Shell::FocusedElement{Role::search_field, true, Text{"q", 0, 1}}, "0, 1"},
      {"combo", Shell::FocusedElement{Role::combo_box, true, Text{"", 0, 0}}},
      {"area", Shell::FocusedElement{Role::text_area, true, Text{"a\U0001F600b\nc", 3, 3}}, "3, 3"},
      {"editable", Shell::FocusedElement{Role::text_area, true}},
      {"button", Shell::FocusedElement{Role::other, false}},
      {"", std::nullopt},  // the page itself
  };
  for (const auto& c : cases) {
    std::string script = c.id.empty() ? "document.activeElement.blur()"
                                      : "document.getElementById('" + c.id + "').focus()";
    if (!c.select.empty()) script += "; document.activeElement.setSelectionRange(" + c.select + ")";
    bool ran = false;
    ASSERT_TRUE(shell.evaluate_value("main", script, [&](auto) { ran = true; }));
    ASSERT_TRUE(pump_until([&] { return ran; }, 90s));
    // From the main thread, which runs the loop until the page answers.
    const auto here = shell.focused_element();
    ASSERT_TRUE(here) << c.id << ": " << here.error().text();
    ASSERT_EQ(here->has_value(), c.expected.has_value()) << c.id;
    if (c.expected) {
      EXPECT_EQ((*here)->role, c.expected->role) << c.id;
      EXPECT_EQ((*here)->value_settable, c.expected->value_settable) << c.id;
      EXPECT_EQ((*here)->text, c.expected->text) << c.id;
    }
  }

  // From another thread: the answer comes through the main queue.
  ASSERT_TRUE(shell.evaluate_value("main", "document.getElementById('text').focus()", [](auto) {}));
  auto off_main = std::async(std::launch::async, [&] { return shell.focused_element(); });
  ASSERT_TRUE(pump_until([&] { return off_main.wait_for(0s) == std::future_status::ready; }, 90s));
  const auto there = off_main.get();
  ASSERT_TRUE(there && there->has_value());
  EXPECT_EQ((*there)->role, Role::text_field);
}

// The dictation shortcut's press: while another client's passive grab on the key is
// active, GTK counts its window as having lost the focus, though the X input focus never
// moved. The window still has the keyboard, and its page's field is still the one focused.
TEST(FocusSmoke, AKeyGrabLeavesTheWindowItsKeyboardAndItsField) {
  REQUIRE_DISPLAY();
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime(main_poster(), {.workers = 1});
  dd::Dispatcher dispatcher(rows, dd::Grants::built_in(), managed, runtime);
  ShellOptions options;
  options.pages = [](std::string_view path) -> std::optional<ServedPage> {
    if (path == "index.html") return ServedPage{std::string(fields_page), "text/html"};
    return std::nullopt;
  };
  options.dispatcher = &dispatcher;
  WindowShell shell(options, std::make_shared<WebviewTables>());
  desktop_state::WindowSpec spec;
  spec.label = "main";
  spec.page = "index.html";
  spec.title = "Grab test";
  ASSERT_TRUE(shell.create_window(spec));
  ASSERT_TRUE(pump_until([&] { return shell.page_loaded("main"); }, 90s));
  GtkWindow* window = test::titled("Grab test");
  ASSERT_NE(window, nullptr);
  gtk_window_present(window);
  if (!pump_until([&] { return active(window); }, 90s)) GTEST_SKIP() << "the X server gave the window no focus";
  bool ran = false;
  ASSERT_TRUE(shell.evaluate_value("main", "document.getElementById('text').focus()", [&](auto) { ran = true; }));
  ASSERT_TRUE(pump_until([&] { return ran; }, 90s));

  orvane::test_support::XcbKeyboard shortcut;
  const xcb_keycode_t space = shortcut.keycode(' ');
  ASSERT_NE(space, 0);
  ASSERT_TRUE(shortcut.grab(space, XCB_MOD_MASK_ANY));
  shortcut.key(space, true);
  const bool grabbed = pump_until([&] { return !active(window); }, 90s);
  const auto focused = shell.is_focused("main");
  const auto field = shell.focused_element();
  shortcut.key(space, false);
  if (!grabbed) GTEST_SKIP() << "the grab did not take the toolkit's focus";
  ASSERT_TRUE(focused);
  EXPECT_TRUE(*focused);
  ASSERT_TRUE(field) << field.error().text();
  ASSERT_TRUE(field->has_value());
  EXPECT_EQ((*field)->role, Role::text_field);
  EXPECT_TRUE((*field)->value_settable);
}

}  // namespace
}  // namespace orvane::desktop_shell
