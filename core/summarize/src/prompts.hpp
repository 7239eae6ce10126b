// The system prompts of summary requests: the full summary prompt every engine sends,
// the base prompt alone (the hosted gateway sends only what the full prompt adds to
// it), and the synthesis prompt that merges partial summaries. Reference data (about
// the user, the roster, the vocabulary, the template) is framed as data, never as
// instructions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/config/config.hpp"
#include "orvane/summarize/summary_context.hpp"

namespace orvane::summarize {

// The summarization language, or when it is exactly "auto" the template's language,
// else the transcription language, else "auto".
std::string resolved_language(const config::Config& config, const SummaryTemplate* summary_template);

std::string base_system_prompt(std::string_view language);
std::string build_system_prompt(const config::Config& config, const PromptContext& context,
                                const SummaryTemplate* summary_template);
std::string synthesis_system_prompt(const config::Config& config, const PromptContext& context,
                                    const SummaryTemplate* summary_template);

std::optional<std::string> about_you_block(const config::IdentityConfig& identity,
                                           const config::AboutYouConfig& about_you);
// Control characters become spaces, white space collapses, at most `limit` characters,
// "<" and ">" escaped; none when nothing is left.
std::optional<std::string> clean_about_you_field(const std::optional<std::string>& value, std::size_t limit);

// (output-language block, final-check block); none for "auto".
std::optional<std::pair<std::string, std::string>> output_language_blocks(std::string_view language);

void template_and_notes_blocks(std::string& prompt, const config::Config& config, const PromptContext& context,
                               const SummaryTemplate* summary_template);

// One line of a screenshot file list: "- name (captured 12:05 into the meeting)", or
// "- name" when the name carries no time; none for a name that is not UTF-8.
// `elapsed_secs` is screen capture's reading of a screenshot's name.
std::optional<std::string> screenshot_list_line(
    const std::filesystem::path& path,
    const std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>& elapsed_secs);

}  // namespace orvane::summarize

namespace orvane::summarize {

// Data placed inside a prompt's fenced block, with any closing tag of our blocks
// ("</transcript>", "</user_notes>", "</partial_summary>", in any case) broken up so the
// data cannot end its block early.
std::string fence_data(std::string_view data);

}  // namespace orvane::summarize
