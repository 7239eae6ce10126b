#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::calendar::meeting_spaces {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

std::string failure(const std::string& text) {
  auto r = read_store(text);
  return r ? "read" : r.error().message;
}

TEST(SpacesStoreReader, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"version":1})", "read"},
      {R"([1,[],{},{}])", "invalid type: sequence, expected struct SpacesStore"},
      {R"("spaces")", "invalid type: string \"spaces\", expected struct SpacesStore"},
      {R"({"spaces":[]})", "missing field `version`"},
      {R"({"version":1,"version":1})", "duplicate field `version`"},
      {R"({"version":1,"dismissed":{},"dismissed":{}})", "duplicate field `dismissed`"},
      {R"({"version":1,"later":1,"later":2})", "read"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"version":1} x)", "trailing characters"},
      {R"({"version":1,"spaces":[{"id":"s"}]})", "missing field `name`"},
      {R"({"version":1,"spaces":[{"id":"s","name":"S","color":null}]})", "invalid type: null, expected a string"},
      {R"({"version":1,"spaces":[["s","S","d"]]})", "read"},
      {R"({"version":1,"spaces":[["s"]]})", "invalid length 1, expected struct Space with 7 elements"},
      {R"({"version":1,"assignments":{"m":{"space":"s","source":"Manual"}}})",
       "unknown variant `Manual`, expected `manual` or `suggestion`"},
      {R"({"version":1,"assignments":{"m":{"space":"s","space":"t"}}})", "duplicate field `space`"},
      {R"({"version":1,"assignments":{"m":[]}})", "invalid length 0, expected struct Assignment with 3 elements"},
      {R"({"version":1,"assignments":{"m":{"source":"manual"}}})", "missing field `space`"},
      {R"({"version":1,"assignments":[]})", "invalid type: sequence, expected a map"},
      {R"({"version":1,"dismissed":{"m":1}})", "invalid type: integer `1`, expected a string"},
      {"{\"version\":1,\"dismissed\":{\"m\":\"\xff\"}}", "invalid unicode code point"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(failure(text), want) << text;
}

TEST(SpacesStoreReader, DefaultsAndForms) {
  auto store = read_store(
      R"({"version":1,"spaces":[{"id":"s","name":"S"}],"assignments":{"b":{"space":"s","x":1},"a":["t","suggestion"],)"
      R"("c":{"space":"u","source":{"suggestion":null},"at":"2025-03-04T09:30:00+01:00"}},"dismissed":{"m":"x","m":"y"}})");
  ASSERT_TRUE(store) << store.error().text();
  EXPECT_EQ(store->spaces.at(0), (Space{"s", "S", "", "blue", {}, {}, ""}));
  EXPECT_EQ(store->assignments.at("b"), (Assignment{"s", AssignmentSource::Manual, ""}));
  EXPECT_EQ(store->assignments.at("a"), (Assignment{"t", AssignmentSource::Suggestion, ""}));
  EXPECT_EQ(store->assignments.at("c").source, AssignmentSource::Suggestion);
  EXPECT_EQ(store->dismissed.at("m"), "y");

  auto bare = read_store(R"({"version":1})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, SpacesStore{});
}

class SpacesFiles : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path path() const { return store_path(dir.path()); }
  fs::path backup() const { return backup_path(dir.path()); }
  void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    write_text(p, text);
  }
  std::vector<fs::path> damaged() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(path().parent_path()))
      if (e.path().filename().string().starts_with("spaces.json.damaged-")) out.push_back(e.path());
    return out;
  }
};

TEST_F(SpacesFiles, MissingFileIsANewStore) {
  auto store = load(dir.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(*store, SpacesStore{});
}

TEST_F(SpacesFiles, CarriedKeysSurviveLoadAndSave) {
  put(path(), R"({"future":{"a":[1,{"b":null}]},"version":1,"spaces":[{"id":"s","name":"S","extra":1}]})");
  auto store = load(dir.path());
  ASSERT_TRUE(store);
  ASSERT_TRUE(assign_meeting(*store, "2025/m.md", "s", AssignmentSource::Manual));
  ASSERT_TRUE(save(dir.path(), *store));
  const std::string text = read_text(path());
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"spaces\": [")) << text;
  EXPECT_LT(text.find("\"dismissed\""), text.find("\"future\""));
  auto again = read_store(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->carried.at("future"), json::Json::parse(R"({"a":[1,{"b":null}]})"));
  EXPECT_EQ(*again, *store);
  // Whole seconds and a numeric offset.
  EXPECT_EQ(again->assignments.at("2025/m.md").at.size(), std::string("2025-03-04T09:30:00+01:00").size());
  // The file it replaced is the backup now.
  EXPECT_EQ(read_text(backup()), R"({"future":{"a":[1,{"b":null}]},"version":1,"spaces":[{"id":"s","name":"S","extra":1}]})");
}

TEST_F(SpacesFiles, VersionZeroOrBrokenFileFallsBackToTheBackup) {
  for (const std::string& first : {std::string(R"({"version":0,"spaces":[]})"), std::string("{broken")}) {
    put(path(), first);
    put(backup(), R"({"version":1,"dismissed":{"m":"s"}})");
    auto store = load(dir.path());
    ASSERT_TRUE(store) << first;
    EXPECT_EQ(store->dismissed.at("m"), "s");
  }
}

TEST_F(SpacesFiles, NeitherFileReadsIsRefusedAndLeftAlone) {
  put(path(), "{broken");
  put(backup(), R"({"version":0})");
  const std::string want = "Your spaces file can’t be read, so Pellum won’t change it. It’s kept at " +
                           path().string() + ".";
  auto store = load(dir.path());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message, want);
  auto saved = save(dir.path(), SpacesStore{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, want);
  EXPECT_EQ(read_text(path()), "{broken");
  EXPECT_EQ(read_text(backup()), R"({"version":0})");
}

TEST_F(SpacesFiles, UnreadableFileIsKeptAsDamagedBeforeSaving) {
  put(path(), "{broken");
  put(backup(), R"({"version":1})");
  auto store = load(dir.path());
  ASSERT_TRUE(store);
  ASSERT_TRUE(save(dir.path(), *store));
  const auto kept = damaged();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(kept[0]), "{broken");
  EXPECT_EQ(kept[0].filename().string().size(), std::string("spaces.json.damaged-20250304093000").size());
  // The backup stays the last good file, not the broken one.
  EXPECT_EQ(read_text(backup()), R"({"version":1})");
  EXPECT_TRUE(read_store(read_text(path())));

  // A second broken save in the same second keeps both copies.
  put(path(), "{broken again");
  ASSERT_TRUE(save(dir.path(), *store));
  EXPECT_EQ(damaged().size(), 2u);
}

TEST_F(SpacesFiles, NewerStoreIsReadButNeverChanged) {
  const std::string newer = R"({"version":2,"spaces":[{"id":"s","name":"S"}]})";
  put(path(), newer);
  auto store = load(dir.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->version, 2u);
  const std::string message = "Your spaces were saved by a newer Pellum. Update Pellum to change them.";
  EXPECT_EQ(assign_meeting(*store, "m", "s", AssignmentSource::Manual).error().message, message);
  EXPECT_EQ(dismiss_suggestion(*store, "m", "s").error().message, message);
  EXPECT_EQ(save(dir.path(), *store).error().message, message);
  // A store loaded earlier is not saved over a newer program's file either.
  EXPECT_EQ(save(dir.path(), SpacesStore{}).error().message, message);
  EXPECT_EQ(read_text(path()), newer);
}

}  // namespace
}  // namespace orvane::calendar::meeting_spaces
