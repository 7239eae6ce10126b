// The AT-SPI layer against a real GTK 3 program on a private accessibility bus.
#include "orvane/platform/accessibility.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"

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
  const Owned entry = element(*app(), "AXFocusedUIElement");
  text_app.must("focus view");
  const Owned view = element(*app(), "AXFocusedUIElement");
  EXPECT_EQ(text(*view, "AXRole"), "AXTextArea");
  EXPECT_FALSE(view->same_as(*entry));

  text_app.must("focus password");
  const Owned password = element(*app(), "AXFocusedUIElement");
  EXPECT_EQ(text(*password, "AXRole"), "AXSecureTextField");
  EXPECT_EQ(text(*password, "AXSubrole"), "AXSecureTextField");

  const Owned first_window = element(*app(), "AXFocusedWindow");
  text_app.must("focus other");
  EXPECT_FALSE(element(*app(), "AXFocusedWindow")->same_as(*first_window));
  EXPECT_EQ(text(*element(*app(), "AXFocusedWindow"), "AXTitle"), "Fixture other");
}

TEST_F(Desktop, WritesTheWholeValueInOneRequest) {
  text_app.must("text entry one two");
  const Owned field = element(*app(), "AXFocusedUIElement");
  EXPECT_EQ(layer.set_value(*field, "one 2\xC3\xA9"), 0);
  EXPECT_EQ(text_app.text_of("entry"), "one 2\xC3\xA9");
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

TEST_F(Desktop, RefusesThisProcessAndAPasteIntoAnotherProcessesWindow) {
  // The private X server has XTEST: keys can be posted, to the right window only.
  EXPECT_TRUE(layer.can_post_events());
  EXPECT_FALSE(layer.application(::getpid()));
  EXPECT_EQ(layer.post_paste(text_app.pid() + 100000), invalid_element);
}

// The keystroke reaches the focused field, which pastes what the clipboard holds.
TEST_F(Desktop, PastesIntoTheFocusedWindowOfTheNamedProcess) {
  orvane::test_support::TempDir dir;
  const auto file = dir / "clip.txt";
  orvane::test_support::write_text(file, "pasted words");
  const orvane::test_support::ChildProcess owner({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-in", file.string()});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::vector<std::string> read_back = {"/usr/bin/xclip", "-o", "-selection", "clipboard"};
  while (orvane::test_support::atspi_detail::output_of(read_back) != "pasted words") {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "xclip never owned the clipboard";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  text_app.must("text entry ");
  ASSERT_EQ(layer.post_paste(text_app.pid()), 0);
  while (text_app.text_of("entry") != "pasted words" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(text_app.text_of("entry"), "pasted words");
}

TEST_F(Desktop, IsNotTrustedWhenAssistiveTechnologiesAreOff) {
  desktop.disable();
  EXPECT_FALSE(layer.trusted());
}

TEST(AccessibilityWayland, SupportsNothing) {
  const orvane::test_support::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  EXPECT_FALSE(system_accessibility().supported());
  EXPECT_FALSE(system_accessibility().frontmost());
  EXPECT_EQ(system_accessibility().post_paste(1234), not_implemented);
  EXPECT_FALSE(system_accessibility().can_post_events());
}

}  // namespace accessibility_test
}  // namespace orvane::platform::accessibility
