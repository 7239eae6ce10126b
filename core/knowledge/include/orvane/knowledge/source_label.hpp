// How knowledge code names a note in messages and logs without revealing its path:
// "src-" and 16 hex digits of a keyed hash whose key is drawn once per process, so a
// label is stable within a run and cannot be linked to the path across runs.
#pragma once

#include <filesystem>
#include <string>

namespace orvane::knowledge {

// The label of `path`: SipHash-1-3, under the process key, of its byte count (8 bytes,
// little-endian) and bytes.
std::string privacy_safe_source_scope(const std::filesystem::path& path);

}  // namespace orvane::knowledge
