// The assistant workspace's fixed texts (assistant_workspace_text.cpp).
#pragma once

#include <string_view>

namespace orvane::desktop_main::assistant::text {

// "## Current speech and live transcript" and its paragraphs, ending in one line feed.
std::string_view live_transcript_rules();
// "## Pellum CLI Commands" with its lines, all but the raw search line.
std::string_view cli_commands();
// The raw search line without its line feed; "{}" is the meetings folder.
std::string_view raw_search_line();
// "\n## Integrations" through the last line of "## Instructions".
std::string_view instructions_tail();
std::string_view deferred_instructions();

}  // namespace orvane::desktop_main::assistant::text
