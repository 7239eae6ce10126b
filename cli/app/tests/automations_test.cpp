// `pellum automations` through the real binary: webhooks listed, added, removed, turned
// off, their secrets, the shared conditions, the meeting choice and payload, and the
// refusals that must leave the settings file as it was. The test report's printing is
// checked in-process on made-up outcomes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "program.hpp"
#include "commands/automations.hpp"
#include "provider_stub.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/events_automations/pending.hpp"
#include "orvane/events_automations/secrets.hpp"
#include "orvane/note/library_meeting_ids.hpp"
#include "orvane/cli_tree/declarations.hpp"
#include "orvane/test_support/forked.hpp"
#include "orvane/test_support/kill_at.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::slurp;

const std::map<std::string, std::string> deny = {{"ORVANE_CLI_RESTRICTED_POLICY", "deny"}};

class AutomationsCommand : public ::testing::Test {
 protected:
  Home home;

  testing::Outcome run(std::vector<std::string> args, const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), "automations");
    return home.run(args, env);
  }

  fs::path automations() const { return home.data() / "automations"; }

  // The id `add` printed, checking it succeeded.
  std::string add(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"add", "--name", "Veyo", "--url", "https://hooks.example.com/in/t0ken", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto added = run(args);
    EXPECT_EQ(added.code(), 0) << added.err;
    return nlohmann::json::parse(added.out).at("id").get<std::string>();
  }

  nlohmann::json listed() {
    const auto listing = run({"list", "--json"});
    EXPECT_EQ(listing.code(), 0) << listing.err;
    EXPECT_EQ(listing.err, "");
    return nlohmann::json::parse(listing.out);
  }

  fs::path note(const fs::path& dir, const std::string& name, const std::string& date, const std::string& extra = "") {
    const fs::path path = dir / name;
    std::ofstream(path) << "---\ntitle: " << name << "\ntype: meeting\ndate: " << date << "\n"
                        << extra << "---\n\n## Summary\n\nWe met.\n";
    return path;
  }
};

TEST_F(AutomationsCommand, ListWithNoWebhooks) {
  const auto text = run({"list"});
  ASSERT_EQ(text.code(), 0) << text.err;
  EXPECT_EQ(text.err, "No webhooks yet. Add one with: pellum automations add --name Veyo --url https://…\n");
  EXPECT_EQ(text.out, "Conditions: meetings only · at least 120s · restricted meetings kept\n");

  const auto json = run({"list", "--json"});
  ASSERT_EQ(json.code(), 0) << json.err;
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(json.out,
            "{\n  \"conditions\": {\n    \"calendar_only\": false,\n    \"match_any\": [],\n"
            "    \"min_duration_secs\": 120,\n    \"only_meetings\": true,\n    \"send_restricted\": false\n"
            "  },\n  \"webhooks\": []\n}\n");
}

TEST_F(AutomationsCommand, AddListSecretRemove) {
  const auto added = run({"add", "--name", "  Veyo ", "--url", " https://Hooks.example.com/in/t0ken  "});
  ASSERT_EQ(added.code(), 0) << added.err;
  const std::string id = added.out.substr(6, 11);
  EXPECT_EQ(added.out, "Added " + id + ". Copy its signing secret with: pellum automations secret " + id + "\n");
  ASSERT_TRUE(id.starts_with("wh_")) << id;

  // The secret file is private from the start and `secret` prints it.
  const fs::path secret_file = automations() / (id + ".secret");
  struct stat st{};
  ASSERT_EQ(::stat(secret_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto secret = run({"secret", id});
  ASSERT_EQ(secret.code(), 0) << secret.err;
  EXPECT_EQ(secret.out.size(), 4 + 64 + 1u);
  EXPECT_TRUE(secret.out.starts_with("pwk_"));

  // Trimmed, the letter case kept.
  const auto text = run({"list"});
  ASSERT_EQ(text.code(), 0) << text.err;
  EXPECT_EQ(text.out, id + "  Veyo  https://Hooks.example.com/in/t0ken  [on]  not sent yet\n"
                      "Conditions: meetings only · at least 120s · restricted meetings kept\n");
  EXPECT_EQ(text.err, "");

  const auto removed = run({"remove", id});
  ASSERT_EQ(removed.code(), 0) << removed.err;
  EXPECT_EQ(removed.out, "Removed " + id + ".\n");
  EXPECT_FALSE(fs::exists(secret_file));
  EXPECT_EQ(listed()["webhooks"], nlohmann::json::array());

  const auto again = run({"remove", id});
  EXPECT_EQ(again.code(), 1);
  EXPECT_EQ(again.err, "Error: no webhook " + id + "\n");
}

TEST_F(AutomationsCommand, LastDeliveriesInTextAndJson) {
  const std::string first = add();
  const std::string second = add();
  fs::create_directories(automations());
  std::ofstream(automations() / "deliveries.jsonl")
      << R"({"webhook_id":")" << first
      << R"(","meeting_id":"m1","revision":"r1","meeting_title":"Standup","at":"2026-03-17T23:30:00+00:00","test":false,"status":null,"ok":true,"attempts":1})"
      << "\n"
      << R"({"webhook_id":")" << second
      << R"(","meeting_id":"m1","revision":"r1","meeting_title":"Standup","at":"2026-03-18T08:05:00+00:00","test":true,"status":503,"ok":false,"attempts":1})"
      << "\n";
  const auto text = home.run({"automations", "list"}, {{"TZ", "UTC"}});
  ASSERT_EQ(text.code(), 0) << text.err;
  EXPECT_EQ(text.out, first + "  Veyo  https://hooks.example.com/in/t0ken  [on]  delivered (0) · 2026-03-17 23:30\n" +
                          second + "  Veyo  https://hooks.example.com/in/t0ken  [on]  failed:  · 2026-03-18 08:05 · test\n"
                          "Conditions: meetings only · at least 120s · restricted meetings kept\n");

  const auto json = nlohmann::json::parse(home.run({"automations", "list", "--json"}, {{"TZ", "UTC"}}).out);
  ASSERT_EQ(json["webhooks"].size(), 2u);
  const auto& row = json["webhooks"][1];
  EXPECT_EQ(row["enabled"], true);
  EXPECT_EQ(row["id"], second);
  EXPECT_EQ(row["name"], "Veyo");
  EXPECT_TRUE(row["secret_env"].is_null());
  EXPECT_EQ(row["url"], "https://hooks.example.com/in/t0ken");
  // No `error` member when none was recorded; a status of null stays null.
  EXPECT_EQ(row["last_delivery"], nlohmann::json::parse(R"({"at":"2026-03-18T08:05:00+00:00","attempts":1,
      "meeting_id":"m1","meeting_title":"Standup","ok":false,"revision":"r1","status":503,"test":true,
      "webhook_id":")" + second + R"("})"));
  EXPECT_TRUE(json["webhooks"][0]["last_delivery"]["status"].is_null());
}

TEST_F(AutomationsCommand, APendingDeliveryIsShownForWhatItIs) {
  const std::string id = add();
  fs::create_directories(automations());
  std::ofstream(automations() / "deliveries.jsonl")
      << R"({"webhook_id":")" << id
      << R"(","meeting_id":"m0","revision":"r0","meeting_title":"Earlier","at":"2026-03-17T23:30:00+00:00","test":false,"status":200,"ok":true,"attempts":1})"
      << "\n";
  // Left by a worker that was killed between two attempts: its lock is free.
  fs::create_directories(automations() / "pending");
  std::ofstream(automations() / "pending" / "0123.json")
      << R"({"webhook_id":")" << id
      << R"(","meeting_id":"m1","revision":"r1","meeting_title":"Standup","note":"/n/Standup.md","since":"2026-03-18T08:05:00+00:00","runs":1})";
  const std::string row = id + "  Veyo  https://hooks.example.com/in/t0ken  [on]  ";
  const std::string conditions = "Conditions: meetings only · at least 120s · restricted meetings kept\n";
  const auto text = home.run({"automations", "list"}, {{"TZ", "UTC"}});
  ASSERT_EQ(text.code(), 0) << text.err;
  EXPECT_EQ(text.out, row + "interrupted · 2026-03-18 08:05 · the next processing run sends it\n" + conditions);
  auto json = nlohmann::json::parse(home.run({"automations", "list", "--json"}, {{"TZ", "UTC"}}).out);
  EXPECT_EQ(json["webhooks"][0]["pending"], nlohmann::json::parse(R"([{"meeting_id":"m1","meeting_title":"Standup",
      "note":"/n/Standup.md","revision":"r1","running":false,"runs":1,"since":"2026-03-18T08:05:00+00:00",
      "webhook_id":")" + id + R"("}])"));
  EXPECT_EQ(json["webhooks"][0]["last_delivery"]["meeting_id"], "m0");

  // A live process holds a newer one: it is being sent now.
  auto held = events_automations::PendingClaim::start(
      automations(), {id, "m2", "r2", "Retro", "/n/Retro.md", *base::timefmt::parse_rfc3339("2026-03-18T09:10:00+00:00")});
  ASSERT_TRUE(held && *held);
  const auto sending = home.run({"automations", "list"}, {{"TZ", "UTC"}});
  EXPECT_EQ(sending.out, row + "sending since 2026-03-18 09:10\n" + conditions);
  json = nlohmann::json::parse(home.run({"automations", "list", "--json"}, {{"TZ", "UTC"}}).out);
  ASSERT_EQ(json["webhooks"][0]["pending"].size(), 2u);
}

TEST_F(AutomationsCommand, AddWithSecretEnvMakesNoFile) {
  const auto added = run({"add", "--name", "Env", "--url", "http://localhost:8080/hook", "--secret-env", "HOOK_KEY"});
  ASSERT_EQ(added.code(), 0) << added.err;
  const std::string id = added.out.substr(6, 11);
  EXPECT_EQ(added.out, "Added " + id + ". Copy its signing secret with: pellum automations secret " + id + "\n");
  EXPECT_FALSE(fs::exists(automations() / (id + ".secret")));
  EXPECT_EQ(listed()["webhooks"][0]["secret_env"], "HOOK_KEY");

  // The variable's value as it is, blanks included.
  const auto secret = run({"secret", id}, {{"HOOK_KEY", "  s3cret "}});
  ASSERT_EQ(secret.code(), 0) << secret.err;
  EXPECT_EQ(secret.out, "  s3cret \n");
  const auto unset = run({"secret", id});
  EXPECT_EQ(unset.code(), 1);
  EXPECT_EQ(unset.err, "Error: environment variable HOOK_KEY is not set\n");

  const auto json = run({"add", "--name", "Two", "--url", "https://x.example/h", "--secret-env", "K", "--json"});
  ASSERT_EQ(json.code(), 0) << json.err;
  EXPECT_EQ(json.out, "{\"id\":\"" + listed()["webhooks"][1]["id"].get<std::string>() + "\"}\n");
}

// A refused address saves nothing, makes no secret, and never repeats the address (it
// may hold a token).
TEST_F(AutomationsCommand, RefusedAddressesSaveNothing) {
  home.write_config("# mine\noutput_dir = \"/tmp/notes\"\n");
  struct Case {
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"http://hooks.example.com/in/t0ken", "use https; plain http works only for this computer (localhost)"},
      {"ftp://hooks.example.com/t0ken", "the URL must start with https://"},
      {"https:///t0ken", "the URL has no host"},
      {"  ", "the URL must start with https://"},
      {"https://hooks.example.com/in\r\nX-Injected: 1", "the URL must not contain control characters"},
      {"https://hooks.example.com/in/t0 ken", "the URL must not contain spaces"},
      {"https://hooks.example.com/in/\u202Enekot", "the URL must not contain bidirectional control characters"},
  };
  for (const Case& c : cases) {
    const auto added = run({"add", "--name", "Bad", "--url", c.url});
    EXPECT_EQ(added.code(), 1) << c.url;
    EXPECT_EQ(added.err, "Error: " + c.error + "\n") << c.url;
    EXPECT_EQ(added.out, "");
    EXPECT_EQ(slurp(home.config()), "# mine\noutput_dir = \"/tmp/notes\"\n") << c.url;
  }
  EXPECT_FALSE(fs::exists(automations()));
}

TEST_F(AutomationsCommand, AStoredAddressWithControlCharactersIsShownEscapedAndNotSent) {
  // As an older version could have saved it.
  home.write_config("[[automations.webhooks]]\nid = \"wh_old\"\nname = \"Old\\u001b[2J\"\n"
                    "url = \"https://hooks.example.com/in\\r\\nX-Injected: 1\"\nsecret_env = \"OLD_KEY\"\n");
  const auto text = run({"list"});
  ASSERT_EQ(text.code(), 0) << text.err;
  EXPECT_EQ(text.out, "wh_old  Old\\x1B[2J  https://hooks.example.com/in\\r\\nX-Injected: 1  [on]  not sent yet\n"
                      "Conditions: meetings only · at least 120s · restricted meetings kept\n");
  EXPECT_EQ(listed()["webhooks"][0]["url"], "https://hooks.example.com/in\r\nX-Injected: 1");

  // The default meetings folder: the settings here hold the webhook alone.
  fs::create_directories(home.root() / "meetings");
  const fs::path meeting = note(home.root() / "meetings", "Standup.md", "2026-03-18T08:05:00+00:00", "duration: 5m\n");
  const auto sent = run({"test", "--meeting", meeting.string(), "--json"}, {{"OLD_KEY", "k"}});
  EXPECT_EQ(sent.code(), 1) << sent.err;
  EXPECT_EQ(nlohmann::json::parse(sent.out)["results"][0]["error"], "the URL must not contain control characters");
}

TEST_F(AutomationsCommand, AStoredAddressWithASpaceOrABidiControlIsShownEscapedAndNotSent) {
  struct Case {
    std::string stored;  // as a TOML basic string
    std::string shown;
    std::string error;
  };
  const Case cases[] = {
      {"https://hooks.example.com/in/t0 ken", "https://hooks.example.com/in/t0 ken", "the URL must not contain spaces"},
      {"https://hooks.example.com/in/\\u202Enekot", "https://hooks.example.com/in/\\u{202E}nekot",
       "the URL must not contain bidirectional control characters"},
  };
  // The default meetings folder: the settings here hold the webhook alone.
  fs::create_directories(home.root() / "meetings");
  const fs::path meeting = note(home.root() / "meetings", "Standup.md", "2026-03-18T08:05:00+00:00", "duration: 5m\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    home.write_config("[[automations.webhooks]]\nid = \"wh_old\"\nname = \"Old\"\nurl = \"" + c.stored +
                      "\"\nsecret_env = \"OLD_KEY\"\n");
    const auto text = run({"list"});
    ASSERT_EQ(text.code(), 0) << text.err;
    EXPECT_EQ(text.out, "wh_old  Old  " + c.shown + "  [on]  not sent yet\n"
                        "Conditions: meetings only · at least 120s · restricted meetings kept\n");
    const auto sent = run({"test", "--meeting", meeting.string(), "--json"}, {{"OLD_KEY", "k"}});
    EXPECT_EQ(sent.code(), 1) << sent.err;
    EXPECT_EQ(nlohmann::json::parse(sent.out)["results"][0]["error"], c.error);
    fs::remove(automations() / "deliveries.jsonl");
  }
}

TEST_F(AutomationsCommand, SavesKeepTheUsersOtherSettings) {
  home.write_config("# my notes live here\noutput_dir = \"/tmp/notes\"\n");
  const std::string id = add();
  const std::string saved = slurp(home.config());
  EXPECT_NE(saved.find("# my notes live here"), std::string::npos) << saved;
  EXPECT_NE(saved.find("output_dir = \"/tmp/notes\""), std::string::npos) << saved;
  EXPECT_NE(saved.find(id), std::string::npos) << saved;
}

// A settings file that does not parse is refused before anything is written: the
// program's defaults must never be saved over it.
TEST_F(AutomationsCommand, MalformedSettingsAreRefusedBeforeAnySave) {
  const std::string broken = "output_dir = \"/tmp/notes\"\n[automations\nonly_meetings = false\n";
  home.write_config(broken);
  const std::vector<std::vector<std::string>> commands = {
      {"add", "--name", "Veyo", "--url", "https://hooks.example.com/x"},
      {"remove", "wh_00000000"},
      {"enable", "wh_00000000", "--off"},
      {"conditions", "--match-any", "Ana"},
  };
  for (const auto& args : commands) {
    const auto refused = run(args);
    EXPECT_EQ(refused.code(), 1) << args[0];
    EXPECT_NE(refused.err.find("Error: Pellum config exists but is malformed at line 2"), std::string::npos)
        << refused.err;
    EXPECT_EQ(slurp(home.config()), broken) << args[0];
  }
  // No secret was made for a webhook that was never saved.
  EXPECT_TRUE(!fs::exists(automations()) || fs::is_empty(automations()));
}

TEST_F(AutomationsCommand, EnableOnAndOff) {
  const std::string id = add();
  for (int i = 0; i < 2; ++i) {  // already off: saved again all the same
    const auto off = run({"enable", id, "--off"});
    ASSERT_EQ(off.code(), 0) << off.err;
    EXPECT_EQ(off.out, id + " is off.\n");
    EXPECT_EQ(listed()["webhooks"][0]["enabled"], false);
  }
  const auto on = run({"enable", id});
  EXPECT_EQ(on.out, id + " is on.\n");
  EXPECT_EQ(listed()["webhooks"][0]["enabled"], true);
  const auto unknown = run({"enable", "wh_nothere"});
  EXPECT_EQ(unknown.code(), 1);
  EXPECT_EQ(unknown.err, "Error: no webhook wh_nothere\n");
}

// Two webhooks with one id (only by editing the file): `remove` takes both, `enable`
// and `secret` the first; an id that cannot name a file is refused, not followed.
TEST_F(AutomationsCommand, HandEditedIds) {
  home.write_config(
      "[[automations.webhooks]]\nid = \"wh_twin\"\nname = \"A\"\nurl = \"https://a.example\"\nsecret_env = \"A_KEY\"\n"
      "[[automations.webhooks]]\nid = \"wh_twin\"\nname = \"B\"\nurl = \"https://b.example\"\nsecret_env = \"B_KEY\"\n"
      "[[automations.webhooks]]\nid = \"../evil\"\nname = \"C\"\nurl = \"https://c.example\"\n");
  EXPECT_EQ(run({"secret", "wh_twin"}, {{"A_KEY", "first"}, {"B_KEY", "second"}}).out, "first\n");
  const auto bad = run({"secret", "../evil"});
  EXPECT_EQ(bad.code(), 1);
  EXPECT_EQ(bad.err, "Error: invalid webhook id ../evil\n");
  ASSERT_EQ(run({"enable", "wh_twin", "--off"}).code(), 0);
  auto rows = listed()["webhooks"];
  EXPECT_EQ(rows[0]["enabled"], false);
  EXPECT_EQ(rows[1]["enabled"], true);
  ASSERT_EQ(run({"remove", "wh_twin"}).code(), 0);
  rows = listed()["webhooks"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], "../evil");
}

TEST_F(AutomationsCommand, Conditions) {
  const auto saved = run({"conditions", "--match-any", " Ana , ,Bob ,"});
  ASSERT_EQ(saved.code(), 0) << saved.err;
  EXPECT_EQ(saved.out, "Saved.\n");
  EXPECT_EQ(listed()["conditions"]["match_any"], (nlohmann::json{"Ana", "Bob"}));

  ASSERT_EQ(run({"conditions", "--include-non-meetings", "--min-duration-secs", "0", "--calendar-only", "true",
                 "--send-restricted", "true"})
                .code(),
            0);
  EXPECT_EQ(run({"list"}).out,
            "Conditions: every kind of note · at least 0s · calendar meetings only · matching Ana, Bob"
            " · restricted meetings SENT\n");

  // No option: saved all the same, nothing changed; an empty value clears the list.
  EXPECT_EQ(run({"conditions"}).out, "Saved.\n");
  EXPECT_EQ(listed()["conditions"]["match_any"], (nlohmann::json{"Ana", "Bob"}));
  ASSERT_EQ(run({"conditions", "--match-any", "", "--send-restricted", "false"}).code(), 0);
  EXPECT_EQ(run({"list"}).out,
            "Conditions: every kind of note · at least 0s · calendar meetings only · restricted meetings kept\n");
}

TEST_F(AutomationsCommand, SamplePayloadByteForByte) {
  const auto sample = run({"payload", "--sample", "--meeting", (home.root() / "missing.md").string()});
  ASSERT_EQ(sample.code(), 0) << sample.err;
  EXPECT_EQ(sample.out, R"json({
  "action_items": [
    {
      "assignee": "Zoë",
      "assignee_email": "zoe.park@example.com",
      "confidence": null,
      "due": "Friday",
      "id": "ai_1a2b3c4d5e6f",
      "is_self": false,
      "status": "open",
      "task": "Send the revised pricing page",
      "timestamp": null
    },
    {
      "assignee": "you",
      "assignee_email": null,
      "confidence": null,
      "due": null,
      "id": "ai_6f5e4d3c2b1a",
      "is_self": true,
      "status": "open",
      "task": "Share launch dates with sales",
      "timestamp": null
    }
  ],
  "commitments": [
    {
      "due": "Friday",
      "status": "open",
      "text": "Share launch dates with sales",
      "who": "you"
    }
  ],
  "decisions": [
    {
      "text": "Pause the annual plan",
      "topic": "pricing"
    }
  ],
  "event": "meeting.ready",
  "meeting": {
    "attendees": [
      {
        "email": "zoe.park@example.com",
        "name": "Zoë Park"
      },
      {
        "email": "you@example.com",
        "name": null
      }
    ],
    "calendar_event": "Pricing sync",
    "created_at": "2026-10-20T15:00:00-03:00",
    "duration_secs": 1320,
    "id": "3f2a9c1d4b5e6f70",
    "path": "~/meetings/2026-10-20-pricing-sync.md",
    "restricted": false,
    "revision": "9a8b7c6d5e4f3a2b",
    "tags": [
      "pricing"
    ],
    "title": "Pricing sync",
    "type": "meeting",
    "url": "pellum://meeting/3f2a9c1d4b5e6f70"
  },
  "my_action_items": [
    {
      "assignee": "you",
      "assignee_email": null,
      "confidence": null,
      "due": null,
      "id": "ai_6f5e4d3c2b1a",
      "is_self": true,
      "status": "open",
      "task": "Share launch dates with sales",
      "timestamp": null
    }
  ],
  "open_questions": [
    {
      "text": "When does the launch ship?",
      "who": null
    }
  ],
  "sent_at": "2026-10-27T10:00:00Z",
  "speakers": [
    {
      "confidence": "high",
      "label": "SPEAKER_0",
      "name": "Zoë Park"
    }
  ],
  "summary": "We paused the annual plan and will revisit it after the launch.",
  "test": true,
  "version": 1
}
)json");
}

TEST_F(AutomationsCommand, MeetingChoiceAndItsErrors) {
  const fs::path meetings = home.meetings_folder();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"payload"}, "pass --last-meeting or --meeting <file>\n"},
      {{"test"}, "pass --last-meeting or --meeting <file>\n"},
      {{"payload", "--last-meeting"}, "no finished meeting in " + meetings.string() + " yet\n"},
      {{"payload", "--meeting", (meetings / "gone.md").string()},
       "no meeting found matching: " + (meetings / "gone.md").string() + "\n"},
  };
  for (const Case& c : cases) {
    const auto failed = run(c.args);
    EXPECT_EQ(failed.code(), 1) << c.args[0];
    EXPECT_TRUE(failed.err.starts_with("Error: " + c.error)) << failed.err;
    EXPECT_EQ(failed.out, "");
  }

  const fs::path older = note(meetings, "older.md", "2026-03-16T09:00:00+00:00");
  note(meetings, "newer.md", "2026-03-17T09:00:00+00:00");
  const auto newest = run({"payload", "--last-meeting"});
  ASSERT_EQ(newest.code(), 0) << newest.err;
  EXPECT_EQ(nlohmann::json::parse(newest.out)["meeting"]["title"], "newer.md");
  // The named file wins over --last-meeting.
  const auto named = run({"payload", "--last-meeting", "--meeting", older.string()});
  ASSERT_EQ(named.code(), 0) << named.err;
  const auto doc = nlohmann::json::parse(named.out);
  EXPECT_EQ(doc["meeting"]["title"], "older.md");
  EXPECT_EQ(doc["test"], false);
  EXPECT_EQ(doc["summary"], "We met.");
}

TEST_F(AutomationsCommand, TestNeedsWebhooksAndAKnownId) {
  const fs::path meetings = home.meetings_folder();
  const fs::path path = note(meetings, "standup.md", "2026-03-17T09:00:00+00:00");
  const auto none = run({"test", "--meeting", path.string()});
  EXPECT_EQ(none.code(), 1);
  EXPECT_EQ(none.err, "Error: no webhooks yet; add one with: pellum automations add --name … --url …\n");

  add();
  const auto unknown = run({"test", "--meeting", path.string(), "--webhook", "wh_nothere"});
  EXPECT_EQ(unknown.code(), 1);
  EXPECT_EQ(unknown.err, "Error: no webhook wh_nothere\n");

}

// A test delivery reaches a loopback receiver once, marked as a test, and is logged; a
// receiver that fails makes the command end with status 1 after one attempt.
TEST_F(AutomationsCommand, TestDeliversOnceAndAFailureEndsWithStatusOne) {
  const fs::path path = note(home.meetings_folder(), "standup.md", "2026-03-17T09:00:00+00:00");
  orvane::test_support::ProviderStub receiver;
  const auto added = run({"add", "--name", "Local", "--url", receiver.url() + "/hook", "--json"});
  ASSERT_EQ(added.code(), 0) << added.err;

  receiver.answer({204, ""});
  const auto sent = run({"test", "--meeting", path.string()});
  EXPECT_EQ(sent.code(), 0) << sent.err;
  ASSERT_EQ(receiver.requests().size(), 1u);
  const auto request = receiver.requests().front();
  EXPECT_EQ(request.header("X-Pellum-Event"), "meeting.ready");
  EXPECT_TRUE(request.header("X-Pellum-Signature").starts_with("sha256="));
  EXPECT_EQ(request.json()["test"], true);
  EXPECT_EQ(sent.out.find(receiver.url()), std::string::npos) << sent.out;

  receiver.answer({503, ""});
  const auto failed = run({"test", "--meeting", path.string()});
  EXPECT_EQ(failed.code(), 1);
  EXPECT_EQ(receiver.requests().size(), 2u);  // a test is tried once
  const std::string log = testing::slurp(automations() / "deliveries.jsonl");
  EXPECT_NE(log.find("\"ok\":false"), std::string::npos) << log;
  EXPECT_NE(log.find("\"status\":503"), std::string::npos) << log;
  EXPECT_EQ(log.find(receiver.url()), std::string::npos) << log;
}

// Every road that hands a meeting's id and link out to a webhook, the payload and a test
// delivery to a loopback receiver, for a named note and the newest: each hands a note
// out under an id it alone holds, however another note came to hold the one it held
// (two hand-written notes of one day, a copy of a note that writes its id, or none),
// so the link each was handed opens it; a note alone keeps its id and its bytes.
TEST_F(AutomationsCommand, EveryRoadHandsANoteOutUnderAnIdItAloneHolds) {
  const fs::path meetings = home.meetings_folder();
  orvane::test_support::ProviderStub receiver;
  receiver.answer_always({204, ""});
  const auto added = run({"add", "--name", "Local", "--url", receiver.url() + "/hook"});
  ASSERT_EQ(added.code(), 0) << added.err;
  const auto handwritten = [](std::string_view title) {
    return "---\ntitle: \"Design review " + std::string(title) +
           "\"\ntype: meeting\ndate: 2027-01-02\n---\n\n## Notes\n\n- about " + std::string(title) + "\n";
  };
  std::string keyed = handwritten("billing");
  keyed.insert(keyed.find("---\n\n"), "meeting_id: \"0123456789abcdef\"\n");
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> notes;  // name, text
  } cases[] = {
      {"two hand-written notes of one day",
       {{"2027-01-02-design-review-billing.md", handwritten("billing")},
        {"2027-01-02-design-review-onboarding.md", handwritten("onboarding")}}},
      {"a copy of a note that writes its id",
       {{"2027-01-02-design-review-billing.md", keyed}, {"copies/2027-01-02-design-review-billing.md", keyed}}},
      {"a copy of a note that writes none",
       {{"2027-01-02-design-review-billing.md", handwritten("billing")},
        {"2027-01-02-design-review-billing (conflicted copy).md", handwritten("billing")}}},
      {"a note alone", {{"2027-01-02-design-review-billing.md", keyed}}},
  };
  // A road: the command, whether it takes the newest note rather than each, whether it sends.
  struct Road {
    const char* what;
    bool last;
    bool sends;
  };
  const Road roads[] = {{"payload --meeting", false, false},
                        {"test --meeting", false, true},
                        {"payload --last-meeting", true, false},
                        {"test --last-meeting", true, true}};
  for (const Road& road : roads) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(road.what) + ": " + c.what);
      fs::remove_all(meetings);
      std::vector<fs::path> paths;
      for (const auto& [name, text] : c.notes) {
        paths.push_back(meetings / name);
        fs::create_directories(paths.back().parent_path());
        std::ofstream(paths.back()) << text;
      }
      std::map<std::string, std::string> handed;  // id by note
      const std::vector<fs::path> asked = road.last ? std::vector<fs::path>{fs::path()} : paths;
      for (const fs::path& path : asked) {
        std::vector<std::string> args = {road.sends ? "test" : "payload"};
        if (road.last) args.push_back("--last-meeting");
        else args.insert(args.end(), {"--meeting", path.string()});
        const auto before = receiver.requests().size();
        const auto r = run(args);
        ASSERT_EQ(r.code(), 0) << r.err;
        nlohmann::json meeting;
        if (road.sends) {
          ASSERT_EQ(receiver.requests().size(), before + 1);
          meeting = receiver.requests().back().json()["meeting"];
        } else {
          meeting = nlohmann::json::parse(r.out)["meeting"];
        }
        const std::string id = meeting["id"];
        EXPECT_EQ(meeting["url"], "pellum://meeting/" + id);
        handed[meeting["path"]] = id;
      }
      // The link each was handed names that note, and no other.
      const auto library = note::markdown::library_meeting_ids(meetings, 0, note::markdown::ActiveCorpusBudget::standard());
      std::set<std::string> ids;
      for (const auto& [path, id] : handed) {
        const auto holders = library.holding(id);
        ASSERT_EQ(holders.size(), 1u) << path << " " << id;
        EXPECT_TRUE(fs::equivalent(holders.front()->path, path)) << path;
        ids.insert(id);
      }
      EXPECT_EQ(ids.size(), handed.size());
      EXPECT_EQ(handed.size(), asked.size());
      if (paths.size() == 1) {
        EXPECT_EQ(handed.begin()->second, "0123456789abcdef");
        EXPECT_EQ(slurp(paths.front()), keyed);
      }
    }
  }
}

// An assistant session may not have a restricted or private note printed or sent, and
// the automatic choice passes over such notes unless the user allowed sending them.
TEST_F(AutomationsCommand, RestrictedMeetingsUnderTheDenyPolicy) {
  const fs::path meetings = home.meetings_folder();
  const fs::path open = note(meetings, "open.md", "2026-03-15T09:00:00+00:00");
  const fs::path board = note(meetings, "board.md", "2026-03-16T09:00:00+00:00", "sensitivity: restricted\n");
  const fs::path diary = note(meetings, "diary.md", "2026-03-17T09:00:00+00:00", "visibility: private\n");
  add();
  for (const fs::path& path : {board, diary}) {
    for (const std::string command : {"payload", "test"}) {
      const auto refused = run({command, "--meeting", path.string()}, deny);
      EXPECT_EQ(refused.code(), 1) << command << " " << path;
      EXPECT_TRUE(refused.err.ends_with("is unavailable under the active assistant policy\n")) << refused.err;
      EXPECT_EQ(refused.out, "");
    }
    // Without the policy the user may print their own note.
    EXPECT_EQ(run({"payload", "--meeting", path.string()}).code(), 0);
  }
  const auto allowed = run({"payload", "--meeting", open.string()}, deny);
  ASSERT_EQ(allowed.code(), 0) << allowed.err;

  for (const auto& env : {std::map<std::string, std::string>{}, deny}) {
    const auto latest = run({"payload", "--last-meeting"}, env);
    ASSERT_EQ(latest.code(), 0) << latest.err;
    EXPECT_EQ(nlohmann::json::parse(latest.out)["meeting"]["title"], "open.md");
  }
  ASSERT_EQ(run({"conditions", "--send-restricted", "true"}).code(), 0);
  const auto latest = run({"payload", "--last-meeting"});
  ASSERT_EQ(latest.code(), 0) << latest.err;
  EXPECT_EQ(nlohmann::json::parse(latest.out)["meeting"]["title"], "diary.md");
}

// ---- the test report, on made-up outcomes ----------------------------------------------

automations::TestOutcome outcome(std::string id, std::string name, bool sent,
                                 std::optional<events::automations::Delivery> delivery) {
  automations::TestOutcome out;
  out.webhook.id = std::move(id);
  out.webhook.name = std::move(name);
  out.webhook.url = "https://hooks.example.com/in/t0ken";
  out.sent = sent;
  out.delivery = std::move(delivery);
  return out;
}

events::automations::Delivery delivery(bool ok, std::optional<std::uint16_t> status,
                                       std::optional<std::string> error, std::uint32_t attempts) {
  events::automations::Delivery d;
  d.webhook_id = "wh_1";
  d.test = true;
  d.ok = ok;
  d.status = status;
  d.error = std::move(error);
  d.attempts = attempts;
  return d;
}

events_automations::ReadyMeeting ready(const std::string& extra = "") {
  auto meeting = events_automations::ReadyMeeting::from_text(
      "/notes/standup.md", "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\n" + extra + "---\n");
  EXPECT_TRUE(meeting.has_value());
  return *meeting;
}

TEST(AutomationsTestReport, TextForm) {
  const std::vector<automations::TestOutcome> outcomes = {
      outcome("wh_1", "Veyo", true, delivery(true, 200, std::nullopt, 1)),
      outcome("wh_2", "Desk", false, delivery(false, 503, "HTTP 503 from hooks.example.com", 3)),
      outcome("wh_3", "Lost", false, std::nullopt),
      outcome("wh_4", "Quiet", true, delivery(true, std::nullopt, std::nullopt, 1)),
  };
  const events_automations::Skip skip{events_automations::Skip::NoCalendarEvent{}};
  const auto report = automations::test_report(ready(), skip, outcomes, false);
  EXPECT_TRUE(report.failed);
  EXPECT_FALSE(report.json);
  EXPECT_EQ(report.text, "Test of “Standup” (/notes/standup.md):\n"
                         "  wh_1 Veyo: sent · HTTP 200\n"
                         "  wh_2 Desk: failed · HTTP 503 from hooks.example.com\n"
                         "  wh_3 Lost: failed · unknown error\n"
                         "  wh_4 Quiet: sent · HTTP null\n"
                         "Note: outside a test this meeting would not be sent: " + skip.text() + ".\n");
  EXPECT_EQ(report.text.find("t0ken"), std::string::npos);
}

TEST(AutomationsTestReport, JsonFormWithTheConditionsFailedStillSucceeds) {
  const auto meeting = ready();
  const events_automations::Skip skip{events_automations::Skip::NoMatch{}};
  const auto report = automations::test_report(
      meeting, skip, {outcome("wh_1", "Veyo", true, delivery(true, 204, std::nullopt, 2)),
                      outcome("wh_2", "Lost", false, std::nullopt)}, true);
  ASSERT_TRUE(report.json);
  EXPECT_TRUE(report.failed);
  EXPECT_EQ(*report.json, nlohmann::json::parse(R"({"meeting":")" + meeting.id + R"(","title":"Standup",
      "skip_reason":")" + skip.text() + R"(","would_send":false,"results":[
      {"attempts":2,"error":null,"name":"Veyo","ok":true,"status":204,"webhook":"wh_1"},
      {"attempts":null,"error":null,"name":"Lost","ok":false,"status":null,"webhook":"wh_2"}]})"));

  const auto sent = automations::test_report(meeting, std::nullopt,
                                             {outcome("wh_1", "Veyo", true, delivery(true, 200, std::nullopt, 1))}, true);
  EXPECT_FALSE(sent.failed);
  EXPECT_EQ((*sent.json)["would_send"], true);
  EXPECT_TRUE((*sent.json)["skip_reason"].is_null());
}

// ---- A change killed at each of its steps -------------------------------------------

using Kill = orvane::test_support::KillPoint;

// A change of the webhooks (an add or a removal) and a step at which it dies.
struct KilledChange {
  std::string command;
  Kill kill;
};

void PrintTo(const KilledChange& change, std::ostream* os) { *os << change.command << "@" << change.kill.point; }

class AutomationsChangeKilled : public ::testing::TestWithParam<KilledChange> {
 protected:
  // The change, in a child that dies at the row's step; the removal takes `doomed`.
  static bool killed(const Home& home, const std::string& doomed) {
    const std::string data = home.data().string(), config_path = home.config().string(), root = home.root().string();
    const KilledChange& change = GetParam();
    return orvane::test_support::dies_at<events_automations::SecretSeam>(change.kill, [&] {
      ::setenv("HOME", root.c_str(), 1);
      ::setenv("ORVANE_DATA_DIR", data.c_str(), 1);
      ::setenv("ORVANE_CONFIG_PATH", config_path.c_str(), 1);
      const cli_tree::Automations killed =
          change.command == "add"
              ? cli_tree::Automations{cli_tree::automations::Add{
                    .name = "Killed", .url = "https://k.example/h", .secret_env = std::nullopt, .json = false}}
              : cli_tree::Automations{cli_tree::automations::Remove{.id = doomed}};
      return automations::run(killed, config::Config{}) ? 1 : 2;
    });
  }

  // The subcommand with a value for each argument it requires: the removed webhook's id
  // for a positional one, a plain word for an option.
  static std::vector<std::string> invocation(const cli_tree::Command& command, const std::string& id) {
    std::vector<std::string> args = {"automations", std::string(command.name)};
    for (const cli_tree::Arg& arg : command.args) {
      if (!arg.has(cli_tree::Rule::Required)) continue;
      if (arg.positional()) {
        args.push_back(id);
      } else {
        args.push_back("--" + std::string(arg.long_name));
        args.push_back("next");
      }
    }
    return args;
  }
};

// Killed at any step, the next automations command, whichever it is and whether or not
// it succeeds, leaves the folder holding the secret of each saved webhook and nothing
// else: no secret of a webhook never saved or saved away, no staging file.
TEST_P(AutomationsChangeKilled, EveryNextCommandLeavesOnlyTheSavedWebhooksSecrets) {
  for (const cli_tree::Command& next : cli_tree::automations_subcommands()) {
    SCOPED_TRACE(std::string(next.name));
    Home home;
    const auto add = [&] {
      const auto added = home.run({"automations", "add", "--name", "Veyo", "--url", "https://h.example/in", "--json"});
      EXPECT_EQ(added.code(), 0) << added.err;
      return nlohmann::json::parse(added.out).at("id").get<std::string>();
    };
    const std::string kept = add();
    const std::string doomed = add();
    ASSERT_TRUE(killed(home, doomed)) << GetParam().kill.point << " was not reached";

    const auto ran = home.run(invocation(next, doomed));
    EXPECT_NE(ran.code(), -1) << ran.err;
    std::set<std::string> expected;
    const auto listing = home.run({"automations", "list", "--json"});
    ASSERT_EQ(listing.code(), 0) << listing.err;
    const nlohmann::json saved = nlohmann::json::parse(listing.out);
    for (const auto& webhook : saved["webhooks"]) {
      const std::string id = webhook["id"];
      expected.insert(id + ".secret");
      const auto secret = home.run({"automations", "secret", id});
      EXPECT_EQ(secret.code(), 0) << id << ": " << secret.err;
    }
    EXPECT_TRUE(expected.contains(kept + ".secret"));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(home.data() / "automations"))
      left.insert(entry.path().filename().string());
    EXPECT_EQ(left, expected);
  }
}

// An add in progress holds its new secret until its webhook is saved: every other
// command sweeps as it starts, and one that runs between the secret and the save must
// not take the secret of the webhook about to be named.
TEST_F(AutomationsCommand, ASweepDuringAnAddLeavesItsSecret) {
  const std::string data = home.data().string(), config_path = home.config().string(), root = home.root().string();
  orvane::test_support::Signal at_save, go_on;
  orvane::test_support::ForkedChild adding([&] {
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("ORVANE_DATA_DIR", data.c_str(), 1);
    ::setenv("ORVANE_CONFIG_PATH", config_path.c_str(), 1);
    events_automations::SecretSeam::ScopedHook hook([&](std::string_view point) {
      if (point != "webhook.before_save") return;
      at_save.raise();
      go_on.wait();
    });
    const cli_tree::Automations add{cli_tree::automations::Add{
        .name = "Slow", .url = "https://s.example/h", .secret_env = std::nullopt, .json = false}};
    return automations::run(add, config::Config{}) ? 0 : 1;
  });
  ASSERT_TRUE(at_save.wait());
  std::vector<fs::path> secrets;
  for (const auto& entry : fs::directory_iterator(automations())) secrets.push_back(entry.path());
  ASSERT_EQ(secrets.size(), 1u);

  const auto swept = run({"list"});
  EXPECT_EQ(swept.code(), 0) << swept.err;
  EXPECT_TRUE(fs::exists(secrets.front())) << "the sweep took the secret of the add in progress";
  go_on.raise();
  ASSERT_EQ(adding.wait(), 0);

  const nlohmann::json saved = listed();
  ASSERT_EQ(saved["webhooks"].size(), 1u);
  const std::string id = saved["webhooks"][0]["id"];
  EXPECT_EQ(secrets.front().filename(), id + ".secret");
  const auto secret = run({"secret", id});
  EXPECT_EQ(secret.code(), 0) << secret.err;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, AutomationsChangeKilled,
                         ::testing::Values(KilledChange{"add", Kill{"secret.staged"}},
                                           KilledChange{"add", Kill{"secret.before_publish"}},
                                           KilledChange{"add", Kill{"secret.published"}},
                                           KilledChange{"add", Kill{"webhook.before_save"}},
                                           KilledChange{"add", Kill{"webhook.saved"}},
                                           KilledChange{"remove", Kill{"webhook.before_save"}},
                                           KilledChange{"remove", Kill{"webhook.removed"}}),
                         [](const auto& info) {
                           std::string name = info.param.command + "_" + info.param.kill.point;
                           std::ranges::replace(name, '.', '_');
                           return name;
                         });

}  // namespace
}  // namespace orvane::cli_app
