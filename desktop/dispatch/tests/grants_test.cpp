// The window grants built into the program, and the refusals of a grants text.
#include "orvane/desktop_dispatch/grants.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop_dispatch {
namespace {

TEST(Grants, BuiltInFileNamesEveryWindowAndOnlyTableCommands) {
  auto grants = Grants::parse(Grants::built_in_text());
  ASSERT_TRUE(grants) << grants.error().text();
  std::vector<std::string> labels;
  for (const WindowGrant& w : grants->windows()) {
    labels.push_back(w.label);
    EXPECT_FALSE(w.pages.empty()) << w.label;
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"call-prompt", "console", "copilot-hud", "dictation-overlay", "libreta",
                                              "main", "meeting-prompt", "menubar", "note", "palette", "recording-pill",
                                              "terminal"}));
  const Grants& g = Grants::built_in();
  EXPECT_TRUE(g.allows("main", *command_index("cmd_webview_alive")));
  EXPECT_FALSE(g.allows("palette", *command_index("cmd_webview_alive")));
  EXPECT_FALSE(g.allows("Main", *command_index("cmd_webview_alive")));
  EXPECT_TRUE(g.shows("palette", "palette/index.html"));
  // The console's own window is granted its rows.
  EXPECT_TRUE(g.shows("console", "index.html"));
  EXPECT_TRUE(g.allows("console", *command_index("cmd_processing_jobs")));
  EXPECT_TRUE(g.allows("console", *command_index("cmd_spawn_terminal")));
  EXPECT_FALSE(g.shows("palette", "pellum.html"));
  // The voice key is saved from the main window's settings, and from no other window.
  for (const char* name : {"cmd_set_voice_api_key", "cmd_voice_secret_status", "cmd_clear_voice_api_key"}) {
    for (const WindowGrant& w : grants->windows())
      EXPECT_EQ(g.allows(w.label, *command_index(name)), w.label == "main") << name << " in " << w.label;
  }
  EXPECT_TRUE(g.may_emit("note", "uizoom:changed"));
  EXPECT_FALSE(g.may_emit("menubar", "uizoom:changed"));
}

TEST(Grants, RefusesTextThatCouldGrantTheWrongThing) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"main":{"pages":["pellum.html"],"commands":["cmd_Status"]}})",
       "window main grants cmd_Status, which is not a command"},
      {R"({"main":{"pages":[],"commands":[]}})", "window main has no page"},
      {R"({"main":{"pages":["pellum.html"],"command":["cmd_status"]}})",
       "unknown field `command`, expected one of `pages`, `commands`, `events` at line 1 column 42"},
      {R"({"main":{"commands":["cmd_status"]}})", "missing field `pages` at line 1 column 35"},
      {R"(["main"])", "invalid type: sequence, expected a map at line 1 column 0"},
  };
  for (const auto& [text, error] : cases) {
    auto g = Grants::parse(text);
    ASSERT_FALSE(g) << text;
    EXPECT_EQ(g.error().text(), error) << text;
  }
}

}  // namespace
}  // namespace orvane::desktop_dispatch
