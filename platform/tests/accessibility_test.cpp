// The AT-SPI layer against a real GTK 3 program on a private accessibility bus.
#include "orvane/platform/accessibility.hpp"

#include <gtest/gtest.h>


#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <fmt/core.h>

#include "orvane/platform/clipboard_board.hpp"
#include "orvane/platform/window_probe.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"

namespace orvane::platform::accessibility {
namespace accessibility_test {

class Desktop : public ::testing::Test {
 protected:
  Accessibility& layer = system_accessibility();

  Owned app() {
    auto app = layer.application(text_app.pid());
    if (!app) throw std::runtime_error("no application element: " + std::to_string(app.error()));
    return *app;
  }
  Owned element(const Element& of, std::string_view name) {
    auto value = layer.copy_attribute(of, name);
    if (!value || !std::holds_alternative<Owned>(*value)) throw std::runtime_error("no element " + std::string(name));
    return std::get<Owned>(*value);
  }
  std::string text(const Element& of, std::string_view name) {
    auto value = layer.copy_attribute(of, name);
    if (!value || !std::holds_alternative<std::string>(*value))
      throw std::runtime_error("no text " + std::string(name));
    return std::get<std::string>(*value);
  }

  // The application's `focus` (its focused element or window) once its `key` reads
  // `wanted`: the program tells the bus of a focus change after its widget has it, so a
  // reader at once may still see the last one, or none.
  Owned focused_as(std::string_view focus, std::string_view key, std::string_view wanted) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      auto value = layer.copy_attribute(*app(), focus);
      if (value && std::holds_alternative<Owned>(*value)) {
        Owned found = std::get<Owned>(std::move(*value));
        auto has = layer.copy_attribute(*found, key);
        if (has && std::holds_alternative<std::string>(*has) && std::get<std::string>(*has) == wanted) return found;
      }
      if (std::chrono::steady_clock::now() > end)
        throw std::runtime_error(fmt::format("no {} whose {} is {}", focus, key, wanted));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  Owned focused(std::string_view role) { return focused_as("AXFocusedUIElement", "AXRole", role); }
  Owned focused_window(std::string_view title) { return focused_as("AXFocusedWindow", "AXTitle", title); }

  orvane::test_support::AtspiDesktop desktop;
  orvane::test_support::TextApp text_app{ATSPI_TEXT_APP};
};

TEST_F(Desktop, ReadsTheFocusedFieldsRoleSelectionAndValueInUtf16Units) {
  ASSERT_TRUE(layer.supported());
  ASSERT_TRUE(layer.trusted());
  const auto front = layer.frontmost();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, text_app.pid());
  EXPECT_EQ(front->bundle_id, "org.pellum.TextFixture");

  // Characters 2..4 follow an emoji: two UTF-16 units before them, not one.
  text_app.must("text entry a\xF0\x9F\x98\x80" "bc\xC3\xA9" "d");
  text_app.must("select entry 2 4");
  const Owned field = element(*app(), "AXFocusedUIElement");
  EXPECT_EQ(text(*field, "AXRole"), "AXTextField");
  EXPECT_EQ(text(*field, "AXSubrole"), "");
  EXPECT_EQ(text(*field, "AXSelectedText"), "bc");
  EXPECT_EQ(text(*field, "AXValue"), "a\xF0\x9F\x98\x80" "bc\xC3\xA9" "d");
  const auto range = layer.copy_attribute(*field, "AXSelectedTextRange");
  ASSERT_TRUE(range);
  EXPECT_EQ(std::get<Range>(*range), (Range{3, 2}));
  const auto enabled = layer.copy_attribute(*field, "AXEnabled");
  ASSERT_TRUE(enabled);
  EXPECT_EQ(std::get<bool>(*enabled), true);
  const auto protection = layer.copy_attribute(*field, "AXProtectedContent");
  ASSERT_FALSE(protection);
  EXPECT_EQ(protection.error(), attribute_unsupported);
  EXPECT_EQ(layer.is_settable(*field, "AXSelectedText"), true);

  const Owned window = element(*app(), "AXFocusedWindow");
  EXPECT_EQ(text(*window, "AXTitle"), "Fixture notes");
  EXPECT_TRUE(window->same_as(*element(*app(), "AXFocusedWindow")));
  EXPECT_TRUE(field->same_as(*element(*app(), "AXFocusedUIElement")));
}

TEST_F(Desktop, NamesTheTextViewAndThePasswordEntryAndFollowsTheFocus) {
  const Owned entry = focused("AXTextField");
  text_app.must("focus view");
  const Owned view = focused("AXTextArea");
  EXPECT_FALSE(view->same_as(*entry));

  text_app.must("focus password");
  const Owned password = focused("AXSecureTextField");
  EXPECT_EQ(text(*password, "AXSubrole"), "AXSecureTextField");

  const Owned first_window = focused_window("Fixture notes");
  text_app.must("focus other");
  EXPECT_FALSE(focused_window("Fixture other")->same_as(*first_window));
}

TEST_F(Desktop, WritesTheWholeValueInOneRequest) {
  text_app.must("text entry one two");
  const Owned field = element(*app(), "AXFocusedUIElement");
  EXPECT_EQ(layer.set_value(*field, "one 2\xC3\xA9"), 0);
  EXPECT_EQ(text_app.text_of("entry"), "one 2\xC3\xA9");
}

// The caret goes where it is put, counted in UTF-16 units as every range is: after an
// emoji is two units in. A one-line entry and a multi-line view alike, since a
// whole-value write leaves each one's caret elsewhere.
TEST_F(Desktop, PutsTheCaretAtAnOffsetInUtf16Units) {
  for (const std::string field_name : {"entry", "view"}) {
    SCOPED_TRACE(field_name);
    text_app.must("text " + field_name + " a\xF0\x9F\x98\x80" "bc");
    text_app.must("focus " + field_name);
    const Owned field = element(*app(), "AXFocusedUIElement");
    EXPECT_EQ(layer.set_caret(*field, 3), 0);
    auto range = layer.copy_attribute(*field, "AXSelectedTextRange");
    ASSERT_TRUE(range);
    EXPECT_EQ(std::get<Range>(*range), (Range{3, 0}));
    // Inside the emoji's surrogate pair, and past the end: refused, the caret stays.
    EXPECT_EQ(layer.set_caret(*field, 2), illegal_argument);
    EXPECT_EQ(layer.set_caret(*field, 6), illegal_argument);
    range = layer.copy_attribute(*field, "AXSelectedTextRange");
    ASSERT_TRUE(range);
    EXPECT_EQ(std::get<Range>(*range), (Range{3, 0}));
  }
}

TEST_F(Desktop, CutsLongTextsOneCharacterPastTheBudget) {
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += "xxxxxxxxx\\n";  // 20,000 characters
  text_app.must("text view " + lines);
  text_app.must("focus view");
  const Owned field = element(*app(), "AXFocusedUIElement");
  ASSERT_EQ(text(*field, "AXRole"), "AXTextArea");
  EXPECT_EQ(text(*field, "AXValue").size(), 16385u);
}

// A client of the test's own that holds keys down through XTest, as a user would.
class Keyboard : public orvane::test_support::XcbKeyboard {
 public:
  void hold(std::uint32_t keysym, bool down) {
    const xcb_keycode_t code = keycode(keysym);
    if (code == 0) throw std::runtime_error("no key for the keysym");
    key(code, down);
  }
};

// xclip owns the clipboard with `text` until the returned process ends.
std::unique_ptr<orvane::test_support::ChildProcess> own_clipboard(const orvane::test_support::TempDir& dir,
                                                                  const std::string& text) {
  const auto file = dir / "clip.txt";
  orvane::test_support::write_text(file, text);
  auto owner = std::make_unique<orvane::test_support::ChildProcess>(
      std::vector<std::string>{"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-in", file.string()});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::vector<std::string> read_back = {"/usr/bin/xclip", "-o", "-selection", "clipboard"};
  while (orvane::test_support::atspi_detail::output_of(read_back) != text) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("xclip never owned the clipboard");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return owner;
}

bool becomes(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(Desktop, RefusesThisProcessAndAPasteIntoAWindowThatIsNotActive) {
  // The private X server has XTEST: keys can be posted, to the right window only.
  EXPECT_TRUE(layer.can_post_events());
  EXPECT_FALSE(layer.application(::getpid()));
  const auto main_window = layer.frontmost();
  ASSERT_TRUE(main_window);
  ASSERT_NE(main_window->window, 0u);
  EXPECT_EQ(layer.post_paste(0, PasteKeys::control_v), invalid_element);

  // Another window of the same program is another target: no keystroke reaches either.
  orvane::test_support::TempDir dir;
  const auto owner = own_clipboard(dir, "pasted words");
  text_app.must("text entry ");
  text_app.must("focus other");
  const auto other = layer.frontmost();
  ASSERT_TRUE(other);
  ASSERT_EQ(other->pid, main_window->pid);
  ASSERT_NE(other->window, main_window->window);
  EXPECT_EQ(layer.post_paste(main_window->window, PasteKeys::control_v), invalid_element);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(text_app.text_of("entry"), "");
  EXPECT_EQ(text_app.text_of("other"), "");
}

// The window is asked for by its id; the fixture obeys the request as a manager would.
TEST_F(Desktop, ActivatesAWindowByItsId) {
  const auto main_window = layer.frontmost();
  ASSERT_TRUE(main_window);
  text_app.must("focus other");
  auto& probe = desktop_context::system_window_probe();
  ASSERT_NE(probe.frontmost_app()->window, main_window->window);
  ASSERT_TRUE(probe.activate(main_window->window));
  EXPECT_TRUE(becomes([&] {
    const auto front = probe.frontmost_app();
    return front && front->window == main_window->window;
  }));
  EXPECT_FALSE(probe.activate(0));
}

// The keystroke reaches the focused field, which pastes what the clipboard holds; a
// modifier the user still holds is waited for, never merged into the keystroke.
TEST_F(Desktop, PastesIntoTheActiveWindowOnceNoModifierIsHeld) {
  orvane::test_support::TempDir dir;
  const auto owner = own_clipboard(dir, "pasted words");
  const auto front = layer.frontmost();
  ASSERT_TRUE(front);
  Keyboard keys;

  text_app.must("text entry ");
  keys.hold(0xffe9, true);  // Alt_L, held past the wait
  EXPECT_EQ(layer.post_paste(front->window, PasteKeys::control_v), cannot_complete);
  keys.hold(0xffe9, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(text_app.text_of("entry"), "");

  // Shift let go within the wait: the paste goes ahead as plain Ctrl+V.
  keys.hold(0xffe1, true);
  std::thread release([&keys] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    keys.hold(0xffe1, false);
  });
  const int pasted = layer.post_paste(front->window, PasteKeys::control_v);
  release.join();
  ASSERT_EQ(pasted, 0);
  EXPECT_TRUE(becomes([&] { return text_app.text_of("entry") == "pasted words"; })) << text_app.text_of("entry");

  EXPECT_EQ(text_app.command("lastkey"), "ok ctrl+v");

  // A terminal's chord.
  ASSERT_EQ(layer.post_paste(front->window, PasteKeys::control_shift_v), 0);
  EXPECT_TRUE(becomes([&] { return text_app.command("lastkey") == "ok ctrl+shift+v"; })) << text_app.command("lastkey");
}

// A dictation published on the clipboard board is proven by the field's own read after
// the keystroke.
TEST_F(Desktop, APastedDictationIsReceivedFromTheFieldsRead) {
  auto board = clipboard::open_board();
  ASSERT_TRUE(board.has_value()) << board.error().text();
  const auto front = layer.frontmost();
  ASSERT_TRUE(front);
  text_app.must("text entry ");
  ASSERT_FALSE((*board)->publish("dictated words").refusal.has_value());
  (*board)->arm_receipt();
  ASSERT_EQ(layer.post_paste(front->window, PasteKeys::control_v), 0);
  EXPECT_TRUE(becomes([&] { return text_app.text_of("entry") == "dictated words"; })) << text_app.text_of("entry");
  EXPECT_TRUE((*board)->receipt().has_value());
}

TEST_F(Desktop, IsNotTrustedWhenAssistiveTechnologiesAreOff) {
  desktop.disable();
  EXPECT_FALSE(layer.trusted());
}

TEST(AccessibilityWayland, SupportsNothing) {
  const orvane::test_support::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  EXPECT_FALSE(system_accessibility().supported());
  EXPECT_FALSE(system_accessibility().frontmost());
  EXPECT_EQ(system_accessibility().post_paste(1234, PasteKeys::control_v), not_implemented);
  EXPECT_FALSE(system_accessibility().can_post_events());
}

}  // namespace accessibility_test
}  // namespace orvane::platform::accessibility
