// What the user sees of the cloud: the account indicator's precedence, the activity's
// transitions, and each meeting's cloud state on real notes, the real spaces store and
// the sync records the pass would push.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/cloud_sync/cloud_status.hpp"
#include "orvane/cloud_sync/sync_records.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cloud_sync::cloud_status {
namespace cloud_status_test {

namespace fs = std::filesystem;
namespace spaces = calendar::meeting_spaces;
using cloud::cloud_sync::CloudSettings;
using cloud::cloud_sync::Entry;
using cloud::cloud_sync::EntryStatus;
using cloud::cloud_sync::SyncState;

std::string json_of(const Indicator& indicator) { return indicator.to_json().dump(); }

TEST(CloudIndicator, Precedence) {
  Activity busy;
  busy.apply(sync_event::Failed{3, "network.offline"});
  busy.apply(sync_event::Started{5});
  const std::optional<std::string> at = "2026-03-17T09:00:00+01:00";
  struct Case {
    bool configured;
    SignIn sign_in;
    bool enabled;
    Activity activity;
    std::optional<std::string> state_at;
    std::string want;
  };
  const Case cases[] = {
      {false, SignIn::SignedIn, true, busy, at, R"({"kind":"unavailable"})"},
      {false, SignIn::SignedOut, false, {}, {}, R"({"kind":"unavailable"})"},
      {true, SignIn::SignedOut, false, busy, at, R"({"kind":"signed_out"})"},
      {true, SignIn::SigningIn, false, busy, at, R"({"kind":"signing_in"})"},
      {true, SignIn::SignedIn, false, busy, at, R"({"kind":"sync_off"})"},
      {true, SignIn::SignedIn, true, busy, at, R"({"kind":"syncing","notes":5})"},
      {true, SignIn::SignedIn, true, {}, {}, R"({"kind":"syncing"})"},
      {true, SignIn::SignedIn, true, {}, at, R"({"at":"2026-03-17T09:00:00+01:00","kind":"up_to_date"})"},
      {true, SignIn::SignedIn, true, {false, 0, {}, {}, 4}, at, R"({"kind":"pending","notes":4})"},
      {true, SignIn::SignedIn, true, {false, 0, "mine", {}, 0}, at, R"({"at":"mine","kind":"up_to_date"})"},
      {true, SignIn::SignedIn, true, {false, 0, {}, Offline{}, 2}, at, R"({"kind":"offline","pending":2})"},
      {true, SignIn::SignedIn, true, {false, 0, {}, std::string("cloud.quota"), 2}, at,
       R"({"code":"cloud.quota","kind":"error"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json_of(indicator(c.configured, c.sign_in, c.enabled, c.activity, c.state_at)), c.want) << c.want;
}

TEST(CloudIndicator, ActivityTransitions) {
  Activity activity;
  auto shown = [&activity] { return json_of(indicator(true, SignIn::SignedIn, true, activity, std::nullopt)); };
  activity.apply(sync_event::Failed{3, "network.offline"});
  EXPECT_EQ(shown(), R"({"kind":"offline","pending":3})");
  activity.apply(sync_event::Started{3});
  EXPECT_EQ(shown(), R"({"kind":"syncing","notes":3})");
  activity.apply(sync_event::Finished{0, "10:15"});
  EXPECT_EQ(shown(), R"({"at":"10:15","kind":"up_to_date"})");
  EXPECT_EQ(activity.syncing_notes, 3u);  // kept as last reported

  activity.apply(sync_event::Failed{1, "cloud.rejected"});
  EXPECT_EQ(shown(), R"({"code":"cloud.rejected","kind":"error"})");
  activity.apply(sync_event::Started{1});
  activity.apply(sync_event::Failed{1, "cloud.rejected"});
  EXPECT_EQ(shown(), R"({"code":"cloud.rejected","kind":"error"})");  // a new start does not clear it
  EXPECT_EQ(activity.last_synced_at, "10:15");
  activity.apply(sync_event::Finished{2, "10:20"});
  EXPECT_EQ(shown(), R"({"kind":"pending","notes":2})");

  activity.apply(sync_event::Failed{2, "cloud.rejected"});
  activity.apply(sync_event::Reset{});
  EXPECT_EQ(activity, (Activity{false, 1, std::nullopt, std::monostate{}, 0}));
  EXPECT_EQ(shown(), R"({"kind":"syncing"})");
}

std::string md_note(std::string_view type, std::string_view extra = "", std::string_view summary = "S.") {
  return fmt::format("---\ntitle: \"T\"\ntype: {}\ndate: 2026-03-17T09:00:00+01:00\n{}---\n\n## Summary\n\n{}\n", type,
                     extra, summary);
}

struct MeetingStates : ::testing::Test {
  test_support::TempDir dir;
  test_support::ScopedEnv home{"ORVANE_HOME", (dir / "home").string()};
  test_support::ScopedEnv isolated{"PELLUM_ISOLATED_STATE", "1"};
  config::Config config;
  CloudSettings settings;
  SyncState state;

  void SetUp() override {
    config.output_dir = dir / "meetings";
    fs::create_directories(config.output_dir);
    fs::create_directories(dir / "home");
    state.version = 1;
    state.device_id = "dev-1";
  }
  std::string write(const std::string& name, const std::string& text) {
    const fs::path path = config.output_dir / name;
    std::ofstream(path, std::ios::trunc) << text;
    return path.string();
  }
  std::string id(const std::string& name) const { return client_id(state.device_id, name); }
  // Records what a pass would have pushed of the notes as they are now.
  void mark(const std::string& name, EntryStatus status) {
    auto local = collect_local(config, settings, state.device_id);
    ASSERT_TRUE(local);
    const auto record = local->records.find(id(name));
    ASSERT_NE(record, local->records.end()) << name;
    state.entries[id(name)] = Entry{1, record->second.content_hash(), status};
  }
  std::map<std::string, std::string> states(const std::vector<std::string>& paths, std::string_view web = "") {
    std::map<std::string, std::string> out;
    for (const auto& [path, s] : meeting_states(config, settings, state, web, paths))
      out[fs::path(path).filename().string()] = s.to_json().dump();
    return out;
  }
};

TEST_F(MeetingStates, EveryOutcome) {
  std::vector<std::string> paths;
  for (const auto& name : {"synced.md", "unsent.md", "rejected.md", "behind-edited.md", "removed.md"})
    paths.push_back(write(name, md_note("meeting")));
  paths.push_back(write("restricted-excluded.md", md_note("meeting", "sensitivity: restricted\n")));
  paths.push_back(write("excluded.md", md_note("meeting")));
  paths.push_back(write("standalone.md", md_note("note")));
  paths.push_back(write("memo.md", md_note("memo")));
  paths.push_back(write("dictation.md", md_note("dictation")));
  paths.push_back(write("broken.md", "---\ntitle: [unclosed\n---\n"));
  paths.push_back((config.output_dir / "missing.md").string());
  {
    auto store = spaces::load(config.output_dir);
    ASSERT_TRUE(store);
    spaces::Space hidden;
    hidden.id = "space-x";
    hidden.name = "Private";
    store->spaces.push_back(hidden);
    for (const auto* key : {"restricted-excluded.md", "excluded.md"})
      ASSERT_TRUE(spaces::assign_meeting(*store, key, "space-x", spaces::AssignmentSource::Manual));
    ASSERT_TRUE(spaces::save(config.output_dir, *store));
  }
  settings.excluded_spaces = {"space-x"};
  mark("synced.md", {EntryStatus::Synced, ""});
  mark("rejected.md", {EntryStatus::Rejected, "too big"});
  mark("behind-edited.md", {EntryStatus::Behind, ""});
  mark("removed.md", {EntryStatus::Removed, ""});
  write("behind-edited.md", md_note("meeting", "", "Edited since."));

  const std::string synced_link = fmt::format(R"({{"state":"synced","web_url":"https://app.example/#/meeting/{}"}})",
                                              id("synced.md"));
  const std::map<std::string, std::string> want = {
      {"synced.md", synced_link},
      {"unsent.md", R"({"state":"pending"})"},
      {"rejected.md", R"({"state":"failed"})"},
      {"behind-edited.md", R"({"state":"pending"})"},
      {"removed.md", R"({"state":"pending"})"},
      {"restricted-excluded.md", R"({"state":"private"})"},
      {"excluded.md", R"({"state":"private"})"},
      {"standalone.md", R"({"state":"local_only"})"},
  };
  EXPECT_EQ(states(paths, "https://app.example//"), want);

  // Without a web address there is no link to give.
  EXPECT_EQ(states(paths).at("synced.md"), R"({"state":"synced"})");
  // With standalone notes on, a note is treated like a meeting.
  settings.standalone_notes = true;
  EXPECT_EQ(states(paths).at("standalone.md"), R"({"state":"pending"})");
  EXPECT_TRUE(states({}).empty());
}

TEST_F(MeetingStates, AnEditIsPendingUntilItIsUndone) {
  const std::string path = write("a.md", md_note("meeting"));
  mark("a.md", {EntryStatus::Synced, ""});
  EXPECT_EQ(states({path, path}), (std::map<std::string, std::string>{{"a.md", R"({"state":"synced"})"}}));
  write("a.md", md_note("meeting", "", "Changed."));
  EXPECT_EQ(states({path}).at("a.md"), R"({"state":"pending"})");
  write("a.md", md_note("meeting"));
  EXPECT_EQ(states({path}).at("a.md"), R"({"state":"synced"})");
  // A restricted meeting is private whatever the state says of it.
  write("a.md", md_note("meeting", "sensitivity: restricted\n"));
  EXPECT_EQ(states({path}).at("a.md"), R"({"state":"private"})");
}

TEST_F(MeetingStates, ASpacesStoreThatDoesNotLoadGivesNothing) {
  const std::string path = write("a.md", md_note("meeting"));
  fs::create_directories(config.output_dir / ".pellum");
  std::ofstream(config.output_dir / ".pellum" / "spaces.json") << "{ not json";
  EXPECT_TRUE(states({path}).empty());
}

}  // namespace cloud_status_test
}  // namespace orvane::cloud_sync::cloud_status
