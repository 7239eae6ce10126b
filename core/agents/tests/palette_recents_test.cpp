#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "orvane/agents/palette_recents.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::agents::palette {
namespace {

using json::Json;
using test_support::TempDir;

std::vector<std::filesystem::path> broken_copies(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with("palette.json.broken-")) out.push_back(e.path());
  return out;
}

TEST(RecentsFileRecord, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"version":1})", "read"},
      {R"({"version":1,"entries":[{"id":"start_recording"},"x",3,null,[1]]})", "read"},
      {R"({"entries":[]})", "missing field `version`"},
      {R"({"version":1,"entries":null})", "invalid type: null, expected a sequence"},
      {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"([1])", "read"},
      {R"([])", "invalid length 0, expected struct RecentsFile with 2 elements"},
  };
  for (const auto& [text, want] : cases) {
    auto r = parse_recents(text);
    EXPECT_EQ(r ? "read" : r.error().message, want) << text;
  }
  EXPECT_TRUE(parse_recents(R"({"version":1})")->entries.empty());
  EXPECT_EQ(parse_recents(R"({"version":1,"entries":[{"id":"a"},"x",3]})")->entries.size(), 3u);
}

TEST(RecentsStore, LoadStates) {
  TempDir dir;
  const auto path = dir / "palette.json";
  auto fresh = RecentsStore::load(path);
  EXPECT_FALSE(fresh.read_only);
  EXPECT_EQ(fresh.file, RecentsFile{});

  RecentsFile file{1, {json::Json{{"id", "search_transcripts"}, {"query", "budget"}}, "later-action"}};
  ASSERT_TRUE((RecentsStore{file, false}.save(path)));
  EXPECT_EQ(test_support::read_text(path).back(), '}');
  auto loaded = RecentsStore::load(path);
  EXPECT_EQ(loaded.file, file);
  EXPECT_FALSE(loaded.read_only);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A later version's file is used but never rewritten.
  const std::string later = R"({"version":2,"entries":[{"id":"x"}]})";
  test_support::write_text(path, later);
  auto newer = RecentsStore::load(path);
  EXPECT_TRUE(newer.read_only);
  EXPECT_EQ(newer.file.entries.size(), 1u);
  newer.file.entries.clear();
  ASSERT_TRUE(newer.save(path));
  EXPECT_EQ(test_support::read_text(path), later);
}

TEST(RecentsStore, BrokenFilesAreSetAsideNeverOverwritten) {
  TempDir dir;
  const auto path = dir / "palette.json";
  for (const std::string broken : {R"({"entries":[]})", "not json"}) {
    test_support::write_text(path, broken);
    auto store = RecentsStore::load(path);
    EXPECT_FALSE(store.read_only);
    EXPECT_TRUE(store.file.entries.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(store.save(path));
  }
  // Both quarantined files are kept: a second one does not replace the first.
  const auto kept = broken_copies(dir.path());
  ASSERT_EQ(kept.size(), 2u);
  std::set<std::string> contents;
  for (const auto& k : kept) contents.insert(test_support::read_text(k));
  EXPECT_EQ(contents, (std::set<std::string>{R"({"entries":[]})", "not json"}));

  // A file that cannot be read is not replaced either.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  auto unreadable = RecentsStore::load(path);
  EXPECT_TRUE(unreadable.read_only);
  EXPECT_TRUE(unreadable.save(path));
  EXPECT_TRUE(std::filesystem::is_directory(path));
}


Json entry(std::string_view text) { return Json::parse(text); }

TEST(RecentsStore, PushPutsTheActionFirstOnce) {
  TempDir dir;
  const auto path = dir / "sub" / "palette.json";
  auto store = RecentsStore::load(path);
  ASSERT_TRUE(store.push_and_save({Action::NewNote, std::nullopt}, path));
  // The first action makes the file, its folder included.
  EXPECT_EQ(test_support::read_text(path),
            "{\n  \"version\": 1,\n  \"entries\": [\n    {\n      \"id\": \"new-note\"\n    }\n  ]\n}");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(store.push_and_save({Action::AddNote, "one"}, path));
  ASSERT_TRUE(store.push_and_save({Action::AddNote, "two"}, path));
  ASSERT_TRUE(store.push_and_save({Action::NewNote, std::nullopt}, path));
  const std::vector<ActionId> want = {
      {Action::NewNote, std::nullopt}, {Action::AddNote, "two"}, {Action::AddNote, "one"}};
  EXPECT_EQ(RecentsStore::load(path).recognised(), want);
  EXPECT_EQ(store.recognised(), want);
}

TEST(RecentsStore, PushKeepsFiveRecognisedAndUnrecognisedInPlaceUpToTen) {
  TempDir dir;
  const auto path = dir / "palette.json";
  // Unrecognised entries (a later version's actions, stray values) come first and between.
  RecentsFile file{1,
                   {entry(R"({"id":"later-1"})"), entry(R"({"id":"open-latest-meeting"})"), entry("7"),
                    entry(R"({"id":"search-transcripts","query":"q"})"), entry(R"({"id":"later-2"})"),
                    entry(R"({"id":"new-note"})"), entry(R"({"id":"find-recent-decisions"})"),
                    entry(R"({"id":"later-3"})"), entry(R"({"id":"show-upcoming-meetings"})")}};
  ASSERT_TRUE((RecentsStore{file, false}.save(path)));
  auto store = RecentsStore::load(path);
  EXPECT_EQ(store.recognised().size(), 5u);
  EXPECT_EQ(store.recognised().front(), (ActionId{Action::OpenLatestMeeting, std::nullopt}));

  // A sixth recognised action drops the oldest recognised one; the others keep their places.
  ASSERT_TRUE(store.push_and_save({Action::StopRecording, std::nullopt}, path));
  std::vector<Json> want = {entry(R"({"id":"stop-recording"})"), entry(R"({"id":"later-1"})"),
                            entry(R"({"id":"open-latest-meeting"})"), entry("7"),
                            entry(R"({"id":"search-transcripts","query":"q"})"), entry(R"({"id":"later-2"})"),
                            entry(R"({"id":"new-note"})"), entry(R"({"id":"find-recent-decisions"})"),
                            entry(R"({"id":"later-3"})")};
  EXPECT_EQ(RecentsStore::load(path).file.entries, want);

  // The same action with its keys in another order, or with a key of a later version, is
  // the same entry; another payload is another entry.
  store.file.entries[4] = entry(R"({"query":"q","id":"search-transcripts"})");
  store.file.entries[6] = entry(R"({"id":"new-note","pinned":true})");
  ASSERT_TRUE(store.push_and_save({Action::SearchTranscripts, "q"}, path));
  ASSERT_TRUE(store.push_and_save({Action::NewNote, std::nullopt}, path));
  ASSERT_TRUE(store.push_and_save({Action::SearchTranscripts, "other"}, path));
  EXPECT_EQ(store.file.entries.size(), 9u);
  EXPECT_EQ(store.recognised(),
            (std::vector<ActionId>{{Action::SearchTranscripts, "other"},
                                   {Action::NewNote, std::nullopt},
                                   {Action::SearchTranscripts, "q"},
                                   {Action::StopRecording, std::nullopt},
                                   {Action::OpenLatestMeeting, std::nullopt}}));

  EXPECT_EQ(RecentsStore::load(path).file, store.file);

  // Past ten entries in all, the rest goes, unrecognised or not.
  store.file.entries.insert(store.file.entries.begin() + 1, {entry(R"({"id":"later-4"})"), entry("null")});
  ASSERT_TRUE(store.push_and_save({Action::SearchTranscripts, "other"}, path));
  const auto capped = RecentsStore::load(path).file.entries;
  ASSERT_EQ(capped.size(), 10u);
  EXPECT_EQ(capped[1], entry(R"({"id":"later-4"})"));
  EXPECT_EQ(capped.back(), entry(R"({"id":"later-2"})"));
}

TEST(RecentsStore, PushLeavesALaterVersionsFileUnchanged) {
  TempDir dir;
  const auto path = dir / "palette.json";
  const std::string later = R"({"version":2,"entries":[{"id":"later"},{"id":"new-note"}]})";
  test_support::write_text(path, later);
  auto store = RecentsStore::load(path);
  EXPECT_EQ(store.recognised(), (std::vector<ActionId>{{Action::NewNote, std::nullopt}}));
  ASSERT_TRUE(store.push_and_save({Action::StopRecording, std::nullopt}, path));
  EXPECT_EQ(test_support::read_text(path), later);
}

}  // namespace
}  // namespace orvane::agents::palette
