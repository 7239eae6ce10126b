#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/events/delivery.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::events::automations {
namespace {

using test_support::read_text;
using test_support::ScopedTz;
using test_support::TempDir;
using test_support::write_text;

std::string line(std::string_view webhook, std::string_view meeting, std::string_view revision, bool test, bool ok,
                 std::string_view extra = "") {
  return fmt::format(R"({{"webhook_id":"{}","meeting_id":"{}","revision":"{}","meeting_title":"T",)"
                     R"("at":"2025-03-04T09:15:27Z","test":{},"status":200,"ok":{},"attempts":1{}}})",
                     webhook, meeting, revision, test, ok, extra);
}

std::string failure(std::string_view text) {
  auto r = read_delivery(text);
  return r ? "read" : r.error().message;
}

class DeliveryLog : public ::testing::Test {
 protected:
  ScopedTz tz{"CET-1"};
  TempDir dir;
};

TEST_F(DeliveryLog, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {line("w", "m", "r", false, true), "read"},
      {line("w", "m", "r", false, true, R"(,"error":null,"extra":[1,{"a":2}])"), "read"},
      {line("w", "m", "r", false, false, R"(,"error":"HTTP 500")"), "read"},
      {R"({"webhook_id":"w","meeting_id":"m","meeting_title":"T","at":"2025-03-04T09:15:27Z","test":false,"ok":true,"attempts":1})",
       "missing field `revision`"},
      {R"({"webhook_id":"w","at":"2025-03-04T09:15:27Z"})", "missing field `meeting_id`"},
      {R"({"webhook_id":"w","meeting_id":"m","revision":"r","meeting_title":"T","at":"2025-03-04T09:15:27Z","test":false,"ok":true,"attempts":1})",
       "read"},  // status absent reads as none
      {line("w", "m", "r", false, true, R"(,"status":201)"), "duplicate field `status`"},
      {R"({"webhook_id":"w","meeting_id":"m","revision":"r","meeting_title":"T","at":"2025-03-04T09:15:27Z","test":false,"status":70000,"ok":true,"attempts":1})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"webhook_id":"w","meeting_id":"m","revision":"r","meeting_title":"T","at":"2025-03-04T09:15:27Z","test":false,"ok":true,"attempts":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"webhook_id":"w","meeting_id":"m","revision":"r","meeting_title":"T","at":"2025-03-04T09:15:27Z","test":false,"ok":true,"attempts":1.0})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"webhook_id":"w","meeting_id":"m","revision":7,"meeting_title":"T","at":"2025-03-04T09:15:27Z","test":false,"ok":true,"attempts":1})",
       "invalid type: integer `7`, expected a string"},
      {R"({"webhook_id":"w","meeting_id":"m","revision":"r","meeting_title":"T","at":"2025-03-04T09:15:27","test":false,"ok":true,"attempts":1})",
       "premature end of input"},
      {R"({"webhook_id":"w","meeting_id":"m","revision":"r","meeting_title":"T","at":"2025-03-04T09:15:27Z","test":null,"ok":true,"attempts":1})",
       "invalid type: null, expected a boolean"},
      {R"(["w","m","r","T","2025-03-04T09:15:27Z",false,null,true,2])", "read"},
      {R"(["w","m","r","T","2025-03-04T09:15:27Z",false,null,true])",
       "invalid length 8, expected struct Delivery with 10 elements"},
      {R"(["w","m","r","T","2025-03-04T09:15:27Z",false,null,true,2,null,0])", "trailing characters"},
      {"", "EOF while parsing a value"},
      {"\"w\"", "invalid type: string \"w\", expected struct Delivery"},
      {line("w", "m", "r", false, true) + " {}", "trailing characters"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(failure(text), want) << text;
}

TEST_F(DeliveryLog, ValuesAndPlace) {
  auto d = read_delivery(R"(["w","m","r","T","2025-03-04T09:15:27Z",false,null,true,2])");
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->status, std::nullopt);
  EXPECT_EQ(d->error, std::nullopt);
  EXPECT_EQ(d->attempts, 2u);
  EXPECT_EQ(d->at, (base::timefmt::DateTime{2025, 3, 4, 10, 15, 27, 0, 3600}));  // held in local time
  // A status that disagrees with ok is not the reader's business.
  auto odd = read_delivery(line("w", "m", "r", false, false));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->status, 200);
  EXPECT_FALSE(odd->ok);
  EXPECT_EQ(read_delivery("{\n\"webhook_id\":1}").error().text(),
            "invalid type: integer `1`, expected a string at line 2 column 14");
}

TEST_F(DeliveryLog, LineRoundTripsAndLeavesOutNoError) {
  Delivery d;
  d.webhook_id = "hook";
  d.meeting_id = "m1";
  d.revision = "3";
  d.meeting_title = "Weekly \"sync\"";
  d.at = {2025, 3, 4, 10, 15, 27, 500'000'000, 3600};
  d.attempts = 3;
  EXPECT_EQ(delivery_line(d),
            R"({"webhook_id":"hook","meeting_id":"m1","revision":"3","meeting_title":"Weekly \"sync\"",)"
            R"("at":"2025-03-04T10:15:27.500+01:00","test":false,"status":null,"ok":false,"attempts":3})");
  EXPECT_EQ(read_delivery(delivery_line(d)), d);
  d.status = 502;
  d.error = "bad gateway";
  EXPECT_EQ(read_delivery(delivery_line(d)), d);
}

TEST_F(DeliveryLog, ReadingTheLogSkipsBadLinesOnly) {
  EXPECT_TRUE(read_deliveries(dir.path()).empty());  // no log yet
  write_text(dir / "deliveries.jsonl",
             line("a", "m", "1", false, true) + "\r\n\r\n" + "not json\n" +
                 R"({"webhook_id":"a","meeting_id":"m","meeting_title":"T","at":"2025-03-04T09:15:27Z","test":false,"ok":true,"attempts":1})" +
                 "\n" + line("a", "m\xff", "2", false, true) + "\n" + line("b", "m", "1", false, false) + "\r\n" +
                 line("a", "m", "0", false, true));
  const auto log = read_deliveries(dir.path());
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].revision, "1");
  EXPECT_EQ(log[1].webhook_id, "b");
  EXPECT_EQ(log[2].revision, "0");
  // The later line wins, even though its time is no later.
  EXPECT_EQ(last_delivery(dir.path(), "a")->revision, "0");
  EXPECT_EQ(last_delivery(dir.path(), "A"), std::nullopt);
}

TEST_F(DeliveryLog, OnlyASuccessfulRealDeliverySuppressesAnother) {
  write_text(dir / "deliveries.jsonl", line("w", "m", "5", true, true) + "\n" + line("w", "m", "6", false, false) +
                                           "\n" + line("w", "m", "7", false, true) + "\n");
  const auto log = read_deliveries(dir.path());
  EXPECT_FALSE(already_delivered(log, "w", "m", "5"));  // only a test went out
  EXPECT_FALSE(already_delivered(log, "w", "m", "6"));  // the real one failed
  EXPECT_TRUE(already_delivered(log, "w", "m", "7"));
  EXPECT_FALSE(already_delivered(log, "w", "m", "07"));  // revisions compare as text
  EXPECT_FALSE(already_delivered(log, "x", "m", "7"));
}

TEST_F(DeliveryLog, RecordingKeepsTheLast200LinesAsText) {
  std::string old;
  for (int i = 0; i < 199; ++i) old += line("w", "m", std::to_string(i), false, true) + "\n";
  old += "garbage kept as text\n";
  write_text(dir / "deliveries.jsonl", old);
  Delivery d;
  d.webhook_id = "w";
  d.revision = "new";
  ASSERT_TRUE(record_delivery(dir.path(), d));
  const std::string text = read_text(dir / "deliveries.jsonl");
  EXPECT_EQ(text.find(line("w", "m", "0", false, true)), std::string::npos);  // the first line fell out
  EXPECT_TRUE(text.starts_with(line("w", "m", "1", false, true) + "\n"));
  EXPECT_TRUE(text.ends_with("garbage kept as text\n" + delivery_line(d) + "\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 200);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "deliveries.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DeliveryLog, BlankLinesCountAndTheFirstDeliveryStartsTheLog) {
  Delivery d;
  d.webhook_id = "w";
  ASSERT_TRUE(record_delivery(dir.path(), d));
  EXPECT_EQ(read_text(dir / "deliveries.jsonl"), delivery_line(d) + "\n");
  write_text(dir / "deliveries.jsonl", std::string(200, '\n'));
  ASSERT_TRUE(record_delivery(dir.path(), d));
  EXPECT_EQ(read_text(dir / "deliveries.jsonl"), std::string(199, '\n') + delivery_line(d) + "\n");
}

TEST_F(DeliveryLog, AnUnreadableLogIsKeptAsideNotOverwritten) {
  std::filesystem::create_directory(dir / "deliveries.jsonl");  // cannot be read as a file
  write_text(dir / "deliveries.jsonl" / "inside", "x");
  Delivery d;
  d.webhook_id = "w";
  ASSERT_TRUE(record_delivery(dir.path(), d));
  EXPECT_EQ(read_text(dir / "deliveries.jsonl"), delivery_line(d) + "\n");
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("deliveries.jsonl.broken-")) {
      ++aside;
      EXPECT_EQ(read_text(e.path() / "inside"), "x");
    }
  EXPECT_EQ(aside, 1);
}

}  // namespace
}  // namespace orvane::events::automations
