// Titles of notes another product exported, made fit for a meeting note: placeholders
// and scheduling-link titles recognised, a better title taken from the note's first
// topic, the people of a scheduling-link title kept as names, every title at most 70
// characters. Pure text: nothing here reads files or keeps state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::agents_import::titles {

// The most characters (Unicode scalar values) a title may have.
inline constexpr std::size_t max_title_chars = 70;

struct FixedTitle {
  std::string title;  // at most 70 characters
  // People of a scheduling-link title, in order, without repeats.
  std::vector<std::string> names;
  // The incoming title collapsed, when it is not empty and differs from `title`.
  std::optional<std::string> original_title;
  // The title was not taken as it stood.
  bool needs_review = false;

  bool operator==(const FixedTitle&) const = default;
};

// Collapsed, then cut at a separator or a word and closed with "…" when longer than 70.
std::string limit_title(std::string_view title);

// "Untitled", a booking confirmation, an invitation subject and the like.
bool is_placeholder(std::string_view title);

// A piece such as "30 min" or "1 hour" that states a meeting length.
bool is_duration(std::string_view piece);

// The people of a title such as "Ana and Ben - Let's connect"; none when it is not one.
std::optional<std::vector<std::string>> scheduling_link_names(std::string_view title);

// The title a note gets; `notes` offers its first topic as a better one.
FixedTitle fix_title(std::string_view title, std::optional<std::string_view> notes = std::nullopt);

}  // namespace orvane::agents_import::titles
