// Search hits and filters: materializing a stable note into a hit, and the text helpers.
#include "orvane/search/hits.hpp"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/search/index.hpp"

namespace orvane::search {

namespace {

bool lower_contains(std::string_view haystack, const std::string& lowered_needle) {
  return base::text::to_lower(haystack).find(lowered_needle) != std::string::npos;
}

bool is_alnum(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_ND_MASK)) != 0; }

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

constexpr std::array<std::string_view, 23> stopwords = {"a",   "an",   "and", "as",   "at",     "by",   "for", "from",
                                                        "in",  "of",   "on",  "or",   "the",    "to",   "with", "we",
                                                        "should", "will", "be", "is", "are", "use", "using"};

}  // namespace

const json::Record<SearchHit>& SearchHit::json_record() {
  using H = SearchHit;
  static const json::Record<H> r{"SearchHit",
                                 {json::required("path", &H::path), json::required("title", &H::title),
                                  json::required("date", &H::date), json::required("content_type", &H::content_type),
                                  json::required("snippet", &H::snippet),
                                  json::optional("matched_via_alias", &H::matched_via_alias, json::Write::unless_empty),
                                  json::optional("evidence", &H::evidence, json::Write::unless_empty)}};
  return r;
}

std::string hit_date(const note::markdown::Frontmatter& fm) { return base::timefmt::format_rfc3339(fm.date); }

bool owner_filter_misses(const std::vector<note::markdown::ActionItem>& actions, const std::vector<note::markdown::Intent>& intents,
                         std::string_view owner) {
  const std::string wanted = base::text::to_lower(owner);
  for (const auto& a : actions)
    if (lower_contains(a.assignee, wanted)) return false;
  for (const auto& i : intents)
    if (i.who && lower_contains(*i.who, wanted)) return false;
  return true;
}

bool filters_keep(const note::markdown::Frontmatter& fm, const SearchFilters& filters) {
  if (filters.content_type && *filters.content_type != note::markdown::written_form(fm.type)) return false;
  if (filters.since && hit_date(fm) < *filters.since) return false;
  if (filters.attendee) {
    const std::string wanted = base::text::to_lower(*filters.attendee);
    const auto attendees = fm.normalized_attendees();
    const bool found = std::ranges::any_of(attendees, [&](const auto& a) { return lower_contains(a, wanted); }) ||
                       std::ranges::any_of(fm.people, [&](const auto& p) { return lower_contains(p, wanted); });
    if (!found) return false;
  }
  if (filters.recorded_by &&
      (!fm.recorded_by || !lower_contains(*fm.recorded_by, base::text::to_lower(*filters.recorded_by))))
    return false;
  if (filters.intent_kind &&
      std::ranges::none_of(fm.intents, [&](const auto& i) { return i.kind == *filters.intent_kind; }))
    return false;
  if (filters.owner && owner_filter_misses(fm.action_items, fm.intents, *filters.owner)) return false;
  return true;
}

namespace {

std::optional<MaterializedHit> materialize(SearchHit partial, const std::filesystem::path& path, std::string_view text,
                                           const SearchFilters& filters, std::string_view query,
                                           SnippetCutter* cutter) {
  const auto split = note::markdown::split_frontmatter(text);
  if (split.frontmatter.empty()) return std::nullopt;
  auto fm = note::markdown::read_frontmatter(split.frontmatter);
  if (!fm) return std::nullopt;
  const bool restricted = fm->sensitivity == note::markdown::Sensitivity::Restricted;
  if (restricted && !filters.include_restricted) return std::nullopt;

  const std::string snippet_query(
      base::text::trim_white_space(base::text::to_valid_utf8(partial.matched_via_alias ? *partial.matched_via_alias : query)));
  std::string snippet;
  if (!snippet_query.empty()) {
    auto cut = cutter != nullptr ? cutter->cut(fm->title, split.body, snippet_query)
                                 : snippet_for_document(fm->title, split.body, snippet_query);
    if (!cut) return std::nullopt;
    snippet = std::move(*cut);
  }
  if (!filters_keep(*fm, filters)) return std::nullopt;

  std::optional<note::evidence::SourceEvidence> found;
  if (!snippet_query.empty()) {
    if (!base::text::valid_utf8(path.native())) return std::nullopt;
    const note::evidence::EvidenceDocument document{path.native(), text, split.body, fm->speaker_map};
    if (auto built = note::evidence::build_source_evidence(document, snippet_query, 32)) found = std::move(*built);
  }
  SearchHit hit{path, fm->title, hit_date(*fm), std::string(note::markdown::written_form(fm->type)), std::move(snippet),
                std::move(partial.matched_via_alias), std::move(found)};
  return MaterializedHit{std::move(hit), restricted};
}

}  // namespace

std::optional<MaterializedHit> materialize_hit(SearchHit partial, const std::filesystem::path& path,
                                               std::string_view text, const SearchFilters& filters,
                                               std::string_view query) {
  return materialize(std::move(partial), path, text, filters, query, nullptr);
}

std::optional<MaterializedHit> materialize_hit(SearchHit partial, const std::filesystem::path& path,
                                               std::string_view text, const SearchFilters& filters,
                                               std::string_view query, SnippetCutter& cutter) {
  return materialize(std::move(partial), path, text, filters, query, &cutter);
}

std::string normalize_term(std::string_view text) {
  const std::string valid = base::text::to_valid_utf8(text);
  std::string out;
  for (std::string_view word : base::text::split_white_space(valid)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return ascii_lower(std::move(out));
}

std::string normalize_phrase(std::string_view text) {
  const std::string valid = base::text::to_valid_utf8(text);
  std::string spaced;
  for (std::size_t at = 0; at < valid.size();) {
    const base::text::Scalar s = base::text::decode(valid, at);
    if (is_alnum(s.value) || base::text::is_white_space(s.value))
      spaced.append(valid, at, s.size);
    else
      spaced.push_back(' ');
    at += s.size;
  }
  return normalize_term(spaced);
}

std::string topic_key(std::string_view text) {
  const std::string valid = base::text::to_valid_utf8(text);
  std::string out;
  std::size_t kept = 0;
  for (std::string_view word : base::text::split_white_space(valid)) {
    std::size_t begin = 0, end = word.size();
    while (begin < end) {
      const base::text::Scalar s = base::text::decode(word, begin);
      if (is_alnum(s.value)) break;
      begin += s.size;
    }
    while (end > begin) {
      std::size_t back = end - 1;
      while (back > begin && (static_cast<unsigned char>(word[back]) & 0xC0) == 0x80) --back;
      if (is_alnum(base::text::decode(word, back).value)) break;
      end = back;
    }
    if (begin == end) continue;
    const std::string lower = base::text::to_lower(word.substr(begin, end - begin));
    if (std::ranges::find(stopwords, lower) != stopwords.end()) continue;
    if (!out.empty()) out.push_back(' ');
    out += lower;
    if (++kept == 4) break;
  }
  return out;
}

ResolvedIdentity resolve_identity(const std::optional<std::string>& label, const SpeakerLabelMap& map) {
  if (!label) return {};
  const std::string valid = base::text::to_valid_utf8(*label);
  const std::string trimmed(base::text::trim_white_space(valid));
  if (trimmed.empty()) return {};
  if (auto found = map.find(trimmed); found != map.end())
    return {found->second.name, trimmed, found->second.provenance};
  return {trimmed, std::nullopt, std::nullopt};
}

bool identity_matches(const ResolvedIdentity& identity, std::string_view query) {
  const std::string q(query);
  return (identity.who && lower_contains(*identity.who, q)) ||
         (identity.who_original && lower_contains(*identity.who_original, q));
}

}  // namespace orvane::search
