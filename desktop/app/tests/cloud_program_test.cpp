// The real `pellum-app-dev` under Xvfb with a session bus and an unlocked gnome-keyring,
// against the hosted service's stand-in: its main window's page reads the account,
// signs in with an e-mailed code, reads the signed-in state and signs out, as the cloud
// settings do; and, signed in, turns sync on, and the meeting note in its library
// reaches the service.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/test_support/cloud_service_stub.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using test_support::CloudAnswer;
using testing::AppHome;
using testing::page_script_line;
using namespace std::chrono_literals;

// The stand-in's answers to an e-mail sign-in with the code "123456".
void answer_email_sign_in(test_support::CloudServiceStub& service) {
  service.answer("/auth/v1/otp", CloudAnswer::json(nlohmann::json::object()));
  service.answer("/auth/v1/verify",
                 CloudAnswer::json({{"access_token", "at-program"},
                                    {"refresh_token", "rt-program"},
                                    {"expires_in", 3600},
                                    {"user", {{"id", "u-1"}, {"email", "ada@example.com"}}}}));
}

constexpr std::string_view cloud_script = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const said = (e) => (typeof e === 'string' ? e : JSON.stringify(e));
const call = async (name, args) => {
  try { return { answer: await window.pellumShell.invoke(name, args) }; }
  catch (e) { return { error: said(e) }; }
};
for (let i = 0; i < 300 && !(window.pellumShell && window.pellumShell.invoke); ++i) await wait(100);
const before = await call('cmd_cloud_status', {});
const sent = await call('cmd_cloud_send_email', { email: 'ada@example.com' });
const verified = await call('cmd_cloud_verify_code', { code: '123456' });
const signedIn = await call('cmd_cloud_status', { retry: true });
const signedOut = await call('cmd_cloud_sign_out', {});
return { before, sent, verified, signedIn, signedOut };
)js";

TEST(CloudProgram, ThePageSignsInWithAnEmailedCodeAndOut) {
  test_support::Xvfb x;
  test_support::DbusSession bus(test_support::DbusSession::Keyring::Unlocked);
  AppHome home;
  test_support::CloudServiceStub service;
  answer_email_sign_in(service);
  service.answer("/auth/v1/logout", CloudAnswer(204, ""));

  const fs::path script = home.root() / "cloud.js";
  std::ofstream(script) << cloud_script;
  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PELLUM_CLOUD_URL", service.url()},
                         {"PELLUM_CLOUD_PUBLISHABLE_KEY", "pk-program"},
                         {"PELLUM_DEV_PAGE_SCRIPT", script.string()}});
  ASSERT_GT(app.pid, 0);
  std::string err;
  const auto line = page_script_line(app.err, err, 90s);
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  ASSERT_TRUE(line) << err;
  const auto report = nlohmann::json::parse(*line, nullptr, false);
  ASSERT_TRUE(report.is_object()) << *line;

  EXPECT_EQ(report["before"]["answer"]["available"], true) << report.dump();
  EXPECT_EQ(report["before"]["answer"]["phase"], "signed_out") << report.dump();
  EXPECT_EQ(report["sent"]["answer"]["phase"], "email_sent") << report.dump();
  EXPECT_EQ(report["verified"]["answer"]["phase"], "signed_in") << report.dump();
  EXPECT_EQ(report["signedIn"]["answer"]["email"], "ada@example.com") << report.dump() << err;
  EXPECT_EQ(report["signedOut"]["answer"]["phase"], "signed_out") << report.dump();
  ASSERT_EQ(service.requests_to("/auth/v1/logout").size(), 1u);
  EXPECT_EQ(service.requests_to("/auth/v1/logout")[0].header("Authorization"), "Bearer at-program");
}

// Sync on starts the program's own pass in the background; the page waits for the
// account to show the note in the cloud, then asks for a pass now and for the note's
// cloud state.
constexpr std::string_view sync_script = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
await call('cmd_cloud_status', {});
await call('cmd_cloud_send_email', { email: 'ada@example.com' });
const verified = await call('cmd_cloud_verify_code', { code: '123456' });
const enabled = await call('cmd_cloud_set_enabled', { enabled: true });
let background = null;
for (let i = 0; i < 600 && !background; ++i) {
  const state = await call('cmd_cloud_status', {});
  if (state.answer && !state.answer.syncing && state.answer.in_cloud >= 1) background = state.answer;
  else await wait(100);
}
const now = await call('cmd_cloud_sync_now', {});
const states = await call('cmd_cloud_meeting_states', { paths: [note] });
return { verified, enabled, background, now, states };
)js";

TEST(CloudProgram, ASignedInAccountSyncsTheLibrarysMeetingNote) {
  test_support::Xvfb x;
  test_support::DbusSession bus(test_support::DbusSession::Keyring::Unlocked);
  AppHome home;
  test_support::CloudServiceStub service;
  answer_email_sign_in(service);
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const fs::path note = home.meetings() / "2026-03-17-planning.md";
  std::ofstream(note) << "---\ntitle: \"Launch planning\"\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n\n"
                         "## Summary\n\nThe launch moves to May.\n";

  const std::string script = "const note = " + nlohmann::json(note.string()).dump() + ";\n" + std::string(sync_script);
  const auto run = home.run_page_script(PELLUM_APP_DEV_BINARY, script,
                                        {{"DISPLAY", x.display()},
                                         {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                                         {"PELLUM_CLOUD_URL", service.url()},
                                         {"PELLUM_CLOUD_PUBLISHABLE_KEY", "pk-program"}},
                                        90s);
  const auto& report = run.report;
  ASSERT_TRUE(report.is_object()) << run.err;
  EXPECT_EQ(report["verified"]["answer"]["phase"], "signed_in") << report.dump();
  EXPECT_EQ(report["enabled"]["answer"]["enabled"], true) << report.dump();
  ASSERT_TRUE(report["background"].is_object()) << report.dump() << run.err;
  EXPECT_EQ(report["background"]["in_cloud"], 1) << report.dump();
  EXPECT_EQ(report["background"]["indicator"]["kind"], "up_to_date") << report.dump();
  EXPECT_EQ(report["now"]["answer"]["sync_error"], nullptr) << report.dump();
  EXPECT_EQ(report["states"]["answer"][note.string()]["state"], "synced") << report.dump();

  const auto stored = service.stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.begin()->second.item["title"], "Launch planning") << stored.begin()->second.item.dump();
  const auto pushes = service.requests_to("/rest/v1/rpc/sync_push");
  ASSERT_FALSE(pushes.empty());
  EXPECT_EQ(pushes[0].header("Authorization"), "Bearer at-program");
}

}  // namespace
}  // namespace orvane::desktop_app
