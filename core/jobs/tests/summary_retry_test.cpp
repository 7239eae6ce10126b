#include <gtest/gtest.h>

#include "orvane/jobs/summary_retry.hpp"
#include "support/env.hpp"

namespace orvane::summary_retry {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

std::string entry_with(std::string_view fields) {
  return R"({"entries":[{"path":"/m/a.md","code":"summary.timeout","attempts":2,)" + std::string(fields) + "}]}";
}

std::string outcome(std::string_view bytes) {
  auto q = parse_queue(bytes);
  return q ? "read" : q.error().message;
}

TEST(SummaryRetryQueue, ReaderCases) {
  const std::string full = R"("next_at":-5,"state":"scheduled","updated_at":1700000000)";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"entries":[]})", "read"},
      {R"({})", "missing field `entries`"},
      {R"([])", "invalid length 0, expected struct Queue with 1 element"},
      {entry_with(full + R"(,"note":{"x":[1,2]})"), "read"},
      {entry_with(full + R"(,"state":"resolved")"), "duplicate field `state`"},
      {entry_with(R"("next_at":1,"state":"gave_up","updated_at":2)"), "read"},
      {entry_with(R"("next_at":1,"state":{"gave_up":null},"updated_at":2)"), "read"},
      {entry_with(R"("next_at":1,"state":"gave-up","updated_at":2)"),
       "unknown variant `gave-up`, expected one of `scheduled`, `resolved`, `gave_up`"},
      {entry_with(R"("next_at":1,"state":"scheduled")"), "missing field `updated_at`"},
      {entry_with(R"("next_at":"5","state":"scheduled","updated_at":2)"),
       "invalid type: string \"5\", expected i64"},
      {entry_with(R"("next_at":1.0,"state":"scheduled","updated_at":2)"),
       "invalid type: floating point `1.0`, expected i64"},
      {entry_with(R"("next_at":-9223372036854775808,"state":"scheduled","updated_at":9223372036854775807)"), "read"},
      {entry_with(R"("next_at":9223372036854775808,"state":"scheduled","updated_at":2)"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"entries":[{"path":"/a","code":"c","attempts":4294967296,"next_at":1,"state":"scheduled","updated_at":2}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"entries":[{"path":"/a","code":"c","attempts":-1,"next_at":1,"state":"scheduled","updated_at":2}]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"entries":[["/a","c",4294967295,1,"resolved",2]]})", "read"},
      {R"([[["/a","c",1,1,"resolved"]]])", "invalid length 5, expected struct RetryEntry with 6 elements"},
      {"{\"entries\":[{\"path\":\"/a\",\"code\":\"\xff\",\"attempts\":1,\"next_at\":1,\"state\":\"resolved\","
       "\"updated_at\":2}]}",
       "invalid unicode code point"},
      {R"({"entries":[]} {})", "trailing characters"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(outcome(bytes), want) << bytes;

  auto placed = parse_queue("{\n\"entries\":[{\"path\":\"/a\"}]}");
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().text(), "missing field `code` at line 2 column 24");
}

TEST(SummaryRetryQueue, EntriesKeepFileOrderAndRoundTrip) {
  Queue queue{{{"/m/b.md", "summary.timeout", 3, -86400, RetryState::GaveUp, 1700000000},
               {"/m/a.md", "summary.key_missing", 0, 1700000600, RetryState::Scheduled, 1700000000},
               {"/m/b.md", "summary.timeout", 1, 0, RetryState::Resolved, 0}}};
  const std::string text = queue_text(queue);
  EXPECT_NE(text.find(R"("state": "gave_up")"), std::string::npos) << text;
  EXPECT_EQ(parse_queue(text), queue);
}

TEST(SummaryRetryQueue, LoadNeverLeavesAnUnreadableQueueToBeOverwritten) {
  TempDir dir;
  ScopedEnv data("ORVANE_DATA_DIR", (dir / "data").string());
  EXPECT_EQ(load_queue(), Queue{});  // no file, no directory

  Queue queue{{{"/m/a.md", "summary.timeout", 1, 10, RetryState::Scheduled, 5}}};
  ASSERT_TRUE(save_queue(queue));
  EXPECT_EQ(load_queue(), queue);

  // One bad entry fails the whole file: it is kept aside, and the next save is safe.
  const std::string broken = entry_with(R"("next_at":1,"state":"scheduled")");
  testing::write_text(queue_path(), broken);
  EXPECT_EQ(load_queue(), Queue{});
  EXPECT_FALSE(std::filesystem::exists(queue_path()));
  std::vector<std::filesystem::path> kept;
  for (const auto& e : std::filesystem::directory_iterator(dir / "data"))
    if (e.path().filename().string().starts_with("summary-retries.json.broken-")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(testing::read_text(kept[0]), broken);
  ASSERT_TRUE(save_queue(queue));
  EXPECT_EQ(load_queue(), queue);
  EXPECT_EQ(testing::read_text(kept[0]), broken);

  // A queue that cannot be read at all is an error, not an empty queue to save over.
  std::filesystem::remove(queue_path());
  std::filesystem::create_directory(queue_path());
  EXPECT_FALSE(load_queue());
  EXPECT_TRUE(std::filesystem::is_directory(queue_path()));
}

}  // namespace
}  // namespace orvane::summary_retry
