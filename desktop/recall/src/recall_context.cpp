// Which meeting text a Recall question carries, the exact bytes it was read from, and the
// proofs that those bytes are unchanged and still allowed before they are used again.
#include "orvane/desktop_recall/recall_context.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "orvane/base/text/tokens.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/recall_workspace.hpp"
#include "orvane/graph/context_store.hpp"
#include "orvane/graph/screen_context_store.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/search/authorized_read.hpp"
#include "orvane/search/index.hpp"
#include "orvane/search/modes.hpp"
#include "orvane/storage/policy_fs/audit.hpp"

namespace orvane::desktop_recall::commands {

using desktop_state::commands::RecallSource;
using desktop_state::commands::RecallTurnRecord;

namespace fs = std::filesystem;

namespace {

// A sum of lengths past the budget, an overflow included.
bool over_budget(std::uint64_t taken, std::uint64_t more) {
  return more > recall_max_source_bytes || taken > recall_max_source_bytes - more;
}

std::uint64_t total_length(const std::vector<RecallSource>& sources) {
  std::uint64_t total = 0;
  for (const RecallSource& s : sources) total += s.length;
  return total;
}

RecallSource source_of(const search::AuthorizedMeetingSnapshot& snapshot) {
  return {snapshot.path, storage::policy_fs::content_sha256_hex(snapshot.content), snapshot.content.size()};
}

// "2025-03-04 09:30:00 +01:00", a fraction after the seconds only when there is one.
std::string excerpt_date(const base::timefmt::DateTime& date) {
  std::string text = base::timefmt::format_rfc3339(date);
  if (text.size() < 25) return text;  // never: the form always has its date, time and offset
  text[10] = ' ';
  text.insert(text.size() - 6, 1, ' ');
  return text;
}

// Words every question is made of, which would match nearly every note.
constexpr std::string_view question_filler[] = {
    "a",     "about", "after", "all",   "an",    "and",  "any",   "are",  "as",   "at",    "be",    "been",
    "before", "by",   "can",   "could", "did",   "do",   "does",  "for",  "from", "had",   "has",   "have",
    "how",   "i",     "in",    "is",    "it",    "me",   "my",    "of",   "on",   "or",    "our",   "said",
    "say",   "so",    "tell",  "that",  "the",   "their", "there", "they", "this", "to",   "us",    "was",
    "we",    "were",  "what",  "when",  "where", "which", "who",  "why",  "with", "you"};

// The question's words worth searching, each once, in the order asked.
std::vector<std::string> question_words(std::string_view question) {
  std::vector<std::string> words;
  for (std::string& token : base::retrieval::search_tokens(question)) {
    if (std::ranges::find(question_filler, token) != std::end(question_filler)) continue;
    if (std::ranges::find(words, token) != words.end()) continue;
    if (words.size() == recall_question_words) break;
    words.push_back(std::move(token));
  }
  return words;
}

// A result to read and the terms its snippet is cut around.
struct Candidate {
  search::SearchHit hit;
  std::vector<std::string> terms;
};

std::vector<search::SearchHit> first_hits(std::string_view query, const config::Config& config) {
  auto hits = search::search_with_mode(query, config, search::SearchFilters{}, search::SearchMode::Auto, nullptr,
                                       recall_search_results);
  return hits ? std::move(*hits) : std::vector<search::SearchHit>{};
}

// The first results for the question: the question searched whole, as a search of the
// library would, then, since a sentence seldom stands whole in a note, the notes its
// words find, those holding more of them first. A failed search finds nothing.
std::vector<Candidate> search_candidates(std::string_view question, const config::Config& config) {
  std::vector<Candidate> out;
  for (search::SearchHit& hit : first_hits(question, config)) out.push_back({std::move(hit), {std::string(question)}});
  const std::vector<std::string> words = question_words(question);
  if (out.size() == recall_search_results || (words.size() < 2 && !out.empty())) return out;
  struct Found {
    Candidate candidate;
    std::size_t best_rank;
  };
  std::vector<Found> found;
  for (const std::string& word : words) {
    std::size_t rank = 0;
    for (search::SearchHit& hit : first_hits(word, config)) {
      auto same = std::ranges::find_if(found, [&](const Found& f) { return f.candidate.hit.path == hit.path; });
      if (same == found.end())
        found.push_back({{std::move(hit), {word}}, rank});
      else
        same->candidate.terms.push_back(word);
      ++rank;
    }
  }
  std::ranges::stable_sort(found, [](const Found& a, const Found& b) {
    if (a.candidate.terms.size() != b.candidate.terms.size()) return a.candidate.terms.size() > b.candidate.terms.size();
    return a.best_rank < b.best_rank;
  });
  for (Found& f : found) {
    if (out.size() == recall_search_results) break;
    if (std::ranges::none_of(out, [&](const Candidate& c) { return c.hit.path == f.candidate.hit.path; }))
      out.push_back(std::move(f.candidate));
  }
  return out;
}

// The snippet around the alias a result matched through, else around all its terms,
// else around the first of them that the cutter finds.
std::optional<std::string> snippet_of(std::string_view title, std::string_view body,
                                      const std::optional<std::string>& alias, const std::vector<std::string>& terms) {
  if (alias) return search::snippet_for_document(title, body, *alias);
  if (auto all = search::snippet_for_document(title, body, fmt::format("{}", fmt::join(terms, " ")))) return all;
  for (const std::string& term : terms)
    if (auto one = search::snippet_for_document(title, body, term)) return one;
  return std::nullopt;
}

}  // namespace

std::string_view cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Back off continuation bytes so the cut never splits a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::expected<RecallContext, RecallError> build_recall_context(std::string_view question,
                                                               const config::Config& config) {
  RecallContext context;
  std::vector<std::string> sections;
  const desktop_main::commands::RecallWorkspaceState workspace =
      desktop_main::commands::load_recall_workspace_state(desktop_main::commands::recall_workspace_path());
  if (workspace.current_meeting_path) {
    const auto focused = search::read_authorized_meeting(*workspace.current_meeting_path, config, false);
    if (!focused) return std::unexpected(RecallError::SourcesRefused{RecallError::Sources::FocusedRefused});
    const auto body = base::text::trim_white_space(note::markdown::split_frontmatter(focused->content).body);
    if (auto added = authorize_recall_source(context.sources, *focused); !added) return std::unexpected(added.error());
    sections.push_back(fmt::format("## Currently focused meeting: {}\n{}", focused->frontmatter.title,
                                   cut_utf8(body, recall_focused_body_bytes)));
  }

  std::vector<std::string> excerpts;
  for (const Candidate& candidate : search_candidates(question, config)) {
    const search::SearchHit& hit = candidate.hit;
    const auto note = search::read_authorized_meeting(hit.path, config, false);
    if (!note) continue;
    if (std::ranges::any_of(context.sources, [&](const RecallSource& s) {
          return desktop_state::commands::same_recall_path(s.path, note->path);
        }))
      continue;
    const std::string_view body = note::markdown::split_frontmatter(note->content).body;
    const auto snippet = snippet_of(note->frontmatter.title, body, hit.matched_via_alias, candidate.terms);
    if (!snippet) continue;
    if (!authorize_recall_source(context.sources, *note)) break;
    excerpts.push_back(fmt::format("## {} ({})\n{}", note->frontmatter.title, excerpt_date(note->frontmatter.date),
                                   cut_utf8(base::text::trim_white_space(*snippet), recall_excerpt_bytes)));
  }
  if (!excerpts.empty())
    sections.push_back(fmt::format("## Other relevant excerpts from your meetings\n\n{}", fmt::join(excerpts, "\n\n")));
  if (!sections.empty()) {
    const std::string whole = fmt::format("Meeting context:\n\n{}\n\n---\n\n", fmt::join(sections, "\n\n"));
    context.text = std::string(cut_utf8(whole, recall_context_bytes));
  }
  return context;
}

std::string screen_context_prompt_block() {
  const auto session = graph::context_store::latest_active_context_session();
  if (!session || !*session) return {};
  const auto status = graph::context_store::screen_context_status_for_session((*session)->id);
  if (!status || !*status || (*status)->state == graph::context_store::ScreenContextState::Off) return {};
  const auto& forms = json::EnumForms<graph::context_store::ScreenContextState>::forms;
  const auto index = static_cast<std::size_t>((*status)->state);
  const std::string_view state = index < forms.size() ? forms[index] : std::string_view("unknown");
  const auto& last = (*status)->last_successful_capture_at;
  return fmt::format(
      "Current screen-context state (metadata only; no image has been inspected):\n- session_id: {}\n- state: {}\n"
      "- successful_captures: {}\n- last_successful_capture_at: {}\nNative Recall has no image-retrieval tool. Treat "
      "this as state metadata only and do not claim to see or describe screen pixels.\n\n",
      (*session)->id, state, (*status)->successful_capture_count, last ? base::timefmt::format_rfc3339(*last) : "none");
}

std::string recall_current_prompt(std::string_view context_text, std::string_view screen_block,
                                  std::string_view question) {
  return fmt::format("{}{}User question: {}", context_text, screen_block, question);
}

std::expected<void, RecallError> authorize_recall_source(std::vector<RecallSource>& sources,
                                                         const search::AuthorizedMeetingSnapshot& snapshot) {
  RecallSource source = source_of(snapshot);
  if (std::ranges::any_of(sources,
                          [&](const RecallSource& s) { return same_source(s, source); }))
    return {};
  if (sources.size() >= recall_max_sources || over_budget(total_length(sources), source.length))
    return std::unexpected(RecallError::SourcesRefused{RecallError::Sources::ContextOverBudget});
  sources.push_back(std::move(source));
  return {};
}

std::expected<std::vector<RecallSource>, RecallError> merge_recall_sources(
    const std::vector<RecallTurnRecord>& conversation,
    const std::vector<RecallSource>& current) {
  std::vector<RecallSource> merged;
  std::uint64_t taken = 0;
  const auto take = [&](const RecallSource& source) -> bool {
    if (std::ranges::any_of(merged,
                            [&](const RecallSource& s) { return same_source(s, source); }))
      return true;
    if (merged.size() >= recall_max_sources || over_budget(taken, source.length)) return false;
    taken += source.length;
    merged.push_back(source);
    return true;
  };
  const auto refused = std::unexpected(RecallError::SourcesRefused{RecallError::Sources::HistoryOverBudget});
  for (const RecallTurnRecord& turn : conversation)
    for (const RecallSource& source : turn.sources)
      if (!take(source)) return refused;
  for (const RecallSource& source : current)
    if (!take(source)) return refused;
  return merged;
}

std::expected<void, RecallError> reverify_recall_sources(
    const std::vector<RecallSource>& sources, const config::Config& config) {
  const auto refused = std::unexpected(RecallError::SourcesRefused{RecallError::Sources::NoLongerAvailable});
  if (sources.size() > recall_max_sources) return refused;
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t total = 0;
  for (const RecallSource& source : sources) {
    if (std::chrono::steady_clock::now() - started >= recall_reverify_limit) return refused;
    if (over_budget(total, source.length)) return refused;
    total += source.length;
    const auto note = search::read_authorized_meeting(source.path, config, false);
    if (!note || !desktop_state::commands::same_recall_path(note->path, source.path) ||
        note->content.size() != source.length || storage::policy_fs::content_sha256_hex(note->content) != source.sha256)
      return refused;
  }
  return {};
}

std::string frame_recall_prompt(const std::vector<RecallTurnRecord>& conversation,
                                std::string_view current_prompt) {
  if (conversation.empty()) return std::string(current_prompt);
  std::string framed = "[Previous conversation]\n";
  const std::size_t first = conversation.size() > desktop_state::commands::recall_conversation_turns
                                ? conversation.size() - desktop_state::commands::recall_conversation_turns
                                : 0;
  for (std::size_t i = first; i < conversation.size(); ++i)
    framed += fmt::format("User: {}\nAssistant: {}\n", conversation[i].question, conversation[i].answer);
  framed += "\n[Current question]\n";
  framed += current_prompt;
  return framed;
}

bool commit_recall_turn(const desktop_state::Settings& settings, const RecallConversation& conversation,
                        RecallTurnRecord record) {
  const auto config = settings.load_strict();
  if (!config || !reverify_recall_sources(record.sources, *config)) {
    clear_recall_conversation(conversation);
    return false;
  }
  conversation->with([&](std::vector<RecallTurnRecord>& turns) {
    turns.push_back(std::move(record));
    while (turns.size() > desktop_state::commands::recall_conversation_turns) turns.erase(turns.begin());
  });
  return true;
}

void clear_recall_conversation(const RecallConversation& conversation) {
  conversation->with([](std::vector<RecallTurnRecord>& turns) { turns.clear(); });
}

}  // namespace orvane::desktop_recall::commands
