// Capture and replacement against a real GTK program on a private accessibility bus.
#include <gtest/gtest.h>

#include <thread>

#include "orvane/dictation/selection.hpp"
#include "orvane/dictation/selection_replace.hpp"
#include "orvane/test_support/atspi_desktop.hpp"

namespace orvane::dictation::command_rewrite::selection {
namespace selection_desktop_test {

const std::vector<std::string> approved = {"org.pellum.TextFixture"};

// The system layer, with a hook after every read: the test plays the user typing.
class Watched final : public ax::Accessibility {
 public:
  std::function<void(std::string_view)> after_read;
  ax::Accessibility& real = ax::system_accessibility();

  bool supported() override { return real.supported(); }
  bool trusted() override { return real.trusted(); }
  std::optional<ax::Frontmost> frontmost() override { return real.frontmost(); }
  std::expected<ax::Owned, int> application(std::int32_t pid) override { return real.application(pid); }
  std::expected<ax::Value, int> copy_attribute(const ax::Element& e, std::string_view name) override {
    auto value = real.copy_attribute(e, name);
    if (after_read) after_read(name);
    return value;
  }
  std::expected<bool, int> is_settable(const ax::Element& e, std::string_view name) override {
    return real.is_settable(e, name);
  }
  int set_value(const ax::Element& e, std::string_view value) override { return real.set_value(e, value); }
  int post_paste(std::uint32_t window, ax::PasteKeys keys) override { return real.post_paste(window, keys); }
};

class DesktopSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    app.must("text entry the brown fox");
    app.must("select entry 4 9");
  }
  std::expected<HostSelection, RewriteError> capture() { return read_selected_text(host, approved); }
  std::expected<InsertionReport, RewriteError> replace(const HostSelection& s, std::string_view text) {
    return replace_selection(host, s.bundle_id, text, s.selected_text, s.selection_id, approved, cancelled);
  }

  orvane::test_support::AtspiDesktop desktop;
  orvane::test_support::TextApp app{ATSPI_TEXT_APP};
  Watched layer;
  std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
  SelectionHost host{&layer, nullptr, [this] { return clock; }};
  std::atomic<bool> cancelled{false};
};

TEST_F(DesktopSelection, CapturesAndReplacesTheSelectionWithReadBack) {
  const auto s = capture();
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->selected_text, "brown");
  EXPECT_EQ(s->bundle_id, "org.pellum.TextFixture");
  EXPECT_EQ(s->process_id, app.pid());
  EXPECT_EQ(s->window_title, "Fixture notes");
  const auto report = replace(*s, "quick");
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_TRUE(report->inserted);
  EXPECT_EQ(report->clipboard_restored, std::nullopt);
  EXPECT_EQ(app.text_of("entry"), "the quick fox");
}

TEST_F(DesktopSelection, ATextViewIsReplacedAcrossLines) {
  app.must("text view first line\\nsecond line");
  app.must("focus view");
  app.must("select view 11 17");
  const auto s = capture();
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->selected_text, "second");
  ASSERT_TRUE(replace(*s, "2nd"));
  EXPECT_EQ(app.text_of("view"), "first line\\n2nd line");
}

TEST_F(DesktopSelection, ASelectionChangedDuringCaptureIsNotShared) {
  layer.after_read = [&, moved = false](std::string_view name) mutable {
    if (name == "AXSelectedTextRange" && !moved) {
      moved = true;
      app.must("select entry 4 8");
    }
  };
  const auto s = capture();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "Selection changed during capture. Nothing shared; try again.");
}

TEST_F(DesktopSelection, TheReferenceExpiresAfter120SecondsAndBelongsToItsThread) {
  const auto s = capture();
  ASSERT_TRUE(s);
  clock += std::chrono::seconds(120);
  EXPECT_EQ(replace(*s, "quick").error().text(), "The destination changed; nothing inserted. Read the selection again.");
  EXPECT_EQ(replace(*s, "quick").error().text(), "Selection reference expired; read the selection again.");

  clock -= std::chrono::seconds(120);
  const auto again = capture();
  ASSERT_TRUE(again);
  std::string answer;
  std::thread([&] { answer = replace(*again, "quick").error().text(); }).join();
  EXPECT_EQ(answer, "Selection reference expired; read the selection again.");
  EXPECT_EQ(app.text_of("entry"), "the brown fox");
}

TEST_F(DesktopSelection, RefusesPasswordsUnlistedAppsAndASwitchedWindow) {
  app.must("text password secret words");
  app.must("focus password");
  app.must("select password 0 6");
  EXPECT_EQ(capture().error().text(), "Secure fields are not shared or edited.");

  app.must("focus entry");
  EXPECT_EQ(read_selected_text(host, {"org.gnome.TextEditor"}).error().text(),
            "That app is not an approved writing destination; nothing inserted. Terminal and agent consoles are not "
            "supported.");

  app.must("select entry 4 9");
  const auto s = capture();
  ASSERT_TRUE(s);
  app.must("text other brown");
  app.must("focus other");
  app.must("select other 0 5");
  EXPECT_EQ(replace(*s, "quick").error().text(), "The destination changed; nothing inserted. Read the selection again.");
  EXPECT_EQ(app.text_of("entry"), "the brown fox");
  EXPECT_EQ(app.text_of("other"), "brown");
}

TEST_F(DesktopSelection, AnEditorApplyingTheEditLateIsUnconfirmed) {
  const auto s = capture();
  ASSERT_TRUE(s);
  // Far later than the read-back tries, however slowly a busy machine answers them.
  app.must("late 30000");
  const auto report = replace(*s, "quick");
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_FALSE(report->inserted);
}

}  // namespace selection_desktop_test
}  // namespace orvane::dictation::command_rewrite::selection
