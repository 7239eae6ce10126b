// The real `pellum-app-dev` opens the libreta from its row, reached as a page reaches
// it: a page script (the development build's test hook) calls it through the bridge,
// and the libreta's page writes its note through the real note rows. Under Xvfb with a
// session bus.
#include <gtest/gtest.h>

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
using namespace std::chrono_literals;

// The main window asks for a new note; the libreta's own page then creates it through
// `cmd_create_note` and names it with `cmd_libreta_note_created`. Once the library lists
// it, the main window writes into it through `cmd_save_note`.
constexpr std::string_view libreta_script = R"js(
const shell = window.pellumShell;
const opened = await call('cmd_libreta_new_note', { spaceId: null, fromMain: true });
let path = null;
for (let i = 0; i < 400 && !path; i++) {
  const listed = await shell.invoke('cmd_list_meetings', { limit: 5 });
  const note = listed.find((m) => m.content_type === 'note');
  if (note) path = note.path;
  else await new Promise((done) => setTimeout(done, 100));
}
const saved = path
  ? await call('cmd_save_note', { path, changes: { notes: 'Agenda: the launch plan' } })
  : { error: 'the note was never listed' };
return { opened, saved: saved.error ? saved : 'saved' };
)js";

TEST(NotesProgram, TheLibretaOpensFromItsRowItsPageCreatesTheNoteAndASaveLands) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  fs::create_directories(home.meetings());
  const auto run = home.run_page_script(PELLUM_APP_DEV_BINARY, libreta_script,
                                        {{"DISPLAY", x.display()}, {"XDG_RUNTIME_DIR", home.runtime_dir().string()}},
                                        60s);
  EXPECT_EQ(run.report, nlohmann::json::parse(R"({"opened":{"answer":null},"saved":"saved"})")) << run.err;
  std::optional<fs::path> note;
  for (const auto& entry : fs::directory_iterator(home.meetings()))
    if (entry.path().extension() == ".md") note = entry.path();
  ASSERT_TRUE(note) << run.err;
  std::ifstream in(*note);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("type: note"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("Untitled note"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("Agenda: the launch plan"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace orvane::desktop_app
