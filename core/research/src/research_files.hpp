// What the research writers share inside the library.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/research/decode_hint_records.hpp"

namespace orvane::research::autoresearch {

// One artifact, durably and owner-only (a 0600 sibling synced and renamed into place).
std::expected<void, OrvaneError> write_research_file(const fs::path& path, std::string_view text);

// "FAIL", "PASS WITH ALLOWED FAILURES" or "PASS".
std::string verdict_of(const DecodeHintEvalReport& report);

}  // namespace orvane::research::autoresearch
