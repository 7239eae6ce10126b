// How the MCP tools compare and clean text: one folding for every match (so "Jose"
// finds "José" and "JOSÉ"), the words a search ranks, and the client names kept in
// the client log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::agents::pellum_mcp {

// Canonically decomposed, U+0300..U+036F dropped, then Unicode's full lowercase mapping.
std::string fold_text(std::string_view text);

// The folded text cut at every character that is neither alphabetic nor numeric;
// runs of two or more characters, in order, repeats kept.
std::vector<std::string> text_terms(std::string_view text);

// The terms of a query, each once, first occurrence first.
std::vector<std::string> query_terms(std::string_view query);

// Control characters dropped, the first 64 characters kept, white space trimmed.
std::string clean_client_text(std::string_view text);

// Nothing but white space (stops at the first other character).
bool blank(std::string_view text);

// Characters (Unicode scalar values) of valid UTF-8 text.
std::vector<char32_t> to_chars(std::string_view text);
std::string from_chars(const std::vector<char32_t>& chars, std::size_t from, std::size_t to);

}  // namespace orvane::agents::pellum_mcp
