#include <gtest/gtest.h>

#include <filesystem>

#include "orvane/cloud/notes_ledger.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cloud::cloud_notes {
namespace {

using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

const CallOutcome success{true, std::nullopt, std::nullopt};

base::timefmt::Clock::time_point utc(int y, int mo, int d, int h = 0, int mi = 0) {
  return base::timefmt::to_time_point({y, mo, d, h, mi, 0, 0, 0});
}

TEST(NotesLedger, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "read"},
      {" {} \n", "read"},
      {R"({"month":"2025-02","written":3,"fell_back":1,"last":null})", "read"},
      {R"({"last":{"at":"2025-03-04T09:15:27+00:00","wrote":false,"code":"quota","retry_at":null,"more":1}})", "read"},
      {R"({"last":{"at":"2025-03-04T09:15:27+00:00"}})", "missing field `wrote`"},
      {R"({"last":{"wrote":true}})", "missing field `at`"},
      {R"({"written":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"written":4294967295})", "read"},
      {R"({"written":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"fell_back":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"month":null})", "invalid type: null, expected a string"},
      {R"({"month":"a","month":"b"})", "duplicate field `month`"},
      {R"({"last":{"at":"x","wrote":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
      {"{} []", "trailing characters"},
  };
  for (const auto& [text, want] : cases) {
    auto r = read_ledger(text);
    EXPECT_EQ(r ? "read" : r.error().message, want) << text;
  }
  EXPECT_EQ(read_ledger(R"({"last":null})"), read_ledger("{}"));
}

TEST(NotesLedger, RecordingCountsPerMonthAndCapsTheWait) {
  Ledger ledger;
  ledger.record(utc(2025, 3, 4, 9), success);
  ledger.record(utc(2025, 3, 5, 9), {false, "rate_limited", 600});
  EXPECT_EQ(ledger.month, "2025-03");
  EXPECT_EQ(ledger.written, 1u);
  EXPECT_EQ(ledger.fell_back, 1u);
  EXPECT_EQ(ledger.last, (LastRun{"2025-03-05T09:00:00+00:00", false, "rate_limited", "2025-03-05T09:10:00+00:00"}));
  ledger.record(utc(2025, 3, 6), {false, "busy", 10'000'000});
  EXPECT_EQ(ledger.last->retry_at, "2025-04-06T00:00:00+00:00");  // 31 days at most
  ledger.record(utc(2025, 4, 1), success);  // a new month starts over
  EXPECT_EQ(ledger, (Ledger{"2025-04", 1, 0, LastRun{"2025-04-01T00:00:00+00:00", true, {}, {}}}));
}

TEST(NotesLedger, ViewShowsOnlyCurrentCountsAndAFutureRetry) {
  Ledger ledger{"2025-03", 5, 2, LastRun{"2025-03-05T09:00:00+00:00", false, "busy", "2025-03-05T09:10:00+00:00"}};
  const auto during = ledger.view(utc(2025, 3, 5, 9, 5));
  EXPECT_EQ(during.written, 5u);
  EXPECT_EQ(during.retry_at, "2025-03-05T09:10:00+00:00");
  const auto after = ledger.view(utc(2025, 3, 5, 9, 11));
  EXPECT_EQ(after.retry_at, std::nullopt);
  const auto next_month = ledger.view(utc(2025, 4, 1, 0, 1));
  EXPECT_EQ(next_month.written, 0u);
  EXPECT_EQ(next_month.fell_back, 0u);
  ledger.last->retry_at = "soon";
  EXPECT_EQ(ledger.view(utc(2025, 3, 5)).retry_at, std::nullopt);
}

TEST(NotesLedger, LoadAndRecordRoundTrip) {
  TempDir dir;
  EXPECT_EQ(load_ledger(dir.path()), Ledger{});
  write_text(dir / "ai-notes.json", R"({"month":"2024-01","written":7,"fell_back":0})");
  EXPECT_EQ(load_ledger(dir.path()).written, 7u);  // an earlier month still reads its counts
  ASSERT_TRUE(record_call(dir.path(), utc(2025, 3, 4), success));
  ASSERT_TRUE(record_call(dir.path(), utc(2025, 3, 4, 1), CallOutcome{false, "quota", std::nullopt}));
  const Ledger want{"2025-03", 1, 1, LastRun{"2025-03-04T01:00:00+00:00", false, "quota", {}}};
  EXPECT_EQ(load_ledger(dir.path()), want);
  EXPECT_EQ(read_text(dir / "ai-notes.json"),
            "{\n  \"month\": \"2025-03\",\n  \"written\": 1,\n  \"fell_back\": 1,\n  \"last\": {\n"
            "    \"at\": \"2025-03-04T01:00:00+00:00\",\n    \"wrote\": false,\n    \"code\": \"quota\",\n"
            "    \"retry_at\": null\n  }\n}");
}

TEST(NotesLedger, AMalformedLedgerIsKeptAsideNotOverwritten) {
  TempDir dir;
  const std::string broken = R"({"month":"2025-03","written":40,"last":{"at":"x"}})";
  write_text(dir / "ai-notes.json", broken);
  EXPECT_EQ(load_ledger(dir.path()), Ledger{});
  ASSERT_TRUE(record_call(dir.path(), utc(2025, 3, 4), success));
  EXPECT_EQ(load_ledger(dir.path()).written, 1u);
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("ai-notes.json.broken-")) {
      ++aside;
      EXPECT_EQ(read_text(e.path()), broken);
    }
  EXPECT_EQ(aside, 1);
  std::filesystem::remove(dir / "ai-notes.json");
  std::filesystem::create_directory(dir / "ai-notes.json");
  EXPECT_FALSE(record_call(dir.path(), utc(2025, 3, 4), success));  // cannot be read: refused
  EXPECT_TRUE(std::filesystem::is_directory(dir / "ai-notes.json"));
}

}  // namespace
}  // namespace orvane::cloud::cloud_notes
