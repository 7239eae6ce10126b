// The command palette's recent actions, `palette.json` in the data directory. Entries
// stay untyped JSON here; the palette decides which of them it recognises.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/agents/palette_action.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"

namespace orvane::agents::palette {

inline constexpr std::uint32_t recents_version = 1;
// Recognised entries offered, and kept; unrecognised ones keep their places within the cap.
inline constexpr std::size_t recents_shown = 5;
inline constexpr std::size_t recents_kept = 10;

struct RecentsFile {
  std::uint32_t version = recents_version;
  std::vector<json::Json> entries;

  static const json::Record<RecentsFile>& json_record();
  bool operator==(const RecentsFile&) const = default;
};

json::Read<RecentsFile> parse_recents(std::string_view text);
// Two-space indentation, no newline after the closing brace.
std::string recents_text(const RecentsFile& file);

std::filesystem::path recents_path();

// The loaded recents. A read-only store is never written back: its file comes from a
// later version, or could not be read, or could not be set aside after it failed to
// parse.
struct RecentsStore {
  RecentsFile file;
  bool read_only = false;

  // Never fails. No file: empty and writable. A file that does not parse is moved
  // aside as "<name>.broken-<stamp>" and the store starts empty.
  static RecentsStore load(const std::filesystem::path& path);

  // Replaces the file atomically (owner-only) under `palette.json.lock`, creating its
  // folder; a read-only store
  // writes nothing and succeeds.
  std::expected<void, IoError> save(const std::filesystem::path& path) const;

  // Puts `action` (with its payload) at the front, once, and saves. At most
  // `recents_kept` entries stay, `recents_shown` of them recognised; the store in memory
  // keeps the new list even when the save fails. A read-only store changes nothing.
  std::expected<void, IoError> push_and_save(const ActionId& action, const std::filesystem::path& path);

  // The first `limit` recognised entries in file order.
  std::vector<ActionId> recognised(std::size_t limit = recents_shown) const;
};

}  // namespace orvane::agents::palette
