// The text work of re-summarizing a note, all in memory: merging regenerated action
// items and decisions with the user's (the new wording wins, the user's state stays),
// putting back AI sections the user edited, splicing the new AI block into the body,
// and the backups kept beside the note.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/generated_sections.hpp"

namespace orvane::jobs::resummarize {

// The AI sections, in the only order they are ever handled: the note's generated sections.
inline constexpr const auto& ai_sections = note::markdown::generated_section_names;

std::string normalize_match_key(std::string_view text);

struct MergeOutcome {
  struct Carried {};
  struct CarriedWithConflict {
    std::string conflicts;
  };
  struct Kept {};
  struct Dropped {};
  struct Ambiguous {};
  std::variant<Carried, CarriedWithConflict, Kept, Dropped, Ambiguous> value;
  bool operator==(const MergeOutcome&) const = default;
};

struct MergeNote {
  std::string subject;
  MergeOutcome outcome;
  std::string kind;  // "action_item" or "decision"
  bool operator==(const MergeNote&) const = default;
};

template <class T>
struct Merged {
  std::vector<T> items;
  std::vector<MergeNote> notes;
};

Merged<note::markdown::ActionItem> merge_action_items(const std::vector<note::markdown::ActionItem>& old_items,
                                                const std::vector<note::markdown::ActionItem>& new_items);
Merged<note::markdown::Decision> merge_decisions(const std::vector<note::markdown::Decision>& old_items,
                                           const std::vector<note::markdown::Decision>& new_items);

// One intent per merged action item and decision, then `other` (the intents of the
// summary's other sections).
std::vector<note::markdown::Intent> intents_from_merged(const std::vector<note::markdown::ActionItem>& items,
                                                  const std::vector<note::markdown::Decision>& decisions,
                                                  const std::vector<note::markdown::Intent>& other);
// Open questions and commitments the user edited keep their old intents.
std::vector<note::markdown::Intent> merge_intents(std::vector<note::markdown::Intent> fresh,
                                            const std::vector<note::markdown::Intent>& old,
                                            const std::vector<std::string>& edited_sections);

// The AI body with the sections named in `edited_sections` taken from the note as it
// is; and the names so kept.
std::expected<std::pair<std::string, std::vector<std::string>>, MarkdownError> keep_edited_sections(
    std::string_view ai_body, std::string_view current_body, const std::vector<std::string>& edited_sections);

// The body with its AI sections replaced by "## Summary" and the AI body (placed where
// the old summary was, else before the notes or the transcript, else at the end); and
// the names replaced, in byte order. CRLF bodies get a CRLF block.
std::expected<std::pair<std::string, std::vector<std::string>>, MarkdownError> splice_ai_sections(
    std::string_view current_body, std::string_view ai_body);

// A line that is only a section heading word ("SUMMARY", "KEY POINTS", ...).
bool is_bare_section_heading(std::string_view line);
// A summary line with its markup stripped: leading blanks and "#*->_", trailing blanks, "*" and ":".
std::string strip_summary_line(std::string_view line);
// No structured list, and every line empty or a bare heading.
bool is_empty_summary(bool has_lists, std::string_view text);
// Free prose only, where the note already has action items or decisions.
bool is_unstructured_output(bool note_has_items, bool has_lists, std::string_view text);

// Summary warnings are gone after a new summary; a note left without warnings is complete.
void clear_summarize_warnings(note::markdown::Frontmatter& fm);

// ".<name>.pre-resummarize.<stamp>.bak" beside the note (the note library's rule).
std::filesystem::path timestamped_backup_path(const std::filesystem::path& note, std::uint64_t stamp);
// Nanoseconds since the epoch, strictly increasing within the process.
std::uint64_t next_backup_timestamp();
// Keeps the newest `keep` backups of the note; nothing else is touched.
void prune_resummarize_backups(const std::filesystem::path& note, std::size_t keep);

}  // namespace orvane::jobs::resummarize
