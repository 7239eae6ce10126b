// The real `pellum-app-dev` keeps the Recall workspace for its main page: a page script
// (the development build's test hook) stores a layout and a focused meeting over a
// damaged workspace file and reads it back; the palette, opened by its shortcut, asks
// which meeting its actions act on. Under Xvfb with a session bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "window_shots.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using namespace std::chrono_literals;

constexpr std::string_view workspace_script = R"js(
const before = await call('cmd_get_recall_workspace_state');
const set = await call('cmd_set_recall_workspace_state',
                       { recallExpanded: true, recallPhase: '  ', recallRatio: 0.9, currentMeetingPath: note });
const state = await call('cmd_get_recall_workspace_state');
return { before, set, state };
)js";

// A library of one meeting note, which it answers.
fs::path library_with_one_note(AppHome& home) {
  home.use_cores(1);
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const fs::path note = home.meetings() / "kickoff.md";
  std::ofstream(note) << "---\ntitle: \"Kickoff\"\ntype: meeting\ndate: 2020-01-02T10:00:00Z\n---\n\nHi.\n";
  return note;
}

TEST(RecallWorkspaceProgram, ThePageStoresItsLayoutOverADamagedFile) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  const fs::path note = library_with_one_note(home);
  const fs::path workspace = home.data() / "recall-workspace.json";
  std::ofstream(workspace) << "{\"recallExpanded\": tru";
  const std::string script = "const note = " + nlohmann::json(note.string()).dump() + ";\n" + std::string(workspace_script);

  const auto run = home.run_page_script(PELLUM_APP_DEV_BINARY, script,
                                        {{"DISPLAY", x.display()}, {"XDG_RUNTIME_DIR", home.runtime_dir().string()}},
                                        30s);
  ASSERT_FALSE(run.report.is_null()) << run.err;
  const nlohmann::json path = note.string();
  EXPECT_EQ(run.report,
            nlohmann::json::parse(R"({"before":{"answer":{"recallExpanded":false,"recallPhase":"recall",)"
                                  R"("recallRatio":0.5,"currentMeetingPath":null,"openArtifactPath":null}},)"
                                  R"("set":{"answer":null},"state":{"answer":{"recallExpanded":true,)"
                                  R"("recallPhase":"recall","recallRatio":0.667,"currentMeetingPath":)" +
                                  path.dump() + R"(,"openArtifactPath":null}}})"))
      << run.report.dump();
  // The damaged file was kept beside the new one, not written over.
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(home.data()))
    kept += entry.path().filename().string().starts_with("recall-workspace.json.broken-") ? 1 : 0;
  EXPECT_EQ(kept, 1);
}

// The palette's page asks for its meeting as it opens: the Recall focus while it is a
// note of the library.
TEST(RecallWorkspaceProgram, ThePaletteActsOnTheFocusedMeeting) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  const fs::path note = library_with_one_note(home);
  std::ofstream(home.data() / "recall-workspace.json")
      << R"({"recallExpanded":true,"recallPhase":"recall","recallRatio":0.5,"currentMeetingPath":)"
      << nlohmann::json(note.string()).dump() << "}";
  const fs::path script = home.root() / "page-script.js";
  std::ofstream(script) << testing::page_call_prelude << "return { focused: await call('palette_current_meeting') };\n";

  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PELLUM_DEV_PAGE_SCRIPT", script.string()},
                         {"PELLUM_DEV_PAGE_SCRIPT_WINDOW", "palette"}});
  ASSERT_GT(app.pid, 0);
  test_support::XcbKeyboard client(x.display());
  constexpr std::uint32_t control_key = 0xffe3, shift_key = 0xffe1;
  // A press before the shortcut was restored reaches nobody: pressed again until the
  // palette is there, and no more, since a second press closes it under its script.
  const bool shown = testing::act_until([&] { client.chord({control_key, shift_key, 'k'}); },
                                        [&] { return testing::window_titled(client, "Pellum Palette").has_value(); });
  std::string err;
  const auto line = shown ? testing::page_script_line(app.err, err, 90s) : std::nullopt;
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  ASSERT_TRUE(line) << err;
  EXPECT_EQ(nlohmann::json::parse(*line, nullptr, false), nlohmann::json({{"focused", {{"answer", note.string()}}}}))
      << *line;
}

}  // namespace
}  // namespace orvane::desktop_app
