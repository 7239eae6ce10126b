// Rewriting one generated section of a meeting note in place, as the note view saves
// it: only generated sections, never over text that changed since the user opened it,
// never in a way that changes the note's section layout; the front matter lists that
// mirror the section follow the new text, and `edited_sections` records the edit so a
// later regeneration keeps the user's version.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::note::section_edit {

struct SectionEditError {
  struct NotEditable {};
  struct SectionGone {};
  struct Stale {};
  struct EmptyText {};
  struct LayoutChanged {};
  struct Other { std::string message; };
  using Variant = std::variant<NotEditable, SectionGone, Stale, EmptyText, LayoutChanged, Other>;

  template <orvane::detail::AlternativeOf<Variant> A>
  SectionEditError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

// The canonical name of a generated section ("action items " -> "Action Items").
std::optional<std::string_view> editable_section(std::string_view name);

// Replaces the section's content with `new_text`, provided it still reads as `original`.
std::expected<void, SectionEditError> update_ai_section(const std::filesystem::path& note, std::string_view section,
                                                        std::string_view original, std::string_view new_text);

}  // namespace orvane::note::section_edit
