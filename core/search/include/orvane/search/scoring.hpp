// One relevance score for every search: title matches weigh four times body matches,
// counts add logarithmically, the last query word may be unfinished, and the whole
// query as a phrase adds a bonus. Also the full-text query a search asks the
// projection for, built from the same tokens.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::search::retrieval {

inline constexpr std::size_t max_query_utf16_units = 2048;

// UTF-16 code units of the text; an invalid byte counts as the U+FFFD it reads as.
std::size_t utf16_units(std::string_view text);

// None when the document does not match: the query is too long, has no token, or one
// of its tokens occurs nowhere.
std::optional<double> lexical_score(std::string_view title, std::string_view body, std::string_view query);

// The same score taken while a document's tokens stream past once (the title's, then
// the body's), for a search that reads every note once and keeps none of them.
class LexicalScorer {
 public:
  explicit LexicalScorer(std::string_view query);
  void start();  // a new document
  void title_token(std::string_view token) { take(token, title_); }
  void body_token(std::string_view token) { take(token, body_); }
  std::optional<double> score() const;

 private:
  // Counts of the query's tokens in one field, and how far into the phrase the field's
  // joined tokens have matched (a KMP state over the joined bytes).
  struct Field {
    std::vector<std::size_t> counts;
    std::size_t matched = 0;
    bool any = false, phrase = false;
  };
  void take(std::string_view token, Field& field) const;
  void feed(char c, Field& field) const;

  bool scorable_ = false;
  std::vector<std::string> tokens_;
  std::size_t prefix_ = 0;  // index of the token that matches as a prefix, or tokens_.size()
  std::string phrase_;
  std::vector<std::size_t> fail_;
  Field title_, body_;
};

}  // namespace orvane::search::retrieval

namespace orvane::search::sanitize {

// Each token of the query quoted, the last followed by "*" when it has two characters
// or more, joined by spaces; empty for a query without letters or digits or longer
// than 2048 UTF-16 units. Quoting keeps FTS5's operators out of the user's hands.
std::string sanitize_fts_query(std::string_view text);

}  // namespace orvane::search::sanitize
