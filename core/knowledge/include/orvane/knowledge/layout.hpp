// The text forms the knowledge folder is made of: the wiki fact line, the PARA item and
// person summary, and the knowledge log with its entries. Writers produce exactly these
// bytes and retraction parses them back, so a line rendered differently is no longer
// recognised as the fact it records.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/config/app_sections.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/facts.hpp"

namespace orvane::knowledge {

// The words of `text` (split at runs of Unicode White_Space) joined by single spaces.
std::string collapse_whitespace(std::string_view text);
// The first character by its full uppercase mapping, the rest as it is.
std::string capitalize_first(std::string_view text);

// "- {text} *({confidence}; {timestamp} — {source})*", the text collapsed.
std::string wiki_fact_line(const KnowledgeFact& fact);
// The source of a fact line (without its line end): the text between the last " — "
// and the closing ")*"; none for any other line.
std::optional<std::string_view> parse_wiki_fact_line(std::string_view line);
// Some line of `page` is a fact line with exactly the fact's source that contains the
// fact's collapsed text.
bool page_holds_fact(std::string_view page, const KnowledgeFact& fact);

// FNV-1a 64 of the lowercased text, a zero byte and the source: case twins share it.
std::uint64_t para_item_hash(const KnowledgeFact& fact);
// The PARA item of a new fact: id "<slug>-<hash in hex>", status "active".
nlohmann::json para_item_from_fact(std::string_view slug, const KnowledgeFact& fact);
// "# <name>", then one section per category in byte order, superseded items left out.
std::expected<std::string, KnowledgeError> render_para_summary(std::string_view name,
                                                               const std::vector<nlohmann::json>& items);

// What a log created by our writer begins with.
inline constexpr std::string_view knowledge_log_heading = "# Knowledge Log\n\n";
// `log_file` beside the folder's pages, under "memory" for the PARA layout.
std::filesystem::path log_file_path(const config::KnowledgeConfig& knowledge);
std::string format_log_entry(const KnowledgeLogEntry& entry);
// The source of the next "- Source: `...`" line of `rest`, which moves past that line;
// none when no line is left that names one.
std::optional<std::string_view> next_log_source(std::string_view& rest);

}  // namespace orvane::knowledge
