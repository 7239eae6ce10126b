// Source evidence of a search hit. The note is UTF-8 but clients count in UTF-16 code
// units, so every walk over the text keeps both offsets side by side, with the line
// number; the quote, its offsets and its hash must describe exactly the same characters.
#include "orvane/base/timefmt.hpp"
#include "orvane/note/evidence.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>

#include "orvane/base/text/tokens.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::note::evidence {

const json::Record<EvidenceSpeaker>& EvidenceSpeaker::json_record() {
  using json::Write;
  using S = EvidenceSpeaker;
  static const json::Record<S> r{"EvidenceSpeaker",
                                 {json::required("label", &S::label),
                                  json::optional_defaulted("name", &S::name, Write::unless_empty),
                                  json::optional_defaulted("confidence", &S::confidence, Write::unless_empty),
                                  json::optional_defaulted("provenance", &S::provenance, Write::unless_empty)}};
  return r;
}

const json::Record<EvidenceSegment>& EvidenceSegment::json_record() {
  using json::Write;
  using S = EvidenceSegment;
  static const json::Record<S> r{
      "EvidenceSegment",
      {json::required("id", &S::id), json::required("source_id", &S::source_id),
       json::required("source_revision", &S::source_revision), json::required("path", &S::path),
       json::required("quote", &S::quote), json::required("start", &S::start), json::required("end", &S::end),
       json::required("offset_unit", &S::offset_unit), json::required("line_start", &S::line_start),
       json::required("line_end", &S::line_end),
       json::defaulted("quote_truncated", &S::quote_truncated, Write::unless_empty),
       json::optional_defaulted("timestamp_seconds", &S::timestamp_seconds, Write::unless_empty),
       json::optional_defaulted("speaker", &S::speaker, Write::unless_empty)}};
  return r;
}

const json::Record<SourceEvidence>& SourceEvidence::json_record() {
  using S = SourceEvidence;
  static const json::Record<S> r{"SourceEvidence",
                                 {json::required("source_id", &S::source_id),
                                  json::required("source_revision", &S::source_revision),
                                  json::required("segments", &S::segments), json::required("truncated", &S::truncated)}};
  return r;
}

namespace {

// A place in the text: its byte, its UTF-16 code unit and its 1-based line.
struct Position {
  std::size_t byte = 0;
  std::uint64_t unit = 0;
  std::uint64_t line = 1;
};

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// UTF-16 code units of the character a byte of valid UTF-8 starts (0 for a continuation).
std::uint64_t units_of_byte(char c) {
  if (is_continuation(c)) return 0;
  return static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1;
}

std::uint64_t utf16_length(std::string_view valid) {
  std::uint64_t units = 0;
  for (char c : valid) units += units_of_byte(c);
  return units;
}

// Outside text may not be UTF-8; an invalid sequence counts as the one U+FFFD it reads as.
std::uint64_t utf16_length_lossy(std::string_view s) {
  std::uint64_t units = 0;
  for (std::size_t at = 0; at < s.size();) {
    const base::text::Scalar scalar = base::text::decode(s, at);
    units += scalar.valid && scalar.value >= 0x10000 ? 2 : 1;
    at += scalar.size;
  }
  return units;
}

// Moves `at` forward over text[at.byte, to_byte).
void advance(Position& at, std::string_view text, std::size_t to_byte) {
  for (; at.byte < to_byte; ++at.byte) {
    at.unit += units_of_byte(text[at.byte]);
    if (text[at.byte] == '\n') ++at.line;
  }
}

std::size_t char_size(std::string_view text, std::size_t byte) {
  std::size_t size = 1;
  while (byte + size < text.size() && is_continuation(text[byte + size])) ++size;
  return size;
}

// ---- The stamp at the head of a quote ------------------------------------------------------------

// The white space of the stamp expression: Unicode's, less NEL, plus the byte order mark.
bool is_stamp_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

bool is_line_break(char32_t cp) { return cp == U'\n' || cp == U'\r' || cp == 0x2028 || cp == 0x2029; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_stamp_space(std::string_view s, std::size_t at) {
  while (at < s.size()) {
    const base::text::Scalar scalar = base::text::decode(s, at);
    if (!scalar.valid || !is_stamp_space(scalar.value)) break;
    at += scalar.size;
  }
  return at;
}

std::size_t skip_digits(std::string_view s, std::size_t at) {
  while (at < s.size() && is_digit(s[at])) ++at;
  return at;
}

// A time ("3723", "1:02:03.5": digits, one or two ":" and two digits, a fraction)
// closed by "]", at `at`.
std::optional<std::string_view> time_then_close(std::string_view s, std::size_t at) {
  std::size_t i = skip_digits(s, at);
  if (i == at) return std::nullopt;
  int groups = 0;
  while (groups < 2 && i + 2 < s.size() && s[i] == ':' && is_digit(s[i + 1]) && is_digit(s[i + 2])) {
    i += 3;
    ++groups;
  }
  if (groups == 0) return std::nullopt;
  if (i + 1 < s.size() && s[i] == '.' && is_digit(s[i + 1])) i = skip_digits(s, i + 1);
  if (i >= s.size() || s[i] != ']') return std::nullopt;
  return s.substr(at, i - at);
}

struct Stamp {
  std::optional<std::string_view> label;
  std::string_view time;
};

// Optional white space and bullet, "[", an optional label ending in white space, a
// time, "]". The label is the shortest that lets a time follow; it holds no line break.
std::optional<Stamp> head_stamp(std::string_view s) {
  std::size_t at = skip_stamp_space(s, 0);
  if (at < s.size() && (s[at] == '-' || s[at] == '*')) at = skip_stamp_space(s, at + 1);
  if (at >= s.size() || s[at] != '[') return std::nullopt;
  const std::size_t label_start = ++at;

  bool first = true;
  while (at < s.size()) {
    const base::text::Scalar scalar = base::text::decode(s, at);
    if (!first && scalar.valid && is_stamp_space(scalar.value)) {
      if (const auto time = time_then_close(s, skip_stamp_space(s, at)))
        return Stamp{s.substr(label_start, at - label_start), *time};
    }
    if (scalar.valid && is_line_break(scalar.value)) break;
    first = false;
    at += scalar.size;
  }
  if (const auto time = time_then_close(s, label_start)) return Stamp{std::nullopt, *time};
  return std::nullopt;
}

// Parts after the first are below 60; "1:02:03.5" is 3723.5.
std::optional<double> stamp_seconds(std::string_view time) {
  return base::timefmt::read_clock_seconds(
      time, {.min_parts = 1, .max_parts = std::numeric_limits<std::size_t>::max(), .later_parts_below_60 = true});
}

EvidenceSpeaker speaker_for(std::string_view label, std::span<const markdown::SpeakerAttribution> speakers) {
  EvidenceSpeaker speaker{std::string(label), std::nullopt, std::nullopt, std::nullopt};
  const auto found = std::ranges::find(speakers, label, &markdown::SpeakerAttribution::speaker_label);
  if (found == speakers.end()) return speaker;
  speaker.confidence = found->confidence;
  speaker.provenance = found->source;
  if (found->confidence == markdown::AttributionConfidence::High) speaker.name = found->name;
  return speaker;
}

// ---- Segments ---------------------------------------------------------------------------------------------

std::string segment_hash(std::string_view source_id, std::string_view content_id, std::uint64_t start,
                         std::uint64_t end) {
  std::string input = "orvane-segment-v1";
  for (const std::string_view piece : {source_id, content_id}) input.append(1, '\0').append(piece);
  for (const std::uint64_t offset : {start, end}) input.append(1, '\0').append(std::to_string(offset));
  return evidence_hash(input);
}

// `start` is a character boundary of valid text, before `end`.
EvidenceSegment make_segment(const EvidenceDocument& document, Position start, std::uint64_t end,
                             std::string_view source_id, std::string_view content_id) {
  const std::string_view text = document.text;
  Position stop = start;
  while (stop.unit < end && stop.byte < text.size()) {
    const std::size_t size = char_size(text, stop.byte);
    if (stop.unit + units_of_byte(text[stop.byte]) - start.unit > max_quote_units) break;
    advance(stop, text, stop.byte + size);
  }

  EvidenceSegment segment;
  segment.source_id = std::string(source_id);
  segment.source_revision = std::string(content_id);
  segment.path = std::string(document.source);
  segment.quote = std::string(text.substr(start.byte, stop.byte - start.byte));
  segment.start = start.unit;
  segment.end = stop.unit;
  segment.line_start = start.line;
  segment.line_end = stop.line;
  segment.quote_truncated = stop.unit < end;
  // A stamp belongs to its line's head; a quote cut into a line has none, even if the
  // text it starts with looks like one.
  const bool at_line_head = start.byte == 0 || text[start.byte - 1] == '\n';
  if (const auto stamp = at_line_head ? head_stamp(segment.quote) : std::nullopt) {
    segment.timestamp_seconds = stamp_seconds(stamp->time);
    if (stamp->label) segment.speaker = speaker_for(*stamp->label, document.speakers);
  }
  segment.id = segment_hash(source_id, content_id, segment.start, segment.end);
  return segment;
}

// ---- Candidates -------------------------------------------------------------------------------------------

struct Candidate {
  std::size_t score = 0;
  Position start;
  std::uint64_t end = 0;
  bool clipped = false;
};

struct LineWord {
  std::string folded;
  std::uint64_t unit = 0;  // into the line
};

std::vector<LineWord> line_words(std::string_view line) {
  std::vector<LineWord> words;
  std::size_t byte = 0;
  std::uint64_t unit = 0;
  for (const base::retrieval::TokenSpan& span : base::retrieval::token_spans(line)) {
    unit += utf16_length(line.substr(byte, span.offset - byte));
    byte = span.offset;
    words.push_back({base::retrieval::fold_lowercase(line.substr(span.offset, span.size)), unit});
  }
  return words;
}

// The query's words, looked up by value; the last may be unfinished ("revi" finds
// "review") when it has two characters or more.
class QueryWords {
 public:
  explicit QueryWords(std::vector<std::string> words) : words_(std::move(words)) {
    for (const std::string& w : words_) distinct_.insert(w);
    if (!words_.empty() && base::text::count_chars(words_.back()) >= 2) prefix_ = words_.back();
  }
  QueryWords(const QueryWords&) = delete;  // the look-ups view into words_
  QueryWords& operator=(const QueryWords&) = delete;
  bool empty() const { return words_.empty(); }

  bool matches_any(const std::string& word) const {
    return distinct_.contains(word) || (!prefix_.empty() && word.starts_with(prefix_));
  }

  // Query words (repeats counted) that match some word of the line.
  std::size_t score(const std::vector<LineWord>& line) const {
    std::unordered_set<std::string_view> present;
    bool prefix_found = false;
    for (const LineWord& w : line) {
      present.insert(w.folded);
      prefix_found = prefix_found || (!prefix_.empty() && w.folded.starts_with(prefix_));
    }
    std::size_t score = 0;
    for (std::size_t q = 0; q < words_.size(); ++q)
      if (present.contains(words_[q]) || (q + 1 == words_.size() && prefix_found)) ++score;
    return score;
  }

 private:
  std::vector<std::string> words_;
  std::unordered_set<std::string_view> distinct_;
  std::string_view prefix_;
};

// The line's score and the offset (UTF-16 units into the line) of its first matching word.
std::pair<std::size_t, std::optional<std::uint64_t>> score_line(const QueryWords& query, std::string_view line) {
  const std::vector<LineWord> words = line_words(line);
  const auto first = std::ranges::find_if(words, [&](const LineWord& w) { return query.matches_any(w.folded); });
  if (first == words.end()) return {0, std::nullopt};
  return {query.score(words), first->unit};
}

// The quote starts at most max_lead_units before the first matching word, on a
// character boundary at or after that point.
Position clipped_start(std::string_view text, Position line_start, std::uint64_t target_unit) {
  Position at = line_start;
  while (at.unit < target_unit) advance(at, text, at.byte + char_size(text, at.byte));
  return at;
}

std::vector<Candidate> candidates(std::string_view text, Position at, const QueryWords& query) {
  std::vector<Candidate> out;
  // Walks by offsets rather than base::text::lines: a candidate keeps its byte and UTF-16
  // positions in the whole text.
  while (at.byte < text.size()) {
    const std::size_t lf = text.find('\n', at.byte);
    const std::size_t line_end = lf == std::string_view::npos ? text.size() : lf;
    const std::string_view line = text.substr(at.byte, line_end - at.byte);
    const Position line_start = at;
    advance(at, text, line_end);
    const std::uint64_t end = at.unit;
    if (lf != std::string_view::npos) advance(at, text, lf + 1);

    if (base::text::trim_white_space(line).empty()) continue;
    if (query.empty()) {
      out.push_back({0, line_start, end, false});
      continue;
    }
    const auto [score, first_unit] = score_line(query, line);
    if (score == 0) continue;
    if (*first_unit < max_lead_units) out.push_back({score, line_start, end, false});
    else out.push_back({score, clipped_start(text, line_start, line_start.unit + *first_unit - max_lead_units), end, true});
  }
  return out;
}

}  // namespace

std::string evidence_hash(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  constexpr std::string_view hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * digest.size());
  for (unsigned char b : digest) out.append({hex[b >> 4], hex[b & 0x0F]});
  return out;
}

std::optional<EvidenceSegment> segment_for_span(const EvidenceDocument& document, std::uint64_t start,
                                                std::uint64_t end, std::string_view source_id,
                                                std::string_view content_id) {
  const std::string_view text = document.text;
  if (start >= end || !base::text::valid_utf8(text) || end > utf16_length(text)) return std::nullopt;
  Position at;
  while (at.unit < start) advance(at, text, at.byte + char_size(text, at.byte));
  if (at.unit != start) return std::nullopt;  // inside a surrogate pair
  Position stop = at;
  while (stop.unit < end) advance(stop, text, stop.byte + char_size(text, stop.byte));
  if (stop.unit != end) return std::nullopt;
  return make_segment(document, at, end, source_id, content_id);
}

std::expected<SourceEvidence, EvidenceError> build_source_evidence(const EvidenceDocument& document,
                                                                    std::string_view query, std::size_t limit) {
  const std::string_view text = document.text;
  const std::string_view body = document.body;
  if (limit < 1 || limit > max_segments) return std::unexpected(EvidenceError::LimitOutOfRange);
  if (!text.ends_with(body) || (!body.empty() && is_continuation(body.front())))
    return std::unexpected(EvidenceError::BodyNotAtEnd);
  if (utf16_length_lossy(query) > max_query_units) return std::unexpected(EvidenceError::QueryTooLong);
  // Quotes go out as JSON text and must be exactly the note's characters.
  if (!base::text::valid_utf8(text)) return std::unexpected(EvidenceError::TextNotUtf8);

  const QueryWords words(base::retrieval::search_tokens(query));
  Position body_start;
  advance(body_start, text, text.size() - body.size());
  std::vector<Candidate> found = candidates(text, body_start, words);
  std::ranges::stable_sort(found, [](const Candidate& a, const Candidate& b) {
    return a.score != b.score ? a.score > b.score : a.start.unit < b.start.unit;
  });

  SourceEvidence evidence;
  evidence.source_id = evidence_hash(std::string("orvane-source-v1").append(1, '\0').append(document.source));
  evidence.source_revision = evidence_hash(text);
  evidence.truncated = found.size() > limit;
  for (const Candidate& candidate : found) {
    if (evidence.segments.size() == limit) break;
    if (candidate.start.unit >= candidate.end) return std::unexpected(EvidenceError::SpanUnusable);
    EvidenceSegment segment = make_segment(document, candidate.start, candidate.end, evidence.source_id,
                                           evidence.source_revision);
    segment.quote_truncated = segment.quote_truncated || candidate.clipped;
    evidence.truncated = evidence.truncated || segment.quote_truncated;
    evidence.segments.push_back(std::move(segment));
  }
  return evidence;
}

}  // namespace orvane::note::evidence
