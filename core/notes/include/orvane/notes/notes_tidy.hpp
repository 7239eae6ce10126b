// Tidying a parsed summary before it reaches a note: exact repeats dropped, outcomes
// checked against the transcript line each one cites (a decision whose line only
// proposes becomes an open question; an unsupported outcome loses its marker and
// owner), and figures that neither the transcript nor the notes say marked as
// unverified in the summary's language.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/note/structured_summary.hpp"

namespace orvane::notes::notes_tidy {

// What a text is known to say in numbers.
struct FigureIndex {
  std::set<std::string> figure_texts;
  std::set<std::string> spoken_decimals;
  std::set<std::uint64_t> spelled_numbers;
};

note::StructuredSummary tidy_summary(note::StructuredSummary summary, std::string_view transcript,
                                          std::optional<std::string_view> notes,
                                          std::optional<std::string_view> language);
void drop_exact_repeats(note::StructuredSummary& summary);
void validate_outcomes(note::StructuredSummary& summary, std::string_view transcript);
void flag_unverified_figures(note::StructuredSummary& summary, std::string_view transcript,
                             std::optional<std::string_view> notes, std::optional<std::string_view> language);
bool outcome_anchor_supported(std::string_view line, std::string_view transcript);
bool is_tentative(std::string_view transcript_line);

std::vector<std::string> figures_in(std::string_view text);
std::vector<std::string> figure_variants(std::string_view figure);
FigureIndex build_figure_index(std::string_view transcript, std::optional<std::string_view> notes);
bool figure_is_known(const FigureIndex& index, std::string_view figure);
std::string_view unverified_figure_label(std::optional<std::string_view> language);

}  // namespace orvane::notes::notes_tidy
