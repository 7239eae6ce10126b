// The permission rows as the program binds them, called the way pages call them:
// the request answered after the main thread ran it, its refusals and argument errors,
// the repair's user error, and the rows as a value tree.
#include <gtest/gtest.h>

#include <thread>

#include "orvane/base/json/nlohmann.hpp"

#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "rows.hpp"
#include "services.hpp"

namespace orvane::desktop_app {
namespace {

namespace dd = desktop_dispatch;
using desktop_test_support::FakeInvoke;
using desktop_test_support::FakeShell;

struct NoticeProgram {
  StartedApp app;
  FakeShell fake_shell;
  desktop_state::Shell* shell = nullptr;
  ShellAccess access = [this] { return shell; };
  desktop_main::setup::SetupServices setup;
  desktop_windows::main::EventServices events;
  dd::Rows rows;
  dd::Managed managed;
  // The onboarding page's window, granted the three rows.
  dd::Grants grants = *dd::Grants::parse(
      R"({"main":{"pages":["pellum.html"],"commands":["cmd_pellum_request_permission",)"
      R"("cmd_reset_permission_entry","cmd_macos_permission_rows"]}})");
  std::unique_ptr<FakeInvoke> invoke;

  NoticeProgram() {
    app.managed = desktop_state::make_managed_values(desktop_state::AppState{});
    bind_program_rows(rows, RowServices{access, app, setup, events});
    invoke = std::make_unique<FakeInvoke>(rows, grants, managed);
  }

  // One call, with the shell's main-thread jobs run while it waits.
  dd::Answer call(const std::string& name, nlohmann::json payload) {
    auto pending = invoke->start(name, std::move(payload));
    const bool answered = invoke->loop().run_until(
        [&] {
          fake_shell.run_posted();
          return !FakeInvoke::snapshot(pending).empty();
        },
        std::chrono::seconds(30));
    if (!answered) return {false, "no answer"};
    return FakeInvoke::snapshot(pending).front().answer;
  }
};

// The shell's jobs are posted from a task thread; the loop above is woken only by its
// own queue, so a short wake-up keeps it looking.
struct Ticker {
  FakeInvoke& invoke;
  std::atomic<bool> stop{false};
  std::jthread thread{[this] {
    while (!stop) {
      invoke.runtime().post([] {});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }};
  ~Ticker() { stop = true; }
};

std::vector<std::string> kinds_of(const dd::Answer& answer) {
  std::vector<std::string> kinds;
  for (const auto& row : nlohmann::json::parse(answer.json)) kinds.push_back(row["kind"]);
  return kinds;
}

TEST(NoticeRows, PermissionRowsAsPagesCallThem) {
  NoticeProgram p;
  // Before the loop runs there is no main thread to ask.
  EXPECT_EQ(p.call("cmd_pellum_request_permission", {{"kind", "microphone"}}),
            (dd::Answer{false, R"("Could not open the permission request. Try again.")"}));

  p.shell = &p.fake_shell;
  Ticker ticker{*p.invoke};
  const auto granted = p.call("cmd_pellum_request_permission", {{"kind", "microphone"}});
  ASSERT_TRUE(granted.ok) << granted.json;
  EXPECT_EQ(kinds_of(granted), (std::vector<std::string>{"microphone", "screenRecording"}));

  const struct {
    std::string name;
    nlohmann::json payload;
    dd::Answer answer;
  } refusals[] = {
      {"cmd_pellum_request_permission", {{"kind", "automation"}},
       {false,
        R"("Choose microphone or system-audio access. Other permissions are not requested by onboarding.")"}},
      {"cmd_pellum_request_permission", {{"kind", "camera"}},
       {false,
        R"("invalid args `kind` for command `cmd_pellum_request_permission`: unknown variant `camera`, expected one of `microphone`, `screenRecording`, `inputMonitoring`, `accessibility`, `automation`")"}},
      {"cmd_pellum_request_permission", nlohmann::json::object(),
       {false,
        R"("invalid args `kind` for command `cmd_pellum_request_permission`: command )"
        R"(cmd_pellum_request_permission missing required key kind")"}},
  };
  for (const auto& r : refusals) {
    const auto answer = p.call(r.name, r.payload);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, r.answer.json) << r.payload.dump();
  }

  for (const char* kind : {"accessibility", "microphone"}) {
    const auto reset = p.call("cmd_reset_permission_entry", {{"kind", kind}});
    ASSERT_FALSE(reset.ok);
    const auto error = nlohmann::json::parse(reset.json);
    EXPECT_EQ(error["code"], "permissions.check_failed") << kind;
    EXPECT_EQ(error["message"], "Pellum couldn\u2019t check its permissions. Retry in a moment.");
  }

  const auto all = p.call("cmd_macos_permission_rows", nlohmann::json::object());
  ASSERT_TRUE(all.ok);
  EXPECT_EQ(kinds_of(all), (std::vector<std::string>{"microphone", "screenRecording", "inputMonitoring",
                                                     "accessibility", "automation"}));
  // A value tree: each row's keys in ascending order.
  EXPECT_TRUE(all.json.starts_with(R"([{"canOpenSettings":false,"canRequest":false,"detail":)")) << all.json;
}

}  // namespace
}  // namespace orvane::desktop_app
