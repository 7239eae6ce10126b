// Retiring the `qmd` collection and plain-text mirror earlier versions kept. A global
// `qmd` index cannot be revoked when a meeting's policy changes behind our back, so a
// refresh no longer builds anything: it removes every registration it can attribute
// to us, drops the ownership marker once that is confirmed, and moves each mirror
// directory it can prove ours into a private retired directory with a receipt. It never
// deletes plaintext and stops at the first thing it cannot prove.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/knowledge/mirror_inventory.hpp"
#include "orvane/knowledge/qmd_runner.hpp"

namespace orvane::knowledge {

inline constexpr std::string_view qmd_mirror_name = "qmd-policy-mirror";
inline constexpr std::string_view qmd_mirror_lock_name = "qmd-policy-mirror.lock";
inline constexpr std::string_view qmd_owned_target_name = "qmd-owned-target-v1.json";
inline constexpr std::string_view retired_mirror_prefix = ".qmd-policy-mirror.retired-";
inline constexpr std::string_view retirement_receipt = "{\"schema\":2,\"state\":\"retained-private\"}\n";
inline constexpr auto qmd_retirement_deadline = std::chrono::seconds(30);
inline constexpr auto qmd_lock_poll = std::chrono::milliseconds(10);
inline constexpr std::size_t qmd_cleanup_listing_budget = 4096;
inline constexpr std::size_t qmd_cleanup_candidate_budget = 64;
inline constexpr std::size_t qmd_retained_entry_budget = 4096;
inline constexpr std::uint64_t qmd_retained_byte_budget = 268'435'456;
inline constexpr int qmd_claim_attempts = 4;

inline constexpr std::string_view qmd_disabled_message =
    "Persistent QMD collections are disabled because QMD's global index cannot guarantee revocation after an "
    "external meeting-policy change";

// Each list ascending by bytes, without repeats.
struct QmdRegistryListing {
  std::vector<std::string> registered;
  std::vector<std::string> mirror_registrations;
  std::vector<std::string> unsafe_registrations;
  std::vector<std::string> unverifiable_registrations;
};

struct RetainedMirrorDirectory {
  std::filesystem::path path;
  Handle handle;
  MirrorInventory inventory;
  QmdDeadline deadline;
  bool retired = false;
};

// The warning a refresh leaves: why it stopped, or that persistent collections are
// disabled. It never reports success.
std::string refresh_qmd_collection(const config::Config& config);

std::expected<void, KnowledgeError> retire_qmd_mirror(const std::filesystem::path& meetings, QmdRegistryBudget& budget,
                                                      const std::filesystem::path& mirror,
                                                      const std::filesystem::path& data_dir,
                                                      std::optional<std::string_view> configured);

std::expected<QmdRegistryListing, KnowledgeError> list_qmd_collections(QmdRegistryBudget& budget,
                                                                   std::optional<std::string_view> configured,
                                                                   const std::filesystem::path& mirror,
                                                                   const std::filesystem::path& meetings);

// Whether a registered path is our mirror, the meetings folder or beyond inspection.
// A path is only "the same" when neither it nor the other crosses a link in any
// ancestor, both resolve to one place, and still do when tested again, so a link swapped
// in between two checks never makes a foreign path look like ours. Failures of the file
// system become unknown (no for callers needing yes or no), never an error.
enum class LinkAnswer { yes, no, unknown };
// yes for a relative path or one with a link in any component, unknown when one cannot
// be examined.
LinkAnswer qmd_path_crosses_symbolic_link(const std::filesystem::path& path);
// Linux has no /private twins of /var, /tmp and /etc: the path as written.
std::filesystem::path qmd_normalized_path(const std::filesystem::path& path);
// A link in an ancestor, a failed resolution or a NUL byte: a missing path is uninspectable.
bool qmd_path_is_uninspectable(const std::filesystem::path& path);
LinkAnswer qmd_paths_resolve_same(const std::filesystem::path& a, const std::filesystem::path& b);
// The same written path (by bytes or components, after normalising) and the same place.
LinkAnswer qmd_paths_match_exactly(const std::filesystem::path& a, const std::filesystem::path& b);
// `path` matches the canonical `mirror` exactly; false when the mirror does not exist.
bool qmd_path_is_exact_policy_mirror(const std::filesystem::path& path, const std::filesystem::path& mirror);
// The same against the data directory's "qmd-policy-mirror".
bool qmd_path_is_exact_policy_mirror(const std::filesystem::path& path);

std::expected<void, KnowledgeError> clear_qmd_ownership_marker(const std::filesystem::path& data_dir);

std::expected<Handle, IoError> open_retirement_directory(const std::filesystem::path& path);
bool directory_at_path_is(int handle, const std::filesystem::path& path);
bool reattest_retained_directory(const RetainedMirrorDirectory& retained, const std::filesystem::path& path);
bool retirement_receipt_is_exact(int directory);
bool retired_residue_is_valid(int directory, QmdDeadline deadline);
std::expected<void, KnowledgeError> write_retirement_receipt(const RetainedMirrorDirectory& claimed,
                                                             const QmdMirrorMarker& marker,
                                                             const std::filesystem::path& new_path);

}  // namespace orvane::knowledge
