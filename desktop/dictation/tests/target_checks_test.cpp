// The target checks as tables: another window of the same program counts as another
// destination everywhere, our own overlay in front does not, and a paste is refused
// for anything but the captured process, identifier and window.
#include "orvane/desktop_dictation/target_checks.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "orvane/platform/accessibility.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::desktop_dictation::text_insertion {

using desktop_state::text_insertion::TargetContext;

namespace target_checks_test {

namespace ax = platform::accessibility;
constexpr std::string_view own = "com.pellum.desktop";

TargetContext editor(std::uint32_t window = 10, std::int32_t pid = test_support::other_pid(500)) {
  return TargetContext{"linux", "Gnome-text-editor", "org.gnome.TextEditor", pid,
                                                      window};
}
TargetContext ours() {
  return TargetContext{"linux", "pellum", std::string(own), ::getpid(), 99};
}

TEST(DestinationChanged, ComparesIdentifierProcessAndWindow) {
  struct Case {
    const char* name;
    std::optional<TargetContext> target, current;
    bool changed;
  };
  TargetContext no_pid = editor();
  no_pid.process_id.reset();
  TargetContext nothing{"linux", "x", std::nullopt, std::nullopt, 0};
  TargetContext other_app = editor();
  other_app.bundle_id = "org.gnome.Nautilus";
  const std::vector<Case> cases = {
      {"same window", editor(), editor(), false},
      {"another window of the same program", editor(10), editor(11), true},
      {"relaunched", editor(10, 500), editor(10, 501), true},
      {"another application", editor(), other_app, true},
      {"our overlay in front", editor(), ours(), false},
      {"unknown front", editor(), std::nullopt, true},
      {"no target", std::nullopt, editor(), true},
      {"identifier only", no_pid, editor(10, 777), false},
      {"neither identifier nor process", nothing, nothing, true},
  };
  for (const auto& c : cases) EXPECT_EQ(destination_changed(c.target, c.current, own), c.changed) << c.name;
}

TEST(FocusMerelyUnavailable, AcceptsOnlyTheSameWindowWithoutAFocusedElement) {
  const FocusFailure none_exposed{"focused_element_unavailable", ax::no_value};
  const FocusFailure unsupported{"focused_element_unavailable", ax::attribute_unsupported};
  const FocusFailure timed_out{"focused_element_unavailable", ax::cannot_complete};
  const FocusFailure mismatch{"target_pid_mismatch"};
  struct Case {
    const char* name;
    std::optional<FocusFailure> start, now;
    std::optional<TargetContext> target, current;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"both unavailable", none_exposed, unsupported, editor(), editor(), true},
      {"start capture succeeded", std::nullopt, none_exposed, editor(), editor(), false},
      {"a read timed out", none_exposed, timed_out, editor(), editor(), false},
      {"another reason", none_exposed, mismatch, editor(), editor(), false},
      {"another window in front", none_exposed, none_exposed, editor(10), editor(11), false},
      {"another process", none_exposed, none_exposed, editor(10, 500), editor(10, 501), false},
      {"ourselves", none_exposed, none_exposed, ours(), ours(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(focus_merely_unavailable(c.start, c.now, c.target, c.current, own), c.accepted) << c.name;
}

TEST(CheckPasteTarget, RefusesAnythingButTheCapturedWindow) {
  TargetContext id_only = editor(0);
  id_only.process_id.reset();
  TargetContext bare{"linux", "x", std::nullopt, std::nullopt, 0};
  struct Case {
    const char* name;
    std::optional<TargetContext> expected, current;
    std::optional<std::string> error;
  };
  const std::string changed = "app changed, text is on the clipboard";
  const std::vector<Case> cases = {
      {"same window", editor(), editor(), std::nullopt},
      {"another window", editor(10), editor(11), changed},
      {"relaunched with the same identifier", editor(10, 500), editor(10, 501), changed},
      {"identifier only accepts any process of it", id_only, editor(12, 901), std::nullopt},
      {"nothing in front", editor(), std::nullopt, changed},
      {"no target", std::nullopt, editor(), "Could not verify the target app; text is on the clipboard"},
      {"a target naming nothing", bare, editor(), "Could not verify the target app; text is on the clipboard"},
  };
  for (const auto& c : cases) {
    const auto got = check_paste_target(c.expected, c.current);
    EXPECT_EQ(got ? std::nullopt : std::optional(got.error().text()), c.error) << c.name;
  }
}

TEST(NoTextFieldMessage, CopiesUnlessOurWindowHasAField) {
  const std::string copied = "No text field is selected in Pellum. Your dictation is copied; paste it with Ctrl+V.";
  EXPECT_EQ(no_text_field_message(true), std::nullopt);
  EXPECT_EQ(no_text_field_message(false), copied);
  EXPECT_EQ(no_text_field_message(std::unexpected(InsertionError::Message{"page gone"})), copied);
}

}  // namespace target_checks_test
}  // namespace orvane::desktop_dictation::text_insertion
