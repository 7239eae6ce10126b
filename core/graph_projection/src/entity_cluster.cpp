// The name comparisons of the alias passes and the clustering of their matches. The
// passes bucket the names so that only pairs that can match are compared: a pair in no
// bucket differs in its first word (suggestions) or in its key and is not a pair of
// one-word ASCII names of one first byte and near lengths (clusters), so the rules
// would refuse it anyway.
#include "orvane/graph_projection/entity_cluster.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <numeric>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::graph_projection::entity_cluster {
namespace {

constexpr std::size_t name_byte_limit = 4096;

bool is_ascii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::vector<std::string_view> words_of(std::string_view name) {
  return base::text::valid_utf8(name) ? base::text::split_white_space(name) : std::vector<std::string_view>{};
}

// What the cluster rule reads of one name, worked out once per pass.
struct ClusterForm {
  std::string lower;
  std::string key;    // empty: the name never matches
  bool near = false;  // one ASCII word: may match by spelling
};

ClusterForm cluster_form(std::string_view name) {
  if (name.size() > name_byte_limit) return {};
  ClusterForm form;
  form.lower = base::text::to_lower(name);
  form.key = alphanumeric_only(form.lower);
  form.near = !form.key.empty() && is_ascii(form.lower) && words_of(form.lower).size() == 1;
  return form;
}

MatchKind match_forms(const ClusterForm& a, const ClusterForm& b) {
  if (a.key.empty() || b.key.empty()) return MatchKind::None;
  if (a.key == b.key) return base::text::count_chars(a.key) > 2 ? MatchKind::SameKey : MatchKind::None;
  if (!a.near || !b.near || a.lower.front() != b.lower.front()) return MatchKind::None;
  const std::size_t max = std::min(a.lower.size(), b.lower.size()) < 6 ? 1 : 2;
  return within_edit_distance(a.lower, b.lower, max) ? MatchKind::NearSpelling : MatchKind::None;
}

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t k) {
  std::size_t root = k;
  while (parent[root] != root) root = parent[root];
  while (parent[k] != root) k = std::exchange(parent[k], root);
  return root;
}

}  // namespace

std::string alphanumeric_only(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const base::text::Scalar scalar = base::text::decode(text, at);
    if (scalar.valid && u_isalnum(static_cast<UChar32>(scalar.value))) out.append(text, at, scalar.size);
    at += scalar.size;
  }
  return out;
}

bool within_edit_distance(std::string_view a, std::string_view b, std::size_t max) {
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > max) return false;
  const std::size_t far = max + 1;  // every cell outside the band
  std::vector<std::size_t> prev(b.size() + 1, far), cur(b.size() + 1, far);
  for (std::size_t j = 0; j <= std::min(b.size(), max); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    const std::size_t lo = i > max ? i - max : 1;
    const std::size_t hi = std::min(b.size(), i + max);
    cur[0] = i <= max ? i : far;
    if (lo > 1) cur[lo - 1] = far;
    std::size_t row_min = cur[0];
    for (std::size_t j = lo; j <= hi; ++j) {
      const std::size_t substitute = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({substitute, prev[j] + 1, cur[j - 1] + 1, far});
      row_min = std::min(row_min, cur[j]);
    }
    if (hi < b.size()) cur[hi + 1] = far;
    if (row_min > max) return false;
    std::swap(prev, cur);
  }
  return prev[b.size()] <= max;
}

MatchKind match_kind(std::string_view a, std::string_view b) { return match_forms(cluster_form(a), cluster_form(b)); }

bool suggests_alias(std::string_view a, std::string_view b) {
  if (base::text::to_lower(a) == base::text::to_lower(b)) return false;
  const auto wa = words_of(a);
  const auto wb = words_of(b);
  if (wa.empty() || wb.empty() || wa[0] != wb[0]) return false;
  if ((wa.size() == 1) != (wb.size() == 1)) return true;
  return wa.size() >= 2 && wb.size() >= 2 && wa[1] == wb[1];
}

std::expected<std::vector<Pair>, GraphError> suggestion_pairs(std::span<const std::string> names,
                                                              ProjectionBudget& budget,
                                                              const ProjectionDeadline& deadline) {
  std::map<std::string_view, std::vector<std::size_t>> by_first_word;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (const auto words = words_of(names[i]); !words.empty()) by_first_word[words[0]].push_back(i);
  }
  std::vector<Pair> pairs;
  for (const auto& [word, members] : by_first_word) {
    for (std::size_t x = 0; x < members.size(); ++x) {
      for (std::size_t y = x + 1; y < members.size(); ++y) {
        if (auto charged = charge_items(budget, 1, deadline); !charged) return std::unexpected(charged.error());
        if (suggests_alias(names[members[x]], names[members[y]])) pairs.emplace_back(members[x], members[y]);
      }
    }
  }
  std::ranges::sort(pairs);
  return pairs;
}

std::expected<std::vector<Pair>, GraphError> match_edges(std::span<const std::string> names, ProjectionBudget& budget,
                                                         const ProjectionDeadline& deadline) {
  std::vector<ClusterForm> forms;
  forms.reserve(names.size());
  for (const std::string& name : names) forms.push_back(cluster_form(name));

  std::map<std::string_view, std::vector<std::size_t>> by_key;
  std::map<char, std::vector<std::size_t>> near_by_first_byte;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    if (forms[i].key.empty()) continue;
    by_key[forms[i].key].push_back(i);
    if (forms[i].near) near_by_first_byte[forms[i].lower.front()].push_back(i);
  }

  std::vector<Pair> edges;
  auto compare = [&](std::size_t i, std::size_t j) -> std::expected<void, GraphError> {
    if (auto charged = charge_items(budget, 1, deadline); !charged) return charged;
    if (match_forms(forms[i], forms[j]) == MatchKind::None) return {};
    edges.emplace_back(std::min(i, j), std::max(i, j));
    return charge_items(budget, 1, deadline);
  };
  for (const auto& [key, members] : by_key) {
    for (std::size_t x = 0; x < members.size(); ++x) {
      for (std::size_t y = x + 1; y < members.size(); ++y) {
        if (auto done = compare(members[x], members[y]); !done) return std::unexpected(done.error());
      }
    }
  }
  // A spelling slip changes the length by at most 2; pairs of one key were compared above.
  for (auto& [byte, members] : near_by_first_byte) {
    std::ranges::stable_sort(members, {}, [&](std::size_t i) { return forms[i].lower.size(); });
    for (std::size_t x = 0; x < members.size(); ++x) {
      for (std::size_t y = x + 1; y < members.size(); ++y) {
        const ClusterForm& a = forms[members[x]];
        const ClusterForm& b = forms[members[y]];
        if (b.lower.size() > a.lower.size() + 2) break;
        if (a.key == b.key) continue;
        if (auto done = compare(members[x], members[y]); !done) return std::unexpected(done.error());
      }
    }
  }
  std::ranges::sort(edges);
  return edges;
}

std::optional<std::vector<std::vector<std::size_t>>> clusters(std::size_t n, std::span<const Pair> edges,
                                                              const ProjectionDeadline& deadline) {
  std::vector<Pair> kept;
  for (const auto& [a, b] : edges) {
    if (deadline.elapsed()) return std::nullopt;
    if (a == b || a >= n || b >= n) continue;
    kept.emplace_back(std::min(a, b), std::max(a, b));
  }
  std::ranges::sort(kept);
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());

  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  for (const auto& [a, b] : kept) {
    if (deadline.elapsed()) return std::nullopt;
    const std::size_t ra = find_root(parent, a);
    const std::size_t rb = find_root(parent, b);
    if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
  }
  std::map<std::size_t, std::vector<std::size_t>> groups;
  for (std::size_t k = 0; k < n; ++k) {
    if (deadline.elapsed()) return std::nullopt;
    groups[find_root(parent, k)].push_back(k);
  }

  std::vector<std::vector<std::size_t>> out;
  for (const auto& [root, members] : groups) {
    if (deadline.elapsed()) return std::nullopt;
    if (members.size() < 2) continue;
    bool complete = true;
    for (std::size_t x = 0; x < members.size() && complete; ++x) {
      for (std::size_t y = x + 1; y < members.size() && complete; ++y) {
        if (deadline.elapsed()) return std::nullopt;
        complete = std::ranges::binary_search(kept, Pair{members[x], members[y]});
      }
    }
    if (complete) {
      out.push_back(members);
      continue;
    }
    // A chain is not one person: a~b and b~c without a~c stay two pairs.
    for (const auto& [a, b] : kept) {
      if (find_root(parent, a) == root) out.push_back({a, b});
    }
  }
  std::ranges::sort(out);
  return out;
}

}  // namespace orvane::graph_projection::entity_cluster
