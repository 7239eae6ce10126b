// Insertion on a private X server against a real GTK program. The receipt lease: the
// entry's own read after the keystroke proves the paste and the user's clipboard
// (another program's, two formats) comes back; with another window of the program in
// front no keystroke is sent and neither window gets the text. The method order: a
// field written and read back exactly, a password entry never written, another window
// in front never typed into.
#include <gtest/gtest.h>

#include <future>

#include "orvane/desktop_dictation/accessibility_access.hpp"
#include "orvane/desktop_dictation/field_runner.hpp"
#include "orvane/desktop_dictation/native_insertion.hpp"
#include "orvane/desktop_dictation/paste_receipt.hpp"
#include "orvane/platform/clipboard_board.hpp"
#include "orvane/platform/window_probe.hpp"
#include "orvane/test_support/atspi_desktop.hpp"

namespace orvane::desktop_dictation::text_insertion {

using desktop_state::text_insertion::InsertionResult;

namespace insertion_desktop_test {

using platform::clipboard::Snapshot;

class ReceiptDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    user = platform::clipboard::open_board();
    ASSERT_TRUE(user.has_value()) << user.error().text();
    ASSERT_TRUE((*user)->restore(mine));
    app.must("text entry Dear team, ");
    app.must("focus entry");
    app.must("select entry 11 11");
    target = target_identity(probe);
    ASSERT_TRUE(target && target->window != 0);
  }

  LeaseResult lease(std::string_view text) {
    const PasteboardEnvironment env =
        system_pasteboard_environment(platform::accessibility::system_accessibility(), probe, target);
    return std::async(std::launch::async, [&] { return paste_with_receipt(env, text, true); }).get();
  }

  const Snapshot mine = {{"text/html", "<b>mine</b>"}, {"UTF8_STRING", "mine"}};
  orvane::test_support::AtspiDesktop desktop;
  orvane::test_support::TextApp app{ATSPI_TEXT_APP};
  platform::desktop_context::WindowProbe& probe = platform::desktop_context::system_window_probe();
  // The user's other program, owning the clipboard before the dictation.
  std::expected<std::unique_ptr<platform::clipboard::Board>, platform::PlatformError> user =
      std::unexpected(platform::PlatformError::Failed{"not opened"});
  std::optional<desktop_state::text_insertion::TargetContext> target;
};

TEST_F(ReceiptDesktop, AProvenPasteLandsAndTheUsersClipboardComesBack) {
  const LeaseResult got = lease("dictated words");
  ASSERT_TRUE(std::holds_alternative<LeasePasted>(got));
  EXPECT_EQ(std::get<LeasePasted>(got).state, PasteState::restored);
  EXPECT_EQ(app.text_of("entry"), "Dear team, dictated words");
  EXPECT_EQ((*user)->snapshot().value(), mine);
}

TEST_F(ReceiptDesktop, AnotherWindowInFrontGetsNoKeystroke) {
  app.must("focus other");
  const LeaseResult got = lease("dictated words");
  ASSERT_TRUE(std::holds_alternative<LeaseFailed>(got));
  EXPECT_EQ(std::get<LeaseFailed>(got).state, PasteState::dictation);
  EXPECT_EQ(app.text_of("entry"), "Dear team, ");
  EXPECT_EQ(app.text_of("other"), "");
}

TEST_F(ReceiptDesktop, TheMethodOrderOnARealField) {
  const dictation_field::FieldRunner runner{[](storage::native_guard::MainJob) {},
                                            &platform::accessibility::system_accessibility(), nullptr,
                                            // The clock stands still: a busy machine must not
                                            // push the field's capture past its budget.
                                            [] { return std::chrono::steady_clock::time_point{}; }};
  const auto insert = [&](const std::optional<desktop_state::text_insertion::TargetContext>& captured) {
    const InsertionServices services = system_insertion_services(runner, probe, captured, std::chrono::milliseconds(250));
    desktop_state::text_insertion::InsertionRequest request{.text = "dictated words", .captured_target = captured};
    const auto current = target_identity(probe);
    return std::async(std::launch::async, [&] { return insert_native_or_paste(services, request, current); }).get();
  };

  // Written as a whole value and read back exactly; the user's clipboard untouched.
  desktop_state::text_insertion::InsertionOutcome got = insert(target);
  EXPECT_EQ(got.outcome, InsertionResult::typed) << got.diagnostic.value_or("");
  EXPECT_EQ(got.method, desktop_state::text_insertion::InsertionMethod::native_ax);
  EXPECT_EQ(app.text_of("entry"), "Dear team, dictated words");
  EXPECT_EQ((*user)->snapshot().value(), mine);

  // A password entry: neither written nor pasted.
  app.must("text password hunter2");
  app.must("focus password");
  got = insert(target_identity(probe));
  EXPECT_EQ(got.outcome, InsertionResult::blocked);
  EXPECT_EQ(app.text_of("password"), "hunter2");

  // Another window of the program in front: blocked, nothing typed anywhere.
  app.must("focus entry");
  const auto main_window = target_identity(probe);
  app.must("focus other");
  got = insert(main_window);
  EXPECT_EQ(got.outcome, InsertionResult::blocked);
  EXPECT_EQ(app.text_of("entry"), "Dear team, dictated words");
  EXPECT_EQ(app.text_of("other"), "");
}

// A whole-value write leaves a toolkit's caret at the start of a one-line entry and at
// the end of a multi-line view: the next key the user types must follow the dictated
// words, wherever the caret stood among the field's text.
TEST_F(ReceiptDesktop, TheCaretStandsAfterTheWrittenWords) {
  const dictation_field::FieldRunner runner{[](storage::native_guard::MainJob) {},
                                            &platform::accessibility::system_accessibility(), nullptr,
                                            // The clock stands still: a busy machine must not
                                            // push the field's capture past its budget.
                                            [] { return std::chrono::steady_clock::time_point{}; }};
  for (const std::string field : {"entry", "view"}) {
    SCOPED_TRACE(field);
    app.must("text " + field + " abc def");
    app.must("focus " + field);
    app.must("select " + field + " 4 4");
    const auto captured = target_identity(probe);
    const InsertionServices services = system_insertion_services(runner, probe, captured, std::chrono::milliseconds(250));
    desktop_state::text_insertion::InsertionRequest request{.text = "dictated words ", .captured_target = captured};
    const auto got =
        std::async(std::launch::async, [&] { return insert_native_or_paste(services, request, captured); }).get();
    EXPECT_EQ(got.outcome, InsertionResult::typed) << got.diagnostic.value_or("");
    EXPECT_EQ(app.text_of(field), "abc dictated words def");
    auto& layer = platform::accessibility::system_accessibility();
    const auto app_element = layer.application(app.pid());
    ASSERT_TRUE(app_element);
    const auto focused = layer.copy_attribute(**app_element, "AXFocusedUIElement");
    ASSERT_TRUE(focused && std::holds_alternative<platform::accessibility::Owned>(*focused));
    const auto caret =
        layer.copy_attribute(*std::get<platform::accessibility::Owned>(*focused), "AXSelectedTextRange");
    ASSERT_TRUE(caret);
    EXPECT_EQ(std::get<platform::accessibility::Range>(*caret), (platform::accessibility::Range{19, 0}));
  }
}

}  // namespace insertion_desktop_test
}  // namespace orvane::desktop_dictation::text_insertion
