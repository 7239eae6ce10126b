// The guarded insertion and what a delivery reports: which path the settings take, the
// empty text, a copy instead of a write (the concealed one for a password field), a
// fault in the insertion turned into a copy, and the "dictation:insertion" payload.
#include "orvane/desktop_dictation/text_delivery.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "orvane/platform_test_support/clipboard_board_fake.hpp"

namespace orvane::desktop_dictation::text_insertion {

using desktop_state::text_insertion::InsertionMethod;
using desktop_state::text_insertion::InsertionResult;
using desktop_state::text_insertion::TargetContext;

namespace {

using platform::clipboard::FakeBoard;

TEST(TextDelivery, ThePathFollowsTheDestinationAndAutoPaste) {
  struct Case {
    const char* destination;
    bool auto_paste;
    bool enabled;
    bool inserts;
  };
  const std::vector<Case> cases{
      {"clipboard", true, true, false}, {"", true, true, false},    {"insert", false, true, true},
      {"file", false, true, false},     {"file", true, true, true}, {"insert", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.destination) + (c.auto_paste ? " auto" : "") + (c.enabled ? "" : " disabled"));
    config::DictationConfig dictation;
    dictation.destination = c.destination;
    dictation.auto_paste = c.auto_paste;
    EXPECT_EQ(commands::takes_insertion_path(dictation, c.enabled), c.inserts);
  }
}

class Insertion : public ::testing::Test {
 protected:
  Insertion() {
    system.frontmost = [this] { return front; };
    system.services_for = [this](const std::optional<TargetContext>& target) {
      aimed.push_back(target);
      if (services_throw) throw std::runtime_error("the bus went away");
      InsertionServices s;
      s.read_focused_value = [this] { return std::expected<std::string, InsertionError>(field); };
      s.focused_field_secure = [] { return false; };
      s.expected_value = [this](std::string_view text) {
        return std::expected<std::string, InsertionError>(field + std::string(text));
      };
      s.write_value = [this](std::string_view value) {
        field = value;
        return std::expected<void, InsertionError>();
      };
      s.clipboard.board = &board;
      return s;
    };
    system.board = &board;
  }

  const TargetContext gedit{
      .app_name = "gedit", .bundle_id = "org.gnome.gedit", .process_id = 4242, .window = 7};
  const TargetContext other{
      .app_name = "kate", .bundle_id = "org.kde.kate", .process_id = 77, .window = 9};
  std::optional<TargetContext> front = gedit;
  FakeBoard board;
  std::string field = "Dear team, ";
  bool services_throw = false;
  std::vector<std::optional<TargetContext>> aimed;
  SystemInsertion system;
};

TEST_F(Insertion, TextOfOnlyWhiteSpaceIsNothingToInsert) {
  for (const std::string text : {"", "  \n\t "}) {
    const auto out = insert_text(system, {.text = text, .captured_target = gedit});
    EXPECT_EQ(out.outcome, InsertionResult::failed);
    EXPECT_EQ(out.method, InsertionMethod::unsupported);
    EXPECT_EQ(out.message, "Dictation produced no text to insert.");
    EXPECT_EQ(out.target, gedit);
    EXPECT_EQ(phase_after(out.outcome), "error");
  }
  EXPECT_TRUE(aimed.empty());
  EXPECT_TRUE(board.content().empty());
}

TEST_F(Insertion, ACopyRequestCopiesAndAPasswordFieldsCopyIsConcealed) {
  auto out = insert_text(system, {.text = "hello", .captured_target = gedit, .native_allowed = false});
  EXPECT_EQ(out.outcome, InsertionResult::copied);
  EXPECT_EQ(out.target, gedit);
  EXPECT_EQ(board.read_text(), "hello");
  EXPECT_EQ(board.content().size(), 1u);
  EXPECT_TRUE(aimed.empty());

  out = insert_text(system, {.text = "s3cret", .captured_target = gedit, .native_allowed = false, .concealed = true});
  EXPECT_EQ(out.outcome, InsertionResult::copied);
  EXPECT_EQ(board.read_text(), "s3cret");
  bool hinted = false;
  for (const auto& pair : board.content())
    hinted |= pair.type == platform::clipboard::concealed_type && pair.data == platform::clipboard::concealed_value;
  EXPECT_TRUE(hinted);
}

TEST_F(Insertion, TheCapturedWindowIsAimedAtEvenWhenAnotherIsInFront) {
  // The insertion itself refuses the changed front; what matters here is that the
  // leases were never bound to the window that happens to be in front.
  front = other;
  const auto out = insert_text(system, {.text = "hello", .captured_target = gedit});
  ASSERT_EQ(aimed.size(), 1u);
  EXPECT_EQ(aimed[0], gedit);
  EXPECT_EQ(out.outcome, InsertionResult::blocked);
  EXPECT_EQ(board.read_text(), "hello");

  aimed.clear();
  front = gedit;
  const auto typed = insert_text(system, {.text = "hello"});
  ASSERT_EQ(aimed.size(), 1u);
  EXPECT_EQ(aimed[0], gedit);
  EXPECT_EQ(typed.outcome, InsertionResult::typed);
  EXPECT_EQ(field, "Dear team, hello");
  EXPECT_EQ(phase_after(typed.outcome), "typed");
}

TEST_F(Insertion, AFaultInTheInsertionBecomesACopyOrTheHistorySentence) {
  services_throw = true;
  auto out = insert_text(system, {.text = "hello", .captured_target = gedit});
  EXPECT_EQ(out.outcome, InsertionResult::copied);
  EXPECT_EQ(out.method, InsertionMethod::clipboard_only);
  EXPECT_TRUE(out.verified);
  EXPECT_EQ(out.message, fault_copied);
  EXPECT_EQ(out.diagnostic, "dictation_delivery failed in insert_text (panic): the bus went away");
  EXPECT_EQ(out.target, gedit);
  EXPECT_EQ(board.read_text(), "hello");

  board.refuse_text = true;
  out = insert_text(system, {.text = "again", .captured_target = gedit});
  EXPECT_EQ(out.outcome, InsertionResult::failed);
  EXPECT_EQ(out.message, desktop_state::text_insertion::could_not_insert_or_copy);
  ASSERT_TRUE(out.diagnostic);
  EXPECT_TRUE(out.diagnostic->starts_with(
      "dictation_delivery failed in insert_text (panic): the bus went away; clipboard_copy: "))
      << *out.diagnostic;
}

TEST(TextDeliveryPayload, EachOutcomeReportsWhatReachedTheUser) {
  const TargetContext gedit{
      .app_name = "gedit", .bundle_id = "org.gnome.gedit", .process_id = 4242, .window = 7};
  const TargetContext remmina{
      .app_name = "Remmina", .bundle_id = "org.remmina.Remmina", .process_id = 5, .window = 3};
  const auto outcome = [](InsertionResult result,
                          InsertionMethod method, bool verified, std::string message,
                          std::optional<TargetContext> target) {
    desktop_state::text_insertion::InsertionOutcome o;
    o.outcome = result;
    o.method = method;
    o.verified = verified;
    o.message = std::move(message);
    o.target = std::move(target);
    return o;
  };
  using R = InsertionResult;
  using M = InsertionMethod;
  struct Case {
    const char* name;
    desktop_state::text_insertion::InsertionOutcome outcome;
    const char* payload;
  };
  const std::vector<Case> cases{
      {"typed and proven", outcome(R::typed, M::native_ax, true, "Typed.", gedit),
       R"({"outcome":"typed","method":"native_ax","verified":true,"delivery":"inserted","clipboardRestored":false,)"
       R"("targetContext":{"platform":"linux","appName":"gedit","bundleId":"org.gnome.gedit","processId":4242},)"
       R"("message":"Typed."})"},
      {"pasted unproven", outcome(R::pasted, M::clipboard_paste, false, "Pasted.", std::nullopt),
       R"({"outcome":"pasted","method":"clipboard_paste","verified":false,"delivery":"requested",)"
       R"("clipboardRestored":false,"targetContext":null,"message":"Pasted."})"},
      {"a copy for a remote desktop proves nothing", outcome(R::copied, M::clipboard_only, true, "Copied.", remmina),
       R"({"outcome":"copied","method":"clipboard_only","verified":false,"delivery":"local_only",)"
       R"("clipboardRestored":false,"targetContext":{"platform":"linux","appName":"Remmina",)"
       R"("bundleId":"org.remmina.Remmina","processId":5},"message":"Copied."})"},
      {"no text field of ours",
       outcome(R::blocked, M::clipboard_only, true,
               "No text field is selected in Pellum. Your dictation is copied; paste it with Ctrl+V.", std::nullopt),
       R"({"outcome":"blocked","method":"clipboard_only","verified":true,"delivery":"clipboard",)"
       R"("blockedReason":"no_text_field","clipboardRestored":false,"targetContext":null,)"
       R"("message":"No text field is selected in Pellum. Your dictation is copied; paste it with Ctrl+V."})"},
      {"the application changed",
       outcome(R::blocked, M::clipboard_only, true, "app changed, text is on the clipboard", std::nullopt),
       R"({"outcome":"blocked","method":"clipboard_only","verified":true,"delivery":"clipboard",)"
       R"("blockedReason":"target_changed","clipboardRestored":false,"targetContext":null,)"
       R"("message":"app changed, text is on the clipboard"})"},
      {"a password field has no reason key",
       outcome(R::blocked, M::clipboard_only, true, std::string(secure_field_copied), std::nullopt),
       R"({"outcome":"blocked","method":"clipboard_only","verified":true,"delivery":"clipboard",)"
       R"("clipboardRestored":false,"targetContext":null,"message":"Dictation never types into a password field. )"
       R"(Your dictation is copied; choose where to paste it."})"},
      {"a terminal names its own paste keys",
       outcome(R::copied, M::clipboard_only, true, "Copied.",
               TargetContext{.app_name = "Terminal", .bundle_id = "org.gnome.Terminal", .process_id = 9, .window = 2}),
       R"({"outcome":"copied","method":"clipboard_only","verified":true,"delivery":"clipboard",)"
       R"("clipboardRestored":false,"targetContext":{"platform":"linux","appName":"Terminal",)"
       R"("bundleId":"org.gnome.Terminal","processId":9},"message":"Copied.","pasteKey":"Ctrl+Shift+V"})"},
      {"failed",
       outcome(R::failed, M::clipboard_only, false,
               std::string(desktop_state::text_insertion::could_not_insert_or_copy), std::nullopt),
       R"({"outcome":"failed","method":"clipboard_only","verified":false,"delivery":"none",)"
       R"("clipboardRestored":false,"targetContext":null,"message":"Could not insert or copy your dictation. )"
       R"(Open Recent dictations to copy it."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::dump(insertion_payload(c.outcome)), c.payload);
  }
  EXPECT_EQ(phase_after(InsertionResult::pasted), "pasted");
  EXPECT_EQ(phase_after(InsertionResult::copied), "copied");
  EXPECT_EQ(phase_after(InsertionResult::blocked), "blocked");
}

}  // namespace
}  // namespace orvane::desktop_dictation::text_insertion
