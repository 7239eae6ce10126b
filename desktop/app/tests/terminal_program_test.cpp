// The real `pellum-app-dev` runs a shell in the assistant terminal from its main window:
// `cmd_spawn_terminal` starts it in the assistant workspace, what is typed through
// `cmd_pty_input` runs, its output reaches the page as `pty:data:assistant` and its end
// as `pty:exit:assistant`. Under Xvfb with a session bus.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

using testing::AppHome;
using namespace std::chrono_literals;

constexpr std::string_view shell_script = R"js(
const chunks = [];
let exits = 0;
const output = () => chunks.join('');
await window.pellumShell.listen('pty:data:assistant', (e) => chunks.push(atob(e.payload)));
await window.pellumShell.listen('pty:exit:assistant', () => { exits += 1; });
const spawned = await call('cmd_spawn_terminal', { mode: 'assistant', agent: 'sh' });
const again = await call('cmd_spawn_terminal', { mode: 'assistant', agent: 'sh' });
const resized = await call('cmd_pty_resize', { sessionId: 'assistant', cols: 100, rows: 40 });
const typed = await call('cmd_pty_input', { sessionId: 'assistant', data: 'stty size; pwd; echo "pty-$((6*7))"; exit\n' });
const deadline = Date.now() + 20000;
while (exits === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
const killed = await call('cmd_pty_kill', { sessionId: 'assistant' });
const after = await call('cmd_pty_input', { sessionId: 'assistant', data: 'x' });
const text = output();
return { spawned, again, resized, typed, killed, after, exits,
         answer: text.includes('pty-42'), size: text.includes('40 100'),
         workspace: /\/assistant\r?\n/.test(text) };
)js";

TEST(TerminalProgram, TheMainWindowRunsAShellThroughTheRealTerminal) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  const auto run = home.run_page_script(PELLUM_APP_DEV_BINARY, shell_script,
                                        {{"DISPLAY", x.display()}, {"XDG_RUNTIME_DIR", home.runtime_dir().string()}},
                                        60s);
  ASSERT_FALSE(run.report.is_null()) << run.err;
  const auto expected = nlohmann::json{{"spawned", {{"answer", "assistant"}}},
                                       {"again", {{"answer", "assistant"}}},
                                       {"resized", {{"answer", nullptr}}},
                                       {"typed", {{"answer", nullptr}}},
                                       {"killed", {{"answer", nullptr}}},
                                       {"after", {{"error", "\"Session not found\""}}},
                                       {"exits", 1},
                                       {"answer", true},
                                       {"size", true},
                                       {"workspace", true}};
  EXPECT_EQ(run.report, expected) << run.report.dump() << "\n" << run.err;
}

}  // namespace
}  // namespace orvane::desktop_app
