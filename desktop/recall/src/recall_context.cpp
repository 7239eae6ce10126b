// Which meeting text a Recall question carries, the exact bytes it was read from, and the
// proofs that those bytes are unchanged and still allowed before they are used again.
#include "orvane/desktop_recall/recall_context.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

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
  const auto hits = search::search_with_mode(question, config, search::SearchFilters{}, search::SearchMode::Auto,
                                             nullptr, recall_search_results);
  for (const search::SearchHit& hit : hits ? *hits : std::vector<search::SearchHit>{}) {
    const auto note = search::read_authorized_meeting(hit.path, config, false);
    if (!note) continue;
    if (std::ranges::any_of(context.sources, [&](const RecallSource& s) {
          return desktop_state::commands::same_recall_path(s.path, note->path);
        }))
      continue;
    const std::string_view body = note::markdown::split_frontmatter(note->content).body;
    const auto snippet = search::snippet_for_document(note->frontmatter.title, body,
                                                      hit.matched_via_alias.value_or(std::string(question)));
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
