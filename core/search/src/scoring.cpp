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

LexicalScorer::LexicalScorer(std::string_view query) {
  if (utf16_units(query) > max_query_utf16_units) return;
  tokens_ = base::retrieval::search_tokens(query);
  if (tokens_.empty()) return;
  scorable_ = true;
  prefix_ = base::text::count_chars(tokens_.back()) >= 2 ? tokens_.size() - 1 : tokens_.size();
  phrase_ = joined(tokens_);
  fail_.assign(phrase_.size(), 0);
  for (std::size_t i = 1, k = 0; i < phrase_.size(); ++i) {
    while (k > 0 && phrase_[i] != phrase_[k]) k = fail_[k - 1];
    if (phrase_[i] == phrase_[k]) ++k;
    fail_[i] = k;
  }
  start();
}

void LexicalScorer::start() {
  for (Field* f : {&title_, &body_}) *f = Field{std::vector<std::size_t>(tokens_.size(), 0), 0, false, false};
}

void LexicalScorer::feed(char c, Field& field) const {
  if (field.phrase) return;
  std::size_t k = field.matched;
  while (k > 0 && c != phrase_[k]) k = fail_[k - 1];
  if (c == phrase_[k]) ++k;
  if (k == phrase_.size()) {
    field.phrase = true;
    k = fail_[k - 1];
  }
  field.matched = k;
}

void LexicalScorer::take(std::string_view token, Field& field) const {
  if (!scorable_) return;
  for (std::size_t i = 0; i < tokens_.size(); ++i)
    if (i == prefix_ ? token.starts_with(tokens_[i]) : token == tokens_[i]) ++field.counts[i];
  if (field.phrase) return;
  // A one-token phrase holds no space, so it lies inside one token of the joined text.
  if (tokens_.size() == 1) {
    field.phrase = token.find(phrase_) != std::string_view::npos;
    return;
  }
  if (field.any) feed(' ', field);
  field.any = true;
  for (char c : token) feed(c, field);
}

std::optional<double> LexicalScorer::score() const {
  if (!scorable_) return std::nullopt;
  double sum = 0.0;
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    const std::size_t in_title = title_.counts[i], in_body = body_.counts[i];
    if (in_title + in_body == 0) return std::nullopt;
    sum += 4.0 * std::log2(static_cast<double>(in_title) + 1.0) + std::log2(static_cast<double>(in_body) + 1.0);
  }
  if (title_.phrase) sum += 4.0;
  if (body_.phrase) sum += 1.0;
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
