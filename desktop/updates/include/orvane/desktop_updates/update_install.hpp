// Installing an update on request: the refusals while something must not be cut
// short, then one detached task that asks the feed again, downloads the archive into
// memory (https only, a stall limit, at most the announced size or 512 MiB, the
// cancel request read at every 512 KiB), verifies it, checks the refusals again,
// installs and restarts. Every step is published as an `UpdateProgress`.
//
// Only a per-user installation updates itself: the program under
// `$XDG_DATA_HOME/pellum/versions/<version>/` with `$XDG_DATA_HOME/pellum/current`
// linking to the running version's folder. An install unpacks the new version beside
// the others and replaces `current` with one rename; the previous version stays.
// Anything else (a package under /usr, a build tree) is the package manager's to
// update.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/desktop_state/update_progress.hpp"
#include "orvane/desktop_updates/update_checks.hpp"
#include "orvane/desktop_updates/updater.hpp"

namespace orvane::desktop_updates::commands {

// The download's limits: a body past the cap, or slower than 1 KiB/s for the stall
// time, fails as a download.
inline constexpr std::uint64_t update_size_limit = 512ull << 20;
inline constexpr std::size_t update_chunk_size = 512u << 10;
inline constexpr std::chrono::seconds update_stall_limit{60};

// The per-user layout under a data home ($XDG_DATA_HOME, else ~/.local/share).
struct UserInstallation {
  std::filesystem::path root;  // <data home>/pellum
  std::filesystem::path versions() const { return root / "versions"; }
  std::filesystem::path current() const { return root / "current"; }
};
std::filesystem::path user_data_home();
UserInstallation user_installation(const std::filesystem::path& data_home = user_data_home());

// Whether `executable` is a version's program of the layout.
bool installed_per_user(const UserInstallation& layout, const std::filesystem::path& executable);

// Unpacks the verified archive as `versions/<version>` and points `current` at it with
// one rename; the running version's folder is kept. Refuses, changing nothing, when
// `executable` is not a version's program of the layout: "this installation is
// updated by its package manager.".
std::expected<void, UpdateError> install_per_user(const UserInstallation& layout,
                                                  const std::filesystem::path& executable,
                                                  std::string_view version, std::string_view bytes);

// The program a restart runs: `current/pellum-app` for a per-user installation whose
// link leads to one, else the running program.
std::filesystem::path relaunch_program(const UserInstallation& layout, const std::filesystem::path& executable);

struct UpdateInstallServices {
  desktop_state::commands::UpdateStateServices progress;
  // The state, shell, updater and size probe of the checks.
  UpdateCheckServices checks;
  std::string identifier;  // the running bundle's
  std::string pubkey;      // the build's updater key (base64)
  // The updater's install; the per-user install of the running program when unset.
  std::function<std::expected<void, UpdateError>(const UpdateOffer& offer, std::string_view bytes)> install;
  // Whether this installation updates itself (a per-user one), asked before the feed is;
  // taken to when unset.
  std::function<bool()> installs_itself;
  // Ends the loop with the restart code; the shell relaunches.
  std::function<void()> restart;
  // Starts the detached task; a detached thread when unset.
  std::function<void(std::function<void()> task)> spawn;
  std::chrono::milliseconds restart_delay{700};
  std::chrono::seconds stall_limit = update_stall_limit;
  std::uint64_t size_limit = update_size_limit;
};

// Refuses ("update.install_failed" with no action for an installation its package
// manager updates, "update.busy", "update.recording_active") or starts the install
// task: {"started": true}.
std::expected<nlohmann::json, UserError> install_update(const UpdateInstallServices& services);

// The task itself; its outcome is only published.
void run_update_install(const UpdateInstallServices& services);

}  // namespace orvane::desktop_updates::commands
