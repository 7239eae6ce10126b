// Text insertion's small operations over the fake probe: the target as the front names
// it, the switch back to it, the own-window check's one retry and the excerpts that
// diagnostics quote.
#include "orvane/desktop_dictation/accessibility_access.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "orvane/platform_test_support/accessibility_fake.hpp"
#include "orvane/platform_test_support/window_probe_fake.hpp"

namespace orvane::desktop_dictation::text_insertion {

using desktop_state::text_insertion::TargetContext;

namespace accessibility_access_test {

using platform::desktop_context::FakeWindowProbe;
using platform::desktop_context::FrontmostApp;

TEST(TargetIdentity, TakesTheFrontWithItsWindowAndOnlyAPositivePid) {
  FakeWindowProbe probe;
  EXPECT_EQ(target_identity(probe), std::nullopt);
  EXPECT_EQ(frontmost_check(probe), (std::pair<bool, std::int32_t>{true, 0}));
  probe.set(FrontmostApp{"konsole", "org.kde.konsole", 812, 0x3c00004}, std::nullopt);
  EXPECT_EQ(target_identity(probe),
            (TargetContext{"linux", "konsole", "org.kde.konsole", 812, 0x3c00004}));
  EXPECT_EQ(frontmost_check(probe), (std::pair<bool, std::int32_t>{false, 812}));
  probe.set(FrontmostApp{"pellum", "com.pellum.desktop", ::getpid(), 5}, std::nullopt);
  EXPECT_TRUE(frontmost_check(probe).first);
  probe.set(FrontmostApp{"x", std::nullopt, 0, 5}, std::nullopt);
  EXPECT_EQ(target_identity(probe)->process_id, std::nullopt);
}

TEST(FocusCapturedApp, SaysHowToGoOnWhenTheWindowDoesNotComeBack) {
  FakeWindowProbe probe;
  probe.set(FrontmostApp{"Firefox", "firefox", 600, 30}, std::nullopt);
  const TargetContext target{"linux", "konsole", "org.kde.konsole", 812, 44};
  const std::string go_on = "Could not switch back to the app you were using. Copy the dictation and paste it there.";
  EXPECT_EQ(focus_captured_app(probe, target).error().text(), go_on);  // the manager declined
  EXPECT_EQ(probe.activations(), (std::vector<std::uint32_t>{44}));
  TargetContext no_window = target;
  no_window.window = 0;
  EXPECT_EQ(focus_captured_app(probe, no_window).error().text(), go_on);
  probe.follow_activations(true);
  EXPECT_TRUE(focus_captured_app(probe, target));
}

TEST(OwnFieldCheck, AFalseAnswerIsAskedOnceMore) {
  const std::vector<std::vector<std::expected<bool, InsertionError>>> answers = {
      {true}, {false, true}, {false, false}, {std::unexpected(InsertionError::Message{"page gone"}), true}};
  const std::vector<bool> results = {true, true, false, true};
  for (std::size_t i = 0; i < answers.size(); ++i) {
    std::size_t asked = 0;
    const auto got = self_target_field_check_with_retry([&] { return answers[i][asked++]; });
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(*got, results[i]) << i;
    EXPECT_EQ(asked, answers[i].size()) << i;
  }
}

TEST(PastePendingIntoTarget, OurOwnWindowNeedsAFocusedField) {
  platform::accessibility::FakeAccessibility layer;
  FakeWindowProbe probe;
  const TargetContext own{"linux", "pellum", "com.pellum.desktop", ::getpid(), 5};
  probe.set(FrontmostApp{"pellum", "com.pellum.desktop", ::getpid(), 5}, std::nullopt);
  const auto keys = platform::accessibility::PasteKeys::control_v;
  EXPECT_EQ(paste_pending_into_target(layer, probe, own, [] { return false; }, keys).error().text(),
            "No text field is selected in Pellum. Your dictation is copied; paste it with Ctrl+V.");
  EXPECT_TRUE(layer.acts.empty());
  EXPECT_TRUE(paste_pending_into_target(layer, probe, own, [] { return true; }, keys));
  EXPECT_EQ(layer.acts, (std::vector<std::string>{"paste 5"}));

  // Elsewhere the target's window must still be in front.
  layer.is_trusted = false;
  const TargetContext editor{"linux", "Gnome-text-editor", "org.gnome.TextEditor", 500,
                                                            10};
  EXPECT_EQ(paste_pending_into_target(layer, probe, editor, [] { return true; }, keys).error().text(),
            "Turn on your desktop's accessibility support for Pellum before pasting. Dictation remains on the "
            "clipboard.");
  layer.is_trusted = true;
  EXPECT_EQ(paste_pending_into_target(layer, probe, editor, [] { return true; }, keys).error().text(),
            "app changed, text is on the clipboard");
  EXPECT_EQ(layer.acts.size(), 1u);
}

TEST(DetailExcerpt, CutsAtCharactersNotBytes) {
  std::string long_text;
  for (int i = 0; i < 130; ++i) long_text += "\xC3\xA9";  // é
  EXPECT_EQ(detail_excerpt("value", long_text), "value: " + long_text.substr(0, 240));
  EXPECT_EQ(detail_excerpt("value", "short"), "value: short");
}

}  // namespace accessibility_access_test
}  // namespace orvane::desktop_dictation::text_insertion
