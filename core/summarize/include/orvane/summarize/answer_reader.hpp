// Reading a model's answer into a note::StructuredSummary, moving "decisions" that only say
// something is undecided to the open questions, and rendering the result as the
// Markdown sections of a note. The reader is lenient about how models answer and never
// fails: what it cannot place it keeps as plain text.
#pragma once

#include <string>
#include <string_view>

#include "orvane/note/structured_summary.hpp"

namespace orvane::summarize {

note::StructuredSummary parse_structured_summary(std::string_view answer);

note::StructuredSummary reclassify_explicit_undecided(note::StructuredSummary summary);

// The key points, then the decisions ("- [x]"), action items ("- [ ]"), open questions
// and commitments as sections; participants are not rendered.
std::string format_summary(const note::StructuredSummary& summary);
std::string render_key_points(const note::StructuredSummary& summary);

}  // namespace orvane::summarize
