// When an update fails because of the knowledge folder rather than the note: its device
// is full, a link was planted where the layout keeps its folders and files, or a folder
// the layout uses is unsafe (not a directory, not ours, on another device). Such a
// failure is the folder's, so it is named with its path and stops the run, where a
// note's failure only skips that note.
#pragma once

#include <optional>
#include <string_view>

#include "orvane/config/config.hpp"
#include "orvane/knowledge/error.hpp"

namespace orvane::knowledge_ingest {

// Every folder fault reads "knowledge folder at fault: <cause>".
inline constexpr std::string_view folder_fault_prefix = "knowledge folder at fault: ";

bool is_folder_fault(const knowledge::KnowledgeError& error);

// The fault behind `seen`: "no space left on the device of <folder>" when `seen` names a
// full device or quota; else, unless `seen` is a policy refusal of the note, the first
// "a link planted at <path>" or "unsafe folder <path> (<why>)" the layout shows. None
// when the folder shows neither: the note is at fault.
std::optional<knowledge::KnowledgeError> knowledge_folder_fault(const config::Config& config,
                                                                const knowledge::KnowledgeError& seen);

}  // namespace orvane::knowledge_ingest
