// The meeting text a Recall question may carry and the proof behind it: the focused
// meeting and a few excerpts, each note read through the policy reader and recorded by
// its exact bytes, all within one budget; the same bytes proved again before the
// request leaves and before an answer is remembered; the conversation's framing.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_recall/recall_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/recall_records.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::config {
struct Config;
}
namespace orvane::search {
struct AuthorizedMeetingSnapshot;
}

namespace orvane::desktop_recall::commands {

inline constexpr std::size_t recall_max_sources = 32;
inline constexpr std::uint64_t recall_max_source_bytes = 83'886'080;
inline constexpr std::chrono::seconds recall_reverify_limit{15};
inline constexpr std::size_t recall_focused_body_bytes = 6'000;
inline constexpr std::size_t recall_excerpt_bytes = 1'200;
inline constexpr std::size_t recall_search_results = 5;
// How many of a question's words are searched, each on its own.
inline constexpr std::size_t recall_question_words = 8;
inline constexpr std::size_t recall_context_bytes = 12'000;

struct RecallContext {
  std::string text;
  std::vector<desktop_state::commands::RecallSource> sources;
};

using RecallConversation = desktop_state::Shared<std::vector<desktop_state::commands::RecallTurnRecord>>;

// The longest prefix of `text` of at most `limit` bytes that ends on a character boundary.
std::string_view cut_utf8(std::string_view text, std::size_t limit);

std::expected<RecallContext, RecallError> build_recall_context(std::string_view question, const config::Config& config);
std::string screen_context_prompt_block();
// "{context}{screen block}User question: {question}"
std::string recall_current_prompt(std::string_view context_text, std::string_view screen_block,
                                  std::string_view question);

std::expected<void, RecallError> authorize_recall_source(std::vector<desktop_state::commands::RecallSource>& sources,
                                                         const search::AuthorizedMeetingSnapshot& snapshot);
std::expected<std::vector<desktop_state::commands::RecallSource>, RecallError> merge_recall_sources(
    const std::vector<desktop_state::commands::RecallTurnRecord>& conversation,
    const std::vector<desktop_state::commands::RecallSource>& current);
// The same notes, at the same paths, with the same bytes, still readable by policy.
std::expected<void, RecallError> reverify_recall_sources(
    const std::vector<desktop_state::commands::RecallSource>& sources, const config::Config& config);
std::string frame_recall_prompt(const std::vector<desktop_state::commands::RecallTurnRecord>& conversation,
                                std::string_view current_prompt);
// Re-verifies against a fresh strict load; false (the conversation emptied) when that fails.
bool commit_recall_turn(const desktop_state::Settings& settings, const RecallConversation& conversation,
                        desktop_state::commands::RecallTurnRecord record);
void clear_recall_conversation(const RecallConversation& conversation);

}  // namespace orvane::desktop_recall::commands
