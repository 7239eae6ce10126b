// `search_meetings`: the shared meetings of this call cut into paragraphs and
// transcript lines, ranked with BM25 over folded terms, each result pointing back into
// `get_meeting` by section and character offset. Nothing outlives the call.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <system_error>
#include <thread>

#include "mcp_tools.hpp"
#include "orvane/agents/mcp_content.hpp"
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

// A fragment with what BM25 needs of it: its length in terms and how often each query
// term occurs, counted as it is cut, so no fragment keeps its terms.
struct SearchChunk {
  std::size_t meeting = 0;  // index into the loaded meetings
  std::string_view section;
  std::string_view text;  // within the meeting's section, which outlives the chunk
  std::size_t offset = 0;
  std::size_t length = 0;
  std::vector<std::uint32_t> counts;  // per query term
};

void cut_meeting(const SharedMeeting& meeting, std::size_t m, const std::vector<std::string>& query,
                 std::vector<SearchChunk>& chunks) {
  for (auto section : section_names) {
    const auto found = meeting.sections.find(std::string(section));
    if (found == meeting.sections.end()) continue;
    const std::size_t h = base::text::count_chars("## " + std::string(section_heading(section)) + "\n\n");
    const std::string_view separator = section == "transcript" ? "\n" : "\n\n";
    std::string_view rest = found->second;
    std::size_t p = 0;
    for (bool more = true; more;) {
      const auto at = rest.find(separator);
      more = at != std::string_view::npos;
      const std::string_view fragment = rest.substr(0, at);
      if (!blank(fragment)) {
        SearchChunk chunk{m, section, fragment, h + p, 0, std::vector<std::uint32_t>(query.size(), 0)};
        const auto terms = text_terms(fragment);
        chunk.length = terms.size();
        for (const auto& term : terms)
          for (std::size_t q = 0; q < query.size(); ++q)
            if (term == query[q]) ++chunk.counts[q];
        chunks.push_back(std::move(chunk));
      }
      p += base::text::count_chars(fragment) + base::text::count_chars(separator);
      if (more) rest.remove_prefix(at + separator.size());
    }
  }
}

// The cores this process may run on, at most 8 and at most one per meeting.
std::size_t worker_count(std::size_t meetings) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const std::size_t cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<std::size_t>(CPU_COUNT(&set)) : 1;
  return std::min<std::size_t>({std::max<std::size_t>(cores, 1), 8, meetings});
}

// The fragments of every meeting in meeting order, cut on up to 8 threads (a meeting
// each at a time) since folding the terms of every shared meeting is most of a search.
std::vector<SearchChunk> cut_chunks(const std::vector<SharedMeeting>& meetings, const std::vector<std::string>& query) {
  std::vector<std::vector<SearchChunk>> per_meeting(meetings.size());
  std::atomic<std::size_t> next = 0;
  const auto work = [&] {
    for (std::size_t m = next.fetch_add(1); m < meetings.size(); m = next.fetch_add(1))
      cut_meeting(meetings[m], m, query, per_meeting[m]);
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < worker_count(meetings.size()); ++i) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // the threads that started, and this one, share the rest
      }
    }
    work();
  }  // joined here
  std::vector<SearchChunk> chunks;
  std::size_t total = 0;
  for (const auto& some : per_meeting) total += some.size();
  chunks.reserve(total);
  for (auto& some : per_meeting) std::ranges::move(some, std::back_inserter(chunks));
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

std::string snippet(std::string_view fragment, const std::vector<std::string>& query) {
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
  std::vector<std::string> left_out;
  auto loaded = load_shared_meetings(server, &left_out);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const auto& meetings = *loaded;

  const auto chunks = cut_chunks(meetings, terms);
  const double n = static_cast<double>(std::max<std::size_t>(chunks.size(), 1));
  std::size_t all_terms = 0;
  for (const auto& chunk : chunks) all_terms += chunk.length;
  const double avgdl = static_cast<double>(all_terms) / n;
  std::vector<double> idf;
  for (std::size_t q = 0; q < terms.size(); ++q) {
    double df = 0;
    for (const auto& chunk : chunks)
      if (chunk.counts[q] != 0) ++df;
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
    if (chunk.length == 0) continue;
    const double dl = static_cast<double>(chunk.length);
    double score = 0;
    for (std::size_t q = 0; q < terms.size(); ++q) {
      const double tf = static_cast<double>(chunk.counts[q]);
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
  carry_left_out(out, left_out);
  return with_version_fields(std::move(out), server);
}

}  // namespace orvane::agents::pellum_mcp
