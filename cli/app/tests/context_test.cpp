// `pellum context` on a real store written through its own API: the binding an
// assistant's read needs under the deny policy, the edges of each sub-command, a window
// across a daylight-saving change and window titles that carry escape sequences.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "program.hpp"
#include "commands/context_source.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/graph/context_queries.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app {
namespace context_test {

namespace fs = std::filesystem;
namespace store = graph::context_store;
using nlohmann::json;
using testing::Home;
using Env = std::map<std::string, std::string>;

const Env deny = {{"ORVANE_CLI_RESTRICTED_POLICY", "deny"}};

std::string digest_of(const std::string& text) {
  const auto digest = storage::policy_fs::sha256_of(text).value();
  std::string out;
  for (auto byte : digest) out += fmt::format("{:02x}", byte);
  return out;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

store::DateTime utc(int hour, int minute, int second = 0) { return {2026, 3, 17, hour, minute, second, 0, 0}; }

class ContextCommand : public ::testing::Test {
 protected:
  Home home;
  // The test writes the store the program reads.
  orvane::test_support::ScopedEnv data{"ORVANE_DATA_DIR", home.data().string()};
  orvane::test_support::ScopedEnv policy{"ORVANE_CLI_RESTRICTED_POLICY", std::nullopt};
  fs::path meetings = home.meetings_folder();

  fs::path note(const std::string& name, const std::string& extra = "") {
    const fs::path path = meetings / name;
    std::ofstream(path) << "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\n" << extra
                        << "---\n\nBody\n";
    return fs::canonical(path);
  }
  std::string session(const store::DateTime& at = utc(9, 0)) {
    store::NewContextSession fresh;
    fresh.started_at = at;
    fresh.title = "Standup";
    return store::start_session(fresh).value().id;
  }
  void link(const std::string& id, const fs::path& target, json metadata) {
    ASSERT_TRUE(store::upsert_link(id, store::ContextLinkKind::MarkdownArtifact, target.string(), metadata));
  }
  void bind(const std::string& id, const fs::path& note_path) {
    link(id, note_path, {{"source_path", note_path.string()}, {"source_sha256", digest_of(testing::slurp(note_path))}});
  }
  void event(const std::string& id, const store::DateTime& at, std::string app,
             std::optional<std::string> title = std::nullopt, std::optional<std::string> url = std::nullopt) {
    store::NewContextEvent e;
    e.observed_at = at;
    e.app_name = std::move(app);
    e.window_title = std::move(title);
    e.url = std::move(url);
    ASSERT_TRUE(store::append_event(id, e));
  }
  testing::Outcome context(std::vector<std::string> args, const Env& env = {}) {
    args.insert(args.begin(), "context");
    return home.run(args, env);
  }
};

TEST_F(ContextCommand, DenyPolicyNeedsOneExactBindingToANormalNote) {
  const fs::path standup = note("standup.md");
  const fs::path other = note("other.md");
  const fs::path board = note("board.md", "sensitivity: restricted\n");
  const std::string digest = digest_of(testing::slurp(standup));
  struct Case {
    const char* name;
    std::function<std::string()> setup;  // the session id
    fs::path path;
    std::string error;  // empty: succeeds
  };
  const Case cases[] = {
      {"bound, uppercase digest", [&] {
         auto id = session();
         link(id, standup, {{"source_path", standup.string()}, {"source_sha256", upper(digest)}});
         EXPECT_TRUE(store::upsert_link(id, store::ContextLinkKind::AudioCapture, "/tmp/a.wav", json::object()));
         return id;
       }, standup, ""},
      {"two note links", [&] { auto id = session(); bind(id, standup); bind(id, other); return id; }, standup,
       "context session is not bound to exactly one authorized meeting source"},
      {"older revision", [&] {
         auto id = session();
         link(id, standup, {{"source_path", standup.string()}, {"source_sha256", std::string(64, 'a')}});
         return id;
       }, standup, "context session is not bound to exactly one authorized meeting source"},
      {"63 digits", [&] {
         auto id = session();
         link(id, standup, {{"source_path", standup.string()}, {"source_sha256", digest.substr(1)}});
         return id;
       }, standup, "linked meeting source has no trusted revision"},
      {"not hex", [&] {
         auto id = session();
         link(id, standup, {{"source_path", standup.string()}, {"source_sha256", "g" + digest.substr(1)}});
         return id;
       }, standup, "linked meeting source has no trusted revision"},
      {"source path of another note", [&] {
         auto id = session();
         link(id, standup, {{"source_path", other.string()}, {"source_sha256", digest}});
         return id;
       }, standup, "linked meeting source revision does not match its artifact"},
      {"restricted note", [&] { auto id = session(); bind(id, board); return id; }, board,
       "meeting is unavailable under the active assistant policy"},
  };
  for (const auto& c : cases) {
    // Each case its own store, so the path finds its own session.
    fs::remove_all(home.data() / "context.db");
    fs::remove(home.data() / "context.db-wal");
    fs::remove(home.data() / "context.db-shm");
    const std::string id = c.setup();
    const auto run = context({"activity-summary", "--json", "--path", c.path.string()}, deny);
    if (c.error.empty()) {
      ASSERT_EQ(run.code(), 0) << c.name << ": " << run.err;
      const json out = json::parse(run.out);
      EXPECT_EQ(out["source_authorization"],
                (json{{"path", standup.string()}, {"session_id", id}, {"sha256", digest}}))
          << c.name;
      ASSERT_EQ(out["links"].size(), 1u) << c.name;
      EXPECT_EQ(out["links"][0]["kind"], "markdown-artifact");
      EXPECT_EQ(run.err, "") << c.name;
    } else {
      EXPECT_EQ(run.code(), 1) << c.name;
      EXPECT_EQ(run.out, "") << c.name;
      EXPECT_EQ(run.err, "Error: " + c.error + "\n") << c.name;
    }
  }
  // Every sub-command refuses a read without a path.
  for (const char* sub : {"status", "screen", "activity-summary", "get-moment"}) {
    const auto run = context({sub, "--json"}, deny);
    EXPECT_EQ(run.code(), 1) << sub;
    EXPECT_EQ(run.err, "Error: assistant context reads require an exact linked normal meeting path\n") << sub;
  }
  EXPECT_EQ(context({"search", "zoom"}, deny).err,
            "Error: assistant context reads require an exact linked normal meeting path\n");
}

// Between the binding and the output: the note edited, or the session relinked.
TEST_F(ContextCommand, BindingIsCheckedAgainBeforeOutput) {
  orvane::test_support::ScopedEnv denied{"ORVANE_CLI_RESTRICTED_POLICY", "deny"};
  config::Config config;
  config.output_dir = meetings;
  const fs::path standup = note("standup.md");
  const std::string id = session();
  bind(id, standup);
  {
    auto authorization = authorize_context_source(id, standup, config);
    ASSERT_TRUE(authorization && *authorization) << authorization.error().message();
    std::ofstream(standup, std::ios::app) << "edited\n";
    auto verified = verify_context_source_unchanged(*authorization, config);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message(), "meeting changed or became unavailable under the active assistant policy");
  }
  bind(id, standup);
  auto authorization = authorize_context_source(id, standup, config);
  ASSERT_TRUE(authorization && *authorization) << authorization.error().message();
  link(id, standup, {{"source_path", standup.string()}, {"source_sha256", std::string(64, 'b')}});
  auto verified = verify_context_source_unchanged(*authorization, config);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message(), "context source association changed before output");
}

TEST_F(ContextCommand, SessionResolutionByIdPathAndBoth) {
  const fs::path standup = note("standup.md");
  const fs::path unlinked = note("unlinked.md");
  const std::string first = session(utc(9, 0));
  const std::string second = session(utc(10, 0));
  bind(first, standup);
  // Only the literal text linked: the second lookup finds it.
  ASSERT_TRUE(store::upsert_link(second, store::ContextLinkKind::MarkdownArtifact, "relative/typed.md", json::object()));
  struct Case {
    std::vector<std::string> args;
    std::string session;  // empty: the error
    std::string error;
  };
  const std::string linked_via = (home.root() / "via").string();
  fs::create_symlink(meetings, linked_via);
  const Case cases[] = {
      {{"--session", first}, first, ""},
      {{"--path", linked_via + "/standup.md"}, first, ""},
      {{"--path", "relative/typed.md"}, second, ""},
      {{"--session", second, "--path", unlinked.string()}, second, ""},
      {{"--session", second, "--path", standup.string()}, "",
       "the requested context session does not match the linked meeting path"},
      {{"--session", "ctx-missing"}, "", "the requested context session or linked path was not found"},
      {{}, second, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"status", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = context(args);
    if (c.session.empty()) {
      EXPECT_EQ(run.err, "Error: " + c.error + "\n") << fmt::format("{}", c.args.size());
      continue;
    }
    ASSERT_EQ(run.code(), 0) << run.err;
    EXPECT_EQ(json::parse(run.out)["session"]["id"], c.session);
  }
}

TEST_F(ContextCommand, StatusOnAnEmptyStore) {
  home.write_config("[desktop_context]\nenabled = true\n");
  const auto run = context({"status"});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.err, "Screen context: off (0 successful captures)\n");
  EXPECT_EQ(run.out, R"({
  "desktop_context": {
    "configured": true,
    "note": "Desktop context contains app/window metadata, not screen pixels."
  },
  "screen_context": {
    "retention": "ephemeral",
    "state": "off",
    "successful_capture_count": 0
  },
  "session": null
}
)");
}

TEST_F(ContextCommand, OptionErrors) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"activity-summary", "--start", "2026-03-17T09:00:00Z"}, "provide --session, --path, or both --start and --end"},
      {{"activity-summary", "--end", "2026-03-17T09:00:00Z"}, "provide --session, --path, or both --start and --end"},
      {{"activity-summary", "--start", "yesterday"}, "input contains invalid characters"},
      {{"activity-summary", "--start", "2026-03-17T14:05:00", "--end", "2026-03-17T15:00:00Z"}, "premature end of input"},
      {{"get-moment"}, "provide --session, --path, or --at"},
      {{"get-moment", "--at", "2026-03-17T09:00:00Z", "--before-minutes", "9223372036854775807"},
       "the moment window is out of range"},
      {{"screen"}, "no context session is available"},
      {{"screen", "--at", "2026-03-17T09:00:00Z+"}, "trailing input"},
  };
  for (const auto& c : cases) {
    const auto run = context(c.args);
    EXPECT_EQ(run.code(), 1) << c.args[0];
    EXPECT_EQ(run.out, "") << c.args[0];
    EXPECT_EQ(run.err, "Error: " + c.error + "\n") << c.args[0];
  }
  session();
  for (const char* limit : {"0", "4", "18446744073709551617"}) {
    const auto run = context({"screen", "--limit", limit});
    if (std::string(limit).size() > 2) {
      EXPECT_EQ(run.code(), 2) << run.err;  // the parser refuses what no count holds
      continue;
    }
    EXPECT_EQ(run.err, "Error: invalid context request: screen image limit must be between 1 and 3\n") << limit;
  }
  const auto empty = context({"screen"});
  ASSERT_EQ(empty.code(), 0) << empty.err;
  EXPECT_EQ(empty.err, "Screen context: off — 0 verified image(s)\n  screen context is disabled for this session\n");
  EXPECT_EQ(json::parse(empty.out)["images"], json::array());
}

TEST_F(ContextCommand, ActivitySummaryCountsTrimmedNamesAndKeepsTen) {
  const std::string id = session(utc(9, 0));
  ASSERT_TRUE(store::update_session_state(id, store::ContextSessionState::Complete, utc(10, 0), std::nullopt,
                                          std::nullopt, json::object()));
  for (int i = 0; i < 12; ++i) event(id, utc(9, i), fmt::format("App{:02}", i));
  event(id, utc(9, 30), "  Zed  ", "Plan");
  event(id, utc(9, 31), "Zed", "Plan");
  event(id, utc(9, 32), "Beta", " ");
  event(id, utc(9, 33), "Beta");
  const auto run = context({"activity-summary", "--session", id});
  ASSERT_EQ(run.code(), 0) << run.err;
  const json out = json::parse(run.out);
  ASSERT_EQ(out["top_apps"].size(), 10u);
  EXPECT_EQ(out["top_apps"][0], (json{{"count", 2}, {"name", "Beta"}}));
  EXPECT_EQ(out["top_apps"][1], (json{{"count", 2}, {"name", "Zed"}}));
  EXPECT_EQ(out["top_apps"][2]["name"], "App00");
  EXPECT_EQ(out["top_windows"], json::parse(R"([{"name": "Plan", "count": 2}])"));
  EXPECT_EQ(out["window"], (json{{"start", "2026-03-17T09:00:00+00:00"}, {"end", "2026-03-17T10:00:00+00:00"}}));
  EXPECT_EQ(out["session"]["started_at"], "2026-03-17T09:00:00Z");
  EXPECT_NE(run.err.find(fmt::format("  session: {} [recording / complete]\n", id)), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("  top windows: Plan (2)\n"), std::string::npos) << run.err;

  // An open session's window runs to now.
  const std::string open = session(utc(8, 0));
  const auto live = context({"activity-summary", "--session", open, "--json"});
  ASSERT_EQ(live.code(), 0) << live.err;
  EXPECT_GT(std::string(json::parse(live.out)["window"]["end"]), "2026-03-18");
}

TEST_F(ContextCommand, SearchAndMomentEdges) {
  const fs::path standup = note("standup.md");
  const std::string id = session(utc(9, 0));
  const std::string other = session(utc(9, 0));
  bind(id, standup);
  event(id, utc(9, 0), "Editor", "zoom notes");
  event(id, utc(9, 10), "Browser", "Tips", "https://zoom.example/50%");
  event(other, utc(9, 10, 1), "Zoom");
  event(id, utc(8, 50), "Early");
  event(id, utc(9, 20), "Late");

  const auto names = [](const std::string& out, const char* key) {
    std::vector<std::string> got;
    const json parsed = json::parse(out);
    for (const auto& e : parsed[key]) got.push_back(e["app_name"]);
    return got;
  };
  // Without a path the store's pattern search over every session; with one a plain
  // substring test over that session alone.
  EXPECT_EQ(names(context({"search", "ZOOM", "--json"}).out, "results"),
            (std::vector<std::string>{"Zoom", "Browser", "Editor"}));
  EXPECT_EQ(names(context({"search", "ZOOM", "--path", standup.string(), "--json"}).out, "results"),
            (std::vector<std::string>{"Browser", "Editor"}));
  EXPECT_EQ(names(context({"search", "0%", "--path", standup.string(), "--json"}).out, "results"),
            std::vector<std::string>{"Browser"});
  EXPECT_EQ(names(context({"search", "", "--path", standup.string(), "--json"}).out, "results").size(), 4u);
  EXPECT_EQ(names(context({"search", "", "--limit", "2", "--json"}).out, "results"),
            (std::vector<std::string>{"Late", "Zoom"}));
  const auto none = context({"search", "zoom", "--limit", "0"});
  EXPECT_EQ(none.err, "No desktop-context events found for \"zoom\".\n");
  EXPECT_EQ(json::parse(none.out)["results"], json::array());
  const auto human = context({"search", "tips"});
  EXPECT_EQ(human.err, "Desktop-context matches for \"tips\":\n"
                       "  2026-03-17T09:10:00+00:00 — Browser :: Tips <https://zoom.example/50%>\n");
  const auto lost = context({"search", "x", "--path", note("unlinked.md").string()});
  EXPECT_EQ(lost.err, "Error: the linked meeting path was not found\n");

  // --at alone: ten minutes each side, both ends inclusive.
  const auto at = context({"get-moment", "--at", "2026-03-17T10:00:00+01:00"});
  ASSERT_EQ(at.code(), 0) << at.err;
  EXPECT_EQ(names(at.out, "events"), (std::vector<std::string>{"Early", "Editor", "Browser"}));
  EXPECT_EQ(json::parse(at.out)["window"],
            (json{{"start", "2026-03-17T08:50:00+00:00"}, {"end", "2026-03-17T09:10:00+00:00"}}));
  EXPECT_EQ(at.err.substr(0, at.err.find('\n')),
            "Desktop-context moment window: 2026-03-17T08:50:00+00:00 → 2026-03-17T09:10:00+00:00");
  // With a session the window is centred on its start, whatever --at says.
  const auto centred = context({"get-moment", "--session", id, "--at", "2026-03-17T12:00:00Z", "--before-minutes",
                                "0", "--after-minutes", "20", "--json"});
  ASSERT_EQ(centred.code(), 0) << centred.err;
  EXPECT_EQ(names(centred.out, "events"), (std::vector<std::string>{"Editor", "Browser", "Late"}));
  EXPECT_EQ(centred.err, "");
}

// A web page's title can carry terminal sequences; the summary shows them escaped.
TEST_F(ContextCommand, TitlesFromOtherProgramsAreEscapedOnTheTerminal) {
  const std::string id = session(utc(9, 0));
  event(id, utc(9, 1), "Browser\x1b[2J", "Pay\x1b]0;owned\x07 now", "https://x.example/\x9b" "31m");
  const auto found = context({"search", "pay"});
  ASSERT_EQ(found.code(), 0) << found.err;
  EXPECT_EQ(found.err.find('\x1b'), std::string::npos) << found.err;
  EXPECT_NE(found.err.find("Browser\\x1B[2J :: Pay\\x1B]0;owned\\x07 now"), std::string::npos) << found.err;
  // The JSON carries the text as it was.
  EXPECT_EQ(json::parse(found.out)["results"][0]["window_title"], "Pay\x1b]0;owned\x07 now");
  for (std::vector<std::string> args : {std::vector<std::string>{"get-moment", "--session", id},
                                        std::vector<std::string>{"activity-summary", "--session", id}}) {
    const auto run = context(args);
    ASSERT_EQ(run.code(), 0) << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << args[0];
  }
}

// Written in Berlin as the clocks go back: 02:50+02:00 comes before 02:10+01:00.
TEST_F(ContextCommand, MomentWindowAcrossADaylightSavingChange) {
  std::string id;
  {
    orvane::test_support::ScopedTz tz("Europe/Berlin");
    const auto at = [](int hour, int minute) { return base::timefmt::to_local(store::DateTime{2026, 10, 25, hour, minute, 0, 0, 0}); };
    id = session(at(0, 30));
    event(id, at(0, 50), "summer");
    event(id, at(1, 10), "winter");
  }
  const auto run = context({"get-moment", "--at", "2026-10-25T02:00:00+01:00", "--before-minutes", "15",
                            "--after-minutes", "15", "--json"},
                           {{"TZ", "Europe/Berlin"}});
  ASSERT_EQ(run.code(), 0) << run.err;
  const json out = json::parse(run.out);
  ASSERT_EQ(out["events"].size(), 2u) << run.out;
  EXPECT_EQ(out["events"][0]["app_name"], "summer");
  EXPECT_EQ(out["events"][1]["app_name"], "winter");
  EXPECT_EQ(out["window"], (json{{"start", "2026-10-25T02:45:00+02:00"}, {"end", "2026-10-25T02:15:00+01:00"}}));
}

}  // namespace context_test
}  // namespace orvane::cli_app
