// Pasting a past dictation into a real GTK program on a private accessibility bus and X
// server, and taking it back: the text goes into the field the history was opened
// from and an undo removes exactly it (without context, nothing is kept to undo); a field changed meanwhile is only copied and
// never undone; a password entry is never written or pasted into (its copy kept out
// of clipboard managers' history), by the history's paste or by the pending paste;
// another window of the program in front gets nothing.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "orvane/desktop_dictation/accessibility_access.hpp"
#include "orvane/desktop_dictation/dictation_history.hpp"
#include "orvane/desktop_dictation/field_delivery.hpp"
#include "orvane/desktop_dictation/text_delivery.hpp"
#include "orvane/desktop_main/clipboard_delivery.hpp"
#include "orvane/dictation/memory.hpp"
#include "orvane/platform/clipboard_board.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/data_dir.hpp"

namespace orvane::desktop_dictation::commands {
namespace history_desktop_test {

namespace dm = dictation::dictation_memory;
namespace ti = text_insertion;
using desktop_state::text_insertion::InsertionResult;

class HistoryDesktop : public test_support::DataDirTest {
 protected:
  void SetUp() override {
    app.must("text entry Dear team, ");
    app.must("focus entry");
    app.must("select entry 11 11");
    services.state = std::make_shared<desktop_state::AppState>(
        desktop_state::make_app_state(config::Config{}, config::Config{}, desktop_state::ActivationState{}));
    services.settings = std::make_shared<const desktop_state::Settings>(tmp_ / "config.toml");
    services.own_app_id = "com.pellum.desktop.test";
    services.probe = &probe;
    services.fields = runner;
    services.insert_text = [this](const InsertionRequest& request) {
      return ti::insert_text(ti::system_insertion(runner, probe, std::chrono::milliseconds(250)), request);
    };
    DictationMemoryRecord fields;
    fields.raw_text = "dictated words raw";
    fields.cleaned_text = "dictated words";
    ASSERT_TRUE(dm::append_record(dm::new_record(fields)));
  }

  // Off the test's thread, as the insertion runs in the program.
  template <class F>
  auto off_thread(F f) {
    return std::async(std::launch::async, std::move(f)).get();
  }

  // The clipboard as another program reads it.
  platform::clipboard::Snapshot clipboard_content() {
    auto board = platform::clipboard::open_board();
    if (!board) return {};
    auto content = (*board)->snapshot();
    return content ? *content : platform::clipboard::Snapshot{};
  }
  std::optional<std::string> clipboard() {
    for (const auto& pair : clipboard_content())
      if (pair.type == "UTF8_STRING") return pair.data;
    return std::nullopt;
  }

  orvane::test_support::AtspiDesktop desktop;
  orvane::test_support::TextApp app{ATSPI_TEXT_APP};
  platform::desktop_context::WindowProbe& probe = platform::desktop_context::system_window_probe();
  const dictation_field::FieldRunner runner{[](storage::native_guard::MainJob) {},
                                            &platform::accessibility::system_accessibility(), nullptr,
                                            // The clock stands still: a busy machine must not
                                            // push the field's capture past its budget.
                                            [] { return std::chrono::steady_clock::time_point{}; }};
  HistoryServices services;
};

TEST_F(HistoryDesktop, ThePasteLandsInTheFieldTheHistoryWasOpenedFromAndUndoTakesItBack) {
  show_dictation_history(services);
  EXPECT_EQ(json::dump(dictation_history_destination(services)),
            R"({"ready":true,"appName":")" + ti::target_identity(probe)->app_name.value_or("") + R"("})");
  // Its length counted in UTF-16 units: the emoji is two.
  const std::string text = "dictated w\xF0\x9F\x98\x80rds";
  const auto pasted = off_thread([&] { return paste_dictation_from_history(services, text); });
  ASSERT_TRUE(pasted) << pasted.error().text();
  EXPECT_EQ(pasted->outcome, desktop_state::text_insertion::InsertionResult::typed) << pasted->diagnostic.value_or("");
  EXPECT_EQ(app.text_of("entry"), "Dear team, " + text);

  EXPECT_EQ(off_thread([&] { return undo_last_dictation(services); }),
            "Removed the last insertion and restored the selection.");
  EXPECT_EQ(app.text_of("entry"), "Dear team, ");

  // Nothing left to undo: the newest raw words are copied instead.
  EXPECT_EQ(off_thread([&] { return undo_last_dictation(services); }),
            "The field changed or could not be verified. Copied the original words instead.");
  EXPECT_EQ(clipboard(), "dictated words raw");
  EXPECT_EQ(app.text_of("entry"), "Dear team, ");
}

TEST_F(HistoryDesktop, TheHistoryKeepsItsTargetUntilItIsCleared) {
  show_dictation_history(services);
  EXPECT_EQ(dictation_selection(), "");  // a caret selects nothing
  EXPECT_TRUE(dictation_history_destination(services)["ready"].get<bool>());
  clear_dictation_history_target();
  EXPECT_EQ(json::dump(dictation_history_destination(services)), R"({"ready":false,"appName":null})");
  EXPECT_EQ(dictation_selection(), "");
  EXPECT_EQ(off_thread([&] { return paste_dictation_from_history(services, "dictated words"); }).error().text(),
            "Open Recent Dictations from its shortcut while your destination app is active. You can also copy this text.");
  EXPECT_EQ(app.text_of("entry"), "Dear team, ");
}

TEST_F(HistoryDesktop, WithoutContextThePasteTypesButLeavesNothingToUndo) {
  put(tmp_ / "config.toml", "[dictation.experience]\ncontext_enabled = false\n");
  show_dictation_history(services);
  const auto pasted = off_thread([&] { return paste_dictation_from_history(services, "dictated words"); });
  ASSERT_TRUE(pasted) << pasted.error().text();
  EXPECT_EQ(pasted->outcome, desktop_state::text_insertion::InsertionResult::typed) << pasted->diagnostic.value_or("");
  EXPECT_EQ(app.text_of("entry"), "Dear team, dictated words");
  EXPECT_FALSE(ti::take_delivered_field());
}

TEST_F(HistoryDesktop, AFieldChangedSinceTheHistoryOpenedIsOnlyCopied) {
  show_dictation_history(services);
  app.must("text entry Dear team, I typed more");
  const auto pasted = off_thread([&] { return paste_dictation_from_history(services, "dictated words"); });
  ASSERT_TRUE(pasted) << pasted.error().text();
  EXPECT_EQ(pasted->outcome, desktop_state::text_insertion::InsertionResult::copied);
  EXPECT_EQ(app.text_of("entry"), "Dear team, I typed more");
  EXPECT_EQ(clipboard(), "dictated words");
  EXPECT_FALSE(ti::take_delivered_field());
}

TEST_F(HistoryDesktop, TypingAfterThePasteLeavesTheFieldToTheUser) {
  show_dictation_history(services);
  ASSERT_EQ(off_thread([&] { return paste_dictation_from_history(services, "dictated words"); })->outcome,
            desktop_state::text_insertion::InsertionResult::typed);
  app.must("text entry Dear team, dictated words!");
  EXPECT_EQ(off_thread([&] { return undo_last_dictation(services); }),
            "The field changed or could not be verified. Copied the original words instead.");
  EXPECT_EQ(app.text_of("entry"), "Dear team, dictated words!");
}

TEST_F(HistoryDesktop, APasswordEntryGetsNothingFromEitherPaste) {
  app.must("text password hunter2");
  app.must("focus password");
  show_dictation_history(services);
  const auto pasted = off_thread([&] { return paste_dictation_from_history(services, "dictated words"); });
  ASSERT_TRUE(pasted) << pasted.error().text();
  EXPECT_EQ(pasted->outcome, desktop_state::text_insertion::InsertionResult::blocked);
  EXPECT_EQ(app.text_of("password"), "hunter2");
  bool concealed = false;
  for (const auto& pair : clipboard_content()) concealed |= pair.type == platform::clipboard::concealed_type;
  EXPECT_TRUE(concealed);
  EXPECT_EQ(clipboard(), "dictated words");
  EXPECT_FALSE(ti::take_delivered_field());

  // The pending paste's keystroke is never typed there either.
  ASSERT_TRUE(desktop_main::text_insertion::copy_with_board("pending words"));
  services.state->dictation_target->set(
      desktop_state::PendingDictationTarget{ti::target_identity(probe), std::chrono::steady_clock::now()});
  EXPECT_EQ(off_thread([&] { return paste_pending_dictation(services); }).error().text(),
            "Pellum never pastes into a password field. Your dictation is still on the clipboard.");
  EXPECT_EQ(app.text_of("password"), "hunter2");

  app.must("focus entry");
  app.must("select entry 11 11");
  services.state->dictation_target->set(
      desktop_state::PendingDictationTarget{ti::target_identity(probe), std::chrono::steady_clock::now()});
  const auto done = off_thread([&] { return paste_pending_dictation(services); });
  ASSERT_TRUE(done) << done.error().text();
  for (int i = 0; i < 100 && app.text_of("entry") == "Dear team, "; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(app.text_of("entry"), "Dear team, pending words");
}

TEST_F(HistoryDesktop, AnotherWindowOfTheProgramInFrontGetsNothing) {
  show_dictation_history(services);
  app.must("focus other");
  const auto pasted = off_thread([&] { return paste_dictation_from_history(services, "dictated words"); });
  // Typed only once the entry's window is back in front; never into the other one.
  const bool typed = pasted && pasted->outcome == desktop_state::text_insertion::InsertionResult::typed;
  EXPECT_EQ(app.text_of("entry"), typed ? "Dear team, dictated words" : "Dear team, ");
  EXPECT_EQ(app.text_of("other"), "");
}

}  // namespace history_desktop_test
}  // namespace orvane::desktop_dictation::commands
