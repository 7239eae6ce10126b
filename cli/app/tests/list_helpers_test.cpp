#include <gtest/gtest.h>

#include "commands/list_helpers.hpp"

namespace orvane::cli_app {
namespace {

TEST(CommaList, TrimmedPiecesWithoutBlanks) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {" a , ,b,", {"a", "b"}}, {"  solo  ", {"solo"}}, {"", {}}, {" , ,", {}}, {"x,y", {"x", "y"}}};
  for (const auto& [value, pieces] : cases) EXPECT_EQ(split_comma_list(value), pieces) << value;
}

TEST(FirstArrivalTiming, OnlyTheFirstNonEmptyTextCounts) {
  FirstArrival timing;
  timing.observe(StreamMessageKind::Other, "tool call");
  timing.observe(StreamMessageKind::Text, "");
  EXPECT_FALSE(timing.first());
  timing.observe(StreamMessageKind::Text, "Hello");
  const auto first = timing.first();
  ASSERT_TRUE(first);
  timing.observe(StreamMessageKind::Text, "again");
  EXPECT_EQ(timing.first(), first);
}

search::SearchHit hit(std::string title, std::string type) {
  search::SearchHit h;
  h.title = std::move(title);
  h.date = "2026-03-0" + std::to_string(h.title.size() % 9 + 1);
  h.content_type = std::move(type);
  return h;
}

TEST(ListLines, MeetingsAndMemosSplitOnTheExactWordMemo) {
  const std::vector<search::SearchHit> hits = {hit("m0", "memo"), hit("a", "meeting"), hit("b", "Memo"),
                                               hit("", "memos"), hit("d", "dictation")};
  EXPECT_EQ(recent_meeting_lines(hits, 4),
            (std::vector<std::string>{"- a (2026-03-02)", "- b (2026-03-02)", "-  (2026-03-01)", "- d (2026-03-02)"}));
  EXPECT_EQ(recent_meeting_lines(hits, 2).size(), 2u);
  EXPECT_TRUE(recent_meeting_lines(hits, 0).empty());
  EXPECT_EQ(recent_memo_lines(hits, 4), (std::vector<std::string>{"- m0 (2026-03-03)"}));
}

TEST(ListLines, CountsErrorLinesAndStatuses) {
  const std::vector<std::pair<std::string, std::uint64_t>> counts = {{"budget", 3}, {"", 0}};
  EXPECT_EQ(count_labels(counts), (std::vector<std::string>{"budget (3)", " (0)"}));
  EXPECT_TRUE(count_labels({}).empty());

  const std::vector<std::string_view> log = {R"({"level":"error","msg":"x"})", R"({"level": "error"})",
                                             "TERRORS rise", "error lower", R"({"level":"ERROR"})"};
  const auto errors = error_log_lines(log);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], log[0]);
  EXPECT_EQ(errors[1], log[2]);
  EXPECT_EQ(errors[2], log[4]);

  std::vector<graph::Commitment> commitments(4);
  commitments[0].status = "stale";
  commitments[1].status = "Stale";
  commitments[2].status = "open";
  commitments[3].status = "stale ";
  const auto stale = commitments_with_status(commitments, "stale");
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(&stale[0].get(), &commitments[0]);
  EXPECT_EQ(commitments_with_status(commitments, "open").size(), 1u);
}

}  // namespace
}  // namespace orvane::cli_app
