// Small word and line rules of the pipeline's title, action-item, decision and
// attendee steps. Pure functions of their inputs.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::pipeline {

// Words a title keeps in lower case after its first word.
inline constexpr std::string_view title_small_words[] = {"a",    "an", "and", "as", "at", "by", "for", "from",
                                                         "in",   "of", "on",  "or", "the", "to", "with"};

// One word as a title shows it: words with a digit or several capitals unchanged,
// small words after the first lower-cased, others capitalised.
std::string title_case_word(std::string_view word, std::size_t position, std::span<const std::string_view> small_words);

// The longest prefix made of letters or digits (Unicode), spaces and hyphens.
std::string leading_name_run(std::string_view text);

// "[m:ss" or "[h:mm:ss" as the first token inside a leading bracket pair.
bool has_timestamp_prefix(std::string_view line);

bool not_in_word_list(std::string_view word, std::span<const std::string_view> words);

// False for the stop words a decision topic skips.
bool is_content_word(std::string_view token);

// Every person named in `text` has a key in `keys`, and there is at least one. The
// person-list splitter and the attendee-name reduction are the caller's.
bool all_names_known(std::string_view text, const std::set<std::string>& keys,
                     const std::function<std::vector<std::string>(std::string_view)>& split_person_list,
                     const std::function<std::optional<std::string>(std::string_view)>& attendee_name);

// A title word worth matching on, lower-cased; none for short and generic words.
std::optional<std::string> title_keyword(std::string_view word);

}  // namespace orvane::pipeline
