#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/cloud/sync_state.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cloud::cloud_sync {
namespace {

using json::Json;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// The answer with its failure as the text the caller shows.
template <class T>
std::expected<T, std::string> detail_of(std::expected<T, CloudError> answer) {
  if (!answer) return std::unexpected(answer.error().detail());
  return std::move(*answer);
}

std::string state_with(std::string_view entries) {
  return R"({"version":1,"device_id":"dev","entries":{"m1":)" + std::string(entries) + "}}";
}

std::string failure(std::string_view bytes) {
  auto r = read_sync_state(bytes);
  return r ? "read" : r.error().message;
}

TEST(SyncState, ReaderCases) {
  const std::string kinds = "one of `synced`, `removed`, `behind`, `rejected`";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"version":1,"device_id":"dev"})", "read"},
      {R"({"version":1,"device_id":"dev","user_id":null,"last_synced_at":null,"future":{}})", "read"},
      {R"({"device_id":"dev"})", "missing field `version`"},
      {R"({"version":1})", "missing field `device_id`"},
      {R"({"version":4294967296,"device_id":"d"})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"version":1.0,"device_id":"d"})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"version":1,"device_id":null})", "invalid type: null, expected a string"},
      {R"({"version":1,"device_id":"d","entries":null})", "invalid type: null, expected a map"},
      {R"({"version":1,"version":1,"device_id":"d"})", "duplicate field `version`"},
      {state_with(R"({"revision":3,"hash":"h"})"), "read"},
      {state_with(R"({"revision":-3,"hash":"h"})"), "invalid value: integer `-3`, expected u64"},
      {state_with(R"({"revision":3.5,"hash":"h"})"), "invalid type: floating point `3.5`, expected u64"},
      {state_with(R"({"revision":3})"), "missing field `hash`"},
      {state_with(R"({"revision":3,"hash":"h","status":{"kind":"behind","since":1}})"), "read"},
      {state_with(R"({"revision":3,"hash":"h","status":{"kind":"rejected","reason":"too large"}})"), "read"},
      {state_with(R"({"revision":3,"hash":"h","status":{"kind":"rejected"}})"), "missing field `reason`"},
      {state_with(R"({"revision":3,"hash":"h","status":{"kind":"rejected","reason":5}})"),
       "invalid type: integer `5`, expected a string"},
      {state_with(R"({"revision":3,"hash":"h","status":{"reason":"x"}})"), "missing field `kind`"},
      {state_with(R"({"revision":3,"hash":"h","status":{"kind":"Synced"}})"),
       "unknown variant `Synced`, expected " + kinds},
      {state_with(R"({"revision":3,"hash":"h","status":{"kind":"synced","kind":"synced"}})"),
       "duplicate field `kind`"},
      {state_with(R"({"revision":3,"hash":"h","status":{"kind":1}})"),
       "invalid type: integer `1`, expected variant identifier"},
      {state_with(R"({"revision":3,"hash":"h","status":"synced"})"),
       "invalid type: string \"synced\", expected internally tagged enum EntryStatus"},
      {state_with(R"({"revision":3,"hash":"h","status":null})"),
       "invalid type: null, expected internally tagged enum EntryStatus"},
      {R"({"version":1,"device_id":"d"} {})", "trailing characters"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(failure(text), want) << text;
}

TEST(SyncState, ValuesAndPlaces) {
  auto state = read_sync_state(R"({"version":1,"device_id":"dev","entries":{"b":{"revision":2,"hash":"x"},)"
                               R"("a":{"revision":1,"hash":"y","status":{"kind":"removed"}},"b":{"revision":9,"hash":"z"}}})");
  ASSERT_TRUE(state) << state.error().text();
  EXPECT_EQ(state->user_id, std::nullopt);
  ASSERT_EQ(state->entries.size(), 2u);
  EXPECT_EQ(state->entries.begin()->first, "a");               // held in key order
  EXPECT_EQ(state->entries.at("b").revision, 9u);              // a repeated key keeps its last value
  EXPECT_EQ(state->entries.at("b").status, EntryStatus{});     // absent status is synced
  EXPECT_EQ(state->entries.at("a").status.kind, EntryStatus::Removed);
  // A failure that needs the tag is placed after the status object.
  EXPECT_EQ(read_sync_state(state_with(R"({"revision":3,"hash":"h","status":{"kind":"rejected"}})")).error().text(),
            "missing field `reason` at line 1 column 100");
}

SyncState sample() {
  SyncState s;
  s.version = 1;
  s.device_id = "dev-1";
  s.user_id = "u";
  s.entries["m1"] = {4, "h1", {EntryStatus::Rejected, "quota"}};
  s.entries["m2"] = {1, "h2", {EntryStatus::Behind, {}}};
  s.last_synced_at = "2025-03-04T09:15:27Z";
  return s;
}

TEST(SyncState, LoaderKeepsOnlyVersionOneWithADevice) {
  TempDir dir;
  const auto path = dir / "sync-state.json";
  EXPECT_EQ(load_state(dir.path()), std::nullopt);
  const std::pair<std::string, bool> cases[] = {
      {R"({"version":1,"device_id":"dev"})", true},
      {R"({"version":2,"device_id":"dev"})", false},
      {R"({"version":1,"device_id":""})", false},
      {R"({"version":1,"device_id":"dev","entries":{"m":{"revision":1}}})", false},
      {"", false},
  };
  for (const auto& [text, kept] : cases) {
    write_text(path, text);
    EXPECT_EQ(load_state(dir.path()).has_value(), kept) << text;
  }
}

TEST(SyncState, SaveRoundTripsAndKeepsAnUnusableFileAside) {
  TempDir dir;
  const auto path = dir / "sync-state.json";
  ASSERT_TRUE(save_state(dir.path(), sample()));
  EXPECT_EQ(load_state(dir.path()), sample());
  const Json written = Json::parse(read_text(path));
  EXPECT_EQ(written["entries"]["m1"]["status"], Json::parse(R"({"kind":"rejected","reason":"quota"})"));
  EXPECT_EQ(written["entries"]["m2"]["status"], Json::parse(R"({"kind":"behind"})"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string newer = R"({"version":2,"device_id":"dev","entries":{}})";
  write_text(path, newer);
  ASSERT_TRUE(save_state(dir.path(), sample()));
  EXPECT_EQ(load_state(dir.path()), sample());
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("sync-state.json.broken-")) {
      ++aside;
      EXPECT_EQ(read_text(e.path()), newer);
    }
  EXPECT_EQ(aside, 1);
}

TEST(SyncAnswers, RemoteStateAndAccountDeletion) {
  auto empty = read_remote_state(Json::array());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto two = read_remote_state(Json::parse(
      R"([{"client_id":"a","revision":1,"content_hash":"h","deleted_at":null},{"client_id":"b","revision":2,"content_hash":"g","extra":1}])"));
  ASSERT_TRUE(two);
  EXPECT_EQ((*two)[1].client_id, "b");
  EXPECT_EQ((*two)[0].deleted_at, (*two)[1].deleted_at);
  const std::string bad_answers[] = {
      R"({"client_id":"a","revision":1,"content_hash":"h"})",
      R"([{"client_id":"a","revision":-1,"content_hash":"h"}])",
      R"([{"client_id":"a","revision":1,"content_hash":"h"},{"client_id":"b","revision":1}])",
      "null",
  };
  for (const auto& answer : bad_answers)
    EXPECT_EQ(detail_of(read_remote_state(Json::parse(answer))), std::unexpected("unreadable state answer")) << answer;

  using Outcome = std::expected<StripeCleanup, std::string>;
  const std::pair<std::string, Outcome> deletions[] = {
      {R"({"account_deleted":true,"stripe":"pending","message":"ok"})", StripeCleanup::Pending},
      {R"({"account_deleted":true,"stripe":"none"})", StripeCleanup::None},
      {R"({"account_deleted":false,"stripe":"deleted"})", std::unexpected("account was not deleted")},
      {R"({"account_deleted":true,"stripe":"Deleted"})", std::unexpected("unreadable account delete answer")},
      {R"({"account_deleted":true})", std::unexpected("unreadable account delete answer")},
      {R"({"account_deleted":"yes","stripe":"none"})", std::unexpected("unreadable account delete answer")},
  };
  for (const auto& [answer, want] : deletions)
    EXPECT_EQ(detail_of(read_account_deletion(Json::parse(answer))), want) << answer;
}

}  // namespace
}  // namespace orvane::cloud::cloud_sync
