// Reading a model's answer into a StructuredSummary, moving "decisions" that only say
// something is undecided to the open questions, and rendering the result as the
// Markdown sections of a note. The reader is lenient about how models answer and never
// fails: what it cannot place it keeps as plain text.
#pragma once

#include <string>
#include <string_view>

#include "orvane/summarize/structured_summary.hpp"

namespace orvane::summarize {

StructuredSummary parse_structured_summary(std::string_view answer);

StructuredSummary reclassify_explicit_undecided(StructuredSummary summary);

// The key points, then the decisions ("- [x]"), action items ("- [ ]"), open questions
// and commitments as sections; participants are not rendered.
std::string format_summary(const StructuredSummary& summary);
std::string render_key_points(const StructuredSummary& summary);

}  // namespace orvane::summarize
