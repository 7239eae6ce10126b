// The real `pellum-app-dev` answers the spaces page's commands and the missing-notes
// list from its main window's page, as the page calls them: a page script (the
// development build's test hook) makes a space, puts a meeting in it, reads the spaces
// back, asks for a suggestion and the meetings kept without notes, and deletes the
// space. Under Xvfb with a session bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using namespace std::chrono_literals;

constexpr std::string_view library_script = R"js(
const made = await call('cmd_spaces_create', { name: 'Planning', description: null });
const id = made.answer && made.answer.id;
const assigned = await call('cmd_spaces_assign', { path: note, spaceId: id, fromSuggestion: false });
const state = await call('cmd_spaces_state', {});
const suggested = await call('cmd_spaces_suggest', { path: note });
const pending = await call('cmd_summary_pending_meetings', {});
const deleted = await call('cmd_spaces_delete', { id });
const gone = await call('cmd_spaces_delete', { id });
return {
  name: made.answer && made.answer.name,
  assigned,
  count: state.answer && state.answer.spaces.map((s) => s.count),
  suggested,
  pending: pending.answer,
  deleted,
  gone,
};
)js";

TEST(LibraryProgram, TheSpacesAndMissingNotesRowsAnswerThePage) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const fs::path note = home.meetings() / "kickoff.md";
  std::ofstream(note) << "---\ntitle: \"Kickoff\"\ntype: meeting\ndate: 2020-01-02T10:00:00Z\nstatus: transcript-only\n"
                         "---\n\nHi.\n";
  // Yesterday's meeting kept as its transcript is waiting for notes; the old one is not.
  const fs::path recent = home.meetings() / "standup.md";
  const auto yesterday = base::timefmt::to_utc(std::chrono::system_clock::now() - 24h);
  std::ofstream(recent) << "---\ntitle: \"Standup\"\ntype: meeting\ndate: " << base::timefmt::format_rfc3339_z(yesterday)
                        << "\nstatus: transcript-only\n---\n\nHi.\n";
  const std::string script = "const note = " + nlohmann::json(note.string()).dump() + ";\n" + std::string(library_script);

  const auto run = home.run_page_script(PELLUM_APP_DEV_BINARY, script,
                                        {{"DISPLAY", x.display()}, {"XDG_RUNTIME_DIR", home.runtime_dir().string()}},
                                        30s);
  ASSERT_FALSE(run.report.is_null()) << run.err;
  EXPECT_EQ(run.report,
            nlohmann::json::parse(R"({"name":"Planning","assigned":{"answer":null},"count":[1],)"
                                  R"("suggested":{"answer":null},"pending":[)" + nlohmann::json(recent.string()).dump() +
                                  R"(],"deleted":{"answer":1},)"
                                  R"("gone":{"error":"\"That space no longer exists.\""}})"))
      << run.report.dump();
}

}  // namespace
}  // namespace orvane::desktop_app
