// The projection of the notes that can match answers exactly as the projection of every
// note: the same hits in the same order with the same snippets and evidence, the same
// FTS5 rank to the last bit; its token counts are FTS5's own; and no note that FTS5
// matches is ever left out of the candidates.
#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <map>
#include <random>

#include "index_candidates.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/tokens.hpp"
#include "orvane/config/config.hpp"
#include "orvane/search/hits.hpp"
#include "orvane/search/modes.hpp"
#include "search_home.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace orvane::search {
namespace {

namespace fs = std::filesystem;
using search_index::LibrarySurvey;

std::string note_text(std::string_view title, std::string_view date, std::string_view body,
                      std::string_view extra = "") {
  return "---\ntitle: \"" + std::string(title) + "\"\ntype: meeting\ndate: " + std::string(date) + "\n" +
         std::string(extra) + "---\n\n" + std::string(body) + "\n";
}

struct ChoiceScope {
  explicit ChoiceScope(ProjectionChoice choice) { projection_choice() = choice; }
  ~ChoiceScope() { projection_choice() = ProjectionChoice::Auto; }
};

struct Candidates : orvane::test_support::SearchHome {
  orvane::test_support::GeneratedLibrary library;

  void SetUp() override {
    SearchHome::SetUp();
    orvane::test_support::LibraryShape shape;
    shape.notes = 240;
    shape.mean_note_bytes = 3000;
    shape.vocabulary = 2000;
    library = orvane::test_support::generate_library(config.output_dir / "gen", shape);
    write("accents.md", note_text("Café naïve", "2026-03-01T09:00:00Z", "Le cafe\u0301 est na\u00efve. Ölstad ØRE"));
    write("cjk.md", note_text("会議", "2026-03-02T09:00:00Z", "予算の会議 meeting 東京"));
    write("mixed.md", note_text("Mixed", "2026-03-03T09:00:00Z",
                                "don't release2.0 \u0130stanbul \xef\xac\x81le \xf0\x9f\x98\x80 ctrl\x01word"));
    write("secret.md", note_text("Budget secret", "2026-03-04T09:00:00Z", "budget cafe 会議",
                                 "sensitivity: restricted\nattendees:\n- Zoë Müller\n"));
    write("memo.md", "---\ntitle: \"Budget memo\"\ntype: memo\ndate: 2025-07-01T09:00:00Z\n---\n\nbudget budget\n");
    write("bare.md", "budget without front matter\n");
    write("blank.md", note_text("  ", "2026-03-05T09:00:00Z", "budget"));
  }

  std::expected<std::vector<SearchHit>, SearchError> find(ProjectionChoice choice, std::string_view query,
                                                          const SearchFilters& filters,
                                                          std::optional<std::size_t> limit = std::nullopt,
                                                          std::uint64_t* left_out = nullptr) {
    ChoiceScope scope(choice);
    return search_with_mode(query, config, filters, SearchMode::Auto, left_out, limit);
  }

  static std::string shown(const std::expected<std::vector<SearchHit>, SearchError>& hits) {
    if (!hits) return "error: " + hits.error().text();
    return json::dump(json::write(*hits));
  }

  std::unique_ptr<LibrarySurvey> survey(std::string_view query) {
    auto survey = std::make_unique<LibrarySurvey>(search_index::CandidatePlan::make(query, search_terms(query, {})),
                                                  *search_index::resolve_corpus_root(config.output_dir));
    auto scanned = note::markdown::scan_active_corpus_mapping(
        config.output_dir, note::markdown::ActiveCorpusBudget::standard(),
        [&](const note::markdown::StableActiveMarkdown& note) { survey->map(note); });
    EXPECT_TRUE(scanned);
    return survey;
  }

  AuthorizedCorpusSnapshot snapshot() {
    auto scanned = note::markdown::scan_active_corpus(config.output_dir, note::markdown::ActiveCorpusBudget::standard());
    EXPECT_TRUE(scanned);
    AuthorizedCorpusSnapshot s = std::move(*scanned);
    s.budget = operation_budget(s.budget);
    return s;
  }

  // Each match of the projection with the rank FTS5 gave it, by path.
  static std::map<std::string, double> ranks(search_index::SearchIndex& index, std::string_view query) {
    std::map<std::string, double> out;
    auto hits = index.search(query, {}, std::nullopt, true);
    EXPECT_TRUE(hits);
    auto rows = index.connection().prepare(
        "SELECT m.path, matched.rank FROM temp.matched JOIN meetings m ON m.rowid = matched.rowid");
    if (!rows) return out;
    while (rows->step().value_or(false)) out[rows->column_text(0)] = rows->column_double(1);
    return out;
  }

  // Words of the library by the share of notes they are in.
  std::string word_in_share(double low, double high) {
    std::map<std::string, int> in_notes;
    for (const auto& n : library.notes) {
      std::ifstream in(n.path);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      for (std::size_t r = 0; r < 300 && r < library.words_by_rank.size(); ++r)
        if (text.find(library.words_by_rank[r]) != std::string::npos) ++in_notes[library.words_by_rank[r]];
    }
    for (std::size_t r = 0; r < 300 && r < library.words_by_rank.size(); ++r) {
      const double share = in_notes[library.words_by_rank[r]] / static_cast<double>(library.notes.size());
      if (share >= low && share <= high && library.words_by_rank[r].size() >= 4) return library.words_by_rank[r];
    }
    return library.words_by_rank[150];
  }
};

TEST_F(Candidates, EveryQueryAnswersAsTheFullProjection) {
  const std::string common = library.words_by_rank[0];  // in nearly every note
  const std::string some = word_in_share(0.05, 0.3);
  const std::string rare = library.words_by_rank[1500];
  std::string accented;
  for (const auto& w : library.words_by_rank)
    if (w.size() > 4 && w.find('\xc3') != std::string::npos) {
      accented = w;
      break;
    }
  struct Case {
    std::string query;
    SearchFilters filters;
  };
  const std::vector<Case> cases = {
      {rare, {}},
      {some, {}},
      {common, {}},
      {some + " " + rare, {}},
      {common + " " + some.substr(0, 3), {}},
      {some.substr(0, 2), {}},
      {accented, {}},
      {"cafe", {}},
      {"CAFÉ", {}},
      {"naive Ölstad", {}},
      {"会議", {}},
      {"東京", {}},
      {"istanbul", {}},
      {"don t", {}},
      {"release2", {}},
      {"\xef\xac\x81le", {}},
      {"budget", {}},
      {"budget", {.include_restricted = true}},
      {"cafe", {.include_restricted = true}},
      {some, {.content_type = "memo"}},
      {some, {.since = "2025-06"}},
      {some, {.attendee = "zoë"}},
      {"budget", {.content_type = "memo"}},
      {"zzzznothing", {}},
      {"!!!", {}},
  };
  for (const Case& c : cases) {
    const auto full = find(ProjectionChoice::Full, c.query, c.filters);
    const auto part = find(ProjectionChoice::Candidates, c.query, c.filters);
    const auto automatic = find(ProjectionChoice::Auto, c.query, c.filters);
    ASSERT_TRUE(full) << c.query << ": " << full.error().text();
    EXPECT_EQ(shown(part), shown(full)) << "query '" << c.query << "'";
    EXPECT_EQ(shown(automatic), shown(full)) << "query '" << c.query << "'";
    // The first hits of the whole answer, and only those.
    for (std::size_t limit : {1u, 3u, 10u}) {
      auto first = *full;
      if (first.size() > limit) first.resize(limit);
      EXPECT_EQ(shown(find(ProjectionChoice::Candidates, c.query, c.filters, limit)), shown(first))
          << "query '" << c.query << "' limit " << limit;
    }
  }
  EXPECT_FALSE(find(ProjectionChoice::Full, common, {})->empty());
  EXPECT_FALSE(find(ProjectionChoice::Full, "cafe", {})->empty());
  EXPECT_FALSE(find(ProjectionChoice::Full, "会議", {})->empty());
}

// A query the vocabulary widens is answered from the survey as from the projections:
// each note with the alias of the first term that holds it, restricted notes after the
// first term's, under every filter.
TEST_F(Candidates, WidenedQueriesAnswerAsTheFullProjection) {
  const std::string some = word_in_share(0.05, 0.3);
  const std::string rare = library.words_by_rank[1500];
  const std::string other = library.words_by_rank[40];
  std::ofstream(dir / "home" / "vocabulary.toml")
      << "[[entries]]\ncanonical = \"" << some << "\"\naliases = [\"" << rare << "\", \"" << other
      << " cafe\"]\n[[entries]]\ncanonical = \"Budget\"\naliases = [\"cafe\", \"会議\"]\n";
  struct Case {
    std::string query;
    SearchFilters filters;
  };
  const std::vector<Case> cases = {
      {some, {}},
      {rare, {}},
      {"budget", {}},
      {"budget", {.include_restricted = true}},
      {some, {.include_restricted = true}},
      {some, {.content_type = "memo"}},
      {some, {.since = "2025-06"}},
      {"budget", {.attendee = "zoë"}},
  };
  for (const Case& c : cases) {
    const auto full = find(ProjectionChoice::Full, c.query, c.filters);
    ASSERT_TRUE(full) << c.query << ": " << full.error().text();
    EXPECT_EQ(shown(find(ProjectionChoice::Auto, c.query, c.filters)), shown(full)) << "query '" << c.query << "'";
    EXPECT_EQ(shown(find(ProjectionChoice::Candidates, c.query, c.filters)), shown(full)) << "query '" << c.query << "'";
    auto first = *full;
    if (first.size() > 3) first.resize(3);
    EXPECT_EQ(shown(find(ProjectionChoice::Auto, c.query, c.filters, 3)), shown(first)) << "query '" << c.query << "'";
  }
  const auto widened = find(ProjectionChoice::Auto, "budget", {});
  ASSERT_TRUE(widened);
  EXPECT_TRUE(std::ranges::any_of(*widened, [](const SearchHit& h) { return h.matched_via_alias == "cafe"; }));
}

TEST_F(Candidates, RanksEqualTheFullProjectionsToTheLastBit) {
  const std::string some = word_in_share(0.05, 0.3);
  for (const std::string& query : {some, some + " " + library.words_by_rank[3], some.substr(0, 3), std::string("cafe")}) {
    auto survey = this->survey(query);
    const auto snap = snapshot();
    std::map<std::string, double> full, part;
    {
      auto index = search_index::SearchIndex::open(config);
      ASSERT_TRUE(index);
      ASSERT_TRUE(search_index::sync_authorized_corpus(*index, config.output_dir, SearchMode::Auto, snap));
      full = ranks(*index, query);
    }
    {
      auto index = search_index::SearchIndex::open(config, 1, false);
      ASSERT_TRUE(index);
      ASSERT_TRUE(search_index::sync_authorized_notes(*index, config.output_dir, SearchMode::Auto, snap,
                                                      survey->candidates()));
      index->rank_with(survey->counts());
      part = ranks(*index, query);
    }
    ASSERT_FALSE(full.empty()) << query;
    ASSERT_EQ(full.size(), part.size()) << query;
    for (const auto& [path, rank] : full) {
      ASSERT_TRUE(part.contains(path)) << path;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(part[path]), std::bit_cast<std::uint64_t>(rank)) << query << " " << path;
    }
  }
}

// What the projection holds follows the library at each search: nothing is kept.
TEST_F(Candidates, RestrictedRemovedAndOversizedNotesAsTheFullProjection) {
  const fs::path changing = write("changing.md", note_text("Quarterly", "2026-04-01T09:00:00Z", "zebra plans"));
  const fs::path going = write("going.md", note_text("Going", "2026-04-02T09:00:00Z", "zebra leaves"));
  std::string huge = note_text("Huge", "2026-04-03T09:00:00Z", "zebra ");
  huge.append((16u << 20) + 1 - huge.size() + 1, 'x');
  write("huge.md", huge);
  auto both = [&](std::uint64_t* left_full, std::uint64_t* left_part) {
    auto full = find(ProjectionChoice::Full, "zebra", {}, std::nullopt, left_full);
    auto part = find(ProjectionChoice::Candidates, "zebra", {}, std::nullopt, left_part);
    EXPECT_EQ(shown(part), shown(full));
    return full.value_or(std::vector<SearchHit>{}).size();
  };
  std::uint64_t left_full = 0, left_part = 0;
  EXPECT_EQ(both(&left_full, &left_part), 2u);
  EXPECT_EQ(left_full, 1u);  // the note over the ceiling, left out and counted either way
  EXPECT_EQ(left_part, 1u);
  write("changing.md", note_text("Quarterly", "2026-04-01T09:00:00Z", "zebra plans", "sensitivity: restricted\n"));
  EXPECT_EQ(both(&left_full, &left_part), 1u);
  fs::remove(going);
  EXPECT_EQ(both(&left_full, &left_part), 0u);
}

// FTS5 counts a note's tokens as the survey does, whatever the text holds.
TEST_F(Candidates, TokenCountsAreFts5s) {
  auto tokenizer = search_index::ProjectionTokenizer::open();
  ASSERT_TRUE(tokenizer);
  auto db = storage::sqlite::Connection::open_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE VIRTUAL TABLE t USING fts5(body, tokenize='unicode61 remove_diacritics 2');"
                       "CREATE VIRTUAL TABLE v USING fts5vocab(t, 'instance');"));
  std::vector<std::string> texts = {
      "Plain words and digits 123 4.5",
      "Naïve café, CAFÉ and cafe\u0301",
      "don't stop: it's fine",
      "会議の予算 東京タワー 서울 Москва Ελλάδα",
      "\u0130stanbul \xef\xac\x81le \xe2\x84\xaa Kelvin \xc3\x9f strasse",
      "emoji \xf0\x9f\x98\x80\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd and \xe2\x9d\xa4\xef\xb8\x8f",
      "controls\x01\x02\x1f between\x7fwords\ttab\nnewline",
      "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87",
      "\xf0\x9e\xa4\x80\xf0\x9e\xa4\xa2 adlam, \xe1\x8f\xa0\xe1\x8f\xa1 cherokee, \xea\xad\xb0 small",
      // Letters of recent Unicode versions, which FTS5's own tables may not know.
      "toto\xf0\x9e\x8a\x90\xf0\x9e\x8a\x91x kawi\xf0\x91\xbc\x84 \xf0\x91\xbc\x85 vithkuqi\xf0\x90\x95\xb0y",
      "",
      "...!!!",
  };
  std::mt19937 draw(5);
  for (int i = 0; i < 40; ++i) {
    std::string random;
    for (int j = 0; j < 200; ++j) {
      const char32_t pool[] = {U'a', U'Z', U'9', U' ', U'\'', U'é', U'\u0301', U'ß', U'ø', U'語', U'\U0001F600', U'-', U'İ'};
      const char32_t c = pool[draw() % std::size(pool)];
      char buf[4];
      int n = 0;
      if (c < 0x80) buf[n++] = static_cast<char>(c);
      else if (c < 0x800) buf[n++] = static_cast<char>(0xC0 | (c >> 6)), buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
      else if (c < 0x10000)
        buf[n++] = static_cast<char>(0xE0 | (c >> 12)), buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
        buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
      else
        buf[n++] = static_cast<char>(0xF0 | (c >> 18)), buf[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
        buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F)), buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
      random.append(buf, static_cast<std::size_t>(n));
    }
    texts.push_back(random);
  }
  for (const std::string& text : texts) {
    std::string stream;
    base::retrieval::append_token_stream(text, stream);
    ASSERT_TRUE(db->exec("DELETE FROM t"));
    auto insert = db->prepare("INSERT INTO t(body) VALUES (?)");
    ASSERT_TRUE(insert && insert->bind(1, std::string_view(stream)) && insert->run());
    const auto fts5 = db->query_int("SELECT count(*) FROM v");
    ASSERT_TRUE(fts5);
    std::int64_t counted = 0;
    std::vector<bool> none;
    ASSERT_TRUE(search_index::survey_field_by_token(text, {}, *tokenizer, counted, none));
    EXPECT_EQ(counted, *fts5) << text;
  }
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) out += static_cast<char>(c);
  else if (c < 0x800) out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  else if (c < 0x10000)
    out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
  else
    out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  return out;
}

// The survey's fast way through a text (sixteen bytes at a time, phrases found by
// searching) counts and finds exactly what going word by word does.
TEST_F(Candidates, FastSurveyAgreesWithWordByWord) {
  auto tokenizer = search_index::ProjectionTokenizer::open();
  ASSERT_TRUE(tokenizer);
  std::mt19937 draw(23);
  const std::vector<std::string> pieces = {"ab",
                                           "AB",
                                           "abc",
                                           "cafe",
                                           "Cafe",
                                           "caf",
                                           "x",
                                           "9",
                                           "a9",
                                           " ",
                                           "  ",
                                           ".",
                                           "-",
                                           "'",
                                           "\n",
                                           utf8(U'é'),
                                           utf8(U'\u0301'),
                                           utf8(U'ß'),
                                           utf8(U'語'),
                                           utf8(U'\U0001F600'),
                                           utf8(U'\u2014'),
                                           "\xff",
                                           utf8(U'İ'),
                                           utf8(U'\uFB01'),
                                           utf8(U'ç'),
                                           utf8(U'É'),
                                           utf8(U'\u1E9E'),
                                           "fi",
                                           "s",
                                           "c"};
  const std::vector<std::pair<std::string, bool>> wanted = {
      {"ab", false},  {"ab", true},  {"abc", false}, {"cafe", false}, {"caf", true}, {"x", false},
      {"a9", false},  {"9", false},  {"ss", false},  {"ß", false},    {"語", false}, {"e", true},
      {"cafe", true}, {"fi", false}, {"sss", true},  {"ca", true}};
  std::vector<search_index::CandidatePlan::Phrase> phrases;
  for (const auto& [token, prefix] : wanted) phrases.push_back({"\"" + token + "\"" + (prefix ? "*" : ""), token, prefix});
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = static_cast<int>(draw() % 60);
    for (int i = 0; i < length; ++i) text += pieces[draw() % pieces.size()];
    std::int64_t slow_tokens = 0, fast_tokens = 0;
    std::vector<bool> slow(phrases.size(), false), fast(phrases.size(), false);
    std::string lowered;
    ASSERT_TRUE(search_index::survey_field_by_token(text, phrases, *tokenizer, slow_tokens, slow));
    ASSERT_TRUE(search_index::survey_field(text, phrases, *tokenizer, fast_tokens, fast, lowered));
    ASSERT_EQ(fast_tokens, slow_tokens) << text;
    ASSERT_EQ(fast, slow) << text;
    // Without counts: the same phrases, all at once and each alone (where the ASCII
    // words hold it, the stretches are passed over), and no token counted.
    std::int64_t uncounted = 0;
    std::vector<bool> phrases_only(phrases.size(), false);
    ASSERT_TRUE(search_index::survey_field(text, phrases, *tokenizer, uncounted, phrases_only, lowered, false));
    ASSERT_EQ(phrases_only, slow) << text;
    for (std::size_t k = 0; k < phrases.size(); ++k) {
      std::vector<bool> alone(1, false);
      ASSERT_TRUE(search_index::survey_field(text, {phrases[k]}, *tokenizer, uncounted, alone, lowered, false));
      ASSERT_EQ(alone[0], slow[k]) << text << " / " << phrases[k].text;
    }
    ASSERT_EQ(uncounted, 0);
  }
}

// Every note FTS5 matches is a candidate, for generated words and notes.
TEST_F(Candidates, CandidatesHoldEveryMatch) {
  std::mt19937 draw(11);
  std::vector<std::string> queries;
  for (int i = 0; i < 30; ++i) {
    const std::string& w = library.words_by_rank[draw() % 1500];
    queries.push_back(i % 3 == 0 ? w.substr(0, std::min<std::size_t>(w.size(), 2 + i % 3)) : w);
    if (i % 4 == 0) queries.back() += " " + library.words_by_rank[draw() % 100];
  }
  const auto snap = snapshot();
  auto index = search_index::SearchIndex::open(config);
  ASSERT_TRUE(index);
  ASSERT_TRUE(search_index::sync_authorized_corpus(*index, config.output_dir, SearchMode::Auto, snap));
  for (const std::string& query : queries) {
    const auto survey = this->survey(query);
    ASSERT_TRUE(survey->plan().exact) << query;
    std::set<std::string> candidates;
    for (const fs::path& p : survey->candidates()) candidates.insert(p.string());
    auto matched = index->search(query, {}, std::nullopt, false);
    ASSERT_TRUE(matched);
    for (const SearchHit& hit : *matched) EXPECT_TRUE(candidates.contains(hit.path.string())) << query << " " << hit.path;
    EXPECT_EQ(candidates.size(), matched->size()) << query;
  }
}

}  // namespace
}  // namespace orvane::search
