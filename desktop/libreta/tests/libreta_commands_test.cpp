// The libreta's commands called as its page calls them, over an in-memory shell and a
// settings file in the temporary home.
#include "orvane/desktop_libreta/libreta_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_libreta {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using desktop_test_support::FakeInvoke;
using desktop_test_support::FakeShell;

std::string settings_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct LibretaRows : ::testing::Test {
  test_support::TempDir home;
  fs::path config = home / "config.toml";
  FakeShell shell;
  std::shared_ptr<desktop_state::AppState> state = std::make_shared<desktop_state::AppState>();
  dd::Rows rows;
  dd::Grants grants = *dd::Grants::parse(
      R"({"libreta":{"pages":["libreta.html"],"commands":["cmd_libreta_state","cmd_libreta_context",)"
      R"("cmd_libreta_note_created","cmd_libreta_set_pinned","cmd_libreta_remember_size","cmd_libreta_finish",)"
      R"("cmd_libreta_new_note","cmd_libreta_close","cmd_libreta_show"]}})");
  dd::Managed managed;
  FakeInvoke invoke{rows, grants, managed, {.workers = 1}};

  LibretaRows() {
    commands::set_libreta_state(std::nullopt);
    shell.set_displays({{{0, 0, 1440, 900, 1.0}, {0, 25, 1440, 875, 1.0}, true}});
    state->recording_active = std::make_shared<std::atomic<bool>>(false);
    commands::LibretaServices libreta;
    libreta.settings = std::make_shared<const desktop_state::Settings>(config);
    bind_libreta_rows(rows, {[this] { return &shell; }, state, libreta});
  }
  ~LibretaRows() override { commands::set_libreta_state(std::nullopt); }

  dd::Answer call(const char* name, const nlohmann::json& payload = nlohmann::json::object()) {
    return invoke.answer(name, payload, "libreta");
  }
  void open_window(int x, int y, int width, int height) {
    desktop_state::WindowSpec spec;
    spec.label = "libreta";
    spec.width = width;
    spec.height = height;
    ASSERT_TRUE(shell.create_window(spec));
    shell.place("libreta", {x, y});
  }
  std::string detail(const dd::Answer& answer) {
    EXPECT_FALSE(answer.ok);
    return nlohmann::json::parse(answer.json).value("detail", answer.json);
  }
};

TEST_F(LibretaRows, TheStateAndContextAnswerWhatTheLibretaShows) {
  EXPECT_EQ(call("cmd_libreta_state"), dd::success(R"({"open":false,"path":null,"kind":null,"folded":false})"));
  EXPECT_EQ(call("cmd_libreta_context"), dd::success("null"));
  // A note path with no libreta open changes nothing.
  EXPECT_EQ(call("cmd_libreta_note_created", {{"path", "/m/a.md"}}), dd::success("null"));
  EXPECT_EQ(commands::libreta_state(), std::nullopt);

  // A call that started folded has no window, and is open.
  commands::LibretaContext call_note{.kind = "recording", .from_call = true, .folded = true, .generation = 9};
  commands::set_libreta_state(call_note);
  ASSERT_TRUE(call("cmd_libreta_note_created", {{"path", "/m/a.md"}}).ok);
  EXPECT_EQ(call("cmd_libreta_state"),
            dd::success(R"({"open":true,"path":"/m/a.md","kind":"recording","folded":true})"));
  EXPECT_EQ(call("cmd_libreta_context"),
            dd::success(R"({"kind":"recording","path":"/m/a.md","spaceId":null,"title":null,"attendees":[],)"
                        R"("app":null,"fromCall":true,"folded":true,"generation":9})"));
}

TEST_F(LibretaRows, PinningSavesIntoASettingsFileThatReadsAndLeavesAMalformedOneAlone) {
  // No window: only the setting changes.
  EXPECT_EQ(call("cmd_libreta_set_pinned", {{"pinned", true}}), dd::success("null"));
  EXPECT_TRUE(config::Config::load_from(config).ui.libreta_pinned);

  open_window(0, 0, 360, 440);
  ASSERT_TRUE(call("cmd_libreta_set_pinned", {{"pinned", false}}).ok);
  EXPECT_FALSE(shell.window("libreta")->spec.always_on_top);
  EXPECT_FALSE(config::Config::load_from(config).ui.libreta_pinned);

  const std::string malformed = "[ui\nlibreta_pinned = false\nlanguage = \"de\"\n";
  std::ofstream(config, std::ios::binary) << malformed;
  for (const char* name : {"cmd_libreta_set_pinned", "cmd_libreta_remember_size"}) {
    const dd::Answer refused =
        call(name, std::string(name) == "cmd_libreta_set_pinned" ? nlohmann::json{{"pinned", true}}
                                                                  : nlohmann::json{{"finished", false}});
    ASSERT_FALSE(refused.ok) << name;
    EXPECT_EQ(nlohmann::json::parse(refused.json)["code"], "libreta.window_failed") << name;
    EXPECT_EQ(settings_text(config), malformed) << name;
  }
}

TEST_F(LibretaRows, TheSizeIsRememberedInWholePoints) {
  EXPECT_EQ(detail(call("cmd_libreta_remember_size", {{"finished", true}})), "the libreta is not open");
  // 481 by 587 points at 1.5 are 721 by 880 pixels: back to 481 by 587 points.
  shell.set_monitor(desktop_state::MonitorArea{0, 0, 2160, 1350, 1.5});
  open_window(0, 0, 481, 587);
  ASSERT_TRUE(call("cmd_libreta_remember_size", {{"finished", true}}).ok);
  EXPECT_EQ(config::Config::load_from(config).ui.libreta_finished_size, (std::array<double, 2>{481, 587}));
  ASSERT_TRUE(call("cmd_libreta_remember_size", {{"finished", false}}).ok);
  EXPECT_EQ(config::Config::load_from(config).ui.libreta_size, (std::array<double, 2>{481, 587}));
}

TEST_F(LibretaRows, FinishingGrowsTheWindowButNeverMakesItShorter) {
  EXPECT_EQ(detail(call("cmd_libreta_finish")), "the libreta is not open");
  open_window(100, 60, 360, 440);
  ASSERT_TRUE(call("cmd_libreta_finish").ok);
  EXPECT_EQ(shell.window("libreta")->spec.width, 520);
  EXPECT_EQ(shell.window("libreta")->spec.height, 620);

  // 700 tall keeps 700; a window past the right edge is moved inside the work area.
  ASSERT_TRUE(shell.close_window("libreta"));
  open_window(1200, 60, 360, 700);
  ASSERT_TRUE(call("cmd_libreta_finish").ok);
  EXPECT_EQ(shell.window("libreta")->spec.height, 700);
  EXPECT_EQ(shell.window("libreta")->position, (desktop_state::PhysicalPosition{1440 - 520, 60}));

  // A window whose place is unknown has no frame.
  ASSERT_TRUE(shell.close_window("libreta"));
  desktop_state::WindowSpec spec;
  spec.label = "libreta";
  ASSERT_TRUE(shell.create_window(spec));
  EXPECT_EQ(detail(call("cmd_libreta_finish")), "the libreta has no frame");
}

TEST_F(LibretaRows, TheWindowStepsArePostedToTheMainThread) {
  ASSERT_TRUE(call("cmd_libreta_new_note", {{"spaceId", nullptr}, {"fromMain", false}}).ok);
  EXPECT_FALSE(shell.has_window("libreta"));
  shell.run_posted();
  EXPECT_TRUE(shell.has_window("libreta"));

  // During a recording the close folds; afterwards it closes.
  state->recording_active->store(true);
  ASSERT_TRUE(call("cmd_libreta_close").ok);
  shell.run_posted();
  EXPECT_TRUE(shell.has_window("libreta"));
  EXPECT_TRUE(commands::libreta_state()->folded);
  state->recording_active->store(false);
  ASSERT_TRUE(call("cmd_libreta_close").ok);
  shell.run_posted();
  EXPECT_FALSE(shell.has_window("libreta"));
  EXPECT_EQ(commands::libreta_state(), std::nullopt);
}

// "Back to recording" and "Add Note…" ask for the libreta: it comes up for a recording
// that began without one, and only nothing at all answers false.
TEST_F(LibretaRows, ShowingAnswersWhetherALibretaComesUpAndOpensOneBesideARecording) {
  EXPECT_EQ(call("cmd_libreta_show"), dd::success("false"));
  shell.run_posted();
  EXPECT_FALSE(shell.has_window("libreta"));

  state->recording_active->store(true);
  EXPECT_EQ(call("cmd_libreta_show"), dd::success("true"));
  shell.run_posted();
  EXPECT_TRUE(shell.has_window("libreta"));
  ASSERT_TRUE(commands::libreta_state());
  EXPECT_EQ(commands::libreta_state()->kind, "recording");
  EXPECT_FALSE(commands::libreta_state()->folded);

  // Folded into the pill, the same note comes back.
  const auto generation = commands::libreta_state()->generation;
  ASSERT_TRUE(call("cmd_libreta_close").ok);
  shell.run_posted();
  EXPECT_TRUE(commands::libreta_state()->folded);
  EXPECT_EQ(call("cmd_libreta_show"), dd::success("true"));
  shell.run_posted();
  EXPECT_FALSE(commands::libreta_state()->folded);
  EXPECT_EQ(commands::libreta_state()->generation, generation);

  // A note open after the recording still shows.
  state->recording_active->store(false);
  EXPECT_EQ(call("cmd_libreta_show"), dd::success("true"));
}

}  // namespace
}  // namespace orvane::desktop_libreta
