// The real `pellum-app-dev` under Xvfb with a session bus and an unlocked gnome-keyring,
// against a Google stand-in on loopback: its main window's page connects an account
// (a stand-in browser follows the consent link back to the program's listener), and
// the account's next meeting reaches the calendar's commands; started again, the
// program opens the meeting prompt for it, whose own page reads its prompt.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace google_program {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AppHome;
using namespace std::chrono_literals;

constexpr std::string_view account = "ada@example.com";
constexpr std::string_view client_id = "1234-program.apps.googleusercontent.com";

// Follows the consent link the way Google would after the user agreed: back to the
// redirect address with a code and the request's own state. It answers the opener at
// once, as a browser does, and goes on alone. With BROWSER_STRAYS set, requests no
// browser of this sign-in would send reach the callback first, their statuses logged.
constexpr std::string_view browser_script = R"py(#!/usr/bin/env python3
import os, sys, urllib.error, urllib.parse, urllib.request
query = dict(urllib.parse.parse_qsl(urllib.parse.urlparse(sys.argv[1]).query))
if os.fork():
    sys.exit(0)
if os.environ.get('BROWSER_STRAYS'):
    for stray in ({'state': 'forged', 'code': 'evil'}, {'code': 'evil'}, {'error': 'access_denied'}):
        try:
            status = urllib.request.urlopen(query['redirect_uri'] + '?' + urllib.parse.urlencode(stray), timeout=20).status
        except urllib.error.HTTPError as e:
            status = e.code
        with open(os.environ['BROWSER_LOG'], 'a') as log:
            log.write('stray %d\n' % status)
back = query['redirect_uri'] + '?' + urllib.parse.urlencode({'code': 'code-program', 'state': query['state']})
with open(os.environ['BROWSER_LOG'], 'a') as log:
    log.write(sys.argv[1] + '\n')
urllib.request.urlopen(back, timeout=20).read()
)py";

constexpr std::string_view connect_script = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const connected = await call('cmd_google_calendar_connect', {});
let upcoming = null;
for (let i = 0; i < 300; ++i) {
  upcoming = await call('cmd_upcoming_meetings', {});
  if (Array.isArray(upcoming.answer) && upcoming.answer.length > 0) break;
  await wait(100);
}
const snapshot = await call('cmd_calendar_snapshot', {});
return { connected, upcoming, snapshot };
)js";

// The prompt's page takes its data once; the script reads what the page made of it.
constexpr std::string_view prompt_script = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const card = document.getElementById('card');
for (const until = Date.now() + 30000; card.hidden && Date.now() < until; await wait(100)) {}
return {
  shown: !card.hidden,
  title: document.getElementById('title').textContent,
  primary: document.getElementById('primary-label').textContent,
};
)js";

// Google's token, calendar list and events answers for one account with one meeting
// starting `lead` from now.
class GoogleStandIn {
 public:
  explicit GoogleStandIn(std::chrono::minutes lead) {
    const auto now = base::timefmt::Clock::now();
    event_ = {{"id", "ev-program"},
              {"status", "confirmed"},
              {"summary", "Design review"},
              {"hangoutLink", "https://meet.google.com/abc-defg-hij"},
              {"start", {{"dateTime", base::timefmt::rfc3339_local(now + lead)}}},
              {"end", {{"dateTime", base::timefmt::rfc3339_local(now + lead + 30min)}}},
              {"attendees", json::array({{{"email", account}, {"self", true}, {"responseStatus", "accepted"}},
                                         {{"email", "grace@example.com"}, {"responseStatus", "accepted"}}})}};
    auto& http = server_.server();
    http.Post("/token", [this](const httplib::Request& request, httplib::Response& response) {
      note(request.path + " " + request.get_param_value("grant_type") + " " + request.get_param_value("code"));
      response.set_content(json{{"access_token", "at-program"},
                                {"refresh_token", "rt-program"},
                                {"expires_in", 3600},
                                {"token_type", "Bearer"}}
                               .dump(),
                           "application/json");
    });
    http.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      note(request.path + " " + request.get_header_value("Authorization"));
      if (request.get_header_value("Authorization") != "Bearer at-program") {
        response.status = 401;
        return;
      }
      if (request.path == "/calendar/v3/users/me/calendarList") {
        response.set_content(json{{"items", json::array({{{"id", account},
                                                          {"summary", account},
                                                          {"primary", true},
                                                          {"backgroundColor", "#315342"}}})}}
                                 .dump(),
                             "application/json");
        return;
      }
      if (request.path.starts_with("/calendar/v3/calendars/") && request.path.ends_with("/events")) {
        response.set_content(json{{"items", json::array({event_})}, {"nextSyncToken", "sync-1"}}.dump(),
                             "application/json");
        return;
      }
      response.status = 404;
    });
    server_.start();
  }

  std::string url() const { return server_.url(); }
  std::vector<std::string> seen() {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void note(std::string line) {
    const std::lock_guard lock(mutex_);
    seen_.push_back(std::move(line));
  }

  test_support::LoopbackServer server_;
  json event_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST(GoogleCalendarProgram, AConnectedAccountsMeetingReachesTheCalendarAndItsPrompt) {
  test_support::Xvfb x;
  test_support::DbusSession bus(test_support::DbusSession::Keyring::Unlocked);
  AppHome home;
  GoogleStandIn google(6min);

  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << browser_script;
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  fs::create_directories(home.data());
  // Reminders wait for the second start: a meeting is reminded of once however often the
  // program starts, so a first run that lived on past its connection (a busy machine) would
  // take the prompt the second start is there to show.
  std::ofstream(home.config()) << "[calendar]\nreminder_enabled = false\nreminder_minutes = 10\n";

  const char* path = std::getenv("PATH");
  const std::map<std::string, std::optional<std::string>> env = {
      {"DISPLAY", x.display()},
      {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
      {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
      {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")},
      {"BROWSER_LOG", (home.root() / "browser.log").string()},
      {"PELLUM_GOOGLE_CLIENT_ID", std::string(client_id)},
      {"PELLUM_GOOGLE_CLIENT_SECRET", "secret-program"},
      {"PELLUM_DEV_GOOGLE_BASE", google.url()}};

  const auto connected = home.run_page_script(PELLUM_APP_DEV_BINARY, connect_script, env);
  ASSERT_TRUE(connected.report.is_object()) << connected.err;
  const json report = connected.report;
  EXPECT_EQ(report["connected"]["answer"]["email"], account) << report.dump() << connected.err;
  ASSERT_TRUE(report["upcoming"]["answer"].is_array()) << report.dump();
  ASSERT_EQ(report["upcoming"]["answer"].size(), 1u) << report.dump() << connected.err;
  EXPECT_EQ(report["upcoming"]["answer"][0]["title"], "Design review") << report.dump();
  const json sources = report["snapshot"]["answer"].value("sources", json::array());
  ASSERT_FALSE(sources.empty()) << report.dump();
  EXPECT_EQ(sources[0].value("id", ""), "google") << report.dump();
  EXPECT_EQ(sources[0].value("connection", ""), "connected") << report.dump();

  // The code went to the token endpoint once, and no token or code reached the log.
  const auto seen = google.seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "/token authorization_code code-program"), 1) << connected.err;
  for (std::string_view secret : {"at-program", "rt-program", "code-program", "secret-program"})
    EXPECT_EQ(connected.err.find(secret), std::string::npos) << secret;
  EXPECT_TRUE(fs::exists(home.data() / "calendar-cache.json"));

  // Started again with reminders on, the meeting six minutes away is inside the ten-minute
  // lead: its prompt opens, and the script runs in that window once its page has loaded.
  std::string settings = testing::slurp(home.config());
  const auto off = settings.find("reminder_enabled = false");
  ASSERT_NE(off, std::string::npos) << settings;
  settings.replace(off, std::string_view("reminder_enabled = false").size(), "reminder_enabled = true");
  std::ofstream(home.config(), std::ios::trunc) << settings;
  auto again = env;
  again["PELLUM_DEV_PAGE_SCRIPT_WINDOW"] = "meeting-prompt";
  const auto prompted = home.run_page_script(PELLUM_APP_DEV_BINARY, prompt_script, again);
  ASSERT_TRUE(prompted.report.is_object()) << prompted.err;
  const json& prompt = prompted.report;
  EXPECT_EQ(prompt.value("shown", false), true) << prompt.dump() << prompted.err;
  EXPECT_EQ(prompt.value("title", ""), "Design review") << prompt.dump();
  // The meeting's Google Meet link makes joining the prompt's first action.
  EXPECT_EQ(prompt.value("primary", ""), "Join Google Meet & record") << prompt.dump();
}

// Any local process that finds the callback's port may call it: without the request's
// state it is answered 400 and the user's sign-in goes on.
TEST(GoogleCalendarProgram, StrayCallbacksDoNotEndTheSignIn) {
  test_support::Xvfb x;
  test_support::DbusSession bus(test_support::DbusSession::Keyring::Unlocked);
  AppHome home;
  GoogleStandIn google(6min);
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << browser_script;
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  fs::create_directories(home.data());
  std::ofstream(home.config()) << "[calendar]\n";
  const char* path = std::getenv("PATH");
  const fs::path log = home.root() / "browser.log";
  const auto connected = home.run_page_script(
      PELLUM_APP_DEV_BINARY, connect_script,
      {{"DISPLAY", x.display()},
       {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
       {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
       {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")},
       {"BROWSER_LOG", log.string()},
       {"BROWSER_STRAYS", "1"},
       {"PELLUM_GOOGLE_CLIENT_ID", std::string(client_id)},
       {"PELLUM_GOOGLE_CLIENT_SECRET", "secret-program"},
       {"PELLUM_DEV_GOOGLE_BASE", google.url()}});
  ASSERT_TRUE(connected.report.is_object()) << connected.err;
  EXPECT_EQ(connected.report["connected"]["answer"]["email"], account) << connected.report.dump() << connected.err;
  const std::string logged = testing::slurp(log);
  EXPECT_NE(logged.find("stray 400\nstray 400\nstray 400\n"), std::string::npos) << logged;
  const auto seen = google.seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "/token authorization_code code-program"), 1);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string& s) { return s.find("evil") != s.npos; }), 0);
}

}  // namespace google_program
}  // namespace orvane::desktop_app
