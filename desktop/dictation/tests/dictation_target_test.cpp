// The dictation target over the fake probe and layer: the focus log stays the owner's
// and never follows a planted link, the restore brings the captured window back only
// while the user has not moved on, and the capture says why it found no field.
#include "orvane/desktop_dictation/dictation_target.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/platform_test_support/accessibility_fake.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/platform_test_support/window_probe_fake.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_dictation::commands {
namespace dictation_target_test {

namespace fs = std::filesystem;
namespace pa = platform::accessibility;
using platform::desktop_context::FakeWindowProbe;
using platform::desktop_context::FrontmostApp;
constexpr std::string_view own = "com.pellum.desktop";

FrontmostApp editor_window(std::uint32_t window = 10) { return FrontmostApp{"Gnome-text-editor", "org.gnome.TextEditor", 500, window}; }
TargetContext editor_target(std::uint32_t window = 10) {
  return TargetContext{"linux", "Gnome-text-editor", "org.gnome.TextEditor", 500, window};
}

fs::path log_path() { return base::data_dir() / focus_log_file; }

std::vector<nlohmann::json> log_lines() {
  std::vector<nlohmann::json> out;
  std::ifstream in(log_path());
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

TEST(FocusLog, WritesOwnerOnlyLinesAndAddsTheFrontOnlyWhenAsked) {
  FakeWindowProbe probe;
  probe.set(editor_window(), std::nullopt);
  struct Case {
    const char* name;
    std::optional<std::string> env;
    bool marker;
    bool front;
  };
  const std::vector<Case> cases = {
      {"neither", std::nullopt, false, false},
      {"env true", "true", false, true},
      {"env YES", "YES", false, true},
      {"env 1", "1", false, true},
      {"mixed case is not a yes", "True", false, false},
      {"marker file", "True", true, true},
  };
  for (const auto& c : cases) {
    fs::remove(log_path());
    fs::create_directories(base::data_dir());
    const fs::path marker = base::data_dir() / focus_frontmost_marker;
    fs::remove(marker);
    if (c.marker) std::ofstream(marker) << "";
    const test_support::ScopedEnv env("ORVANE_DICTATION_FOCUS_FRONTMOST", c.env);
    log_dictation_focus(probe, "overlay_shown", editor_target(), true, "shown");
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0]["currentFrontmost"].is_null(), !c.front) << c.name;
    fs::remove(marker);
  }
  const auto line = log_lines().at(0);
  EXPECT_EQ(line["event"], "overlay_shown");
  EXPECT_EQ(line["target"].dump(),
            R"({"appName":"Gnome-text-editor","bundleId":"org.gnome.TextEditor","platform":"linux","processId":500})");
  EXPECT_EQ(line["mainWindowHidden"], true);
  EXPECT_EQ(line["note"], "shown");
  EXPECT_TRUE(line["ts"].get<std::string>().ends_with("Z"));

  struct stat st {};
  ASSERT_EQ(::stat(log_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(base::data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(FocusLog, NeverFollowsAPlantedLinkAndNarrowsAWideFile) {
  FakeWindowProbe probe;
  fs::create_directories(base::data_dir());
  const test_support::TempDir elsewhere;
  const fs::path victim = elsewhere / "victim";
  std::ofstream(victim) << "keep\n";
  fs::remove(log_path());
  fs::create_symlink(victim, log_path());
  log_dictation_focus(probe, "pending_target_captured", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(test_support::read_text(victim), "keep\n");
  EXPECT_TRUE(fs::is_symlink(log_path()));

  fs::remove(log_path());
  std::ofstream(log_path()) << "";
  fs::permissions(log_path(), fs::perms(0666));
  log_dictation_focus(probe, "pending_target_captured", std::nullopt, std::nullopt, std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(log_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(log_lines().size(), 1u);
  EXPECT_TRUE(log_lines()[0]["target"].is_null());
}

TEST(PendingTarget, KeepsTheLatestFrontWithItsWindow) {
  FakeWindowProbe probe;
  desktop_dictation::commands::PendingTargetSlot slot;
  probe.set(editor_window(10), std::nullopt);
  capture_pending_dictation_target(probe, slot);
  probe.set(editor_window(11), std::nullopt);
  capture_pending_dictation_target(probe, slot);
  const auto pending = slot.get();
  ASSERT_TRUE(pending && pending->target);
  EXPECT_EQ(pending->target->window, 11u);
  EXPECT_EQ(log_lines().back()["event"], "pending_target_captured");
  EXPECT_TRUE(log_lines().back()["note"].get<std::string>().starts_with("capture_ms="));

  probe.set(std::nullopt, std::nullopt);
  capture_pending_dictation_target(probe, slot);
  EXPECT_FALSE(slot.get()->target);
}

TEST(RestoreTargetFocus, BringsTheWindowBackUnlessTheUserMovedOn) {
  struct Case {
    const char* name;
    std::optional<FrontmostApp> front;
    std::optional<desktop_state::text_insertion::TargetContext> target;
    bool manager_obeys;
    std::string event;
    std::optional<std::string> note;
    std::vector<std::uint32_t> activations;
  };
  const FrontmostApp overlay{"pellum", std::string(own), ::getpid(), 99};
  TargetContext no_pid = editor_target();
  no_pid.process_id.reset();
  const std::vector<Case> cases = {
      {"our overlay in front", overlay, editor_target(), true, "restore_target_focus_ok", std::nullopt, {10}},
      {"already in front", editor_window(10), editor_target(), true, "restore_target_focus_ok", std::nullopt, {10}},
      {"another window in front", editor_window(11), editor_target(), true, "restore_target_focus_skipped",
       "active destination changed", {}},
      {"no target", overlay, std::nullopt, true, "restore_target_focus_skipped", "no captured target", {}},
      {"no process", overlay, no_pid, true, "restore_target_focus_failed",
       "No target process was captured before dictation.", {}},
      {"the manager declines", overlay, editor_target(), false, "restore_target_focus_failed",
       "The window manager did not bring the captured window to the front.", {10}},
  };
  for (const auto& c : cases) {
    FakeWindowProbe probe;
    probe.set(c.front, std::nullopt);
    probe.follow_activations(c.manager_obeys);
    std::vector<std::chrono::milliseconds> slept;
    RestoreServices services{&probe, std::string(own), nullptr, [&](auto ms) { slept.push_back(ms); },
                             std::chrono::milliseconds(30)};
    restore_target_focus(services, c.target);
    const auto last = log_lines().back();
    EXPECT_EQ(last["event"], c.event) << c.name;
    EXPECT_EQ(last["note"].is_null() ? std::nullopt : std::optional(last["note"].get<std::string>()), c.note)
        << c.name;
    EXPECT_EQ(probe.activations(), c.activations) << c.name;
    EXPECT_EQ(slept.size(), c.event == "restore_target_focus_ok" ? 1u : 0u) << c.name;
  }
}

// A dictation into Pellum itself: the window that had the focus remembers its focused
// element at the start (the main window when none says it has the focus), and that same
// window focuses it again once the text is in.
TEST(RestoreTargetFocus, RefocusesOurOwnPageFieldInTheWindowItCameFrom) {
  FakeWindowProbe probe;
  probe.set(FrontmostApp{"pellum", std::string(own), ::getpid(), 99}, std::nullopt);
  probe.follow_activations(true);
  std::vector<std::pair<std::string, std::string>> scripts;
  RestoreServices services{&probe, std::string(own), [&](std::string_view window, std::string_view s) {
                             scripts.emplace_back(window, s);
                           }};
  desktop_test_support::FakeShell shell;
  ASSERT_TRUE(shell.create_window({.label = "main"}));
  ASSERT_TRUE(shell.create_window({.label = "console"}));
  remember_own_focus(shell, services);
  ASSERT_TRUE(shell.focus_window("console"));
  remember_own_focus(shell, services);
  restore_target_focus(
      services, desktop_state::text_insertion::TargetContext{"linux", "pellum", std::string(own), ::getpid(), 42});
  using Scripts = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(scripts, (Scripts{{"main", std::string(remember_focus_script)},
                              {"console", std::string(remember_focus_script)},
                              {"console", std::string(refocus_script)}}));
}

TEST(CaptureTargetFocus, NamesTheReasonOrTakesTheField) {
  pa::FakeAccessibility ax;
  ax.front = pa::Frontmost{500, "org.gnome.TextEditor", "Gnome-text-editor", 10};
  ax.applications[500] = 1;
  ax.set(1, "AXFocusedWindow", pa::Value(ax.element(2)));
  ax.set(1, "AXFocusedUIElement", pa::Value(ax.element(3)));
  ax.set(3, "AXRole", pa::Value(std::string("AXTextField")));
  ax.set(3, "AXSubrole", pa::Value(std::string()));
  ax.set(3, "AXValue", pa::Value(std::string("abc")));
  ax.set(3, "AXSelectedTextRange", pa::Value(pa::Range{3, 0}));
  const dictation_field::FieldRunner runner{[](storage::native_guard::MainJob job) { job(); }, &ax, nullptr};

  EXPECT_EQ(capture_target_focus(runner, std::nullopt).error().reason, "target_missing");
  const auto focus = capture_target_focus(runner, editor_target());
  ASSERT_TRUE(focus) << focus.error().reason;
  EXPECT_TRUE(caret_at_field_end(runner, *focus));
  ax.set(3, "AXValue", pa::Value(std::string("abcd")));
  EXPECT_FALSE(caret_at_field_end(runner, *focus));

  ax.set(1, "AXFocusedUIElement", std::unexpected(pa::no_value));
  const auto failed = capture_target_focus(runner, editor_target());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (text_insertion::FocusFailure{"focused_element_unavailable", pa::no_value}));
}

}  // namespace dictation_target_test
}  // namespace orvane::desktop_dictation::commands
