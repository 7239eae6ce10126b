// Lexical score and the full-text query, both over the search tokens.
#include "orvane/search/scoring.hpp"

#include <cmath>
#include <vector>

#include "orvane/base/text/tokens.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::search::retrieval {

namespace {

std::string joined(const std::vector<std::string>& tokens) {
  std::string out;
  for (const std::string& t : tokens) {
    if (!out.empty()) out.push_back(' ');
    out += t;
  }
  return out;
}

std::size_t count_matches(const std::vector<std::string>& tokens, const std::string& q, bool prefix) {
  std::size_t n = 0;
  for (const std::string& x : tokens)
    if (prefix ? x.starts_with(q) : x == q) ++n;
  return n;
}

}  // namespace

std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) {
      ++units;
      ++at;
      continue;
    }
    const base::text::Scalar scalar = base::text::decode(text, at);
    units += scalar.valid && scalar.value >= 0x10000 ? 2 : 1;
    at += scalar.size;
  }
  return units;
}

std::optional<double> lexical_score(std::string_view title, std::string_view body, std::string_view query) {
  if (utf16_units(query) > max_query_utf16_units) return std::nullopt;
  const std::vector<std::string> q = base::retrieval::search_tokens(query);
  if (q.empty()) return std::nullopt;
  const std::vector<std::string> t = base::retrieval::search_tokens(title);
  const std::vector<std::string> b = base::retrieval::search_tokens(body);
  double sum = 0.0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    const bool prefix = i + 1 == q.size() && base::text::count_chars(q[i]) >= 2;
    const std::size_t in_title = count_matches(t, q[i], prefix);
    const std::size_t in_body = count_matches(b, q[i], prefix);
    if (in_title + in_body == 0) return std::nullopt;
    sum += 4.0 * std::log2(static_cast<double>(in_title) + 1.0) + std::log2(static_cast<double>(in_body) + 1.0);
  }
  const std::string phrase = joined(q);
  if (joined(t).find(phrase) != std::string::npos) sum += 4.0;
  if (joined(b).find(phrase) != std::string::npos) sum += 1.0;
  return sum;
}

}  // namespace orvane::search::retrieval

namespace orvane::search::sanitize {

std::string sanitize_fts_query(std::string_view text) {
  if (search::retrieval::utf16_units(text) > search::retrieval::max_query_utf16_units) return {};
  const std::vector<std::string> tokens = base::retrieval::search_tokens(text);
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i != 0) out.push_back(' ');
    out.push_back('"');
    out += tokens[i];
    out.push_back('"');
    if (i + 1 == tokens.size() && base::text::count_chars(tokens[i]) > 1) out.push_back('*');
  }
  return out;
}

}  // namespace orvane::search::sanitize
