#include "orvane/agents/mcp_selection.hpp"

#include <algorithm>

#include "orvane/base/util/files.hpp"

namespace orvane::pellum_mcp {

const json::Record<Selection>& Selection::json_record() {
  static const json::Record<Selection> r{"Selection",
                                         {
                                             json::defaulted("version", &Selection::version),
                                             json::required("meetings", &Selection::meetings),
                                             json::defaulted("ids", &Selection::ids),
                                         }};
  return r;
}

std::string_view message(SelectionError error) {
  switch (error) {
    case SelectionError::Unreadable: return "The list of shared meetings could not be read.";
    case SelectionError::Invalid: break;
  }
  return "The list of shared meetings is invalid. Nothing is shared.";
}

std::expected<Selection, SelectionError> parse_selection(std::string_view bytes) {
  auto selection = json::read<Selection>(bytes);
  if (!selection) return std::unexpected(SelectionError::Invalid);
  const auto& meetings = selection->meetings;
  const bool absolute = std::ranges::all_of(meetings, [](const std::string& m) { return m.starts_with('/'); });
  if (meetings.size() > selection_limit || !absolute) return std::unexpected(SelectionError::Invalid);
  return std::move(*selection);
}

std::expected<Selection, SelectionError> read_selection(const std::filesystem::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes && bytes.error().kind() == IoErrorKind::NotFound) return Selection{};
  if (!bytes) return std::unexpected(SelectionError::Unreadable);
  return parse_selection(*bytes);
}

}  // namespace orvane::pellum_mcp
