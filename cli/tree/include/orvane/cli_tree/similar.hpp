// Close spellings for the tips of usage errors ("recrod" -> "record").
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::cli_tree {

// Jaro similarity in 0..1 over bytes; 1 for equal words.
double similarity(std::string_view a, std::string_view b);

// The candidates close to `word`, closest first.
std::vector<std::string> similar_names(std::string_view word, std::span<const std::string_view> candidates);

}  // namespace orvane::cli_tree
