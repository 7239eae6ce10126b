// The real programs under Xvfb: the meetings-folder watcher follows `output_dir` in the
// settings file (the new folder is made and watched), and a release build looks for
// updates at start, saying so when its build names no feed, while a development build
// never does; a page's check in a build with no feed answers that it checks for no
// updates, with nothing to retry, and its install that its package manager updates it,
// with nothing to retry either. A development build installed per user in the test
// home installs an update from a loopback feed (its development hooks name the feed,
// key and certificate), swaps `current`, keeps the old version and restarts into the
// new one.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/desktop_test_support/signed_update.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app::updates_program {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using testing::Outcome;
using testing::read_until;
using Clock = std::chrono::steady_clock;

constexpr const char* release_app = PELLUM_APP_BINARY;
constexpr const char* dev_app = PELLUM_APP_DEV_BINARY;
constexpr std::string_view no_feed = "[updater] unavailable: no update endpoint configured\n";

void set_output_dir(const AppHome& home, const fs::path& folder) {
  fs::create_directories(home.data());
  const fs::path next = home.config().string() + ".next";
  { std::ofstream(next) << "output_dir = \"" << folder.string() << "\"\n"; }
  fs::rename(next, home.config());
}

struct ProgramRun {
  std::string err;  // what the program wrote until it was stopped
  bool moved = false;
};

// Starts `binary` on the first folder, moves `output_dir` to a second one once it runs,
// and stops it once the second folder exists and `enough` holds for what it wrote.
template <class P>
ProgramRun run_and_move(const char* binary, P enough) {
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession bus;
  AppHome home;
  const fs::path first = home.root() / "meetings";
  const fs::path second = home.root() / "moved" / "notes";
  set_output_dir(home, first);
  auto running = home.start(binary, {"pellum-app"},
                            {{"DISPLAY", x.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  EXPECT_GT(running.pid, 0);
  ProgramRun run;
  read_until(running.err, run.err, [&](const std::string&) { return fs::is_directory(first); });
  set_output_dir(home, second);
  read_until(running.err, run.err, [&](const std::string& seen) { return fs::is_directory(second) && enough(seen); });
  run.moved = fs::is_directory(second);
  ::kill(running.pid, SIGTERM);
  const Outcome r = running.finish();
  run.err += r.err;
  EXPECT_EQ(r.code(), 0) << run.err;
  return run;
}

TEST(UpdatesProgram, AReleaseBuildFollowsTheMeetingsFolderAndLooksForUpdates) {
  const ProgramRun run =
      run_and_move(release_app, [](const std::string& err) { return err.find(no_feed) != std::string::npos; });
  EXPECT_TRUE(run.moved) << "the watcher did not make the new meetings folder\n" << run.err;
  EXPECT_NE(run.err.find(no_feed), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("[meetings-watcher]"), std::string::npos) << run.err;
}

TEST(UpdatesProgram, ADevelopmentBuildNeverLooksForUpdates) {
  const auto since = Clock::now();
  // Long enough past the watcher's start for the set-up's later steps to have run.
  const ProgramRun run = run_and_move(dev_app, [&](const std::string&) { return Clock::now() - since > std::chrono::seconds(3); });
  EXPECT_TRUE(run.moved) << run.err;
  EXPECT_EQ(run.err.find("[updater]"), std::string::npos) << run.err;
}

// The page's call of `command` (the update check as Settings › Updates and the menu-bar
// popover ask it, the install as the update banner does) in a fresh home, with the whole
// error record the page is handed; an answer or an error that is no record fails here.
struct PageRefusal {
  nlohmann::json error;
  std::string err;
};
PageRefusal page_refusal(std::string_view command) {
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession bus;
  AppHome home;
  fs::create_directories(home.data());
  const std::string script = fmt::format(R"js(
try {{ return {{ answer: await window.pellumShell.invoke('{}', {{}}) }}; }}
catch (e) {{ return {{ error: e }}; }}
)js",
                                         command);
  const auto [report, err] =
      home.run_page_script(dev_app, script, {{"DISPLAY", x.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  const bool refused = report.is_object() && report.contains("error") && report["error"].is_object();
  EXPECT_TRUE(refused) << report.dump() << "\n" << err;
  return {refused ? report["error"] : nlohmann::json::object(), err};
}

TEST(UpdatesProgram, ACheckInABuildWithNoFeedSaysItChecksForNoUpdatesWithNothingToRetry) {
  const auto [error, err] = page_refusal("cmd_check_for_updates");
  EXPECT_EQ(error.value("code", ""), "update.check_failed") << error.dump();
  EXPECT_EQ(error.value("detail", ""), "no update endpoint configured") << error.dump();
  EXPECT_EQ(error.value("message", ""),
            "This copy of Pellum has no update address, so it doesn’t check for updates itself. Update it the way "
            "it was installed: through your system’s package manager, or with a newer build.")
      << error.dump();
  EXPECT_TRUE(error["action"].is_null()) << error.dump();
  EXPECT_EQ(error["transient"], false) << error.dump();
}

// A build run from its build tree is no per-user installation: Install is refused in the
// program's answer, before any feed is asked, as a refusal with nothing to retry (the
// popover and the console offer no Retry for it).
TEST(UpdatesProgram, AnInstallationItsPackageManagerUpdatesRefusesInstallWithNothingToRetry) {
  const auto [error, err] = page_refusal("cmd_install_update");
  EXPECT_EQ(error.value("code", ""), "update.install_failed") << error.dump();
  EXPECT_EQ(error.value("detail", ""), "Update install failed: this installation is updated by its package manager.")
      << error.dump();
  EXPECT_EQ(error.value("message", ""),
            "This copy of Pellum is updated by your system’s package manager, so it doesn’t install updates itself. "
            "Update it there.")
      << error.dump();
  EXPECT_TRUE(error["action"].is_null()) << error.dump();
  EXPECT_EQ(err.find("[updater] check failed"), std::string::npos) << "no feed is asked\n" << err;
}

// The page asks for the install as the update banner does; the program answers at once.
constexpr std::string_view install_script = R"js(
try { return { answer: await window.pellumShell.invoke('cmd_install_update', {}) }; }
catch (e) { return { error: String((e && (e.message || JSON.stringify(e))) || e) }; }
)js";

TEST(UpdatesProgram, APerUserInstallationInstallsFromItsFeedAndRestartsIntoTheNewVersion) {
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession bus;
  AppHome home;
  const fs::path root = home.root() / ".local/share/pellum";
  const fs::path installed = root / "versions" / "0.30.6" / "pellum-app-dev";
  fs::create_directories(installed.parent_path());
  fs::copy_file(dev_app, installed);
  fs::permissions(installed, fs::perms::owner_all);
  fs::create_directory_symlink("versions/0.30.6", root / "current");

  const fs::path fixtures = home.root() / "fixtures";
  desktop_test_support::Signer signer(fixtures, "pellum-app-dev");
  // The new version only says it ran: the restart must start it from `current`.
  const std::string archive =
      signer.archive("0.31.0", 0, "com.pellum.desktop.dev", "#!/bin/sh\necho relaunched > \"$HOME/relaunched\"\n");
  const auto tls = orvane::test_support::TlsIdentity::make(fixtures);
  orvane::test_support::LoopbackServer server(tls);
  server.server().Get("/pellum.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(archive, "application/octet-stream");
  });
  const std::string feed =
      fmt::format(R"({{"version":"0.31.0","platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})", "__URL__",
                  signer.sign(archive));
  server.server().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    std::string body = feed;
    body.replace(body.find("__URL__"), 7, server.url() + "/pellum.tar.gz");
    res.set_content(body, "application/json");
  });
  server.start();
  const fs::path script = home.root() / "install.js";
  std::ofstream(script) << install_script;

  auto running = home.start(installed.c_str(), {"pellum-app-dev"},
                            {{"DISPLAY", x.display()},
                             {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                             {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                             {"PELLUM_DEV_PAGE_SCRIPT", script.string()},
                             {"PELLUM_DEV_UPDATE_ENDPOINT", server.url() + "/latest.json"},
                             {"PELLUM_DEV_UPDATE_PUBKEY", signer.pubkey},
                             {"PELLUM_DEV_UPDATE_CA", tls.cert_path.string()}});
  ASSERT_GT(running.pid, 0);
  std::string err;
  read_until(running.err, err, [&](const std::string&) { return fs::exists(home.root() / "relaunched"); });
  if (!fs::exists(home.root() / "relaunched")) ::kill(running.pid, SIGTERM);
  const Outcome r = running.finish();
  err += r.err;
  ASSERT_TRUE(fs::exists(home.root() / "relaunched")) << "the restart did not run the new version\n" << err;
  EXPECT_NE(err.find(R"([page-script] {"answer":{"started":true}})"), std::string::npos) << err;
  EXPECT_NE(err.find("[updater] v0.31.0 installed, restarting\n"), std::string::npos) << err;
  EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/0.31.0"));
  EXPECT_TRUE(fs::is_regular_file(installed)) << "the previous version is kept";
  EXPECT_EQ(r.code(), 0) << err;
}

}  // namespace
}  // namespace orvane::desktop_app::updates_program
