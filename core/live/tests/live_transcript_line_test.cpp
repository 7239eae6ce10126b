#include <gtest/gtest.h>

#include "orvane/live/transcript_line.hpp"

namespace orvane::live::live_transcript {
namespace {

std::string outcome(std::string_view text) {
  auto r = parse_transcript_line(text);
  return r ? "read" : r.error().message;
}

TEST(TranscriptLineRecord, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"line":1,"ts":"2026-03-01T10:00:00+02:00","offset_ms":0,"duration_ms":900,"text":"hi"})", "read"},
      {R"({"line":1,"ts":"2026-03-01T10:00:00Z","offset_ms":0,"duration_ms":9,"text":"hi","speaker":null})",
       "read"},
      {R"({"line":1,"ts":"2026-03-01 10:00:00Z","offset_ms":0,"duration_ms":9,"text":"hi"})", "read"},
      {R"({"line":1,"ts":"2026-03-01T10:00:00Z","offset_ms":0,"duration_ms":9})", "missing field `text`"},
      {R"({"line":1,"ts":1772359200,"offset_ms":0,"duration_ms":9,"text":"hi"})",
       "invalid type: integer `1772359200`, expected an RFC 3339 formatted date and time string"},
      {R"({"line":1.5,"ts":"2026-03-01T10:00:00Z","offset_ms":0,"duration_ms":9,"text":"hi"})",
       "invalid type: floating point `1.5`, expected usize"},
      {R"({"line":1,"ts":"2026-03-01T10:00:00Z","offset_ms":-20,"duration_ms":9,"text":"hi"})",
       "invalid value: integer `-20`, expected u64"},
      {R"([1,"2026-03-01T10:00:00Z",0,9,"hi",null])", "read"},
      {R"([1,"2026-03-01T10:00:00Z",0,9,"hi"])", "invalid length 5, expected struct TranscriptLine with 6 elements"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(text), want) << text;
}

TEST(TranscriptLineRecord, SpeakerAndInstant) {
  auto line = parse_transcript_line(
      R"({"line":7,"ts":"2026-03-01T10:00:00+02:00","offset_ms":5,"duration_ms":9,"text":"x","speaker":"Ana"})");
  ASSERT_TRUE(line) << line.error().text();
  EXPECT_EQ(line->speaker, "Ana");
  auto utc = parse_transcript_line(
      R"({"line":7,"ts":"2026-03-01T08:00:00Z","offset_ms":5,"duration_ms":9,"text":"x","speaker":"Ana"})");
  ASSERT_TRUE(utc);
  EXPECT_EQ(base::timefmt::to_time_point(line->ts), base::timefmt::to_time_point(utc->ts));
}

TEST(TranscriptLineRecord, MalformedLinesAreSkippedNotFatal) {
  const std::string jsonl =
      R"({"line":1,"ts":"2026-03-01T10:00:00Z","offset_ms":0,"duration_ms":9,"text":"first"})"
      "\n"
      "{\"line\":2,\"ts\":\n"
      "\n"
      R"({"line":3,"ts":"2026-03-01T10:00:02Z","offset_ms":20,"duration_ms":9,"text":"third"})"
      "\r\n"
      R"({"line":4,"ts":"2026-03-01T10:00:03Z","offset_ms":30,"duration_ms":9,"text":"half)";
  auto lines = parse_transcript_lines(jsonl);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "first");
  EXPECT_EQ(lines[1].text, "third");
  EXPECT_EQ(lines[1].line, 3u);
}

}  // namespace
}  // namespace orvane::live::live_transcript
