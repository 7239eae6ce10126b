// Source evidence of a search hit: the lines of a note that the query's words occur
// in, each quoted exactly, located by UTF-16 offsets and line numbers in the note file,
// carrying the time and speaker of its transcript stamp, and identified by hashes of
// the note's path, its whole text and the quoted span.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/note/health_records.hpp"

namespace orvane::note::evidence {

inline constexpr std::size_t max_segments = 128;
inline constexpr std::size_t max_query_units = 2048;
inline constexpr std::size_t max_quote_units = 1200;
inline constexpr std::size_t max_lead_units = 120;  // of a quote, before its first matching word

// Borrowed for one call. `body` must be the end of `text` (the note after its front
// matter); offsets and line numbers count from the start of `text`.
struct EvidenceDocument {
  std::string_view source;
  std::string_view text;
  std::string_view body;
  std::span<const markdown::SpeakerAttribution> speakers;
};

struct EvidenceSpeaker {
  std::string label;
  std::optional<std::string> name;  // only for a high-confidence attribution
  std::optional<markdown::AttributionConfidence> confidence;
  std::optional<std::string> provenance;

  static const json::Record<EvidenceSpeaker>& json_record();
  bool operator==(const EvidenceSpeaker&) const = default;
};

struct EvidenceSegment {
  std::string id;
  std::string source_id;
  std::string source_revision;
  std::string path;
  std::string quote;
  std::uint64_t start = 0;  // UTF-16 code units into the text
  std::uint64_t end = 0;
  std::string offset_unit = "utf16";
  std::uint64_t line_start = 1;
  std::uint64_t line_end = 1;
  bool quote_truncated = false;
  std::optional<double> timestamp_seconds;
  std::optional<EvidenceSpeaker> speaker;

  static const json::Record<EvidenceSegment>& json_record();
  bool operator==(const EvidenceSegment&) const = default;
};

struct SourceEvidence {
  std::string source_id;
  std::string source_revision;
  std::vector<EvidenceSegment> segments;  // best first
  bool truncated = false;

  static const json::Record<SourceEvidence>& json_record();
  bool operator==(const SourceEvidence&) const = default;
};

// No message: the search shows the hit without evidence.
enum class EvidenceError : std::uint8_t { LimitOutOfRange, BodyNotAtEnd, QueryTooLong, TextNotUtf8, SpanUnusable };

// Lines of the body holding the query's words, best first: scored by the query words
// they hold (the last query word may be unfinished), then in note order. An empty query
// takes the first non-blank lines.
std::expected<SourceEvidence, EvidenceError> build_source_evidence(const EvidenceDocument& document,
                                                                    std::string_view query, std::size_t limit);

// SHA-256 of the text as 64 lowercase hexadecimal digits.
std::string evidence_hash(std::string_view text);

// The segment quoting text[start, end) (UTF-16 code units), capped at max_quote_units;
// none for an empty or reversed span, or one outside the text or splitting a character.
std::optional<EvidenceSegment> segment_for_span(const EvidenceDocument& document, std::uint64_t start,
                                                std::uint64_t end, std::string_view source_id,
                                                std::string_view content_id);

}  // namespace orvane::note::evidence
