// `search_meetings`: the shared meetings of this call cut into paragraphs and
// transcript lines, ranked with BM25 over folded terms, each result pointing back into
// `get_meeting` by section and character offset. Nothing outlives the call.
#include <algorithm>
#include <cmath>

#include "mcp_tools.hpp"
#include "mcp_content.hpp"
#include "mcp_text.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::agents::pellum_mcp {

namespace {

constexpr double k1 = 1.2;
constexpr double b = 0.75;
constexpr double title_boost = 1.25;
constexpr std::size_t results_per_meeting = 3;
constexpr std::size_t snippet_chars = 280;
constexpr std::size_t context_before = 93;

struct SearchChunk {
  std::size_t meeting = 0;  // index into the loaded meetings
  std::string_view section;
  std::string text;
  std::size_t offset = 0;
  std::vector<std::string> terms;
};

std::vector<SearchChunk> cut_chunks(const std::vector<SharedMeeting>& meetings) {
  std::vector<SearchChunk> chunks;
  for (std::size_t m = 0; m < meetings.size(); ++m) {
    for (auto section : section_names) {
      const auto found = meetings[m].sections.find(std::string(section));
      if (found == meetings[m].sections.end()) continue;
      const std::size_t h = base::text::count_chars("## " + std::string(section_heading(section)) + "\n\n");
      const std::string_view separator = section == "transcript" ? "\n" : "\n\n";
      std::string_view rest = found->second;
      std::size_t p = 0;
      for (bool more = true; more;) {
        const auto at = rest.find(separator);
        more = at != std::string_view::npos;
        const std::string_view fragment = rest.substr(0, at);
        if (!blank(fragment))
          chunks.push_back({m, section, std::string(fragment), h + p, text_terms(fragment)});
        p += base::text::count_chars(fragment) + base::text::count_chars(separator);
        if (more) rest.remove_prefix(at + separator.size());
      }
    }
  }
  return chunks;
}

// Each character folded on its own, so positions in the folded text are positions in
// the fragment.
std::vector<char32_t> fold_aligned(const std::vector<char32_t>& chars) {
  std::vector<char32_t> out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    std::string one;
    base::text::append_utf8(one, c);
    const auto folded = to_chars(fold_text(one));
    out.push_back(folded.empty() ? c : folded.front());
  }
  return out;
}

std::string snippet(const std::string& fragment, const std::vector<std::string>& query) {
  const auto chars = to_chars(fragment);
  if (chars.size() <= snippet_chars) return std::string(base::text::trim_white_space(fragment));
  const auto folded = fold_aligned(chars);
  std::optional<std::size_t> pos;
  for (const auto& term : query) {
    const auto needle = to_chars(term);
    const auto hit = std::search(folded.begin(), folded.end(), needle.begin(), needle.end());
    if (hit == folded.end()) continue;
    const auto at = static_cast<std::size_t>(hit - folded.begin());
    if (!pos || at < *pos) pos = at;
  }
  const std::size_t first = pos.value_or(0);
  const std::size_t start = first < context_before ? 0 : first - context_before;
  const std::size_t end = std::min(start + snippet_chars, chars.size());
  std::string out = start > 0 ? "\u2026" : "";
  out += from_chars(chars, start, end);
  if (end < chars.size()) out += "\u2026";
  return out;
}

Answer rounded_score(double score) {
  if (!std::isfinite(score)) return Answer();
  return std::round(score * 100.0) / 100.0;
}

}  // namespace

ToolOutcome search_meetings(const Server& server, const Message& arguments) {
  constexpr std::string_view pass_query = "Pass a non-empty query.";
  const auto given = text_argument(arguments, "query", pass_query);
  if (!given) return std::unexpected(std::move(given.error()));
  if (!*given) return std::unexpected(McpError::OutsideSchema{std::string(pass_query)});
  const std::string query(base::text::trim_white_space(base::text::to_valid_utf8(**given)));
  if (query.empty()) return std::unexpected(McpError::BadArgument{std::string(pass_query)});
  auto limit = integer_argument(arguments, "limit", 8);
  if (!limit) return std::unexpected(std::move(limit.error()));
  const std::size_t wanted = std::clamp<std::uint64_t>(*limit, 1, 25);
  const auto terms = query_terms(query);
  if (terms.empty()) return std::unexpected(McpError::BadArgument{"The query has no searchable words."});
  auto loaded = load_shared_meetings(server);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const auto& meetings = *loaded;

  const auto chunks = cut_chunks(meetings);
  const double n = static_cast<double>(std::max<std::size_t>(chunks.size(), 1));
  std::size_t all_terms = 0;
  for (const auto& chunk : chunks) all_terms += chunk.terms.size();
  const double avgdl = static_cast<double>(all_terms) / n;
  std::vector<double> idf;
  for (const auto& term : terms) {
    double df = 0;
    for (const auto& chunk : chunks)
      if (std::find(chunk.terms.begin(), chunk.terms.end(), term) != chunk.terms.end()) ++df;
    idf.push_back(std::log((n - df + 0.5) / (df + 0.5) + 1.0));
  }
  std::vector<bool> title_hit(meetings.size(), false);
  for (std::size_t m = 0; m < meetings.size(); ++m) {
    const auto title = text_terms(meetings[m].frontmatter.title);
    title_hit[m] = std::any_of(terms.begin(), terms.end(),
                               [&](const auto& t) { return std::find(title.begin(), title.end(), t) != title.end(); });
  }

  struct Scored {
    std::size_t chunk;
    double score;
  };
  std::vector<Scored> scored;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const auto& chunk = chunks[c];
    if (chunk.terms.empty()) continue;
    const double dl = static_cast<double>(chunk.terms.size());
    double score = 0;
    for (std::size_t q = 0; q < terms.size(); ++q) {
      const double tf = static_cast<double>(std::count(chunk.terms.begin(), chunk.terms.end(), terms[q]));
      if (tf == 0) continue;
      score += idf[q] * tf * (k1 + 1.0) / (tf + k1 * (1.0 - b + b * dl / std::max(avgdl, 1.0)));
    }
    if (score == 0) continue;
    if (title_hit[chunk.meeting]) score *= title_boost;
    scored.push_back({c, score});
  }
  std::stable_sort(scored.begin(), scored.end(), [&](const Scored& x, const Scored& y) {
    if (x.score != y.score) return x.score > y.score;
    return meeting_instant(meetings[chunks[x.chunk].meeting]) > meeting_instant(meetings[chunks[y.chunk].meeting]);
  });

  Answer results = Answer::array();
  std::vector<std::size_t> per_meeting(meetings.size(), 0);
  for (const auto& hit : scored) {
    if (results.size() >= wanted) break;
    const auto& chunk = chunks[hit.chunk];
    if (per_meeting[chunk.meeting] >= results_per_meeting) continue;
    ++per_meeting[chunk.meeting];
    const auto& meeting = meetings[chunk.meeting];
    Answer result = Answer::object();
    result["meeting_id"] = meeting.meeting_id;
    result["uri"] = meeting_uri(meeting);
    result["title"] = meeting.frontmatter.title;
    result["date"] = meeting_date(meeting);
    result["section"] = chunk.section;
    result["offset"] = chunk.offset;
    result["snippet"] = snippet(chunk.text, terms);
    result["score"] = rounded_score(hit.score);
    results.push_back(std::move(result));
  }
  Answer out = Answer::object();
  out["query"] = query;
  out["results"] = std::move(results);
  out["shared_meetings_searched"] = meetings.size();
  out["content_trust"] = "untrusted";
  out["notice"] = content_notice;
  return with_version_fields(std::move(out), server);
}

}  // namespace orvane::agents::pellum_mcp
