// What one read of the library tells a search before it builds its projection. For
// every note: whether the projection would index it, how many tokens FTS5 would count
// in it, which of the query's phrases it holds and its score for each term. With that,
// the projection holds only the notes that can match, yet ranks them with the whole
// library's counts, and ranking needs no second read of notes that are not shown.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/note/corpus.hpp"
#include "orvane/search/index.hpp"
#include "orvane/search/scoring.hpp"

namespace orvane::search::search_index {

// FTS5's own unicode61 tokenizer, configured as the projection's table is: counting and
// matching through it agree with the projection by construction. One thread at a time.
class ProjectionTokenizer {
 public:
  static std::optional<ProjectionTokenizer> open();
  ProjectionTokenizer(ProjectionTokenizer&&) noexcept;
  ProjectionTokenizer& operator=(ProjectionTokenizer&&) noexcept;
  ~ProjectionTokenizer();

  // Calls `token` for each token FTS5 makes of `text`; false when FTS5 failed.
  bool tokenize(std::string_view text, bool query, const std::function<void(std::string_view)>& token);

 private:
  struct State;
  explicit ProjectionTokenizer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The query's terms as the projection is asked for them. A phrase is one quoted token
// of a term's full-text query; `exact` says every phrase is one FTS5 token, so holding
// a phrase is holding that token (or a token it begins, for a prefix).
struct CandidatePlan {
  struct Phrase {
    std::string text;   // as the full-text query writes it: "tok" or "tok"*
    std::string token;  // FTS5's one token of it
    bool prefix = false;
  };
  std::vector<std::string> terms;
  std::vector<std::vector<std::size_t>> term_phrases;  // per term, into `phrases`
  std::vector<Phrase> phrases;
  std::vector<std::string> scored;  // per term: the text its hits are scored for
  bool exact = true;

  // `query` as the user wrote it; `terms` as search_terms gives them.
  static CandidatePlan make(std::string_view query, const std::vector<std::string>& terms);
};

// One note as the survey saw it.
struct NoteSurvey {
  enum class Fate : std::uint8_t { Skipped, Indexed, Restricted, Uncertain };
  Fate fate = Fate::Skipped;   // what the projection's sync would make of it
  bool restricted = false;     // its front matter parses and says restricted
  std::int64_t tokens = 0;     // title and body, as FTS5 counts them (indexed notes)
  std::vector<bool> phrases;   // per phrase of the plan
  std::vector<double> scores;  // per term; no score is 0.0, as ranking counts it
  std::int64_t date_ms = 0;    // the hit date in milliseconds, 0 when it does not parse
  bool filtered_in = false;    // its front matter passes every filter of the search
};

// The survey of one attempt, filled by the first scan's readers (`map` is safe to call
// from several threads at once).
class LibrarySurvey {
 public:
  // `filters` are the search's (a note holding a term is also checked against them);
  // with `prepare_rows` (a projection of the candidates follows), the candidates'
  // projection rows are made as they are read and the library's token counts kept;
  // without, `counts()` holds no tokens.
  LibrarySurvey(CandidatePlan plan, std::filesystem::path root, search::SearchFilters filters = {},
                bool prepare_rows = true);

  void clear();
  void map(const note::markdown::StableActiveMarkdown& note);

  const CandidatePlan& plan() const { return plan_; }
  bool failed() const { return failed_; }
  const NoteSurvey* find(const std::filesystem::path& path) const;
  CorpusCounts counts() const;
  std::size_t indexed() const;
  // Indexed notes that hold every phrase of some term, in path order.
  std::vector<std::filesystem::path> candidates() const;
  // The candidates holding every phrase of term `term` whose front matter passes the
  // filters, in path order: the notes the projection's query for that term returns.
  std::vector<std::filesystem::path> matches(std::size_t term) const;
  std::vector<std::filesystem::path> uncertain() const;
  std::vector<std::filesystem::path> restricted() const;
  // The candidates' rows, made from the text the scan read, up to a bound on the text
  // they hold; the sync reads the others again.
  PreparedRows& rows() { return rows_; }

 private:
  bool holds_a_term(const NoteSurvey& note) const;
  bool holds_term(const NoteSurvey& note, std::size_t term) const;

  CandidatePlan plan_;
  std::filesystem::path root_;
  search::SearchFilters filters_;
  bool prepare_rows_ = true;
  // The library's counts, which every note adds to, take no lock; the notes a search
  // may return (by path text), the policy-uncertain ones and the rows do.
  std::atomic<std::size_t> indexed_ = 0;
  std::atomic<std::int64_t> tokens_ = 0;
  std::unique_ptr<std::atomic<std::int64_t>[]> phrase_rows_;  // one per phrase of the plan
  std::atomic<bool> failed_ = false;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, NoteSurvey> kept_;
  std::vector<std::filesystem::path> uncertain_;
  PreparedRows rows_;
  std::size_t row_bytes_ = 0;
};

std::int64_t hit_date_millis(const std::string& date);

// The phrases of a full-text query as sanitize_fts_query writes it, in order.
std::vector<std::string> phrases_of(const std::string& match);

// The tokens FTS5 stores for one field's text (added to `tokens`) and the phrases among
// them (set in `held`): word by word, and the fast way the survey takes, which must agree
// (without `count`, it finds the phrases alone and leaves `tokens` as it was).
bool survey_field_by_token(std::string_view text, const std::vector<CandidatePlan::Phrase>& phrases,
                           ProjectionTokenizer& tokenizer, std::int64_t& tokens, std::vector<bool>& held);
bool survey_field(std::string_view text, const std::vector<CandidatePlan::Phrase>& phrases,
                  ProjectionTokenizer& tokenizer, std::int64_t& tokens, std::vector<bool>& held,
                  std::string& lowered, bool count = true);

}  // namespace orvane::search::search_index
