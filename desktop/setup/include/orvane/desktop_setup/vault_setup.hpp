// The settings screen's vault commands: setting a vault up (a link from the vault into
// the meetings folder, or copies where a link would land in a synced folder or cannot
// be made) and its status line. Unlinking is beside the other settings rows.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_setup/settings_change_error.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_setup::commands {

// The answer of cmd_vault_setup: status "ok", strategy "symlink" or "copy", a detail.
struct VaultSetupAnswer {
  std::string status = "ok";
  std::string strategy;
  std::string detail;
  bool operator==(const VaultSetupAnswer&) const = default;
  static const json::Record<VaultSetupAnswer>& json_record();
};

// The answer of cmd_vault_status, by the health of the arrangement.
struct VaultStatusAnswer {
  std::string status;
  std::string strategy;
  std::string path;
  std::string detail;
  bool enabled = false;
  bool operator==(const VaultStatusAnswer&) const = default;
  static const json::Record<VaultStatusAnswer>& json_record();
};

// "Path does not exist: {}", the strict load's problem, or "Failed to save config: {}";
// a link that cannot be made falls back to copies with one line on standard error.
std::expected<VaultSetupAnswer, SettingsChangeError> vault_setup(const desktop_state::Settings& settings,
                                                                 const std::filesystem::path& vault);
VaultStatusAnswer vault_status(const desktop_state::Settings& settings);

// cmd_vault_setup and cmd_vault_status.
void bind_vault_setup_rows(desktop_dispatch::Rows& rows, std::shared_ptr<const desktop_state::Settings> settings);

}  // namespace orvane::desktop_setup::commands
