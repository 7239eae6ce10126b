// One line of `live-transcript.jsonl`, the live transcript a running session appends to,
// and the line-by-line reader that passes over lines it cannot read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::live::live_transcript {

// `ts` is held in local time.
struct TranscriptLine {
  std::uint64_t line = 0;
  base::timefmt::DateTime ts;
  std::uint64_t offset_ms = 0;
  std::uint64_t duration_ms = 0;
  std::string text;
  std::optional<std::string> speaker;

  static const json::Record<TranscriptLine>& json_record();
  bool operator==(const TranscriptLine&) const = default;
};

json::Read<TranscriptLine> parse_transcript_line(std::string_view line);

// Every line of a JSON-lines text that reads, in order. A session may be writing the
// last line as we read, and one bad line must not hide the rest: a line that fails is
// logged ("skipping malformed JSONL line: ...") and passed over; blank lines are ignored.
std::vector<TranscriptLine> parse_transcript_lines(std::string_view jsonl);

}  // namespace orvane::live::live_transcript
