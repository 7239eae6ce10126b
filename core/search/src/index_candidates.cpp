// The survey a search takes of the library as its first scan reads it: FTS5's own
// tokenizer counts and matches each note's stored token streams, the streaming scorer
// scores it for each term, and nothing of the text is kept.
#include "index_candidates.hpp"

#include <sqlite3.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <unordered_map>

#include "orvane/base/text/tokens.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/search/hits.hpp"

namespace orvane::search::search_index {

namespace fs = std::filesystem;

namespace {

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII bytes as the search tokens see them: letters and digits make words, every
// other ASCII byte ends one (and so is a safe place to cut a text).
constexpr bool is_ascii_word(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}
constexpr auto byte_table(bool (*rule)(unsigned char)) {
  std::array<bool, 256> out{};
  for (int b = 0; b < 256; ++b) out[static_cast<std::size_t>(b)] = rule(static_cast<unsigned char>(b));
  return out;
}
constexpr auto ascii_word = byte_table(is_ascii_word);
constexpr auto ascii_separator = byte_table([](unsigned char b) { return b < 0x80 && !is_ascii_word(b); });

// The tokens FTS5 stores for the search tokens of one field, each handed to `held`'s
// phrase check and counted. A token that is not ASCII goes through FTS5's own cut once
// per thread: its cut is kept, as notes repeat their few accented words.
class StoredTokens {
 public:
  StoredTokens(const std::vector<CandidatePlan::Phrase>& phrases, ProjectionTokenizer& tokenizer,
               std::int64_t& tokens, std::vector<bool>& held)
      : phrases_(phrases), tokenizer_(tokenizer), tokens_(tokens), held_(held) {}

  void operator()(std::string_view token) {
    if (is_ascii(token)) return stored(token);
    thread_local std::unordered_map<std::string, std::vector<std::string>> cuts;
    auto found = cuts.find(std::string(token));
    if (found == cuts.end()) {
      std::vector<std::string> cut;
      if (!tokenizer_.tokenize(token, false, [&](std::string_view t) { cut.emplace_back(t); })) {
        ok = false;
        return;
      }
      if (cuts.size() >= 8192) cuts.clear();
      found = cuts.emplace(std::string(token), std::move(cut)).first;
    }
    for (const std::string& t : found->second) stored(t);
  }
  bool ok = true;

 private:
  void stored(std::string_view token) {
    ++tokens_;
    for (std::size_t i = 0; i < phrases_.size(); ++i)
      if (phrases_[i].prefix ? token.starts_with(phrases_[i].token) : token == phrases_[i].token) held_[i] = true;
  }
  const std::vector<CandidatePlan::Phrase>& phrases_;
  ProjectionTokenizer& tokenizer_;
  std::int64_t& tokens_;
  std::vector<bool>& held_;
};

}  // namespace

bool survey_field_by_token(std::string_view text, const std::vector<CandidatePlan::Phrase>& phrases,
                           ProjectionTokenizer& tokenizer, std::int64_t& tokens, std::vector<bool>& held) {
  StoredTokens stored(phrases, tokenizer, tokens, held);
  base::retrieval::for_each_search_token(text, std::ref(stored));
  return stored.ok;
}

namespace {

// Sixteen bytes at a time: which are ASCII letters or digits, and which belong to a
// longer character.
struct Block {
  unsigned word = 0, wide = 0;
};

Block classify(const unsigned char* at) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
  // Signed compares: a byte of a longer character is negative and never in range.
  const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                       _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  return {static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(letter, digit))),
          static_cast<unsigned>(_mm_movemask_epi8(v))};
#else
  Block out;
  for (unsigned i = 0; i < 16; ++i) {
    out.word |= static_cast<unsigned>(ascii_word[at[i]]) << i;
    out.wide |= static_cast<unsigned>(at[i] >= 0x80) << i;
  }
  return out;
#endif
}

// Without a target that has a population count instruction, std::popcount is a call.
int bits_set(unsigned v) {
  v = v - ((v >> 1) & 0x5555u);
  v = (v & 0x3333u) + ((v >> 2) & 0x3333u);
  v = (v + (v >> 4)) & 0x0F0Fu;
  return static_cast<int>((v + (v >> 8)) & 0x1Fu);
}

// ASCII capitals lowered, everything else as it is; sixteen bytes at a time, through
// plain pointers (a store through the string would reload its data at every byte).
void lower_ascii(std::string_view text, std::string& out) {
  out.resize(text.size());
  const char* from = text.data();
  char* to = out.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    // Signed compares: a byte of a longer character is negative and never a capital.
    const __m128i upper =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
  }
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(from[i]);
    to[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  }
}

// Where `needle` is first found in `hay` at or after `from`. glibc's memmem skips
// through a text; find stops at every byte equal to the needle's first.
std::size_t find_from(std::string_view hay, std::string_view needle, std::size_t from) {
  if (from > hay.size()) return std::string_view::npos;
  const void* at = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return at == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(at) - hay.data());
}

// Whether a stretch with longer characters may hold an ASCII phrase: a token of it
// folds to the phrase (or, for a prefix phrase, to a text starting with it) only if
// its ASCII letters and digits, lowered, fall where the phrase has them, each byte of a
// longer character standing for one letter or none (a fold gives at most one, a
// diacritic none) and a token perhaps starting after it (it may be a separator). The
// test may say yes wrongly, never no. One bit per letter of the phrase matched, every
// start at once.
class PhraseStart {
 public:
  // None for a phrase that is not ASCII or too long for the bits.
  static std::optional<PhraseStart> of(std::string_view token) {
    if (token.empty() || token.size() >= 64 || !is_ascii(token)) return std::nullopt;
    PhraseStart start;
    for (std::size_t k = 0; k < token.size(); ++k) {
      const auto c = static_cast<unsigned char>(token[k]);
      start.places_[c] |= std::uint64_t{1} << k;
      if (c >= 'a' && c <= 'z') start.places_[c - 'a' + 'A'] |= std::uint64_t{1} << k;
    }
    start.whole_ = std::uint64_t{1} << token.size();
    return start;
  }

  bool may_start(std::string_view stretch) const {
    std::uint64_t matched = 1;  // the stretch starts a token
    for (const char byte : stretch) {
      const auto b = static_cast<unsigned char>(byte);
      matched = b < 0x80 ? (matched & places_[b]) << 1 : matched | (matched << 1) | 1;
      if (matched & whole_) return true;
    }
    return false;
  }

 private:
  std::array<std::uint64_t, 128> places_{};  // per ASCII byte: where the phrase has it
  std::uint64_t whole_ = 0;
};

// Which phrases each stretch with longer characters holds, per thread, for the phrases it
// was made for: notes repeat their few accented words and names, so most stretches are
// known, and a known one costs one look-up instead of its words and their cuts. One
// slot per hash, the last stretch there kept: a look-up is one place in memory.
class StretchPhrases {
 public:
  // Forgets every stretch when the phrases are not the ones it knows.
  void use(const std::vector<CandidatePlan::Phrase>& phrases) {
    const bool same = std::ranges::equal(phrases, phrases_, [](const CandidatePlan::Phrase& a, const auto& b) {
      return a.prefix == b.second && a.token == b.first;
    });
    if (same) return;
    for (std::size_t i = 0; i < slot_count; ++i) slots_[i].size = 0;
    phrases_.clear();
    starts_.clear();
    for (const auto& p : phrases) {
      phrases_.emplace_back(p.token, p.prefix);
      starts_.push_back(PhraseStart::of(p.token));
    }
  }
  // Whether the stretch may hold a phrase not held yet; most cannot, and cost no look-up.
  bool may_hold(std::string_view stretch, const std::vector<bool>& held) const {
    for (std::size_t k = 0; k < starts_.size(); ++k)
      if (!held[k] && (!starts_[k] || starts_[k]->may_start(stretch))) return true;
    return false;
  }
  // The stretch's phrases, one bit each; none when the tokenizer failed.
  std::optional<std::uint32_t> held(std::string_view stretch, const std::vector<CandidatePlan::Phrase>& phrases,
                                    ProjectionTokenizer& tokenizer) {
    // A stretch too long for a slot is neither looked up nor kept.
    const bool fits = stretch.size() <= sizeof(Slot::text);
    const std::size_t hash = fits ? short_hash(stretch) : 0;
    Slot& slot = slots_[hash & (slot_count - 1)];
    if (fits && slot.size == stretch.size() && slot.hash == hash &&
        std::memcmp(slot.text, stretch.data(), stretch.size()) == 0)
      return slot.bits;
    std::int64_t ignored = 0;
    std::vector<bool> held(phrases.size(), false);
    StoredTokens stored(phrases, tokenizer, ignored, held);
    base::retrieval::for_each_search_token(stretch, std::ref(stored));
    if (!stored.ok) return std::nullopt;
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < held.size(); ++k) bits |= held[k] ? 1u << k : 0u;
    if (fits) {
      slot.hash = hash;
      slot.bits = bits;
      slot.size = static_cast<std::uint8_t>(stretch.size());
      std::memcpy(slot.text, stretch.data(), stretch.size());
    }
    return bits;
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::uint32_t bits = 0;
    std::uint8_t size = 0;  // 0: empty (a stretch never is)
    char text[19] = {};
  };

  // A hash of a stretch that fits a slot, eight bytes at a time and inline: the general
  // string hash costs more than the look-up it serves.
  static std::size_t short_hash(std::string_view text) {
    std::uint64_t h = text.size() * 0x9E3779B97F4A7C15ull;
    for (std::size_t at = 0; at < text.size(); at += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, std::min<std::size_t>(8, text.size() - at));
      h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    return static_cast<std::size_t>(h);
  }
  static constexpr std::size_t slot_count = 1u << 14;
  std::unique_ptr<Slot[]> slots_ = std::make_unique<Slot[]>(slot_count);
  std::vector<std::pair<std::string, bool>> phrases_;
  std::vector<std::optional<PhraseStart>> starts_;
};

// The ASCII separators among sixteen bytes, one bit each.
unsigned separators(const unsigned char* at) {
  const Block block = classify(at);
  return ~(block.word | block.wide) & 0xFFFFu;
}

// Where the stretch around `wide` starts, no earlier than `floor`: after the last ASCII
// separator before it. Sixteen bytes at a time, as words are short and their ends hard
// to foresee byte by byte.
std::size_t stretch_start(const unsigned char* b, std::size_t floor, std::size_t wide) {
  std::size_t from = wide;
  while (from >= floor + 16) {
    if (const unsigned m = separators(b + from - 16); m != 0)
      return from - 16 + static_cast<std::size_t>(31 - std::countl_zero(m)) + 1;
    from -= 16;
  }
  while (from > floor && !ascii_separator[b[from - 1]]) --from;
  return from;
}

// Where it ends: at the first ASCII separator after `wide`, or the end.
std::size_t stretch_end(const unsigned char* b, std::size_t n, std::size_t wide) {
  std::size_t to = wide;
  while (to + 16 <= n) {
    if (const unsigned m = separators(b + to); m != 0) return to + static_cast<std::size_t>(std::countr_zero(m));
    to += 16;
  }
  while (to < n && !ascii_separator[b[to]]) ++to;
  return to;
}

// The stretches of `text` holding a longer character, from the ASCII separator before
// it to the next, word by word; the ASCII word such a stretch starts with was counted
// once already, among the word starts (`counted`). Without `counted`, nothing is counted
// and a stretch's phrases may come from what the thread knows of it (there are at most
// 32 phrases, or no survey).
bool wide_stretches(std::string_view text, const std::vector<CandidatePlan::Phrase>& phrases,
                    ProjectionTokenizer& tokenizer, std::int64_t& tokens, std::vector<bool>& held, bool counted) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  StoredTokens stored(phrases, tokenizer, tokens, held);
  const std::function<void(std::string_view)> visit = std::ref(stored);
  thread_local StretchPhrases known;
  const bool by_stretch = !counted && phrases.size() <= 32;
  if (by_stretch) known.use(phrases);
  for (std::size_t at = 0; at < n;) {
    std::size_t wide = at;
    while (wide < n && b[wide] < 0x80) {
      if (wide + 16 <= n) {
        const Block block = classify(b + wide);
        if (block.wide == 0) {
          wide += 16;
          continue;
        }
        wide += static_cast<std::size_t>(std::countr_zero(block.wide));
        break;
      }
      ++wide;
    }
    if (wide >= n) break;
    const std::size_t from = stretch_start(b, at, wide);
    const std::size_t to = stretch_end(b, n, wide);
    if (by_stretch) {
      const std::string_view stretch = text.substr(from, to - from);
      at = to;
      if (!known.may_hold(stretch, held)) continue;
      const auto bits = known.held(stretch, phrases, tokenizer);
      if (!bits) return false;
      for (std::size_t k = 0; k < phrases.size(); ++k)
        if ((*bits >> k) & 1u) held[k] = true;
    } else {
      if (counted && ascii_word[b[from]]) --tokens;  // counted among the starts
      base::retrieval::for_each_search_token(text.substr(from, to - from), visit);
    }
    at = to;
  }
  return stored.ok;
}

// The ASCII phrases among the ASCII words: the lowered text searched for each, the
// bytes around each place checked.
void ascii_phrases(std::string_view text, const std::vector<CandidatePlan::Phrase>& phrases, std::vector<bool>& held,
                   std::string& lowered) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  bool lowered_ready = false;
  for (std::size_t k = 0; k < phrases.size(); ++k) {
    const CandidatePlan::Phrase& p = phrases[k];
    if (held[k] || p.token.empty() || !is_ascii(p.token)) continue;
    if (!lowered_ready) {
      lower_ascii(text, lowered);
      lowered_ready = true;
    }
    const std::string_view hay(lowered);
    for (std::size_t at = find_from(hay, p.token, 0); at != std::string_view::npos;
         at = find_from(hay, p.token, at + 1)) {
      if (at > 0 && !ascii_separator[b[at - 1]]) continue;
      const std::size_t end = at + p.token.size();
      if (!p.prefix && end < n && !ascii_separator[b[end]]) continue;
      held[k] = true;
      break;
    }
  }
}

}  // namespace

// The same survey without visiting words one by one where the text is ASCII: tokens are
// counted as the ASCII words that start after an ASCII separator, and a phrase is found
// by searching the lowered text for it and checking the bytes around each place. A
// stretch holding a longer character, from the ASCII separator before it to the next,
// goes word by word as above; the ASCII word it starts with was counted once already.
// Without `count`, no token is counted, and the stretches are looked at only for a
// phrase the ASCII words did not hold.
bool survey_field(std::string_view text, const std::vector<CandidatePlan::Phrase>& phrases,
                  ProjectionTokenizer& tokenizer, std::int64_t& tokens, std::vector<bool>& held,
                  std::string& lowered, bool count) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (!count) {
    // Without counts, the stretches with longer characters matter only for a phrase the
    // ASCII words do not hold.
    ascii_phrases(text, phrases, held, lowered);
    if (std::ranges::all_of(held, [](bool h) { return h; })) return true;
    std::int64_t ignored = 0;
    return wide_stretches(text, phrases, tokenizer, ignored, held, false);
  }
  // Words that start after a separator (or at the start), over the whole text.
  std::int64_t starts = 0;
  bool after_separator = true;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const Block block = classify(b + i);
    const unsigned separator = ~(block.word | block.wide) & 0xFFFFu;
    const unsigned before = ((separator << 1) | (after_separator ? 1u : 0u)) & 0xFFFFu;
    starts += bits_set(block.word & before);
    after_separator = (separator >> 15) & 1u;
  }
  for (; i < n; ++i) {
    if (ascii_word[b[i]] && after_separator) ++starts;
    after_separator = ascii_separator[b[i]];
  }
  tokens += starts;
  if (!wide_stretches(text, phrases, tokenizer, tokens, held, true)) return false;
  ascii_phrases(text, phrases, held, lowered);
  return true;
}

namespace {

int on_token(void* context, int, const char* token, int size, int, int) {
  (*static_cast<const std::function<void(std::string_view)>*>(context))(
      std::string_view(token, static_cast<std::size_t>(size)));
  return SQLITE_OK;
}

}  // namespace

struct ProjectionTokenizer::State {
  explicit State(storage::sqlite::Connection connection) : db(std::move(connection)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  storage::sqlite::Connection db;
  fts5_tokenizer methods{};
  Fts5Tokenizer* instance = nullptr;
  ~State() {
    if (instance != nullptr) methods.xDelete(instance);
  }
};

ProjectionTokenizer::ProjectionTokenizer(std::unique_ptr<State> state) : state_(std::move(state)) {}
ProjectionTokenizer::ProjectionTokenizer(ProjectionTokenizer&&) noexcept = default;
ProjectionTokenizer& ProjectionTokenizer::operator=(ProjectionTokenizer&&) noexcept = default;
ProjectionTokenizer::~ProjectionTokenizer() = default;

std::optional<ProjectionTokenizer> ProjectionTokenizer::open() {
  auto db = storage::sqlite::Connection::open_memory();
  if (!db) return std::nullopt;
  fts5_api* api = nullptr;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db->handle(), "SELECT fts5(?1)", -1, &raw, nullptr) != SQLITE_OK) return std::nullopt;
  sqlite3_bind_pointer(raw, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(raw);
  sqlite3_finalize(raw);
  if (api == nullptr) return std::nullopt;
  auto state = std::make_unique<State>(std::move(*db));
  void* user = nullptr;
  if (api->xFindTokenizer(api, "unicode61", &user, &state->methods) != SQLITE_OK) return std::nullopt;
  // The projection's table: tokenize='unicode61 remove_diacritics 2'.
  const char* arguments[] = {"remove_diacritics", "2"};
  if (state->methods.xCreate(user, arguments, 2, &state->instance) != SQLITE_OK) {
    state->instance = nullptr;
    return std::nullopt;
  }
  return ProjectionTokenizer(std::move(state));
}

bool ProjectionTokenizer::tokenize(std::string_view text, bool query,
                                   const std::function<void(std::string_view)>& token) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
  auto* context = const_cast<void*>(static_cast<const void*>(&token));
  return state_->methods.xTokenize(state_->instance, context, query ? FTS5_TOKENIZE_QUERY : FTS5_TOKENIZE_DOCUMENT,
                                   text.data(), static_cast<int>(text.size()), &on_token) == SQLITE_OK;
}

std::vector<std::string> phrases_of(const std::string& match) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < match.size();) {
    const auto space = match.find(' ', at);
    out.push_back(match.substr(at, space == std::string::npos ? std::string::npos : space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  return out;
}

std::int64_t hit_date_millis(const std::string& date) {
  auto parsed = base::timefmt::parse_rfc3339(date);
  if (!parsed) return 0;
  return base::timefmt::unix_seconds(*parsed) * 1000 + parsed->nanosecond / 1'000'000;
}

CandidatePlan CandidatePlan::make(std::string_view query, const std::vector<std::string>& terms) {
  CandidatePlan plan;
  auto tokenizer = ProjectionTokenizer::open();
  if (!tokenizer) {
    plan.exact = false;
    return plan;
  }
  const std::string query_form = normalize_term(base::text::trimmed_valid_utf8(query));
  // One term is searched as the query was written (its length decides the cap); more
  // are searched each as written and scored as the alias they are, or as the query.
  std::vector<std::string> searched;
  if (terms.size() <= 1) {
    searched.emplace_back(query);
    plan.scored.emplace_back(query);
  } else {
    for (const std::string& term : terms) {
      searched.push_back(term);
      plan.scored.push_back(normalize_term(term) == query_form ? std::string(query) : term);
    }
  }
  plan.terms = searched;
  for (const std::string& term : searched) {
    std::vector<std::size_t> indices;
    // An over-long term fails its index query: the full projection answers that.
    if (retrieval::utf16_units(term) > retrieval::max_query_utf16_units) plan.exact = false;
    const std::string match = sanitize::sanitize_fts_query(term);
    for (const std::string& text : match.empty() ? std::vector<std::string>{} : phrases_of(match)) {
      const auto known = std::ranges::find(plan.phrases, text, &Phrase::text);
      if (known != plan.phrases.end()) {
        indices.push_back(static_cast<std::size_t>(known - plan.phrases.begin()));
        continue;
      }
      Phrase phrase{text, "", text.ends_with('*')};
      const std::string_view quoted = std::string_view(text).substr(1, text.size() - (phrase.prefix ? 3 : 2));
      std::vector<std::string> tokens;
      const bool cut = tokenizer->tokenize(quoted, true, [&](std::string_view t) { tokens.emplace_back(t); });
      // A phrase FTS5 cuts into several tokens (or none) needs positions: the full
      // projection answers such a query.
      if (!cut || tokens.size() != 1) plan.exact = false;
      if (!tokens.empty()) phrase.token = tokens.front();
      plan.phrases.push_back(std::move(phrase));
      indices.push_back(plan.phrases.size() - 1);
    }
    plan.term_phrases.push_back(std::move(indices));
  }
  // Each note is matched against every phrase: a query of many words is cheaper to
  // answer from the full projection than to survey.
  if (plan.phrases.size() > 32) plan.exact = false;
  return plan;
}

LibrarySurvey::LibrarySurvey(CandidatePlan plan, fs::path root, search::SearchFilters filters, bool prepare_rows)
    : plan_(std::move(plan)),
      root_(std::move(root)),
      filters_(std::move(filters)),
      prepare_rows_(prepare_rows),
      phrase_rows_(std::make_unique<std::atomic<std::int64_t>[]>(plan_.phrases.size())) {}

namespace {

// The text the candidates' rows may hold at once (the rest are read again).
constexpr std::size_t row_bytes_bound = 64u << 20;

}  // namespace

void LibrarySurvey::clear() {
  std::lock_guard lock(mutex_);
  kept_.clear();
  uncertain_.clear();
  rows_.clear();
  row_bytes_ = 0;
  indexed_ = 0;
  tokens_ = 0;
  for (std::size_t i = 0; i < plan_.phrases.size(); ++i) phrase_rows_[i] = 0;
  failed_ = false;
}

void LibrarySurvey::map(const note::markdown::StableActiveMarkdown& note) {
  thread_local std::optional<ProjectionTokenizer> tokenizer;
  if (!tokenizer) tokenizer = ProjectionTokenizer::open();
  NoteSurvey survey;
  survey.phrases.assign(plan_.phrases.size(), false);
  survey.scores.assign(plan_.scored.size(), 0.0);
  const bool projected = is_projected(note.path, root_);
  // Most notes leave only their counts behind; the ones a search may return (holding a
  // term, or restricted) are kept, and the policy-uncertain ones are named.
  const auto store = [&](bool holds) {
    if (survey.fate == NoteSurvey::Fate::Indexed) {
      indexed_.fetch_add(1, std::memory_order_relaxed);
      tokens_.fetch_add(survey.tokens, std::memory_order_relaxed);
      for (std::size_t i = 0; i < survey.phrases.size(); ++i)
        if (survey.phrases[i]) phrase_rows_[i].fetch_add(1, std::memory_order_relaxed);
    }
    const bool uncertain = survey.fate == NoteSurvey::Fate::Uncertain;
    if (!uncertain && !holds && !survey.restricted) return;
    std::lock_guard lock(mutex_);
    if (uncertain) uncertain_.push_back(note.path);
    if (holds || survey.restricted) kept_.insert_or_assign(note.path.native(), std::move(survey));
  };
  const auto split = note::markdown::split_frontmatter(note.text);
  if (split.frontmatter.empty()) {
    survey.fate = projected ? NoteSurvey::Fate::Uncertain : NoteSurvey::Fate::Skipped;
    return store(false);
  }
  const auto fm = note::markdown::read_frontmatter(split.frontmatter);
  if (!fm) {
    survey.fate = projected ? NoteSurvey::Fate::Uncertain : NoteSurvey::Fate::Skipped;
    return store(false);
  }
  const note::markdown::Frontmatter& front = *fm;
  survey.restricted = front.sensitivity == note::markdown::Sensitivity::Restricted;
  if (!projected) survey.fate = NoteSurvey::Fate::Skipped;
  else if (base::text::trim_white_space(base::text::to_valid_utf8(front.title)).empty())
    survey.fate = NoteSurvey::Fate::Uncertain;
  else survey.fate = survey.restricted ? NoteSurvey::Fate::Restricted : NoteSurvey::Fate::Indexed;
  survey.date_ms = hit_date_millis(search::hit_date(front));

  const bool indexed = survey.fate == NoteSurvey::Fate::Indexed;
  if (indexed) {
    if (!tokenizer) {
      failed_ = true;
      return;
    }
    std::int64_t tokens = 0;
    const std::vector<CandidatePlan::Phrase>& phrases = plan_.phrases;
    thread_local std::string lowered;
    // Only a projection ranks with the library's token counts: the survey alone needs
    // each note's phrases and nothing more.
    const bool count = prepare_rows_;
    const bool ok = survey_field(front.title, phrases, *tokenizer, tokens, survey.phrases, lowered, count) &&
                    survey_field(split.body, phrases, *tokenizer, tokens, survey.phrases, lowered, count);
    if (!ok) {
      failed_ = true;
      return;
    }
    survey.tokens = tokens;
  }
  // Scores matter only for notes a search can return: the ones holding a term, and
  // restricted ones when the override asks for them (it returns them whatever they
  // hold). A second pass over those few is cheaper than scoring every note.
  const bool holds = indexed && holds_a_term(survey);
  const bool scored = holds || (survey.restricted && filters_.include_restricted);
  if (holds) survey.filtered_in = search::filters_keep(front, filters_);
  if (holds && prepare_rows_) {
    bool room = false;
    {
      std::lock_guard lock(mutex_);
      room = row_bytes_ + note.text.size() <= row_bytes_bound;
      if (room) row_bytes_ += note.text.size();
    }
    if (room)
      if (auto row = indexed_meeting(note.path, front, split.body, note.sha256)) {
        std::lock_guard lock(mutex_);
        rows_.insert_or_assign(note.path, std::move(*row));
      }
  }
  if (scored) {
    std::vector<retrieval::LexicalScorer> scorers;
    scorers.reserve(plan_.scored.size());
    for (const std::string& text : plan_.scored) scorers.emplace_back(text);
    base::retrieval::for_each_search_token(front.title, [&](std::string_view token) {
      for (auto& scorer : scorers) scorer.title_token(token);
    });
    base::retrieval::for_each_search_token(split.body, [&](std::string_view token) {
      for (auto& scorer : scorers) scorer.body_token(token);
    });
    for (std::size_t t = 0; t < scorers.size(); ++t) survey.scores[t] = scorers[t].score().value_or(0.0);
  }
  store(holds);
}

bool LibrarySurvey::holds_term(const NoteSurvey& note, std::size_t term) const {
  const std::vector<std::size_t>& phrases = plan_.term_phrases[term];
  return !phrases.empty() && std::ranges::all_of(phrases, [&](std::size_t i) { return note.phrases[i]; });
}

bool LibrarySurvey::holds_a_term(const NoteSurvey& note) const {
  for (std::size_t t = 0; t < plan_.term_phrases.size(); ++t)
    if (holds_term(note, t)) return true;
  return false;
}

const NoteSurvey* LibrarySurvey::find(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  const auto found = kept_.find(path.native());
  return found == kept_.end() ? nullptr : &found->second;
}

CorpusCounts LibrarySurvey::counts() const {
  CorpusCounts counts;
  counts.rows = static_cast<std::int64_t>(indexed_.load());
  counts.tokens = tokens_.load();
  for (std::size_t i = 0; i < plan_.phrases.size(); ++i)
    counts.phrase_rows[plan_.phrases[i].text] = phrase_rows_[i].load();
  return counts;
}

std::size_t LibrarySurvey::indexed() const { return indexed_.load(); }

namespace {

// Path texts as paths, in the paths' order (which their bytes give).
std::vector<fs::path> in_path_order(std::vector<std::string> paths) {
  std::ranges::sort(paths, note::markdown::CorpusPathOrder{});
  return {paths.begin(), paths.end()};
}

}  // namespace

std::vector<fs::path> LibrarySurvey::candidates() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [path, note] : kept_)
    if (note.fate == NoteSurvey::Fate::Indexed && holds_a_term(note)) out.push_back(path);
  return in_path_order(std::move(out));
}

std::vector<fs::path> LibrarySurvey::matches(std::size_t term) const {
  std::lock_guard lock(mutex_);
  if (term >= plan_.term_phrases.size()) return {};
  std::vector<std::string> out;
  for (const auto& [path, note] : kept_)
    if (note.fate == NoteSurvey::Fate::Indexed && note.filtered_in && holds_term(note, term)) out.push_back(path);
  return in_path_order(std::move(out));
}

std::vector<fs::path> LibrarySurvey::uncertain() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const fs::path& path : uncertain_) out.push_back(path.native());
  return in_path_order(std::move(out));
}

std::vector<fs::path> LibrarySurvey::restricted() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [path, note] : kept_)
    if (note.restricted) out.push_back(path);
  return in_path_order(std::move(out));
}

}  // namespace orvane::search::search_index
