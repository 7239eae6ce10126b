// Daily-note backlinks: every written note linked from the journal page of its day in
// the daily-notes folder ("2025-03-04.md"), under a section for its kind, with a
// one-line description and its decisions and open action items. A page that already
// links to the note is left as it is; a restricted note is never carried there.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/app_sections.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/note_kinds.hpp"

namespace orvane::notes::daily_notes {

inline constexpr std::size_t MAX_DESCRIPTION_CHARS = 140;
// A journal page larger than this is refused rather than read whole and rewritten.
inline constexpr std::size_t MAX_PAGE_BYTES = 8u << 20;
// How often a rewrite starts over because another writer changed the page meanwhile.
inline constexpr int MAX_RESTARTS = 3;

struct NoteRef {
  std::filesystem::path path;
  std::string title;
  note::markdown::ContentType content_type = note::markdown::ContentType::Meeting;
};

// For tests: runs after the new page is staged, just before the identity check and the
// rename that publishes it.
struct BacklinkSeams {
  std::function<void(const std::filesystem::path& page)> before_rename;
};

// The page's path; none when daily notes are off or the note is restricted; or the
// error of creating the folder, examining, reading or writing the page (the page is
// then as it was).
std::expected<std::optional<std::filesystem::path>, IoError> append_backlink(
    const NoteRef& note, const base::timefmt::DateTime& date, std::optional<std::string_view> summary,
    const note::markdown::Frontmatter* frontmatter, const config::DailyNotesConfig& config,
    const BacklinkSeams& seams = {});

// "Meetings", "Voice Memos", "Dictations", "Notes".
std::string_view section_label(note::markdown::ContentType type);
// "%Y-%m-%d.md" of the date in its own offset.
std::string page_name(const base::timefmt::DateTime& date);
// The first line of the summary that is no heading, without its bullet markers, cut at
// 140 characters; none when there is no such line.
std::optional<std::string> description(std::optional<std::string_view> summary);
// The note's path relative to the daily-notes folder, both resolved; the note's path
// as text when either cannot be resolved.
std::string relative_link(const std::filesystem::path& note, const std::filesystem::path& folder);
// The page text with the entry at the end of the label's section, or in a new section
// at the end of the page.
std::string insert_entry(std::string page, std::string_view label, std::string_view entry);

}  // namespace orvane::notes::daily_notes
