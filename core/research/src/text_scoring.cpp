// Scoring normalization, word error rate and term hits of research runs.
#include "orvane/research/text_scoring.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::research {

namespace text = base::text;

namespace {

// The line without its leading bracket groups; nothing when a group is never closed.
std::optional<std::string_view> without_leading_groups(std::string_view line) {
  line = text::trim_white_space(line);
  while (line.starts_with('[')) {
    const auto close = line.find(']', 1);
    if (close == std::string_view::npos) return std::nullopt;
    line = text::trim_white_space(line.substr(close + 1));
  }
  return line;
}

void append_words(std::string& out, std::string_view s) {
  for (std::string_view word : text::split_white_space(s)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
}

}  // namespace

std::string normalize_eval_text(std::string_view raw) {
  const std::string valid = text::to_valid_utf8(raw);
  std::string out;
  std::string_view rest = valid;
  while (true) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (auto kept = without_leading_groups(line)) {
      std::string joined;
      append_words(joined, *kept);
      const std::string lower = text::to_lower(joined);
      if (!lower.empty()) {
        if (!out.empty()) out += ' ';
        out += lower;
      }
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

std::string strip_punctuation(std::string_view raw) {
  const std::string normalized = normalize_eval_text(raw);
  std::string spaced;
  spaced.reserve(normalized.size());
  for (std::size_t at = 0; at < normalized.size();) {
    const text::Scalar s = text::decode(normalized, at);
    if (u_isalnum(static_cast<UChar32>(s.value)) || text::is_white_space(s.value))
      spaced.append(normalized, at, s.size);
    else
      spaced += ' ';
    at += s.size;
  }
  std::string out;
  append_words(out, spaced);
  return out;
}

std::size_t word_edit_distance(const std::vector<std::string_view>& reference,
                               const std::vector<std::string_view>& hypothesis) {
  // Words become small numbers first, so the table's inner loop compares integers.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  auto number = [&](const std::vector<std::string_view>& words) {
    std::vector<std::uint32_t> out;
    out.reserve(words.size());
    for (std::string_view w : words)
      out.push_back(ids.try_emplace(w, static_cast<std::uint32_t>(ids.size())).first->second);
    return out;
  };
  const std::vector<std::uint32_t> ref = number(reference), hyp = number(hypothesis);
  // The rows run along the shorter list; the distance is symmetric. Cells are 32-bit
  // like the word numbers, and the cell to the left stays in a register: the loop is one
  // chain of dependent minimums, so each step of it counts.
  const auto& across = ref.size() < hyp.size() ? ref : hyp;
  const auto& down = ref.size() < hyp.size() ? hyp : ref;
  const std::size_t width = across.size();
  std::vector<std::uint32_t> row(width + 1);
  for (std::size_t j = 0; j <= width; ++j) row[j] = static_cast<std::uint32_t>(j);
  for (std::size_t i = 1; i <= down.size(); ++i) {
    std::uint32_t diagonal = row[0];
    std::uint32_t left = static_cast<std::uint32_t>(i);
    row[0] = left;
    const std::uint32_t word = down[i - 1];
    for (std::size_t j = 1; j <= width; ++j) {
      const std::uint32_t above = row[j];
      const std::uint32_t substituted = diagonal + (word != across[j - 1] ? 1u : 0u);
      left = std::min(std::min(above, left) + 1, substituted);
      row[j] = left;
      diagonal = above;
    }
  }
  return row[width];
}

double word_error_rate(std::string_view reference, std::string_view hypothesis) {
  const std::string ref_valid = text::to_valid_utf8(reference);
  const std::string hyp_valid = text::to_valid_utf8(hypothesis);
  const auto ref = text::split_white_space(ref_valid);
  const auto hyp = text::split_white_space(hyp_valid);
  if (ref.empty()) return hyp.empty() ? 0.0 : 1.0;
  return static_cast<double>(word_edit_distance(ref, hyp)) / static_cast<double>(ref.size());
}

std::vector<std::string> term_hits(const std::vector<std::string>& terms, std::string_view raw) {
  const std::string haystack = text::to_lower(raw);
  std::vector<std::string> hits;
  for (const auto& term : terms)
    if (haystack.find(text::to_lower(term)) != std::string::npos) hits.push_back(term);
  return hits;
}

}  // namespace orvane::research
