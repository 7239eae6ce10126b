// The real `pellum-app-dev` opens the libreta from its row, reached as a page reaches
// it: a page script (the development build's test hook) calls it through the bridge,
// and the libreta's page writes its note through the real note rows. Under Xvfb with a
// session bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using testing::page_script_line;
using namespace std::chrono_literals;

// The main window asks for a new note; the libreta's own page then creates it through
// `cmd_create_note` and names it with `cmd_libreta_note_created`. Once the library lists
// it, the main window writes into it through `cmd_save_note`.
constexpr std::string_view libreta_script = R"js(
const shell = window.pellumShell;
const attempt = async (step) => {
  try { return { answer: await step() }; }
  catch (e) { return { error: String((e && (e.message || JSON.stringify(e))) || e) }; }
};
const opened = await attempt(() => shell.invoke('cmd_libreta_new_note', { spaceId: null, fromMain: true }));
let path = null;
for (let i = 0; i < 400 && !path; i++) {
  const listed = await shell.invoke('cmd_list_meetings', { limit: 5 });
  const note = listed.find((m) => m.content_type === 'note');
  if (note) path = note.path;
  else await new Promise((done) => setTimeout(done, 100));
}
const saved = path
  ? await attempt(() => shell.invoke('cmd_save_note', { path, changes: { notes: 'Agenda: the launch plan' } }))
  : { error: 'the note was never listed' };
return { opened, saved: saved.error ? saved : 'saved' };
)js";

TEST(NotesProgram, TheLibretaOpensFromItsRowItsPageCreatesTheNoteAndASaveLands) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  fs::create_directories(home.meetings());
  const fs::path script = home.root() / "libreta.js";
  std::ofstream(script) << libreta_script;

  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PELLUM_DEV_PAGE_SCRIPT", script.string()}});
  ASSERT_GT(app.pid, 0);
  std::string err;
  const auto line = page_script_line(app.err, err, 60s);
  const auto note_file = [&]() -> std::optional<fs::path> {
    for (const auto& entry : fs::directory_iterator(home.meetings()))
      if (entry.path().extension() == ".md") return entry.path();
    return std::nullopt;
  };
  const auto saved_text = [&]() -> std::string {
    const auto file = note_file();
    if (!file) return {};
    std::ifstream in(*file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const bool created = line && testing::wait_for([&] { return note_file().has_value(); });
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  ASSERT_TRUE(line) << err;
  EXPECT_EQ(nlohmann::json::parse(*line, nullptr, false),
            nlohmann::json::parse(R"({"opened":{"answer":null},"saved":"saved"})"))
      << *line;
  ASSERT_TRUE(created) << err;
  const std::string text = saved_text();
  EXPECT_NE(text.find("type: note"), std::string::npos) << text;
  EXPECT_NE(text.find("Untitled note"), std::string::npos) << text;
  EXPECT_NE(text.find("Agenda: the launch plan"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvane::desktop_app
