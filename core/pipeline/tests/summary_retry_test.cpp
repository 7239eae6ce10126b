#include <gtest/gtest.h>

#include "orvane/pipeline/summary_retry.hpp"
#include "orvane/pipeline/summary_retry_clock.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::pipeline::summary_retry {
namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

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
  test_support::write_text(queue_path(), broken);
  EXPECT_EQ(load_queue(), Queue{});
  EXPECT_FALSE(std::filesystem::exists(queue_path()));
  std::vector<std::filesystem::path> kept;
  for (const auto& e : std::filesystem::directory_iterator(dir / "data"))
    if (e.path().filename().string().starts_with("summary-retries.json.broken-")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(test_support::read_text(kept[0]), broken);
  ASSERT_TRUE(save_queue(queue));
  EXPECT_EQ(load_queue(), queue);
  EXPECT_EQ(test_support::read_text(kept[0]), broken);

  // A queue that cannot be read at all is an error, not an empty queue to save over.
  std::filesystem::remove(queue_path());
  std::filesystem::create_directory(queue_path());
  EXPECT_FALSE(load_queue());
  EXPECT_TRUE(std::filesystem::is_directory(queue_path()));
}


// The queue's operations on a fixed clock.
class RetryOps : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedEnv data_{"ORVANE_DATA_DIR", (dir_ / "data").string()};
  std::int64_t now_ = 1'700'000'000;
  RetryClock::Scoped clock_{[this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now_)); }};

  static Queue stored() { return load_queue().value_or(Queue{}); }
};

TEST_F(RetryOps, TransientFailureIsRetriedWithGrowingDelaysThenGivenUp) {
  const std::filesystem::path note = "/m/a.md";
  const std::int64_t t = now_;
  note_pipeline_failure(note, "summary.timeout");
  ASSERT_EQ(stored().entries.size(), 1u);
  EXPECT_EQ(stored().entries[0], (RetryEntry{note, "summary.timeout", 0, t + 60, RetryState::Scheduled, t}));
  now_ = t + 59;
  EXPECT_TRUE(due().empty());
  now_ = t + 60;
  ASSERT_EQ(due().size(), 1u);

  note_pipeline_failure("/m//a.md", "summary.rate_limited");  // the same note restarts from zero
  ASSERT_EQ(stored().entries.size(), 1u);
  EXPECT_EQ(stored().entries[0].code, "summary.rate_limited");

  struct Step {
    std::uint32_t attempts;
    std::int64_t next_at;
    RetryState state;
  };
  const Step steps[] = {{1, t + 60 + 300, RetryState::Scheduled},
                        {2, t + 60 + 900, RetryState::Scheduled},
                        {3, t + 60 + 900, RetryState::GaveUp}};
  for (const auto& step : steps) {
    auto entry = record_attempt(note, "summary.timeout");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->attempts, step.attempts);
    EXPECT_EQ(entry->next_at, step.next_at);
    EXPECT_EQ(entry->state, step.state);
  }
}

TEST_F(RetryOps, OutcomeTable) {
  struct Case {
    std::optional<std::string> code;
    RetryState state;
    std::string stored_code;
  };
  const Case cases[] = {
      {std::nullopt, RetryState::Resolved, "summary.timeout"},
      {"summary.not_configured", RetryState::GaveUp, "summary.not_configured"},
      {"no.such.code", RetryState::GaveUp, "no.such.code"},
  };
  for (const auto& c : cases) {
    clear("/m/a.md");
    note_pipeline_failure("/m/a.md", "summary.timeout");
    auto entry = record_attempt("/m/a.md", c.code ? std::optional<std::string_view>(*c.code) : std::nullopt);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->state, c.state) << c.code.value_or("success");
    EXPECT_EQ(entry->code, c.stored_code);
  }
}

TEST_F(RetryOps, NonTransientFailureOnlyRemoves) {
  note_pipeline_failure("/m/a.md", "summary.not_configured");
  EXPECT_FALSE(std::filesystem::exists(queue_path()));  // not even created
  note_pipeline_failure("/m/a.md", "summary.timeout");
  note_pipeline_failure("/m/a.md", "app.unknown");
  EXPECT_TRUE(stored().entries.empty());
  EXPECT_FALSE(record_attempt("/m/a.md", std::nullopt));
  EXPECT_FALSE(status("/m/a.md"));
}

TEST_F(RetryOps, PruningAndCap) {
  Queue queue;
  queue.entries.push_back({"/m/kept.md", "c", 1, 0, RetryState::Resolved, now_ - 604'799});
  queue.entries.push_back({"/m/old.md", "c", 1, 0, RetryState::GaveUp, now_ - 604'800});
  queue.entries.push_back({"/m/sched.md", "c", 0, 0, RetryState::Scheduled, 0});
  ASSERT_TRUE(save_queue(queue));
  clear("/m/none.md");
  std::vector<std::string> left;
  for (const auto& e : stored().entries) left.push_back(e.path.string());
  EXPECT_EQ(left, (std::vector<std::string>{"/m/kept.md", "/m/sched.md"}));

  Queue full;
  for (int i = 0; i < 201; ++i)
    full.entries.push_back({"/m/" + std::to_string(i) + ".md", "c", 0, 0, RetryState::Scheduled, now_ - 1000 + i});
  ASSERT_TRUE(save_queue(full));
  const std::string before = test_support::read_text(queue_path());
  EXPECT_EQ(status("/m/5.md")->path, "/m/5.md");
  EXPECT_EQ(test_support::read_text(queue_path()), before);  // a look writes nothing
  due();
  auto capped = stored();
  ASSERT_EQ(capped.entries.size(), 200u);
  EXPECT_EQ(capped.entries.front().path, "/m/200.md");
  EXPECT_EQ(capped.entries.back().path, "/m/1.md");
}

// Two processes recording failures at once: every note ends up in the queue.
TEST_F(RetryOps, TwoProcessesLoseNothing) {
  auto record = [](const std::string& prefix) {
    for (int i = 0; i < 40; ++i) note_pipeline_failure("/m/" + prefix + std::to_string(i) + ".md", "summary.timeout");
    return 0;
  };
  test_support::ForkedChild child([&] { return record("child"); });
  record("parent");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(stored().entries.size(), 80u);
}

}  // namespace
}  // namespace orvane::pipeline::summary_retry
