// The dictation overlay: its place for each anchor as a table, the anchor its centre
// gives back, the window built once and reused, hidden at the end of a session, and the
// remembered anchor written to the settings file (or refused under Wayland).
#include "orvane/desktop_dictation/dictation_overlay.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_dictation::commands {

using desktop_state::MonitorArea;
using desktop_state::text_insertion::TargetContext;

namespace {

using desktop_test_support::FakeShell;
using test_support::ScopedEnv;

TEST(HudOrigin, EachAnchorOnItsArea) {
  struct Case {
    const char* anchor;
    HudArea area;
    HudOrigin origin;
  };
  const HudArea standard{0, 0, 1440, 900};
  const std::vector<Case> cases{
      {"bottom_right", standard, {1104, 796}},
      {"bottom_left", standard, {16, 796}},
      {"bottom_center", standard, {560, 796}},
      {"top_center", standard, {560, 16}},
      {"top_left", standard, {16, 16}},
      {"top_right", standard, {1104, 16}},
      {"", standard, {560, 16}},
      {"middle", standard, {560, 16}},
      // Unknown, but at the bottom all the same; "bottom" alone is too short to count.
      {"bottom_somewhere", standard, {560, 796}},
      {"bottom", standard, {560, 16}},
      // An area on a second monitor, offset.
      {"bottom_right", {1440, 100, 1920, 1080}, {1440 + 1920 - 336, 100 + 1080 - 104}},
      // Narrower or lower than the HUD: its top-left corner.
      {"top_right", {50, 0, 300, 900}, {50, 16}},
      {"bottom_center", {0, 20, 1440, 60}, {560, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.anchor);
    EXPECT_EQ(hud_origin(c.anchor, c.area), c.origin);
  }
}

TEST(HudAnchor, TheCentreOfThePlaceNamesTheAnchor) {
  struct Case {
    desktop_state::PhysicalPosition position;
    MonitorArea work;
    const char* anchor;
  };
  const MonitorArea plain{0, 0, 1440, 900, 1.0};
  const MonitorArea doubled{0, 0, 2880, 1800, 2.0};
  const std::vector<Case> cases{
      {{1104, 796}, plain, "bottom_right"},
      {{560, 16}, plain, "top_center"},
      {{16, 16}, plain, "top_left"},
      // The centre exactly at half the height counts as the bottom.
      {{560, 450 - 44}, plain, "bottom_center"},
      {{560, 450 - 45}, plain, "top_center"},
      // Physical pixels on a scaled monitor read as the same logical place.
      {{2208, 1592}, doubled, "bottom_right"},
      // Off the area entirely: clamped to its edges.
      {{-900, -900}, plain, "top_left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.anchor);
    const desktop_state::PhysicalSize size{static_cast<int>(320 * c.work.scale), static_cast<int>(88 * c.work.scale)};
    EXPECT_EQ(hud_anchor_at(c.position, size, c.work), c.anchor);
  }
}

class DictationOverlay : public test_support::DataDirTest {
 protected:
  DictationOverlay() {
    test_support::write_text(config_, "[ui]\ndictation_hud_anchor = \"bottom_left\"\n");
    services_.shell = [this] { return &shell_; };
    services_.state = std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
    services_.settings = std::make_shared<const desktop_state::Settings>(config_);
    services_.restore_target_focus = [this](const std::optional<TargetContext>& target) {
      restored_.push_back(target);
    };
  }
  std::filesystem::path config_ = tmp_ / "config.toml";
  FakeShell shell_;
  DictationServices services_;
  std::vector<std::optional<TargetContext>> restored_;
};

TEST_F(DictationOverlay, BuiltOnceUnfocusedAboveThenMovedAndShownAgain) {
  (void)shell_.create_window({.label = "main", .page = "pellum.html"});
  shell_.set_work_area(MonitorArea{0, 0, 2880, 1800, 2.0});
  auto config = config::Config::load_from(config_);
  show_dictation_overlay(shell_, config);
  auto overlay = shell_.window("dictation-overlay");
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->spec.page, "dictation-overlay.html");
  EXPECT_EQ(overlay->spec.width, 320);
  EXPECT_EQ(overlay->spec.height, 88);
  EXPECT_EQ(overlay->spec.x, 16);
  EXPECT_EQ(overlay->spec.y, 900 - 88 - 16);  // the logical work area
  EXPECT_FALSE(overlay->spec.accept_focus);
  EXPECT_FALSE(overlay->spec.focused);
  EXPECT_TRUE(overlay->spec.always_on_top);
  EXPECT_TRUE(overlay->visible);

  finish_overlay_lifecycle(services_,
                           DictationSession{TargetContext{.app_name = "gedit"}, true});
  EXPECT_FALSE(shell_.window("dictation-overlay")->visible);
  ASSERT_EQ(restored_.size(), 1u);
  EXPECT_EQ(restored_[0]->app_name, "gedit");

  config.ui.dictation_hud_anchor = "top_right";
  show_dictation_overlay(shell_, config);
  const auto calls = shell_.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create dictation-overlay"), 1);
  EXPECT_TRUE(shell_.called("move 1104,16 dictation-overlay"));
  EXPECT_TRUE(shell_.window("dictation-overlay")->visible);
}

TEST_F(DictationOverlay, AFailedBuildIsNoFailureOfTheCaller) {
  shell_.fail_label("dictation-overlay");
  show_dictation_overlay(shell_, config::Config{});
  EXPECT_FALSE(shell_.has_window("dictation-overlay"));
}

TEST_F(DictationOverlay, DismissingWithoutASessionHidesTheOverlayAndRestoresNothing) {
  show_dictation_overlay(shell_, config::Config{});
  dismiss_dictation_overlay(services_);
  EXPECT_FALSE(shell_.window("dictation-overlay")->visible);
  EXPECT_TRUE(restored_.empty());

  services_.session->set(DictationSession{TargetContext{.app_name = "gedit"}, false});
  dismiss_dictation_overlay(services_);
  EXPECT_EQ(restored_.size(), 1u);
  EXPECT_FALSE(services_.session->get().has_value());
}

TEST_F(DictationOverlay, TheRememberedAnchorIsSavedUnderX11) {
  const ScopedEnv display("DISPLAY", ":99");
  const ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  EXPECT_EQ(remember_dictation_hud_position(services_).error().text(), "Dictation HUD is not open");

  show_dictation_overlay(shell_, config::Config{});
  EXPECT_EQ(remember_dictation_hud_position(services_).error().text(), "Could not identify the Dictation HUD monitor");
  shell_.set_work_area(MonitorArea{0, 0, 1440, 900, 1.0});
  shell_.place("dictation-overlay", {1100, 800});
  EXPECT_EQ(remember_dictation_hud_position(services_), "bottom_right");
  EXPECT_EQ(config::Config::load_from(config_).ui.dictation_hud_anchor, "bottom_right");

  // A settings file that does not read is not saved over.
  test_support::write_text(config_, "[ui\n");
  EXPECT_FALSE(remember_dictation_hud_position(services_));
  EXPECT_EQ(test_support::read_text(config_), "[ui\n");
}

TEST_F(DictationOverlay, RememberingThePlaceIsNotAvailableUnderWayland) {
  const ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  show_dictation_overlay(shell_, config::Config{});
  EXPECT_EQ(remember_dictation_hud_position(services_).error().text(), "Remembering the Dictation HUD position is not available on this platform.");
}

}  // namespace
}  // namespace orvane::desktop_dictation::commands
