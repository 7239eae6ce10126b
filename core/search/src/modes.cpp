// Search modes: the listing, the full-text search with vocabulary expansion, ranking.
#include "orvane/search/modes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <compare>
#include <set>
#include <thread>

#include "orvane/base/diag.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/frontmatter_glance.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/left_out.hpp"
#include "orvane/search/authorized_read.hpp"
#include "orvane/search/scoring.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/transcribe/vocabulary.hpp"

#include "index_candidates.hpp"

namespace orvane::search {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t max_terms = 8;

SearchError missing_folder(const fs::path& folder) { return SearchError::DirNotFound{folder}; }

std::uint64_t millis(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::int64_t date_millis(const std::string& date) { return search_index::hit_date_millis(date); }

// Runs `work` here and on up to seven more threads, one per eight of the `items` it
// shares out; a thread that cannot start is done without.
template <class Work>
void share_work(std::size_t items, Work& work) {
  const std::size_t threads =
      std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u), (items + 7) / 8);
  std::vector<std::jthread> workers;
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
}

// Path components in ascending order.
bool path_less(const fs::path& a, const fs::path& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

// A note as the first scan of a listing found it: a whole hit when its front matter
// was read in full, or only its path and date when the quick look was sure of what
// the listing orders and filters by.
struct Listed {
  SearchHit hit;
  bool complete = false;
};

// The quick look answers the filters a listing has: the type, the date, restricted or
// not. Any other filter reads every block in full.
bool glance_covers(const SearchFilters& filters) {
  return !filters.attendee && !filters.owner && !filters.recorded_by && !filters.intent_kind;
}

// The note listed from its front, or none when its front matter gives no hit: the quick
// look where it is sure, the full reader where it is not.
std::optional<Listed> listed_from_head(const note::markdown::ActiveMarkdownHead& note,
                                    const SearchFilters& filters, bool quick) {
  if (quick) {
    const std::string_view block = note::markdown::split_frontmatter(note.head).frontmatter;
    if (block.empty()) return std::nullopt;
    if (const auto glance = note::markdown::glance_frontmatter(block)) {
      const bool restricted = glance->sensitivity == note::markdown::Sensitivity::Restricted;
      if (restricted && !filters.include_restricted) return std::nullopt;
      if (filters.content_type && *filters.content_type != note::markdown::written_form(glance->type))
        return std::nullopt;
      std::string date = base::timefmt::format_rfc3339(glance->date);
      if (filters.since && date < *filters.since) return std::nullopt;
      SearchHit hit;
      hit.path = note.path;
      hit.date = std::move(date);
      return Listed{std::move(hit), false};
    }
  }
  auto hit = materialize_hit(SearchHit{}, note.path, note.head, filters, "");
  if (!hit) return std::nullopt;
  return Listed{std::move(hit->hit), true};
}

enum class Shown : char { Dropped, Broken, LeftOut, Yes };

// A listed note about to be shown: a glanced one has its front read again and in full
// (a note whose front matter the full reader refuses was never a hit); then the whole
// note must be readable as the scan recorded it.
Shown finish_listed(Listed& listed, const ListingSnapshot& snapshot, const SearchFilters& filters) {
  if (!listed.complete) {
    auto head =
        note::markdown::read_active_markdown_head_within(listed.hit.path, snapshot.revision.root, snapshot.budget);
    if (!head) return Shown::LeftOut;
    auto hit = materialize_hit(SearchHit{}, head->path, head->head, filters, "");
    if (!hit) return broken_frontmatter(head->head) ? Shown::Broken : Shown::Dropped;
    listed = Listed{std::move(hit->hit), true};
  }
  return read_listed_meeting(snapshot, listed.hit.path) ? Shown::Yes : Shown::LeftOut;
}

// Newest first; equal dates fall back to the path. The walk names every note once, so
// no two notes compare equal and any sort gives the one order.
bool newest(const Listed* a, const Listed* b) {
  if (a->hit.date != b->hit.date) return a->hit.date > b->hit.date;
  return path_less(a->hit.path, b->hit.path);
}

// The listing's order, newest first whether a note is restricted or not, put in place
// only as far as it is read: a listing of ten sorts no more than its first batches out
// of all the notes.
class Ordering {
 public:
  explicit Ordering(std::vector<Listed*> notes) : notes_(std::move(notes)) {}
  std::size_t size() const { return notes_.size(); }
  Listed& at(std::size_t i) { return *notes_[i]; }

  // Everything before `to` in its final place.
  void order_through(std::size_t to) {
    if (ordered_ >= to) return;
    const std::size_t upto = std::min(to, notes_.size());
    const auto first = notes_.begin() + static_cast<std::ptrdiff_t>(ordered_);
    const auto middle = notes_.begin() + static_cast<std::ptrdiff_t>(upto);
    if (middle == notes_.end()) std::sort(first, notes_.end(), newest);
    else std::partial_sort(first, middle, notes_.end(), newest);
    ordered_ = upto;
  }

 private:
  std::vector<Listed*> notes_;
  std::size_t ordered_ = 0;
};

// The first `wanted` of the ordered notes whose notes a reader takes in full, read a
// batch at a time on a few threads; a note no reader takes is left out and counted, and
// the next one shows in its place. Notes past the last one shown are not read.
std::vector<SearchHit> shown_hits(Ordering& ordered, std::size_t wanted, const ListingSnapshot& snapshot,
                                  const SearchFilters& filters, std::uint64_t& left_out,
                                  std::vector<note::markdown::LeftOut>& unreadable) {
  std::vector<SearchHit> out;
  for (std::size_t from = 0; from < ordered.size() && out.size() < wanted;) {
    // A batch of twice what is still missing (most notes can be read), at least 16.
    const std::size_t batch = std::max<std::size_t>(2 * (wanted - out.size()), 16);
    const std::size_t to = std::min(ordered.size(), from + std::min(batch, ordered.size()));
    ordered.order_through(to);
    std::vector<Shown> shown(to - from, Shown::Dropped);
    std::atomic<std::size_t> next = from;
    auto work = [&] {
      for (std::size_t i = next.fetch_add(1); i < to; i = next.fetch_add(1))
        shown[i - from] = finish_listed(ordered.at(i), snapshot, filters);
    };
    share_work(to - from, work);
    for (std::size_t i = from; i < to && out.size() < wanted; ++i) {
      if (shown[i - from] == Shown::Yes) {
        out.push_back(std::move(ordered.at(i).hit));
        continue;
      }
      if (shown[i - from] == Shown::LeftOut) ++left_out;
      if (shown[i - from] != Shown::Dropped)
        if (auto note = note::markdown::read_left_out(ordered.at(i).hit.path)) unreadable.push_back(std::move(*note));
    }
    from = to;
  }
  return out;
}

std::expected<std::vector<SearchHit>, SearchError> list_meetings(const config::Config& config, const SearchFilters& filters,
                                                                 SearchMode mode, std::uint64_t* left_out,
                                                                 std::optional<std::size_t> limit,
                                                                 std::vector<note::markdown::LeftOut>* named) {
  if (auto retired = storage::policy_fs::retire_legacy_policy_caches(); !retired)
    return std::unexpected(
        corpus_refusal("retire legacy durable policy caches before listing: " + retired.error().text()));
  // The notes are listed on the scan's reader threads, each into its own part.
  struct Found {
    std::vector<Listed> notes;
    std::vector<note::markdown::LeftOut> unreadable;  // no front matter, or one that does not read
  };
  std::vector<Found> found(listing_readers);
  std::vector<SearchHit> shown;
  std::vector<note::markdown::LeftOut> unreadable;  // found once the listing stands
  const bool quick = glance_covers(filters);
  ListingSteps steps;
  steps.mode = std::to_string(static_cast<unsigned>(mode));
  steps.begin = [&] {
    found.assign(listing_readers, Found{});
    shown.clear();
    unreadable.clear();
  };
  // The front matter decides everything the listing shows and filters on: the body is
  // not needed to make a hit without a query.
  steps.map = [&](const note::markdown::ActiveMarkdownHead& note, std::size_t reader) {
    auto listed = listed_from_head(note, filters, quick);
    if (!listed) {
      // Named once the listing stands; only a front the quick look cannot read is read
      // again, whole, so that the fault named is the one every reader names.
      const std::string_view block = note::markdown::split_frontmatter(note.head).frontmatter;
      if (block.empty() || !note::markdown::glance_frontmatter(block))
        if (auto left = note::markdown::read_left_out(note.path)) found[reader].unreadable.push_back(std::move(*left));
      return;
    }
    found[reader].notes.push_back(std::move(*listed));
  };
  steps.finish = [&](const ListingSnapshot& snapshot,
                     std::uint64_t& dropped) -> std::expected<std::size_t, SearchError> {
    // The readers deliver notes in no fixed order; the ordering decides it.
    std::vector<Listed*> notes;
    for (Found& part : found)
      for (Listed& listed : part.notes) notes.push_back(&listed);
    const std::size_t results = notes.size();
    Ordering ordered(std::move(notes));
    shown = shown_hits(ordered, limit.value_or(results), snapshot, filters, dropped, unreadable);
    // A front the scan could not read (another encoding) is named for what it is.
    for (const std::string& path : snapshot.revision.unread)
      if (auto note = note::markdown::read_left_out(path)) unreadable.push_back(std::move(*note));
    return results;
  };
  if (auto done = run_authorized_listing(config.output_dir, steps, left_out); !done)
    return std::unexpected(done.error());
  for (Found& part : found) std::ranges::move(part.unreadable, std::back_inserter(unreadable));
  std::ranges::sort(unreadable, [](const auto& a, const auto& b) { return path_less(a.path, b.path); });
  for (const note::markdown::LeftOut& note : unreadable) note::markdown::warn_left_out(note);
  if (named != nullptr) *named = std::move(unreadable);
  return shown;
}

std::vector<std::string> expansions_for(std::string_view query) {
  auto store = transcribe::vocabulary::load();
  if (!store) {
    base::diag::logger("orvane_core::search")
        ->debug("could not load vocabulary for search expansion error={}", store.error().text());
    return {};
  }
  return store->search_expansions(query);
}

using AliasOf = std::function<std::optional<std::string>(const std::string&)>;

// A term found through the vocabulary carries itself as the alias it matched through;
// the query's own form carries none.
AliasOf alias_against(std::string_view query) {
  return [form = normalize_term(base::text::trimmed_valid_utf8(query))](const std::string& term) {
    return normalize_term(term) == form ? std::nullopt : std::optional<std::string>(term);
  };
}

// The projection is built afresh for every search, so its counts are never zero: at
// info the line would follow every command, JSON lines included. Notes that could not
// be indexed are worth a warning.
void log_sync(const search_index::SearchIndexSyncStats& stats, std::string_view more = "") {
  if (stats.indexed != 0 || stats.updated != 0 || stats.removed != 0 || stats.errored != 0)
    base::diag::logger("orvane_core::search")
        ->log(stats.errored != 0 ? spdlog::level::warn : spdlog::level::debug,
              "search index sync indexed={} updated={} removed={} errored={} duration_ms={}{}", stats.indexed,
              stats.updated, stats.removed, stats.errored, stats.duration_ms, more);
}

void log_phases(Clock::time_point open_start, Clock::time_point sync_start, Clock::time_point search_start,
                Clock::time_point policy_start, std::size_t results) {
  base::diag::logger("orvane_core::search")
      ->debug("meeting search phases list_mode=false open_duration_ms={} sync_duration_ms={} "
              "search_duration_ms={} policy_duration_ms={} result_count={}",
              millis(sync_start - open_start), millis(search_start - sync_start), millis(policy_start - search_start),
              millis(Clock::now() - policy_start), results);
}

// The restricted notes the override brings in, each read again and kept with the first
// term whose snippet it has; `restricted` names them when a survey found them.
std::expected<std::vector<SearchHit>, SearchError> restricted_term_hits(std::string_view query,
                                                                        const SearchFilters& filters,
                                                                        const AuthorizedCorpusSnapshot& snapshot,
                                                                        const std::vector<std::string>& terms,
                                                                        const AliasOf& alias_of,
                                                                        const std::vector<fs::path>* restricted) {
  std::vector<SearchHit> out;
  if (!filters.include_restricted) return out;
  auto projected = search_index::restricted_projection(query, filters, snapshot, restricted);
  if (!projected) return std::unexpected(search_index::to_search_error(projected.error()));
  for (SearchHit& hit : *projected) {
    auto note = reread_allowlisted_meeting(snapshot, hit.path);
    if (!note) return std::unexpected(note.error());
    const auto split = note::markdown::split_frontmatter(note->text);
    if (split.frontmatter.empty()) continue;
    auto fm = note::markdown::read_frontmatter(split.frontmatter);
    if (!fm) continue;
    for (const std::string& term : terms)
      if (snippet_for_document(fm->title, split.body, term)) {
        hit.matched_via_alias = alias_of(term);
        out.push_back(std::move(hit));
        break;
      }
  }
  return out;
}

// Each term's index hits, a note once (with the alias of the first term that found it),
// and the restricted hits right after the first term's.
std::expected<std::vector<SearchHit>, SearchError> collect_term_hits(search_index::SearchIndex& index,
                                                                     const std::vector<std::string>& terms,
                                                                     const SearchFilters& filters,
                                                                     const AliasOf& alias_of,
                                                                     std::vector<SearchHit> restricted_hits) {
  std::vector<SearchHit> collected;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    auto hits = index.search(terms[i], filters, std::nullopt, false);
    if (!hits) return std::unexpected(search_index::to_search_error(hits.error()));
    for (SearchHit& hit : *hits) {
      if (!seen.insert(hit.path.native()).second) continue;
      hit.matched_via_alias = alias_of(terms[i]);
      collected.push_back(std::move(hit));
    }
    if (i == 0)
      for (SearchHit& hit : restricted_hits)
        if (seen.insert(hit.path.native()).second) collected.push_back(std::move(hit));
  }
  return collected;
}

}  // namespace

std::vector<std::string> search_terms(std::string_view query, const std::vector<std::string>& expansions) {
  const std::string q = base::text::trimmed_valid_utf8(query);
  std::vector<std::string> candidates;
  if (expansions.empty()) {
    candidates.push_back(q);
  } else {
    const std::string qn = normalize_term(q);
    if (std::ranges::none_of(expansions, [&](const std::string& e) { return normalize_term(e) == qn; }))
      candidates.push_back(q);
    candidates.insert(candidates.end(), expansions.begin(), expansions.end());
  }
  std::vector<std::string> terms;
  std::set<std::string> seen;
  for (const std::string& c : candidates) {
    std::string t = base::text::trimmed_valid_utf8(c);
    if (t.empty() || !seen.insert(normalize_term(t)).second) continue;
    terms.push_back(std::move(t));
    if (terms.size() == max_terms) break;
  }
  return terms;
}

std::expected<std::vector<SearchHit>, SearchError> rank_index_hits(std::vector<SearchHit> candidates,
                                                                   const SearchFilters& filters, std::string_view query,
                                                                   const AuthorizedCorpusSnapshot& snapshot) {
  struct Scored {
    SearchHit hit;
    double score = 0.0;
    std::int64_t date_ms = 0;
  };
  using Outcome = std::expected<std::optional<Scored>, SearchError>;
  // Re-reading, snippets and evidence are independent per candidate: they run on a few
  // threads, each with its own snippet table; the results keep the candidates' order.
  auto rank_one = [&](SearchHit candidate, SnippetCutter* cutter) -> Outcome {
    auto resolved = note::markdown::resolve_active_corpus_path(candidate.path, snapshot.root);
    if (!resolved || !snapshot.files.contains(*resolved)) return std::nullopt;
    auto note = reread_allowlisted_meeting(snapshot, *resolved);
    if (!note) return std::unexpected(note.error());
    const std::optional<std::string> alias = candidate.matched_via_alias;
    auto hit = cutter != nullptr ? materialize_hit(std::move(candidate), note->path, note->text, filters, query, *cutter)
                                 : materialize_hit(std::move(candidate), note->path, note->text, filters, query);
    if (!hit) return std::nullopt;
    const auto body = note::markdown::split_frontmatter(note->text).body;
    const double score = search::retrieval::lexical_score(hit->hit.title, body, alias ? *alias : query).value_or(0.0);
    const std::int64_t when = date_millis(hit->hit.date);
    return Scored{std::move(hit->hit), score, when};
  };
  std::vector<std::optional<Outcome>> outcomes(candidates.size());
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> failed = false;  // one failure ends the operation: the rest is not needed
  auto work = [&] {
    auto cutter = SnippetCutter::open();
    for (std::size_t i = next.fetch_add(1); i < candidates.size() && !failed; i = next.fetch_add(1)) {
      outcomes[i] = rank_one(std::move(candidates[i]), cutter ? &*cutter : nullptr);
      if (!*outcomes[i]) failed = true;
    }
  };
  {
    const std::size_t wanted = std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u),
                                                     (candidates.size() + 15) / 16);
    std::vector<std::jthread> workers;
    for (std::size_t i = 1; i < wanted; ++i) {
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        break;
      }
    }
    work();
  }
  std::vector<Scored> kept;
  for (auto& outcome : outcomes) {
    if (!outcome) continue;
    if (!*outcome) return std::unexpected(std::move(outcome->error()));
    if (**outcome) kept.push_back(std::move(***outcome));
  }
  if (!base::text::trimmed_valid_utf8(query).empty() && kept.size() > 1)
    std::ranges::stable_sort(kept, [](const Scored& a, const Scored& b) {
      if (auto c = std::strong_order(b.score, a.score); c != 0) return c < 0;
      if (a.date_ms != b.date_ms) return a.date_ms > b.date_ms;
      return path_less(a.hit.path, b.hit.path);
    });
  std::vector<SearchHit> out;
  out.reserve(kept.size());
  for (Scored& s : kept) out.push_back(std::move(s.hit));
  return out;
}

std::expected<std::vector<SearchHit>, SearchError> run_search(std::string_view query, const config::Config& config,
                                                              const SearchFilters& filters, SearchMode mode,
                                                              const AuthorizedCorpusSnapshot& snapshot) {
  if (!base::util::exists_following(config.output_dir)) return std::unexpected(missing_folder(config.output_dir));
  const auto open_start = Clock::now();
  auto index = search_index::SearchIndex::open(config);
  if (!index) return std::unexpected(search_index::to_search_error(index.error()));
  const auto sync_start = Clock::now();
  auto stats = search_index::sync_authorized_corpus(*index, config.output_dir, mode, snapshot);
  if (!stats) return std::unexpected(search_index::to_search_error(stats.error()));
  log_sync(*stats);

  storage::policy_fs::seam::reach("search.before_terms");
  const std::vector<std::string> terms = search_terms(query, expansions_for(base::text::trimmed_valid_utf8(query)));
  const AliasOf alias_of = alias_against(query);

  if (terms.size() <= 1) {
    const auto search_start = Clock::now();
    auto candidates = index->search(query, filters, std::nullopt, false);
    if (!candidates) return std::unexpected(search_index::to_search_error(candidates.error()));
    if (filters.include_restricted) {
      auto restricted = search_index::restricted_projection(query, filters, snapshot);
      if (!restricted) return std::unexpected(search_index::to_search_error(restricted.error()));
      candidates->insert(candidates->end(), restricted->begin(), restricted->end());
    }
    const auto policy_start = Clock::now();
    auto ranked = rank_index_hits(std::move(*candidates), filters, query, snapshot);
    if (ranked) log_phases(open_start, sync_start, search_start, policy_start, ranked->size());
    return ranked;
  }

  auto restricted_hits = restricted_term_hits(query, filters, snapshot, terms, alias_of, nullptr);
  if (!restricted_hits) return std::unexpected(std::move(restricted_hits.error()));
  auto collected = collect_term_hits(*index, terms, filters, alias_of, std::move(*restricted_hits));
  if (!collected) return std::unexpected(std::move(collected.error()));
  return rank_index_hits(std::move(*collected), filters, query, snapshot);
}

ProjectionChoice& projection_choice() {
  thread_local ProjectionChoice choice = ProjectionChoice::Auto;
  return choice;
}

namespace {

using search_index::LibrarySurvey;

struct Scored {
  SearchHit hit;
  double score = 0.0;
  std::int64_t date_ms = 0;
  std::optional<std::size_t> surveyed;  // the hit's place among the candidates, when surveyed
};

// Ranking with the survey's scores: the candidates are ordered first (score, date and
// path are known for every one of them without reading it), then materialized in that
// order, a batch at a time on a few threads, until `limit` survive. Ordering and then
// dropping gives what dropping and then ordering would, so the answer is the first
// `limit` of the whole one; only the notes shown are read again. A candidate the survey
// does not know (it cannot be: every note of the snapshot was surveyed) is scored the
// way rank_index_hits scores it.
std::expected<std::vector<SearchHit>, SearchError> rank_surveyed(std::vector<SearchHit> candidates,
                                                                 const SearchFilters& filters, std::string_view query,
                                                                 const AuthorizedCorpusSnapshot& snapshot,
                                                                 const LibrarySurvey& survey,
                                                                 std::optional<std::size_t> limit) {
  struct Candidate {
    SearchHit hit;
    fs::path resolved;
    double score = 0.0;
    std::int64_t date_ms = 0;
  };
  std::vector<Candidate> known;
  std::vector<SearchHit> unknown;
  const auto& scored = survey.plan().scored;
  for (SearchHit& candidate : candidates) {
    // An index row names its note as the snapshot does; a note that is shown is read
    // again, and that read resolves and checks its path on disk anew.
    // The snapshot is looked up once for a row named as it names the note.
    const bool recorded = snapshot.files.contains(candidate.path);
    auto resolved = recorded ? std::optional(candidate.path)
                             : note::markdown::resolve_active_corpus_path(candidate.path, snapshot.root);
    if (!resolved || (!recorded && !snapshot.files.contains(*resolved))) continue;
    const search_index::NoteSurvey* note = survey.find(*resolved);
    const std::string scored_for = candidate.matched_via_alias ? *candidate.matched_via_alias : std::string(query);
    const auto term = std::ranges::find(scored, scored_for);
    if (note == nullptr || term == scored.end()) {
      unknown.push_back(std::move(candidate));
      continue;
    }
    const double score = note->scores[static_cast<std::size_t>(term - scored.begin())];
    known.push_back({std::move(candidate), std::move(*resolved), score, note->date_ms});
  }
  if (!unknown.empty()) {
    // Rare enough to take the long way, and then the whole answer the long way.
    for (Candidate& c : known) unknown.push_back(std::move(c.hit));
    auto ranked = rank_index_hits(std::move(unknown), filters, query, snapshot);
    if (ranked && limit && ranked->size() > *limit) ranked->resize(*limit);
    return ranked;
  }
  if (!base::text::trimmed_valid_utf8(query).empty() && known.size() > 1)
    std::ranges::stable_sort(known, [](const Candidate& a, const Candidate& b) {
      if (auto c = std::strong_order(b.score, a.score); c != 0) return c < 0;
      if (a.date_ms != b.date_ms) return a.date_ms > b.date_ms;
      return path_less(a.resolved, b.resolved);
    });

  using Outcome = std::expected<std::optional<SearchHit>, SearchError>;
  auto materialize = [&](Candidate& c, SnippetCutter* cutter) -> Outcome {
    auto note = reread_allowlisted_meeting(snapshot, c.resolved);
    if (!note) return std::unexpected(note.error());
    auto hit = cutter != nullptr ? materialize_hit(std::move(c.hit), note->path, note->text, filters, query, *cutter)
                                 : materialize_hit(std::move(c.hit), note->path, note->text, filters, query);
    if (!hit) return std::nullopt;
    return std::move(hit->hit);
  };
  const std::size_t wanted = limit.value_or(known.size());
  std::vector<SearchHit> out;
  for (std::size_t from = 0; from < known.size() && out.size() < wanted;) {
    // A batch of twice what is still missing (most candidates survive), at least 16.
    const std::size_t batch = limit ? std::max<std::size_t>(2 * (wanted - out.size()), 16) : known.size();
    const std::size_t to = std::min(known.size(), from + batch);
    std::vector<std::optional<Outcome>> outcomes(to - from);
    std::atomic<std::size_t> next = from;
    std::atomic<bool> failed = false;
    auto work = [&] {
      auto cutter = SnippetCutter::open();
      for (std::size_t i = next.fetch_add(1); i < to && !failed; i = next.fetch_add(1)) {
        outcomes[i - from] = materialize(known[i], cutter ? &*cutter : nullptr);
        if (!*outcomes[i - from]) failed = true;
      }
    };
    share_work(to - from, work);
    for (auto& outcome : outcomes) {
      if (!outcome) continue;
      if (!*outcome) return std::unexpected(std::move(outcome->error()));
      if (**outcome && out.size() < wanted) out.push_back(std::move(***outcome));
    }
    from = to;
  }
  return out;
}

// The notes the policy turned away, told as the projection's sync tells them.
std::uint64_t warn_uncertain(const LibrarySurvey& survey) {
  const std::size_t n = survey.uncertain().size();
  for (const fs::path& path : survey.uncertain())
    if (!note::markdown::warn_if_left_out(path))
      base::diag::logger("orvane_core::search_index")->warn("policy-uncertain meeting excluded from search index");
  return n;
}

// What the projection's queries return, from the survey alone: each term's matches
// under the filters, a note once with the alias of the first term that holds it (when
// the query was widened), and the restricted hits right after the first term's. The
// survey matches as FTS5 does and filters as the final rule does, so no projection is
// needed to know the candidates, and ranking needs none either.
std::expected<std::vector<SearchHit>, SearchError> surveyed_matches(std::string_view query,
                                                                    const SearchFilters& filters,
                                                                    const AuthorizedCorpusSnapshot& snapshot,
                                                                    const LibrarySurvey& survey) {
  const auto& terms = survey.plan().terms;
  const std::vector<fs::path> restricted_notes = filters.include_restricted ? survey.restricted() : std::vector<fs::path>{};
  const AliasOf alias_of = alias_against(query);
  std::vector<SearchHit> restricted;
  if (terms.size() <= 1) {
    auto projected = search_index::restricted_projection(query, filters, snapshot, &restricted_notes);
    if (!projected) return std::unexpected(search_index::to_search_error(projected.error()));
    restricted = std::move(*projected);
  } else {
    auto hits = restricted_term_hits(query, filters, snapshot, terms, alias_of, &restricted_notes);
    if (!hits) return std::unexpected(std::move(hits.error()));
    restricted = std::move(*hits);
  }
  std::vector<SearchHit> collected;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    for (fs::path& path : survey.matches(i)) {
      if (!seen.insert(path.native()).second) continue;
      SearchHit hit;
      hit.path = std::move(path);
      if (terms.size() > 1) hit.matched_via_alias = alias_of(terms[i]);
      collected.push_back(std::move(hit));
    }
    if (i == 0)
      for (SearchHit& hit : restricted)
        if (seen.insert(hit.path.native()).second) collected.push_back(std::move(hit));
  }
  return collected;
}

// The search of a surveyed snapshot without a projection: the survey's matches, ranked
// with its scores; only the hits shown are read again.
std::expected<std::vector<SearchHit>, SearchError> run_survey_search(std::string_view query,
                                                                     const config::Config& config,
                                                                     const SearchFilters& filters,
                                                                     const AuthorizedCorpusSnapshot& snapshot,
                                                                     const LibrarySurvey& survey,
                                                                     std::optional<std::size_t> limit) {
  if (!base::util::exists_following(config.output_dir)) return std::unexpected(missing_folder(config.output_dir));
  const auto start = Clock::now();
  const std::uint64_t uncertain = warn_uncertain(survey);
  if (uncertain != 0)
    base::diag::logger("orvane_core::search")->warn("search survey left out policy-uncertain meetings errored={}",
                                                     uncertain);
  storage::policy_fs::seam::reach("search.before_terms");
  auto collected = surveyed_matches(query, filters, snapshot, survey);
  if (!collected) return std::unexpected(std::move(collected.error()));
  const auto policy_start = Clock::now();
  const std::size_t matched = collected->size();
  auto ranked = rank_surveyed(std::move(*collected), filters, query, snapshot, survey, limit);
  if (ranked)
    base::diag::logger("orvane_core::search")
        ->debug("meeting search phases list_mode=false projection=none matched={} library={} match_duration_ms={} "
                "policy_duration_ms={} result_count={}",
                matched, survey.indexed(), millis(policy_start - start), millis(Clock::now() - policy_start),
                ranked->size());
  return ranked;
}

// The search of a surveyed snapshot through a projection of the notes that can match,
// ranked with the library's counts (the tests and the bench compare it with the other
// two ways); the projection is dropped, with its lease, before the hits are read again.
std::expected<std::vector<SearchHit>, SearchError> run_surveyed_search(std::string_view query,
                                                                       const config::Config& config,
                                                                       const SearchFilters& filters, SearchMode mode,
                                                                       const AuthorizedCorpusSnapshot& snapshot,
                                                                       LibrarySurvey& survey,
                                                                       std::optional<std::size_t> limit) {
  if (!base::util::exists_following(config.output_dir)) return std::unexpected(missing_folder(config.output_dir));
  const std::vector<fs::path> candidates = survey.candidates();
  const auto open_start = Clock::now();
  const auto shards = static_cast<unsigned>(std::clamp<std::size_t>((candidates.size() + 255) / 256, 1, 8));
  std::optional<search_index::SearchIndex> index;
  if (auto opened = search_index::SearchIndex::open(config, shards, false); opened) index.emplace(std::move(*opened));
  else return std::unexpected(search_index::to_search_error(opened.error()));
  const auto sync_start = Clock::now();
  auto stats =
      search_index::sync_authorized_notes(*index, config.output_dir, mode, snapshot, candidates, &survey.rows());
  if (!stats) return std::unexpected(search_index::to_search_error(stats.error()));
  index->rank_with(survey.counts());
  stats->errored += warn_uncertain(survey);
  log_sync(*stats, fmt::format(" candidates={} library={}", candidates.size(), survey.indexed()));

  storage::policy_fs::seam::reach("search.before_terms");
  const auto& terms = survey.plan().terms;
  const std::vector<fs::path> restricted_notes = filters.include_restricted ? survey.restricted() : std::vector<fs::path>{};
  const AliasOf alias_of = alias_against(query);
  const auto search_start = Clock::now();
  std::vector<SearchHit> collected;
  if (terms.size() <= 1) {
    auto hits = index->search(query, filters, std::nullopt, false);
    if (!hits) return std::unexpected(search_index::to_search_error(hits.error()));
    collected = std::move(*hits);
    index.reset();
    if (filters.include_restricted) {
      auto restricted = search_index::restricted_projection(query, filters, snapshot, &restricted_notes);
      if (!restricted) return std::unexpected(search_index::to_search_error(restricted.error()));
      collected.insert(collected.end(), restricted->begin(), restricted->end());
    }
  } else {
    auto restricted_hits = restricted_term_hits(query, filters, snapshot, terms, alias_of, &restricted_notes);
    if (!restricted_hits) return std::unexpected(std::move(restricted_hits.error()));
    auto hits = collect_term_hits(*index, terms, filters, alias_of, std::move(*restricted_hits));
    if (!hits) return std::unexpected(std::move(hits.error()));
    collected = std::move(*hits);
    index.reset();
  }
  const auto policy_start = Clock::now();
  auto ranked = rank_surveyed(std::move(collected), filters, query, snapshot, survey, limit);
  if (ranked && terms.size() <= 1) log_phases(open_start, sync_start, search_start, policy_start, ranked->size());
  return ranked;
}

}  // namespace

std::expected<std::vector<SearchHit>, SearchError> search_with_mode(std::string_view query, const config::Config& config,
                                                                    const SearchFilters& filters, SearchMode mode,
                                                                    std::uint64_t* left_out,
                                                                    std::optional<std::size_t> limit,
                                                                    std::vector<note::markdown::LeftOut>* unreadable) {
  if (!base::util::exists_following(config.output_dir)) return std::unexpected(missing_folder(config.output_dir));
  if (base::text::trimmed_valid_utf8(query).empty()) {
    return list_meetings(config, filters, mode, left_out, limit, unreadable);
  }
  // The survey needs the terms before the first scan; the full projection takes them
  // after its sync, as it always has.
  std::optional<LibrarySurvey> survey;
  if (projection_choice() != ProjectionChoice::Full) {
    auto root = search_index::resolve_corpus_root(config.output_dir);
    auto plan = search_index::CandidatePlan::make(
        query, search_terms(query, expansions_for(base::text::trimmed_valid_utf8(query))));
    const bool projected = projection_choice() == ProjectionChoice::Candidates;
    if (root && plan.exact) survey.emplace(std::move(plan), std::move(*root), filters, projected);
  }
  if (!survey) {
    auto hits = authorized_corpus_operation<std::vector<SearchHit>>(
        config.output_dir,
        [&](const AuthorizedCorpusSnapshot& snapshot) { return run_search(query, config, filters, mode, snapshot); },
        left_out);
    if (hits && limit && hits->size() > *limit) hits->resize(*limit);
    return hits;
  }
  const FirstScanMapping mapping{[&] { survey->clear(); },
                                 [&](const note::markdown::StableActiveMarkdown& note) { survey->map(note); }};
  auto hits = authorized_corpus_operation<std::vector<SearchHit>>(
      config.output_dir,
      [&](const AuthorizedCorpusSnapshot& snapshot) -> std::expected<std::vector<SearchHit>, SearchError> {
        if (survey->failed()) {
          auto hits = run_search(query, config, filters, mode, snapshot);
          if (hits && limit && hits->size() > *limit) hits->resize(*limit);
          return hits;
        }
        if (projection_choice() == ProjectionChoice::Candidates)
          return run_surveyed_search(query, config, filters, mode, snapshot, *survey, limit);
        return run_survey_search(query, config, filters, snapshot, *survey, limit);
      },
      left_out, &mapping);
  return hits;
}

}  // namespace orvane::search
