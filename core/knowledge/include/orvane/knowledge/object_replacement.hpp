// Removing or replacing one visible knowledge file (a wiki page, a stray summary, a link
// in a people folder, the legacy public manifest) without ever deleting or overwriting
// it in place: the object shown to the caller is moved into the owner-only folder
// ".orvane-private-reconcile" beside it, the replacement (or nothing) takes the public
// name, and only then is the old object confirmed once more. Anything that changed in
// between is preserved, put back and refused.
//
// Once a replacement is confirmed, the capture's bytes are kept as a preservation
// record outside the knowledge folder and the capture itself is emptied and removed,
// so retracted text does not stay in a folder that may be synced and the folder's
// budget is not used up by routine rewrites.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "orvane/knowledge/capture.hpp"
#include "orvane/knowledge/error.hpp"

namespace orvane::config {
struct Config;
}  // namespace orvane::config

namespace orvane::knowledge {

inline constexpr std::string_view private_reconcile_name = ".orvane-private-reconcile";
// What one private reconcile folder may retain: entries that are not inert tombstones,
// and their bytes with the object about to join them.
inline constexpr std::uint64_t retained_entry_budget = 255;
inline constexpr std::uint64_t retained_byte_budget = 67'108'864;
// From this many inert tombstones on, a warning is logged once per process.
inline constexpr std::uint64_t tombstone_warning_count = 256;
// Entries read from one private reconcile folder before the scan gives up.
inline constexpr std::size_t private_listing_bound = 65'536;

// Moves the captured object at `path` away and puts `replacement` (0600, exactly these
// bytes) or nothing under its name. The capture must describe the object as it is.
std::expected<void, KnowledgeError> preserve_and_replace_object(const config::Config& config,
                                                                const std::filesystem::path& path,
                                                                const KnowledgeCapture& capture,
                                                                std::optional<std::string_view> replacement);

// Puts back, under its name, each object the private reconcile folder beside `folder`
// holds because a replacement was stopped (killed) before it published anything: a
// capture whose recorded public name is free. A folder without one is left alone.
std::expected<void, KnowledgeError> restore_set_aside_objects(const std::filesystem::path& folder);

// A log that holds nothing but its heading ("# Knowledge Log" and a blank line) is
// preserved and removed; any other log, or none, is left alone.
std::expected<void, KnowledgeError> retire_empty_knowledge_log(const config::Config& config,
                                                               const std::filesystem::path& log);

}  // namespace orvane::knowledge
