// The real `pellum-app-dev` under Xvfb with a session bus and an unlocked gnome-keyring,
// against the hosted service's stand-in: signed in, its main window's page shares the
// library's meeting note, reads the link's address, lists the account's links and stops
// the meeting's link, as the share dialog and the cloud settings do.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/cloud/sync_state.hpp"
#include "orvane/cloud_sync/sync_records.hpp"
#include "orvane/test_support/cloud_service_stub.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using test_support::CloudAnswer;
using testing::AppHome;
using namespace std::chrono_literals;

nlohmann::json view(const std::string& client, const std::string& status) {
  return {{"id", "s1"},
          {"meeting_client_id", client},
          {"status", status},
          {"include",
           {{"summary", true},
            {"decisions", true},
            {"action_items", true},
            {"notes", true},
            {"participants", false},
            {"transcript", false}}},
          {"content_hash", "h"},
          {"revision", 1},
          {"created_at", "2026-03-17T09:00:00Z"},
          {"updated_at", "2026-03-17T09:00:00Z"}};
}

CloudAnswer listed(const std::vector<nlohmann::json>& views) {
  return CloudAnswer::json({{"suggested_name", "Ada"}, {"shares", views}});
}

constexpr std::string_view share_script = R"js(
await call('cmd_cloud_status', {});
await call('cmd_cloud_send_email', { email: 'ada@example.com' });
const verified = await call('cmd_cloud_verify_code', { code: '123456' });
// As the share panel sends them: the chosen parts by name.
const include = ['summary', 'decisions', 'action_items', 'notes'];
const preview = await call('cmd_share_preview', { meetingPath: note, include });
const created = await call('cmd_share_create', { meetingPath: note, include, expiresDays: 7 });
const list = await call('cmd_share_list', {});
const stopped = await call('cmd_share_stop', { meetingPath: note });
return { verified, preview, created, list, stopped };
)js";

TEST(ShareProgram, ThePageSharesAMeetingReadsItsLinkAndStopsIt) {
  test_support::Xvfb x;
  test_support::DbusSession bus(test_support::DbusSession::Keyring::Unlocked);
  AppHome home;
  test_support::CloudServiceStub service;
  service.answer("/auth/v1/otp", CloudAnswer::json(nlohmann::json::object()));
  service.answer("/auth/v1/verify",
                 CloudAnswer::json({{"access_token", "at-program"},
                                    {"refresh_token", "rt-program"},
                                    {"expires_in", 3600},
                                    {"user", {{"id", "u-1"}, {"email", "ada@example.com"}}}}));
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const fs::path note = home.meetings() / "2026-03-17-planning.md";
  std::ofstream(note) << "---\ntitle: \"Launch planning\"\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n\n"
                         "## Summary\n\nThe launch moves to May.\n";
  // This device's sync identity, so the test knows the meeting's client id.
  const fs::path cloud = home.data() / "cloud";
  fs::create_directories(cloud);
  const auto device = cloud::cloud_sync::state_for_user(cloud, "u-1").value();
  ASSERT_TRUE(cloud::cloud_sync::save_state(cloud, device));
  const std::string client = cloud_sync::client_id(device.device_id, "2026-03-17-planning.md");

  service.answer("/rest/v1/rpc/create_share", CloudAnswer::json(view(client, "active")));
  service.answer("/rest/v1/rpc/list_shares", listed({view(client, "active")}));  // the state after creating
  service.answer("/rest/v1/rpc/list_shares", listed({view(client, "active")}));  // the overview
  service.answer("/rest/v1/rpc/list_shares", listed({view(client, "active")}));  // the live link to stop
  service.answer("/rest/v1/rpc/stop_share", CloudAnswer::json(view(client, "stopped")));
  service.answer("/rest/v1/rpc/list_shares", listed({view(client, "stopped")}));  // the state after stopping

  const std::string script = "const note = " + nlohmann::json(note.string()).dump() + ";\n" + std::string(share_script);
  const auto run = home.run_page_script(PELLUM_APP_DEV_BINARY, script,
                                        {{"DISPLAY", x.display()},
                                         {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                                         {"PELLUM_CLOUD_URL", service.url()},
                                         {"PELLUM_CLOUD_PUBLISHABLE_KEY", "pk-program"},
                                         {"PELLUM_CLOUD_WEB_URL", "https://web.example/"}},
                                        90s);
  const auto& report = run.report;
  ASSERT_TRUE(report.is_object()) << run.err;
  EXPECT_EQ(report["verified"]["answer"]["phase"], "signed_in") << report.dump();
  EXPECT_EQ(report["preview"]["answer"]["title"], "Launch planning") << report.dump();

  const auto creates = service.requests_to("/rest/v1/rpc/create_share");
  ASSERT_EQ(creates.size(), 1u) << report.dump();
  const std::string token = creates[0].json()["p_token"];
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(creates[0].json()["p_meeting"], client);
  EXPECT_EQ(creates[0].json()["p_include"], view(client, "active")["include"]);
  EXPECT_EQ(creates[0].header("Authorization"), "Bearer at-program");
  const auto& created = report["created"]["answer"];
  EXPECT_EQ(created["signed_in"], true) << report.dump();
  EXPECT_EQ(created["share"]["url"], "https://web.example/s/" + token) << report.dump();
  EXPECT_EQ(report["list"]["answer"]["shares"][0]["url"], "https://web.example/s/" + token) << report.dump();

  const auto& stopped = report["stopped"]["answer"];
  EXPECT_EQ(stopped["share"]["status"], "stopped") << report.dump();
  EXPECT_EQ(stopped["share"]["url"], nullptr) << report.dump();
  EXPECT_EQ(service.requests_to("/rest/v1/rpc/stop_share").at(0).json()["p_reason"], "owner");
}

}  // namespace
}  // namespace orvane::desktop_app
