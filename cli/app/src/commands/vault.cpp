#include "commands/vault.hpp"

#include <variant>
#include <vector>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "app/settings.hpp"
#include "commands/query_text.hpp"
#include "orvane/base/expand_home.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/notes/vault.hpp"
#include "orvane/cli_tree/display.hpp"

namespace orvane::cli_app {

namespace {

namespace fs = std::filesystem;
namespace vlt = notes::vault;
using base::text::shell_quote;

std::string shown(const fs::path& path) { return cli_tree::escape_controls(path.native()); }

void line(std::string_view text = {}) { err(std::string(text) + "\n"); }

CliResult<> fail(std::string message) { return std::unexpected(CliError(std::move(message))); }

// How the setup lines name a cloud service.
std::string_view cloud_label(vlt::CloudService service) {
  if (service == vlt::CloudService::ICloudDrive) return "iCloud";
  return vlt::cloud_service_name(service);
}

// "~" as the first component is the home directory; a relative path is made absolute
// here, so the saved setting means the same folder from any working directory.
fs::path expanded(const fs::path& path) {
  const fs::path home = base::expand_home(path);
  if (home != path) return home.lexically_normal();
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return ec ? path : absolute;
}

// The vault chosen by detection, or none when the command ends here.
std::optional<fs::path> detected_vault() {
  line("Scanning for markdown vaults...");
  line();
  const std::vector<vlt::DetectedVault> found = vlt::detect_vaults();
  if (found.empty()) {
    line("No Obsidian/Logseq vaults detected.");
    line("Run with --path to specify your vault location:");
    line("  pellum vault setup --path ~/Documents/life");
    return std::nullopt;
  }
  line(fmt::format("Found {} vault(s):", found.size()));
  line();
  for (std::size_t i = 0; i < found.size(); ++i) {
    const vlt::DetectedVault& v = found[i];
    line(fmt::format("  {}. {} — {}{}", i + 1, shown(v.path), v.kind,
                     v.cloud_provider ? fmt::format(" ({})", cloud_label(*v.cloud_provider)) : std::string()));
  }
  line();
  if (found.size() == 1) {
    line("Using the only vault found.");
    return found.front().path;
  }
  line("Re-run with --path to select a vault:");
  line(fmt::format("  pellum vault setup --path {}", shell_quote(found.front().path.native())));
  return std::nullopt;
}

// False when setup ends successfully without saving (the user has a step to take).
CliResult<bool> make_link(const fs::path& vault_path, const fs::path& link, const fs::path& target) {
  line();
  line(fmt::format("Creating symlink: {} → {}", shown(link), shown(target)));
  // A library nobody has recorded into yet has no meetings folder: make the one the
  // link points to, as the first note would. A dangling link stays the error it is.
  if (library_not_started(target)) {
    if (auto folder = base::util::make_dirs(target, 0700); !folder)
      return std::unexpected(CliError(fmt::format("could not create the meetings folder {}: {}", shown(target),
                                                  folder.error().text())));
    line(fmt::format("Created the meetings folder: {}", shown(target)));
  }
  auto made = vlt::create_symlink(link, target);
  if (made) {
    line("Symlink created successfully.");
    return true;
  }
  if (const auto* denied = std::get_if<VaultError::PermissionDenied>(&made.error().value)) {
    const fs::path folder = denied->path;
    line();
    line(fmt::format("Permission denied: {}", shown(folder)));
    line();
    line("Your user may not create the link there.");
    line("Options:");
    line("  1. Check the folder's owner and mode, and make it writable for you:");
    line(fmt::format("     ls -ld {}", shell_quote(folder.native())));
    line("  2. Create the symlink manually:");
    line(fmt::format("     ln -s {} {}", shell_quote(target.native()), shell_quote(link.native())));
    return false;
  }
  if (std::holds_alternative<VaultError::ExistingDirectory>(made.error().value)) {
    line();
    line(fmt::format("Directory already exists: {}", shown(link)));
    line("Move or merge it first, then re-run this command.");
    line(fmt::format("  mv {} {}", shell_quote(link.native()),
                     shell_quote((vault_path / "vault-backup-meetings").native())));
    return false;
  }
  return std::unexpected(CliError(made.error().text()));
}

CliResult<> cmd_setup(const cli_tree::vault::Setup& command, config::Config config) {
  if (command.subdir) {
    auto subdir = vault_subdir(*command.subdir);
    if (!subdir) return fail(subdir.error());
    config.vault.meetings_subdir = std::move(*subdir);
  }
  fs::path vault_path;
  if (command.path) {
    vault_path = expanded(*command.path);
    std::error_code ec;
    if (!fs::exists(vault_path, ec)) return fail(fmt::format("path does not exist: {}", shown(vault_path)));
  } else {
    auto found = detected_vault();
    if (!found) return {};
    vault_path = std::move(*found);
  }

  const bool protected_folder = vlt::is_tcc_protected(vault_path);
  const auto cloud = vlt::is_cloud_synced(vault_path);
  std::string strategy = command.strategy ? *command.strategy : (cloud || protected_folder) ? "copy" : "symlink";
  const fs::path location = vault_path / config.vault.meetings_subdir;

  line();
  line(fmt::format("Vault: {}", shown(vault_path)));
  if (cloud) line(fmt::format("Cloud sync: {} detected", cloud_label(*cloud)));
  line(fmt::format("Strategy: {}", strategy));

  if (strategy == "direct") {
    line();
    line("Direct mode: setting output_dir to vault meetings path.");
    line("All meetings will be written directly to the vault.");
    config.output_dir = location;
  } else if (strategy == "copy") {
    // Nothing is copied now: `vault sync` catches up.
    if (cloud) {
      line();
      line("Cloud-synced vault detected — using copy strategy.");
      line(fmt::format("Meetings will be copied to: {}", shown(location)));
      line("This works with iCloud, Obsidian Sync, Dropbox, etc.");
    }
  } else {
    auto linked = make_link(vault_path, location, config.output_dir);
    if (!linked) return std::unexpected(linked.error());
    if (!*linked) return {};
  }

  config.vault.enabled = true;
  config.vault.path = vault_path;
  const bool linked_now = strategy == "symlink";
  config.vault.strategy = std::move(strategy);
  if (auto saved = save_settings(config); !saved) {
    // A setup the settings do not record is no setup: the link it made goes again.
    std::error_code ec;
    if (linked_now && fs::is_symlink(fs::symlink_status(location, ec)) && fs::read_symlink(location, ec) == config.output_dir &&
        fs::remove(location, ec))
      line(fmt::format("The settings could not be saved, so the symlink {} was removed again.", shown(location)));
    return saved;
  }
  line();
  line(fmt::format("Vault configuration saved to: {}", shown(config::Config::config_path())));
  line("Run `pellum vault status` to check health.");
  return {};
}

// The health as a script reads it: its state's name and the paths the report names.
nlohmann::ordered_json health_json(const vlt::VaultHealth& health, const config::Config& config) {
  nlohmann::ordered_json out;
  out["status"] = vlt::health_name(health);
  const auto text = [](const fs::path& path) { return base::text::to_valid_utf8(path.native()); };
  std::visit(
      [&](const auto& state) {
        using S = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<S, vlt::VaultHealth::Healthy>) {
          out["strategy"] = state.strategy;
          out["path"] = text(state.folder);
          out["subdir"] = config.vault.meetings_subdir;
        } else if constexpr (std::is_same_v<S, vlt::VaultHealth::Broken>) {
          out["link"] = text(state.link);
          out["target"] = text(state.target);
        } else if constexpr (!std::is_same_v<S, vlt::VaultHealth::NotConfigured>) {
          out["path"] = text(state.folder);
        }
      },
      health.state);
  return out;
}

CliResult<> cmd_status(const cli_tree::vault::Status& command, const config::Config& config) {
  const vlt::VaultHealth health = vlt::check_health(config);
  if (command.json) return out_json(health_json(health, config));
  std::visit(
      [&](const auto& state) {
        using S = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<S, vlt::VaultHealth::NotConfigured>) {
          line("Vault: not configured");
          line("Run `pellum vault setup` to connect a vault.");
        } else if constexpr (std::is_same_v<S, vlt::VaultHealth::Healthy>) {
          line("Vault: healthy");
          line(fmt::format("  Strategy: {}", state.strategy));
          line(fmt::format("  Path: {}", shown(state.folder)));
          line(fmt::format("  Subdir: {}", cli_tree::escape_controls(config.vault.meetings_subdir)));
        } else if constexpr (std::is_same_v<S, vlt::VaultHealth::Broken>) {
          line("Vault: BROKEN SYMLINK");
          line(fmt::format("  Link: {}", shown(state.link)));
          line(fmt::format("  Target: {} (does not exist)", shown(state.target)));
          line("Run `pellum vault setup` to fix.");
        } else if constexpr (std::is_same_v<S, vlt::VaultHealth::PermissionDenied>) {
          line("Vault: PERMISSION DENIED");
          line(fmt::format("  Path: {}", shown(state.folder)));
          line(fmt::format("Check the folder's owner and mode (ls -ld {}), or create the link by hand.",
                           shell_quote(state.folder.parent_path().native())));
        } else {
          line("Vault: MISSING DIRECTORY");
          line(fmt::format("  Expected: {}", shown(state.folder)));
          line("Run `pellum vault setup` to reconfigure.");
        }
      },
      health.state);
  // As the other reports: a pipe or a file gets the JSON beside the report.
  return json_wanted() ? out_json(health_json(health, config)) : CliResult<>{};
}

CliResult<> cmd_unlink(config::Config config) {
  if (!config.vault.enabled) {
    line("Vault is not configured.");
    return {};
  }
  const fs::path was = config.vault.path;
  config.vault.enabled = false;
  config.vault.path.clear();
  config.vault.strategy = "auto";
  if (auto saved = save_settings(config); !saved) return saved;
  line(fmt::format("Vault unlinked (was: {})", shown(was)));
  line("Note: any symlinks or copied files remain on disk.");
  return {};
}

CliResult<> cmd_sync(const config::Config& config) {
  if (!config.vault.enabled) {
    line("Vault is not configured. Run `pellum vault setup` first.");
    return {};
  }
  line("Syncing meetings to vault...");
  auto copied = vlt::sync_all(config);
  if (!copied) {
    line(fmt::format("Sync failed: {}", cli_tree::escape_controls(copied.error().text())));
    return {};
  }
  if (copied->empty()) {
    line("No files to sync (strategy may not require copying).");
    return {};
  }
  std::string out = fmt::format("Synced {} file(s) to vault.\n", copied->size());
  for (const fs::path& file : *copied) out += fmt::format("  {}\n", shown(file));
  err(out);
  return {};
}

}  // namespace

std::expected<std::string, std::string> vault_subdir(std::string_view value) {
  std::string_view stripped = value;
  while (!stripped.empty() && stripped.front() == '/') stripped.remove_prefix(1);
  while (!stripped.empty() && stripped.back() == '/') stripped.remove_suffix(1);
  if (stripped.empty()) return std::unexpected(std::string("--subdir cannot be empty"));
  if (value.front() == '/' || value.find("..") != std::string_view::npos)
    return std::unexpected(std::string("--subdir must be a relative path without '..' components"));
  return std::string(stripped);
}

CliResult<> cmd_vault(const cli_tree::Vault& command, config::Config& config) {
  return std::visit(
      [&](const auto& sub) -> CliResult<> {
        using S = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<S, cli_tree::vault::Setup>) return cmd_setup(sub, config);
        else if constexpr (std::is_same_v<S, cli_tree::vault::Status>) return cmd_status(sub, config);
        else if constexpr (std::is_same_v<S, cli_tree::vault::Unlink>) return cmd_unlink(config);
        else return cmd_sync(config);
      },
      command.command);
}

}  // namespace orvane::cli_app
