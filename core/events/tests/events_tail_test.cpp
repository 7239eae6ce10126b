// Following the log the way the capture relay does: whole lines only, bad and
// oversized lines skipped, a truncated file read again, a rotation followed.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/events/log.hpp"
#include "orvane/events/tail.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::events {
namespace tail_test {

namespace fs = std::filesystem;

class EventTail : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  fs::path data = tmp.path() / "data";
  test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", data.string()};

  fs::path log() const { return data / "events.jsonl"; }

  static std::string line(std::uint64_t seq) {
    return R"({"v":1,"seq":)" + std::to_string(seq) +
           R"(,"timestamp":"2025-03-04T09:15:27Z","event_type":"MicMuted","source":"toggle"})";
  }

  void raw(const std::string& bytes) const {
    std::FILE* f = std::fopen(log().c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  static std::vector<std::uint64_t> seqs(EventLogTail& tail) {
    auto polled = tail.poll();
    EXPECT_TRUE(polled) << polled.error().text();
    std::vector<std::uint64_t> out;
    if (polled)
      for (const auto& e : *polled) out.push_back(e.seq);
    return out;
  }
};

TEST_F(EventTail, DeliversWholeLinesOnlyAndSkipsWhatCannotBeRead) {
  ASSERT_TRUE(append_event_strict(MicMuted{"toggle"}));
  auto tail = EventLogTail::open_at_end();
  ASSERT_TRUE(tail) << tail.error().text();
  EXPECT_EQ(seqs(*tail), std::vector<std::uint64_t>{});

  const std::string second = line(2);
  raw(second.substr(0, 20));
  EXPECT_EQ(seqs(*tail), std::vector<std::uint64_t>{});  // unfinished: kept for later
  raw(second.substr(20) + "\n");
  EXPECT_EQ(seqs(*tail), std::vector<std::uint64_t>{2});

  // Noise, a line far over the limit (read across many chunks), an old seq: none of
  // them delivered, and the line after them still is.
  raw("not json\n" + std::string(300u << 10, 'x') + "\n" + line(1) + "\n" + line(3) + "\n");
  EXPECT_EQ(seqs(*tail), std::vector<std::uint64_t>{3});

  // A file cut back below the position is read again from its start.
  ASSERT_EQ(::truncate(log().c_str(), 0), 0);
  raw(line(4) + "\n");
  EXPECT_EQ(seqs(*tail), std::vector<std::uint64_t>{4});
}

// A tail with no newline (a crash's NUL bytes) is not held past the limit however long
// it grows between polls; the line after its newline is still delivered.
TEST_F(EventTail, HoldsNoUnfinishedLinePastTheLimit) {
  ASSERT_TRUE(append_event_strict(MicMuted{"toggle"}));
  auto tail = EventLogTail::open_at_end();
  ASSERT_TRUE(tail) << tail.error().text();
  for (int growth = 0; growth < 3; ++growth) {
    raw(std::string(2 * tail_line_limit, '\0'));
    EXPECT_EQ(seqs(*tail), std::vector<std::uint64_t>{});
    ASSERT_TRUE(tail->current);
    EXPECT_LE(tail->current->partial.size(), tail_line_limit) << growth;
  }
  raw("\n" + line(2) + "\n");
  EXPECT_EQ(seqs(*tail), std::vector<std::uint64_t>{2});
}

TEST_F(EventTail, FollowsTheLogAcrossARotation) {
  auto tail = EventLogTail::open_at_end();  // before the log exists
  ASSERT_TRUE(tail) << tail.error().text();
  ASSERT_TRUE(append_event_strict(MicMuted{"toggle"}));
  EXPECT_EQ(seqs(*tail), std::vector<std::uint64_t>{1});
  // The file grows past the limit (a hole keeps it cheap) and moves aside on the next
  // append; the hole reads as one overlong line and is dropped.
  ASSERT_EQ(::truncate(log().c_str(), static_cast<off_t>(rotate_bytes + 100)), 0);
  ASSERT_TRUE(append_event_strict(MicMuted{"toggle"}));
  ASSERT_TRUE(append_event_strict(MicMuted{"toggle"}));
  std::vector<std::uint64_t> seen;
  for (int i = 0; i < 8; ++i)
    for (auto s : seqs(*tail)) seen.push_back(s);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{2, 3}));
}

}  // namespace tail_test
}  // namespace orvane::events
