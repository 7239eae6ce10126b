// The Automations page's commands as the page calls them, over a settings file and a
// data directory in the temporary home: the webhooks' changes and their refusals, a
// malformed settings file left as it is, and the test delivery received by a loopback
// server that checks its signature.
#include "orvane/desktop_library/automations.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/events_automations/secrets.hpp"
#include "orvane/events_automations/signing.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::desktop_library::automations {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using test_support::read_text;
using test_support::write_text;

std::string meeting_note(std::string_view title, std::string_view date, std::string_view extra = "") {
  return fmt::format("---\ntitle: {}\ndate: {}\ntype: meeting\n{}---\n\n## Summary\n\nWe agreed.\n", title, date,
                     extra);
}

struct AutomationsRig : ::testing::Test {
  test_support::TempDir home;
  fs::path data = home / ".orvane";
  test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", data.string()};
  fs::path config = home / "config.toml";
  fs::path meetings = home / "meetings";
  dd::Rows rows;
  dd::Grants grants = *dd::Grants::parse(
      R"({"main":{"pages":["pellum.html"],"commands":["cmd_automations_state","cmd_automations_add",)"
      R"("cmd_automations_update","cmd_automations_set_enabled","cmd_automations_remove","cmd_automations_secret",)"
      R"("cmd_automations_save_conditions","cmd_automations_test"]}})");
  dd::Managed managed;
  desktop_test_support::FakeInvoke invoke{rows, grants, managed, {.workers = 1}};

  AutomationsRig() {
    fs::create_directories(meetings);
    write_text(config, "output_dir = \"" + meetings.string() + "\"\n");
    bind_automations_rows(rows, {std::make_shared<const desktop_state::Settings>(config), [this] { return &invoke.runtime(); }});
  }

  dd::Answer call(const char* name, const Json& payload = Json::object()) { return invoke.answer(name, payload); }
  Json ok(const char* name, const Json& payload = Json::object()) {
    const dd::Answer answer = call(name, payload);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return answer.ok ? Json::parse(answer.json) : Json();
  }
  // "code: detail" of a failure, "ok" for a success.
  std::string failure(const char* name, const Json& payload) {
    const dd::Answer answer = call(name, payload);
    if (answer.ok) return "ok";
    const Json error = Json::parse(answer.json);
    return error.value("code", "?") + ": " + error.value("detail", "?");
  }
  std::string add(const std::string& name, const std::string& url) {
    const Json state = ok("cmd_automations_add", {{"name", name}, {"url", url}});
    return state["webhooks"].back()["id"];
  }
  fs::path secret_file(const std::string& id) const { return data / "automations" / (id + ".secret"); }
};

TEST_F(AutomationsRig, AWebhookIsAddedChangedAndRemovedWithItsSecret) {
  const Json added = ok("cmd_automations_add", {{"name", "  Veyo "}, {"url", " https://hooks.example.com/in "}});
  ASSERT_EQ(added["webhooks"].size(), 1u);
  const std::string id = added["webhooks"][0]["id"];
  EXPECT_EQ(added["webhooks"][0], (Json{{"id", id},
                                        {"name", "Veyo"},
                                        {"url", "https://hooks.example.com/in"},
                                        {"enabled", true},
                                        {"last", nullptr}}));
  EXPECT_EQ(fs::status(secret_file(id)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string secret = ok("cmd_automations_secret", {{"id", id}});
  EXPECT_TRUE(secret.starts_with("pwk_")) << secret;
  // The state never carries the secret or where it comes from.
  EXPECT_EQ(ok("cmd_automations_state").dump().find(secret), std::string::npos);

  // An empty name keeps the old one; the address is replaced trimmed.
  Json state = ok("cmd_automations_update", {{"id", id}, {"name", "  "}, {"url", "http://localhost:9000/x "}});
  EXPECT_EQ(state["webhooks"][0]["name"], "Veyo");
  EXPECT_EQ(state["webhooks"][0]["url"], "http://localhost:9000/x");
  state = ok("cmd_automations_set_enabled", {{"id", id}, {"enabled", false}});
  EXPECT_EQ(state["webhooks"][0]["enabled"], false);
  EXPECT_EQ(ok("cmd_automations_remove", {{"id", "wh_absent0"}}), state);

  EXPECT_TRUE(ok("cmd_automations_remove", {{"id", id}})["webhooks"].empty());
  EXPECT_FALSE(fs::exists(secret_file(id)));
  EXPECT_TRUE(config::Config::load_strict_from(config)->automations.webhooks.empty());
  EXPECT_EQ(failure("cmd_automations_secret", {{"id", id}}), "automations.not_found: " + id);
}

TEST_F(AutomationsRig, RefusalsComeBeforeAnythingIsRead) {
  const std::string id = add("Veyo", "https://hooks.example.com/in");
  struct Case {
    const char* command;
    Json payload;
    std::string expected;
  };
  const Case cases[] = {
      {"cmd_automations_add", {{"name", "   "}, {"url", "ftp://x"}}, "automations.name_missing: "},
      {"cmd_automations_add",
       {{"name", "Veyo"}, {"url", "http://hooks.example.com"}},
       "automations.invalid_url: use https; plain http works only for this computer (localhost)"},
      {"cmd_automations_update", {{"id", id}, {"name", "x"}, {"url", "https://"}},
       "automations.invalid_url: the URL has no host"},
      {"cmd_automations_update", {{"id", "wh_gone0000"}, {"name", "x"}, {"url", "https://a.example"}},
       "automations.not_found: wh_gone0000"},
      {"cmd_automations_set_enabled", {{"id", "wh_gone0000"}, {"enabled", true}}, "automations.not_found: wh_gone0000"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.command, c.payload), c.expected) << c.payload;

  // A file that deleted the secret: the webhook says how to mend it.
  fs::remove(secret_file(id));
  EXPECT_EQ(failure("cmd_automations_secret", {{"id", id}}),
            "automations.secret_missing: webhook Veyo has no signing secret; remove and add it again");
}

TEST_F(AutomationsRig, AMalformedSettingsFileIsRefusedAndLeftByteForByte) {
  const std::string id = add("Veyo", "https://hooks.example.com/in");
  const std::string malformed = read_text(config) + "[automations\nonly_meetings = false\n";
  write_text(config, malformed);
  const Json conditions{{"only_meetings", false}, {"min_duration_secs", 0}, {"calendar_only", false},
                        {"match_any", Json::array()}, {"send_restricted", false}};
  const std::pair<const char*, Json> changes[] = {
      {"cmd_automations_add", {{"name", "Second"}, {"url", "https://b.example"}}},
      {"cmd_automations_update", {{"id", id}, {"name", "New"}, {"url", "https://b.example"}}},
      {"cmd_automations_set_enabled", {{"id", id}, {"enabled", false}}},
      {"cmd_automations_remove", {{"id", id}}},
      {"cmd_automations_save_conditions", {{"conditions", conditions}}},
  };
  for (const auto& [command, payload] : changes) {
    EXPECT_TRUE(failure(command, payload).starts_with("automations.save_failed: Pellum config exists but is malformed"))
        << command << ": " << failure(command, payload);
    EXPECT_EQ(read_text(config), malformed) << command;
  }
  // The arguments are judged before the file is read.
  EXPECT_EQ(failure("cmd_automations_add", {{"name", " "}, {"url", "https://b.example"}}), "automations.name_missing: ");
  EXPECT_EQ(failure("cmd_automations_update", {{"id", id}, {"name", "New"}, {"url", "https://"}}),
            "automations.invalid_url: the URL has no host");
  // Neither the refused add nor the refused remove touched a secret.
  EXPECT_TRUE(fs::exists(secret_file(id)));
  std::size_t secrets = 0;
  for (const auto& entry : fs::directory_iterator(data / "automations")) secrets += entry.path().extension() == ".secret";
  EXPECT_EQ(secrets, 1u);
}

TEST_F(AutomationsRig, ConditionsAreSavedWithTheirNamesTrimmed) {
  const Json state = ok("cmd_automations_save_conditions",
                        {{"conditions",
                          {{"only_meetings", false},
                           {"min_duration_secs", 0},
                           {"calendar_only", true},
                           {"match_any", {" Ana Ruiz ", "", "   "}},
                           {"send_restricted", true}}}});
  EXPECT_EQ(state, (Json{{"only_meetings", false},
                         {"min_duration_secs", 0},
                         {"calendar_only", true},
                         {"match_any", {"Ana Ruiz"}},
                         {"send_restricted", true},
                         {"webhooks", Json::array()}}));
  EXPECT_EQ(config::Config::load_strict_from(config)->automations.match_any, std::vector<std::string>{"Ana Ruiz"});
  // Every member is required.
  EXPECT_FALSE(call("cmd_automations_save_conditions", {{"conditions", {{"only_meetings", true}}}}).ok);
}

// A receiver on loopback: answers `status` and keeps what it was sent.
struct Receiver {
  test_support::LoopbackServer server;
  std::mutex mutex;
  int status = 200;
  std::vector<httplib::Request> received;

  Receiver() {
    server.server().Post("/hook", [this](const httplib::Request& request, httplib::Response& response) {
      const std::lock_guard lock(mutex);
      received.push_back(request);
      response.status = status;
    });
    server.start();
  }
  std::vector<httplib::Request> requests() {
    const std::lock_guard lock(mutex);
    return received;
  }
  void answer(int code) {
    const std::lock_guard lock(mutex);
    status = code;
  }
};

TEST_F(AutomationsRig, ATestSendsTheNewestMeetingSignedEvenWhenItWouldBeSkipped) {
  EXPECT_EQ(failure("cmd_automations_test", {{"id", "wh_none0000"}}), "automations.no_meeting: ");
  write_text(meetings / "older.md", meeting_note("Pricing sync", "2026-10-20T15:00:00Z", "duration: 5m\n"));
  // Newer, but restricted: a test only picks it when restricted meetings may be sent.
  write_text(meetings / "newer.md",
             meeting_note("Board prep", "2026-10-21T15:00:00Z", "duration: 5m\nsensitivity: restricted\n"));

  Receiver receiver;
  const std::string id = add("Receiver", receiver.server.url() + "/hook");
  const std::string secret = ok("cmd_automations_secret", {{"id", id}});
  // Only notes linked to a calendar event are sent for real: the test still goes out.
  ok("cmd_automations_save_conditions", {{"conditions",
                                          {{"only_meetings", true},
                                           {"min_duration_secs", 0},
                                           {"calendar_only", true},
                                           {"match_any", Json::array()},
                                           {"send_restricted", false}}}});

  const Json result = ok("cmd_automations_test", {{"id", id}});
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["status"], 200);
  EXPECT_EQ(result["error"], nullptr);
  EXPECT_EQ(result["meeting_title"], "Pricing sync");
  EXPECT_EQ(result["skip_reason"], "it is not linked to a calendar event");
  const Json& last = result["state"]["webhooks"][0]["last"];
  EXPECT_EQ(last["test"], true);
  EXPECT_EQ(last["ok"], true);

  const auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  const httplib::Request& request = requests[0];
  const auto signature = events_automations::signature(
      secret, std::stoll(request.get_header_value("X-Pellum-Timestamp")), request.body);
  ASSERT_TRUE(signature);
  EXPECT_EQ(request.get_header_value("X-Pellum-Signature"), *signature);
  EXPECT_EQ(Json::parse(request.body)["meeting"]["title"], "Pricing sync") << request.body;

  // A receiver that refuses: the delivery was made and failed.
  receiver.answer(500);
  const Json refused = ok("cmd_automations_test", {{"id", id}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["status"], 500);
  EXPECT_EQ(refused["state"]["webhooks"][0]["last"]["status"], 500);

  ok("cmd_automations_remove", {{"id", id}});
  EXPECT_EQ(failure("cmd_automations_test", {{"id", id}}), "automations.not_found: " + id);
}

}  // namespace
}  // namespace orvane::desktop_library::automations
