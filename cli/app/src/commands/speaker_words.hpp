// How the speaker commands (`confirm`, `redo-speaker-mapping`) print an attribution's
// confidence and source: the capitalised names (High, Llm), and a source this version
// does not know as Unknown("its text").
#pragma once

#include <string>
#include <string_view>

#include "orvane/note/health_records.hpp"

namespace orvane::cli_app {

// "High", "Medium", "Low".
std::string_view confidence_word(note::markdown::AttributionConfidence confidence);
// "Deterministic", "Llm", ..., or `Unknown("text")`.
std::string source_word(std::string_view source);

}  // namespace orvane::cli_app
