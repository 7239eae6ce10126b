// What every search returns and filters by: the found meeting (`SearchHit`), the
// filter record, the one routine that turns a stable note into a filtered hit, and
// the small text helpers the reports compare terms, names and topics with.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/note/evidence.hpp"
#include "orvane/note/frontmatter.hpp"

namespace orvane::search {

struct SearchHit {
  std::filesystem::path path;
  std::string title;
  std::string date;          // RFC 3339 with the note's own offset, +00:00 for zero
  std::string content_type;  // meeting, memo, dictation or note
  std::string snippet;       // empty without a query
  std::optional<std::string> matched_via_alias;
  std::optional<note::evidence::SourceEvidence> evidence;

  // Written in this order; the alias and the evidence only when present.
  static const json::Record<SearchHit>& json_record();
};

// Every member has an initializer, so a caller may name only the filters it sets.
struct SearchFilters {
  std::optional<std::string> content_type{};
  std::optional<std::string> since{};
  std::optional<std::string> attendee{};
  std::optional<std::string> owner{};
  std::optional<std::string> recorded_by{};
  bool include_restricted = false;
  std::optional<note::markdown::IntentKind> intent_kind{};
};

struct MaterializedHit {
  SearchHit hit;
  bool restricted = false;
};

// The date as hits and filters compare it.
std::string hit_date(const note::markdown::Frontmatter& fm);

// The filters of the table, in their order, on a parsed note; true when every filter
// that is set keeps it. The restricted override is not looked at here.
bool filters_keep(const note::markdown::Frontmatter& fm, const SearchFilters& filters);

// The partial hit (alias and evidence may be set) finished from the note's text, or
// none: no or unreadable front matter, restricted without the override, no snippet for
// a non-empty query, or a filter that drops it.
std::optional<MaterializedHit> materialize_hit(SearchHit partial, const std::filesystem::path& path,
                                               std::string_view text, const SearchFilters& filters,
                                               std::string_view query);
class SnippetCutter;
// The same, cutting its snippet with the caller's cutter.
std::optional<MaterializedHit> materialize_hit(SearchHit partial, const std::filesystem::path& path,
                                               std::string_view text, const SearchFilters& filters,
                                               std::string_view query, SnippetCutter& cutter);

bool owner_filter_misses(const std::vector<note::markdown::ActionItem>& actions, const std::vector<note::markdown::Intent>& intents,
                         std::string_view owner);

// White space collapsed and trimmed, ASCII letters lowercased.
std::string normalize_term(std::string_view text);
// Everything but letters, digits and white space becomes a space, then normalize_term.
std::string normalize_phrase(std::string_view text);
// The first four significant words, lowercased.
std::string topic_key(std::string_view text);

struct ResolvedIdentity {
  std::optional<std::string> who;
  std::optional<std::string> who_original;
  std::optional<std::string> who_provenance;
  bool operator==(const ResolvedIdentity&) const = default;
};

struct SpeakerIdentity {
  std::string name;
  std::string provenance;
};
using SpeakerLabelMap = std::map<std::string, SpeakerIdentity, std::less<>>;

ResolvedIdentity resolve_identity(const std::optional<std::string>& label, const SpeakerLabelMap& map);
// `query` already lowercased.
bool identity_matches(const ResolvedIdentity& identity, std::string_view query);

}  // namespace orvane::search
