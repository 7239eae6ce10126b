// Vault synchronisation: meeting notes shown inside the user's notes vault (an Obsidian
// vault or any folder of Markdown files) at `path` joined with `meetings_subdir`, by a
// link to the meetings folder, a copy of every processed note, or nothing when the
// meetings folder already lives there. Choosing the strategy, making the link, copying
// one note and reporting the health of the arrangement.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"

namespace orvane::notes::vault {

enum class VaultStrategy { Symlink, Copy, Direct };
enum class CloudService { ICloudDrive, Dropbox, OneDrive, GoogleDrive };

// "symlink", "copy", "direct".
std::string_view strategy_name(VaultStrategy strategy);
// "iCloud Drive", "Dropbox", "OneDrive", "Google Drive".
std::string_view cloud_service_name(CloudService service);

// The configured strategy when it is exactly one of the three names; otherwise copy for
// an empty path or a cloud-synced one, a link for the rest.
VaultStrategy effective_strategy(const config::VaultConfig& vault);
// `path` joined with `meetings_subdir`.
std::filesystem::path vault_location(const config::VaultConfig& vault);

// The cloud service whose folder the path lies in, judged on the path's text.
std::optional<CloudService> is_cloud_synced(const std::filesystem::path& path);
// Linux has no privacy-protected folders: always false.
bool is_tcc_protected(const std::filesystem::path& path);

// The note copied under its own name into the vault location (its `memos` folder for a
// note from a `memos` folder). None when the vault is off, the strategy is no copy, or
// the note is restricted. The copy replaces whatever name was there, a link included,
// never writing through it.
std::expected<std::optional<std::filesystem::path>, VaultError> sync_file(const std::filesystem::path& note,
                                                                          const config::Config& config);

// A link at `link` naming `target`; one that already names it is kept.
std::expected<void, VaultError> create_symlink(const std::filesystem::path& link, const std::filesystem::path& target);

// A folder that is a vault by its marker folder: ".obsidian", ".logseq" or ".foam",
// tested in that order, so one holding two is the first one's kind.
struct DetectedVault {
  std::filesystem::path path;
  std::string kind;  // "obsidian", "logseq" or "foam"
  bool tcc_protected = false;
  std::optional<CloudService> cloud_provider;
};

// The vaults in the home directory: its named folders ("Documents", "Obsidian", "notes",
// "vault", "vaults"), every folder directly inside it (a link there is not one), and
// every folder directly inside those; sorted by path without duplicates. No home
// directory finds nothing. Never fails.
std::vector<DetectedVault> detect_vaults();
std::vector<DetectedVault> detect_vaults_in(const std::optional<std::filesystem::path>& home);

// Every note of the meetings folder copied into the vault, by `sync_file`, in walk
// order; a note that fails is a warning. The walk follows a link only to a place
// inside the meetings folder, enters each folder once and leaves inactive folders
// (archive, failed, dot-names...) out, under the standard corpus budget: a budget that
// runs out ends the sync with an error before anything is copied. Strategies other
// than copy copy nothing.
std::expected<std::vector<std::filesystem::path>, VaultError> sync_all(const config::Config& config);

struct VaultHealth {
  struct NotConfigured {};
  struct Healthy { std::string strategy; std::filesystem::path folder; };
  struct Broken { std::filesystem::path link; std::filesystem::path target; };
  struct PermissionDenied { std::filesystem::path folder; };
  struct Missing { std::filesystem::path folder; };
  std::variant<NotConfigured, Healthy, Broken, PermissionDenied, Missing> state;
};

// "not_configured", "healthy", "broken", "permission_denied", "missing".
std::string_view health_name(const VaultHealth& health);

// Never fails: every problem is a state.
VaultHealth check_health(const config::Config& config);

}  // namespace orvane::notes::vault
