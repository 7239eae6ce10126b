// cmd_vault_setup and cmd_vault_status over the vault module's link and health check.
#include "orvane/desktop_setup/vault_setup.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>
#include <variant>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/notes/vault.hpp"

namespace orvane::desktop_setup::commands {

namespace {

namespace fs = std::filesystem;
namespace vault = notes::vault;

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

const json::Record<VaultSetupAnswer>& VaultSetupAnswer::json_record() {
  using V = VaultSetupAnswer;
  static const json::Record<V> r{"VaultSetupAnswer",
                                 {json::required("status", &V::status), json::required("strategy", &V::strategy),
                                  json::required("detail", &V::detail)}};
  return r;
}

const json::Record<VaultStatusAnswer>& VaultStatusAnswer::json_record() {
  using V = VaultStatusAnswer;
  static const json::Record<V> r{"VaultStatusAnswer",
                                 {json::required("status", &V::status), json::required("strategy", &V::strategy),
                                  json::required("path", &V::path), json::required("detail", &V::detail),
                                  json::required("enabled", &V::enabled)}};
  return r;
}

std::expected<VaultSetupAnswer, SettingsChangeError> vault_setup(const desktop_state::Settings& settings, const fs::path& folder) {
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(SettingsChangeError::FolderMissing{folder});
  auto config = settings.load_strict();
  if (!config) return std::unexpected(std::move(config.error()));

  std::string strategy = "copy";
  if (!vault::is_cloud_synced(folder) && !vault::is_tcc_protected(folder)) {
    auto linked = vault::create_symlink(folder / config->vault.meetings_subdir, config->output_dir);
    if (linked)
      strategy = "symlink";
    else
      std::fputs(fmt::format("[vault] symlink failed ({}), falling back to copy\n", linked.error().text()).c_str(),
                 stderr);
  }
  config->vault.enabled = true;
  config->vault.path = folder;
  config->vault.strategy = strategy;
  if (auto saved = config->save_to(settings.path()); !saved)
    return std::unexpected(SettingsChangeError::NotSaved{std::move(saved.error())});

  VaultSetupAnswer answer;
  answer.strategy = strategy;
  const auto health = vault::check_health(*config);
  if (const auto* healthy = std::get_if<vault::VaultHealth::Healthy>(&health.state))
    answer.detail = fmt::format("Vault configured ({}): {}", healthy->strategy, healthy->folder.string());
  else
    answer.detail = "Vault configured but health check shows issues. Check Readiness Center.";
  return answer;
}

VaultStatusAnswer vault_status(const desktop_state::Settings& settings) {
  const auto config = settings.load();
  VaultStatusAnswer answer = std::visit(
      Overload{
          [](const vault::VaultHealth::NotConfigured&) {
            return VaultStatusAnswer{"not_configured", "", "", "Not configured"};
          },
          [](const vault::VaultHealth::Healthy& h) {
            return VaultStatusAnswer{"healthy", h.strategy, h.folder.string(),
                                     fmt::format("Vault active at {}", h.folder.string())};
          },
          [](const vault::VaultHealth::Broken& b) {
            return VaultStatusAnswer{"broken", "symlink", b.link.string(),
                                     fmt::format("Broken symlink → {}", b.target.string())};
          },
          [](const vault::VaultHealth::PermissionDenied& p) {
            return VaultStatusAnswer{"permission_denied", "", p.folder.string(), "Permission denied"};
          },
          [](const vault::VaultHealth::Missing& m) {
            return VaultStatusAnswer{"missing", "", m.folder.string(), "Vault directory missing"};
          },
      },
      vault::check_health(config).state);
  answer.enabled = config.vault.enabled;
  return answer;
}

void bind_vault_setup_rows(desktop_dispatch::Rows& rows, std::shared_ptr<const desktop_state::Settings> settings) {
  namespace dd = desktop_dispatch;
  rows.bind("cmd_vault_setup", dd::command(dd::key<std::string>("path"), [settings](const std::string& folder) {
              return vault_setup(*settings, folder);
            }));
  rows.bind("cmd_vault_status", dd::command([settings] { return vault_status(*settings); }));
}

}  // namespace orvane::desktop_setup::commands
