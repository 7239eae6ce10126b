// The window-state file: what is kept under which key, which windows get their state
// back, a private durable file, and a file that cannot be read kept aside, not lost.
#include "orvane/desktop_shell/window_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "orvane/test_support/env.hpp"

namespace orvane::desktop_shell::window_state {
namespace {

namespace fs = std::filesystem;

TEST(WindowState, KeysAndTheWindowsThatOpenWhereTheyArePut) {
  EXPECT_EQ(state_key("main"), "pellum-desktop");
  EXPECT_EQ(state_key("settings"), "settings");
  EXPECT_EQ(state_key("Main"), "Main");
  for (const char* label :
       {"note", "meeting-prompt", "call-prompt", "dictation-overlay", "copilot-hud", "libreta", "recording-pill"})
    EXPECT_FALSE(restores_saved_state(label)) << label;
  EXPECT_TRUE(restores_saved_state("main"));
  EXPECT_EQ(state_path().filename(), "window-state.json");
}

TEST(WindowState, SavedStatesComeBackFromAnOwnerOnlyFile) {
  orvane::test_support::TempDir dir;
  const fs::path path = dir / "window-state.json";
  EXPECT_TRUE(load(path).empty());
  const WindowStates states = {{"pellum-desktop", {-40, 20, 1040, 780, false, false, true, true}},
                               {"settings", {100, 100, 600, 400, true, false, false, true}}};
  ASSERT_TRUE(save(path, states));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(load(path), states);
}

TEST(WindowState, AFileThatCannotBeReadIsKeptAsideAndNothingIsRestored) {
  orvane::test_support::TempDir dir;
  const fs::path path = dir / "window-state.json";
  for (const std::string text : {"{\"main\": {\"width\": -5}}", "not json", "{\"main\": {\"x\": 1}"}) {
    std::ofstream(path) << text;
    EXPECT_TRUE(load(path).empty()) << text;
    EXPECT_FALSE(fs::exists(path)) << text;
  }
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().starts_with("window-state.json.broken-")) ++kept;
  EXPECT_GE(kept, 1);
}

}  // namespace
}  // namespace orvane::desktop_shell::window_state
