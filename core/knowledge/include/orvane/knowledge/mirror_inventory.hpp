// What a directory of the old `qmd` plain-text mirror holds, proved before it is moved:
// a bounded inventory taken through directory handles that never follow a link (each
// file hashed twice, one link only), and the check that the mirror's own marker
// ".orvane-policy-mirror-v1.json" names exactly those files with their bytes' revisions.
// Nothing here writes, moves or removes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/provenance.hpp"
#include "orvane/knowledge/qmd_runner.hpp"

namespace orvane::knowledge {

inline constexpr int mirror_depth_budget = 32;
inline constexpr std::uint64_t mirror_entry_budget = 4096;
inline constexpr std::uint64_t mirror_hashed_byte_budget = 536'870'912;
inline constexpr std::uint64_t mirror_file_budget = 16'777'216;
inline constexpr std::size_t mirror_marker_source_budget = 4094;

inline constexpr std::string_view mirror_marker_name = ".orvane-policy-mirror-v1.json";
inline constexpr std::string_view retirement_receipt_name = ".orvane-retirement-receipt-v1.json";

struct MirrorInventoryEntry {
  std::string path;  // components joined with '/'
  std::optional<std::string> digest;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
  std::uint64_t size = 0;
  bool is_directory = false;
  bool operator==(const MirrorInventoryEntry&) const = default;
};

using MirrorInventory = std::vector<MirrorInventoryEntry>;

struct MirrorInventoryBudget {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  QmdDeadline deadline;
};

// Every file and directory below the directory `root` holds (not the directory
// itself), ordered component by component.
std::expected<MirrorInventory, KnowledgeError> inventory_mirror_root(int root, QmdDeadline deadline);

// The entry of `path`, found by bisection.
const MirrorInventoryEntry* find_inventory_entry(const MirrorInventory& inventory, std::string_view path);

// The source revision of an open file's bytes, read in pieces under the budget.
std::expected<std::pair<std::string, std::uint64_t>, KnowledgeError> hash_inventoried_file(int fd,
                                                                                       MirrorInventoryBudget& budget);

// The exact bytes of one inventoried file, every parent re-proved on the way down.
std::expected<std::string, KnowledgeError> cleanup_mirror_file(int root, QmdDeadline deadline, std::string_view path,
                                                               const MirrorInventory& inventory,
                                                               std::uint64_t byte_budget);

std::expected<QmdMirrorMarker, KnowledgeError> verify_mirror_marker(int root, QmdDeadline deadline,
                                                                const MirrorInventory& inventory);

std::expected<std::string, KnowledgeError> validate_marker_source_path(std::string_view path);

}  // namespace orvane::knowledge
