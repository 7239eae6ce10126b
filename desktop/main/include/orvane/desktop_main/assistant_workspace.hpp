// The assistant workspace: the folder "assistant" in the data directory where an agent
// program (Claude Code, Codex) runs for the Recall terminal. It holds the instruction
// files the agent reads at start (`CLAUDE.md`, `AGENTS.md`, same text), a `meetings`
// link to the meetings folder, the context of what the user has in focus
// (`CURRENT_MEETING.md`, `CURRENT_ARTIFACT.md`, `ASSISTANT_CONTEXT.md`) and a git
// repository. Which files exist is its whole state. The agent writes here too, so every
// file is replaced through a private temporary sibling and a rename, and the folder is
// the owner's alone.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_main/workspace_error.hpp"

namespace orvane::config {
struct Config;
}
namespace orvane::search {
struct SearchHit;
struct IntentReference;
}  // namespace orvane::search

namespace orvane::desktop_main::assistant {

namespace fs = std::filesystem;

using Result = std::expected<void, WorkspaceError>;

inline constexpr std::size_t meeting_body_limit = 12'000;  // characters, not bytes
inline constexpr std::size_t artifact_preview_lines = 200;

// data directory / "assistant".
fs::path workspace_dir();

// Creates (0700) or repairs the workspace: the `meetings` link follows `output_dir`, a
// `meetings` entry that is no link is refused and kept, and `git init --quiet` runs once
// while `.git` is missing. Answers the workspace's path.
std::expected<fs::path, WorkspaceError> ensure_workspace(const config::Config& config);

// The full instructions over the library's first ten meetings and its first fifteen
// open intents (a failed search lists nothing).
std::string build_instructions(const config::Config& config);
// The same over hits handed in.
std::string build_instructions_from(const fs::path& output_dir, const std::vector<search::SearchHit>& recent,
                                    const std::vector<search::IntentReference>& intents);

// "## Current speech and live transcript" and its rules, ending in one line feed.
std::string_view live_transcript_rules_text();
// "\n<!-- LIVE_TRANSCRIPT_START -->\n## Live Transcript Active\n\n{rules}\n<!-- LIVE_TRANSCRIPT_END -->\n".
std::string live_transcript_section();
inline constexpr std::string_view live_start_marker = "<!-- LIVE_TRANSCRIPT_START -->";
inline constexpr std::string_view live_end_marker = "<!-- LIVE_TRANSCRIPT_END -->";
// Whether `text` holds a whole section: both markers, the first start before the first end.
bool has_live_section(std::string_view text);
// `text` without its section (or, when the markers are not a pair in order, without
// every marker).
std::string without_live_section(std::string_view text);
// The new instructions, followed by the section when a live transcript runs and the
// previous text held one: an ended session's section goes at the next rewrite.
std::string with_live_section(std::string_view new_text, std::string_view previous, bool live_active);

// The instructions, with the live section carried over, to `CLAUDE.md` and then (only
// when that succeeded) `AGENTS.md`.
Result write_agent_instructions(const fs::path& workspace, const config::Config& config);
Result write_deferred_instructions(const fs::path& workspace);
std::string deferred_instructions_text();
// The full instructions, never a live section, to `ASSISTANT_CONTEXT.md`.
Result write_assistant_context(const fs::path& workspace, const config::Config& config);

// The context of one meeting note for `CURRENT_MEETING.md`: "Cannot read meeting: {}",
// "Bad frontmatter: {}".
std::expected<std::string, WorkspaceError> meeting_context_text(const fs::path& note, std::string_view note_text,
                                                                const fs::path& output_dir);
Result write_meeting_context(const fs::path& workspace, const fs::path& note, const config::Config& config);
std::string open_artifact_text(const fs::path& artifact, std::string_view text);
Result write_open_artifact(const fs::path& workspace, const fs::path& artifact);

Result clear_current_meeting(const fs::path& workspace);
Result clear_open_artifact(const fs::path& workspace);
Result clear_assistant_context(const fs::path& workspace);

// At start-up: the three context files go, and every directory named "discuss-…" with
// all it holds; nothing else, and a missing workspace is not created.
void reset_workspace_state();

// Replaces `target` with `text` through a unique 0600 sibling (never a name an agent
// could plant a link at), synced, renamed and the folder synced: "Invalid file name: {}",
// "Failed to atomically replace {}: {}".
Result write_atomically(const fs::path& target, std::string_view text);

}  // namespace orvane::desktop_main::assistant
