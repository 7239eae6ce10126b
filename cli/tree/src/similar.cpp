#include "orvane/cli_tree/similar.hpp"

#include <algorithm>
#include <utility>

#include "orvane/base/text/ascii.hpp"

namespace orvane::cli_tree {

namespace {
// Below this a suggestion is more likely noise than help.
constexpr double close_enough = 0.8;
}  // namespace

double similarity(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t window = std::max(a.size(), b.size()) / 2 == 0 ? 0 : std::max(a.size(), b.size()) / 2 - 1;
  std::vector<bool> a_hit(a.size(), false), b_hit(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    const std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (b_hit[j] || a[i] != b[j]) continue;
      a_hit[i] = b_hit[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_hit[i]) continue;
    while (!b_hit[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

std::vector<std::string> similar_names(std::string_view word, std::span<const std::string_view> candidates) {
  // Case is ignored: "TEXT" is most likely a shouted "text".
  const std::string lower = base::text::ascii_lower(word);
  std::vector<std::pair<double, std::string_view>> scored;
  for (std::string_view candidate : candidates) {
    const double score = similarity(lower, base::text::ascii_lower(candidate));
    if (score > close_enough) scored.emplace_back(score, candidate);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  std::vector<std::string> names;
  for (const auto& [score, name] : scored) names.emplace_back(name);
  return names;
}

}  // namespace orvane::cli_tree
