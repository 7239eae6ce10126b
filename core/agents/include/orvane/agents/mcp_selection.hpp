// The selection of meetings shared with AI apps through the MCP server
// (`mcp-selection.json`): the meetings, and the id each keeps across rewrites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"

namespace orvane::pellum_mcp {

struct Selection {
  std::uint32_t version = 0;
  std::vector<std::string> meetings;         // absolute paths
  std::map<std::string, std::string> ids;    // keyed by the entry of `meetings`

  static const json::Record<Selection>& json_record();
  bool operator==(const Selection&) const = default;
};

// At most this many meetings may be shared at once.
inline constexpr std::size_t selection_limit = 100;

enum class SelectionError : std::uint8_t { Unreadable, Invalid };

// "The list of shared meetings could not be read." / "... is invalid. Nothing is shared."
std::string_view message(SelectionError error);

// The file's bytes as a selection. A selection that reads but is too long, or holds an
// empty or relative entry, is invalid as well: nothing of it is shared.
std::expected<Selection, SelectionError> parse_selection(std::string_view bytes);

// A missing file is an empty selection: nothing is shared.
std::expected<Selection, SelectionError> read_selection(const std::filesystem::path& path);

}  // namespace orvane::pellum_mcp
