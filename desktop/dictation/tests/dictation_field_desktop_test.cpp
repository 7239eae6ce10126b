// The field operations, the target checks and the paste aimed at one window against a
// real GTK program on a private accessibility bus and X server: its entry, text view and
// password entry, and its second window, which must never take text meant for the first.
#include <gtest/gtest.h>

#include <thread>

#include "orvane/desktop_dictation/accessibility_access.hpp"
#include "orvane/desktop_dictation/dictation_field.hpp"
#include "orvane/desktop_dictation/field_delivery.hpp"
#include "orvane/desktop_dictation/target_checks.hpp"
#include "orvane/platform/window_probe.hpp"
#include "orvane/test_support/atspi_desktop.hpp"

namespace orvane::desktop_dictation::dictation_field {
namespace dictation_field_desktop_test {

namespace pa = platform::accessibility;
using desktop_state::text_insertion::TargetContext;

class DesktopField : public ::testing::Test {
 protected:
  void SetUp() override {
    app.must("text entry hello world");
    app.must("text view first line\\nsecond");
    app.must("focus entry");
    app.must("select entry 5 5");
  }
  std::optional<desktop_state::text_insertion::TargetContext> front() { return text_insertion::target_identity(probe); }
  // The clock stands still: a busy machine must not push the capture past its budget.
  FieldAccess access{&pa::system_accessibility(), FocusSource{}, nullptr,
                     [] { return std::chrono::steady_clock::time_point{}; }};

  orvane::test_support::AtspiDesktop desktop;
  orvane::test_support::TextApp app{ATSPI_TEXT_APP};
  platform::desktop_context::WindowProbe& probe = platform::desktop_context::system_window_probe();
};

TEST_F(DesktopField, CapturesEachPlainFieldAndNeverThePassword) {
  struct Case {
    const char* field;
    const char* select;
    bool captured;
    std::string before;
  };
  const std::vector<Case> cases = {
      {"entry", "select entry 5 5", true, "hello"},
      {"view", "select view 11 11", true, "first line\n"},
      {"password", "select password 0 0", false, ""},
      {"entry", "select entry 0 5", false, ""},  // a selection, not a caret
  };
  app.must("text password hunter2");
  for (const auto& c : cases) {
    app.must(std::string("focus ") + c.field);
    app.must(c.select);
    const auto target = front();
    ASSERT_TRUE(target && target->window != 0) << c.field;
    EXPECT_EQ(target->bundle_id, "org.pellum.TextFixture");
    EXPECT_EQ(target->process_id, app.pid());
    const auto capture = capture_field(access, target);
    ASSERT_EQ(capture.has_value(), c.captured) << c.field << " " << c.select;
    if (!capture) continue;
    EXPECT_EQ(capture->cursor.before, c.before) << c.field;
    EXPECT_TRUE(check_field(access, capture->snapshot)) << c.field;
  }
  app.must("focus password");
  const auto focus = capture_focus(access, app.pid());
  ASSERT_TRUE(focus);
  EXPECT_TRUE(is_secure_field(*access.layer, *focus->element));
  EXPECT_EQ(reread_field_value(access, focus->element, app.pid()), std::nullopt);
}

TEST_F(DesktopField, TheOtherWindowOfTheSameProgramIsAnotherDestination) {
  const auto target = front();
  const auto capture = capture_field(access, target);
  const auto focus = capture_focus(access, app.pid());
  ASSERT_TRUE(capture && focus);

  app.must("focus other");
  const auto now = front();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->process_id, target->process_id);
  EXPECT_NE(now->window, target->window);
  EXPECT_TRUE(text_insertion::destination_changed(target, now, "com.pellum.desktop"));
  EXPECT_FALSE(check_field(access, capture->snapshot));
  EXPECT_FALSE(check_focus(access, *focus));
  const auto refused = text_insertion::paste_into_target_process(*access.layer, probe, target, pa::PasteKeys::control_v);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "app changed, text is on the clipboard");
  EXPECT_EQ(app.command("lastkey"), "ok none");

  // Brought back by its window id, the field is as it was.
  ASSERT_TRUE(text_insertion::focus_target_app(probe, *target));
  EXPECT_EQ(front()->window, target->window);
  // GTK selects an entry's text as it takes the focus again; the caret is put back.
  app.must("select entry 5 5");
  EXPECT_TRUE(check_field(access, capture->snapshot));
}

TEST_F(DesktopField, TheCaretMovedOrTextTypedIsAChangedField) {
  const auto capture = capture_field(access, front());
  ASSERT_TRUE(capture);
  app.must("select entry 2 2");
  EXPECT_FALSE(check_field(access, capture->snapshot));
  app.must("select entry 5 5");
  EXPECT_TRUE(check_field(access, capture->snapshot));
  app.must("text entry hello world!");
  app.must("select entry 5 5");
  EXPECT_FALSE(check_field(access, capture->snapshot));
}

TEST_F(DesktopField, ThePolishedTextReplacesTheInsertionAndIsReadBack) {
  const auto capture = capture_field(access, front());
  ASSERT_TRUE(capture);
  // The raw dictation as it landed, the caret after it.
  app.must("text entry hello there world");
  app.must("select entry 11 11");
  const auto after = expect_after_insert(access, capture->snapshot, " there");
  ASSERT_TRUE(after);
  const auto replaced = replace_field_text(access, capture->snapshot, *after, " there", " h\xC3\xA9r\xC3\xA9 \xF0\x9F\x98\x80");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(app.text_of("entry"), "hello h\xC3\xA9r\xC3\xA9 \xF0\x9F\x98\x80 world");
  EXPECT_TRUE(undo_field_insert(access, capture->snapshot, *replaced, " h\xC3\xA9r\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_EQ(app.text_of("entry"), "hello world");
}

TEST_F(DesktopField, ThePasteGoesOnlyIntoTheCapturedWindow) {
  const auto target = front();
  ASSERT_TRUE(target);
  ASSERT_TRUE(text_insertion::paste_into_target_process(*access.layer, probe, target, pa::PasteKeys::control_v));
  // The keystroke reaches the program through the X server, after the call returns.
  std::string key;
  for (int i = 0; i < 500 && key != "ok ctrl+v"; ++i) {
    key = app.command("lastkey");
    if (key != "ok ctrl+v") std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(key, "ok ctrl+v");

  desktop_state::text_insertion::TargetContext no_window = *target;
  no_window.window = 0;
  EXPECT_EQ(text_insertion::paste_into_target_process(*access.layer, probe, no_window, pa::PasteKeys::control_v).error().text(),
            "No captured target process; dictation remains on the clipboard.");
}

TEST_F(DesktopField, TheVerifiedInsertionCopiesWhenTheOtherWindowTookTheFocus) {
  text_insertion::DeliveryContext context;
  context.captured_target = front();
  context.own_bundle_id = "com.pellum.desktop";
  const auto focus = capture_focus(access, app.pid());
  ASSERT_TRUE(focus);
  context.focus_snapshot = *focus;
  context.field_capture = capture_field(access, context.captured_target);
  ASSERT_TRUE(context.field_capture);

  std::vector<desktop_state::text_insertion::InsertionRequest> requests;
  text_insertion::DeliveryServices services;
  services.fields = FieldRunner{[](storage::native_guard::MainJob job) { job(); }, access.layer, nullptr, access.now};
  services.restore.probe = &probe;
  services.restore.own_bundle_id = context.own_bundle_id;
  services.insert_text = [&requests](const desktop_state::text_insertion::InsertionRequest& request) {
    requests.push_back(request);
    desktop_state::text_insertion::InsertionOutcome outcome;
    outcome.outcome = request.native_allowed ? desktop_state::text_insertion::InsertionResult::typed
                                             : desktop_state::text_insertion::InsertionResult::copied;
    return outcome;
  };

  std::string text = "again";
  EXPECT_EQ(verify_and_insert(services, context, text).outcome, desktop_state::text_insertion::InsertionResult::typed);
  app.must("focus other");
  const auto copied = verify_and_insert(services, context, text);
  EXPECT_EQ(copied.outcome, desktop_state::text_insertion::InsertionResult::copied);
  EXPECT_EQ(copied.message, text_insertion::app_changed_copied);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[1].native_allowed);
  // Not taken back: the user moved on.
  EXPECT_NE(front()->window, context.captured_target->window);
}

}  // namespace dictation_field_desktop_test
}  // namespace orvane::desktop_dictation::dictation_field
