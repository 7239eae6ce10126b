#include "orvane/live/transcript_line.hpp"

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/lines.hpp"

namespace orvane::live::live_transcript {

const json::Record<TranscriptLine>& TranscriptLine::json_record() {
  using L = TranscriptLine;
  static const json::Record<L> r{"TranscriptLine",
                                 {
                                     json::required<json::UsizeCodec>("line", &L::line),
                                     json::required("ts", &L::ts),
                                     json::required("offset_ms", &L::offset_ms),
                                     json::required("duration_ms", &L::duration_ms),
                                     json::required("text", &L::text),
                                     json::optional("speaker", &L::speaker),
                                 }};
  return r;
}

json::Read<TranscriptLine> parse_transcript_line(std::string_view line) {
  return json::read<TranscriptLine>(line);
}

std::vector<TranscriptLine> parse_transcript_lines(std::string_view jsonl) {
  std::vector<TranscriptLine> out;
  for (std::string_view line : base::text::lines(jsonl)) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    if (auto parsed = parse_transcript_line(line)) out.push_back(std::move(*parsed));
    else spdlog::warn("skipping malformed JSONL line: {}", parsed.error().text());
  }
  return out;
}

}  // namespace orvane::live::live_transcript
