// A quit while a question or a file chooser is open in front of a task: the real
// `pellum-app-dev` under Xvfb with a session bus is asked to archive a meeting (or to
// pick an export), the window appears, and SIGTERM must end the program soon, the
// question answered as cancelled and the meeting left in place.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xcb_client.hpp"
#include "orvane/test_support/xvfb.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using namespace std::chrono_literals;

// Whether `pid` ended within `limit`; its status then in `status`.
bool ended_within(pid_t pid, std::chrono::seconds limit, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(QuitProgram, AQuitAnswersAnOpenQuestionOrChooserAsCancelledAndEnds) {
  struct Case {
    std::string call;  // what the page asks, left waiting on the user
    std::string title;  // the window that waits for the user
  };
  const std::vector<Case> cases = {
      {"invoke('cmd_delete_meeting', { path: note, withAudio: true, force: false })", "Archive Meeting"},
      {"invoke('cmd_import_choose_files', {})", "Choose your Granola export"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    test_support::Xvfb x;
    test_support::DbusSession session;
    AppHome home;
    home.use_cores(1);
    fs::create_directories(home.meetings());
    std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
    const fs::path note = home.meetings() / "kickoff.md";
    std::ofstream(note) << "---\ntitle: \"Kickoff\"\ntype: meeting\ndate: 2020-01-02T10:00:00Z\n---\n\nHi.\n";
    // Not awaited: the answer waits for the user, the report goes out at once.
    const fs::path script = home.root() / "page-script.js";
    std::ofstream(script) << "const note = " << nlohmann::json(note.string()).dump() << ";\n"
                          << "const invoke = (n, a) => window.pellumShell.invoke(n, a);\n"
                          << c.call << ".catch(() => {});\nreturn { asked: true };\n";
    auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                          {{"DISPLAY", x.display()},
                           {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                           {"PELLUM_DEV_PAGE_SCRIPT", script.string()}});
    ASSERT_GT(app.pid, 0);
    std::string err;
    ASSERT_TRUE(testing::page_script_line(app.err, err, 120s)) << err;
    test_support::XcbClient client(x.display());
    const bool shown = testing::wait_for([&] { return testing::window_titled(client, c.title).has_value(); }, 60s);
    ::kill(app.pid, SIGTERM);
    int status = 0;
    const bool ended = ended_within(app.pid, 90s, status);
    if (!ended) {
      ::kill(app.pid, SIGKILL);
      ::waitpid(app.pid, &status, 0);
    }
    EXPECT_TRUE(shown) << "the window waiting for the user never appeared";
    EXPECT_TRUE(ended) << "still running 90 s after SIGTERM";
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_TRUE(fs::exists(note));
    ::close(app.out);
    ::close(app.err);
  }
}

}  // namespace
}  // namespace orvane::desktop_app
