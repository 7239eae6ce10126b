// The person selector. A selector is compared three ways, and only the slug ignores
// nothing but ASCII case: a slug is a key, and the name forms go through the words
// rule. Every row is read before answering, so a selector that fits two people is
// refused rather than resolved to whichever came first.
#include "orvane/graph_projection/person_selector.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "query_rows.hpp"

namespace orvane::graph_projection {

namespace {

constexpr std::uint64_t selector_row_budget = 10'000;

}  // namespace

std::string normalize_words(std::string_view text) {
  const std::string valid = base::text::to_valid_utf8(text);
  std::string joined;
  joined.reserve(valid.size());
  for (const std::string_view word : base::text::split_white_space(valid)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return base::text::to_lower(joined);
}

std::expected<std::optional<std::int64_t>, GraphError> select_person(storage::sqlite::Connection& db,
                                                                     std::string_view selector,
                                                                     const ProjectionDeadline& deadline) {
  using namespace query_rows;
  const std::string key = normalize_words(selector);
  if (key.empty()) return std::nullopt;
  const std::string trimmed(base::text::trim_raw(selector));

  auto people = prepare(db, {"SELECT id, slug, name, aliases FROM people"});
  if (!people) return std::unexpected(std::move(people.error()));
  QueryByteBudget budget;
  std::set<std::int64_t> matched;
  for (std::uint64_t taken = 0;; ++taken) {
    auto row = fetch(*people, deadline, taken, selector_row_budget, "graph person-selector row budget exceeded");
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto id = integer(*people, 0);
    auto slug = text(*people, 1);
    auto name = text(*people, 2);
    if (const auto* failed = first_failure({failure_of(id), failure_of(slug), failure_of(name)}))
      return std::unexpected(*failed);
    const std::string aliases_text = people->column_text(3);
    if (auto charged = charge(budget, {*slug, *name, aliases_text}); !charged)
      return std::unexpected(std::move(charged.error()));
    // A value that is not an array of strings (NULL included) cannot be trusted for
    // any selection, whether or not this person would match.
    auto aliases = people->is_text(3) ? json::read<std::vector<std::string>>(aliases_text)
                                      : json::Read<std::vector<std::string>>(std::unexpected(json::ReadError{}));
    if (!aliases) return query_rows::refuse("graph person aliases could not be verified");
    const bool matches = base::text::equals_ignore_ascii_case(*slug, trimmed) || normalize_words(*name) == key ||
                         std::ranges::any_of(*aliases, [&](const std::string& a) { return normalize_words(a) == key; });
    if (matches) matched.insert(*id);
  }
  if (matched.empty()) return std::nullopt;
  if (matched.size() > 1) return query_rows::refuse("graph person selector is ambiguous");
  return *matched.begin();
}

}  // namespace orvane::graph_projection
