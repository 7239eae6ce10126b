// Putting the command-line program on the user's PATH: the probes of the running
// installation, the user's shell and the `pellum` it finds (the install state report),
// and the install run that links ~/.local/bin/pellum to the `pellum` beside `pellum-app`
// and adds ~/.local/bin to the shell's PATH.
//
// An installation is a prefix (/usr, /usr/local, /opt/pellum, ~/.local) whose `bin`
// holds `pellum-app` and `pellum`; a folder that holds them itself (an unpacked archive)
// is its own root. Every child (the login shell, fish, `--version`, a package manager's
// listing) is a bounded child: stdin the null device, a time limit, its group killed.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/desktop_main/settings_inputs.hpp"
#include "orvane/desktop_setup/cli_setup.hpp"
#include "orvane/desktop_setup/cli_version.hpp"
#include "orvane/desktop_state/status_records.hpp"

namespace orvane::desktop_setup::cli_setup {

// What the probes look at; the program fills it from the process, tests from a
// temporary home.
struct CliPlaces {
  std::optional<std::filesystem::path> executable;  // the running `pellum-app`
  std::filesystem::path home;                       // "/" when unknown
  std::string shell;                                // the login shell's program
  std::string path_env;                             // this process's PATH
  std::string app_version;
  std::string bundle_id;
  std::optional<std::filesystem::path> state_file;
  std::vector<std::filesystem::path> known_prefixes;  // where installations are looked for
  std::chrono::milliseconds shell_budget{5000};       // the login shell and fish
  std::chrono::milliseconds version_budget{1000};
  std::chrono::milliseconds brew_budget{2000};

  // SHELL, else the account's shell, else /bin/sh; /usr, /usr/local, /opt/pellum and
  // ~/.local as the known installations.
  static CliPlaces of_this_process(std::string bundle_id, std::string app_version);
};

// ---- Shells ----------------------------------------------------------------------------

enum class ShellKind { Zsh, Bash, Fish, Nushell, Other };

std::string_view shell_name(ShellKind kind);
// By the program's last component: "zsh", "bash", "fish", "nu"/"nushell", else Other.
ShellKind detect_shell(std::string_view shell_program);

// ---- The running installation --------------------------------------------------------

// The folder of the running executable.
std::optional<std::filesystem::path> app_dir(const CliPlaces& places);
// The installation prefix: the folder above `bin`, or the program's folder itself.
std::optional<std::filesystem::path> bundle_root(const CliPlaces& places);
// Where an installation keeps its programs: `bin` when it has one, else the root.
std::filesystem::path program_folder(const std::filesystem::path& root);
// Linux runs no program from a quarantine copy and signs none ad hoc: both false.
bool is_translocated(const CliPlaces& places);
bool is_adhoc_signed(const std::filesystem::path& root);

// "x86_64-linux-gnu" on this build's architecture.
std::string target_triple();
// `pellum`, else `pellum-<triple>`, else the first `pellum-*<triple>*` in `folder`.
std::expected<std::filesystem::path, desktop_state::cli_setup::CliSetupError> find_bundled_cli(
    const std::filesystem::path& folder);
std::optional<std::filesystem::path> bundled_cli_path(const std::filesystem::path& folder);

// ---- Probes ----------------------------------------------------------------------------

// Absolute, a regular file (following links) with an execute bit for someone.
bool is_executable_file(const std::filesystem::path& path);
// The first executable `name` on `path_env`'s absolute entries.
std::optional<std::filesystem::path> find_executable(std::string_view name, std::string_view path_env);

// Every `pellum` the login shell finds, in its order, each path once; when it finds
// none, the one on this process's PATH. A shell that does not finish within the budget
// is stopped and counts as finding none.
std::vector<std::filesystem::path> path_candidates(const CliPlaces& places);

// The version in `--version`'s output (`parse_version`); none past the budget, on
// failure or without one.
std::optional<std::string> probe_version(const std::filesystem::path& program, std::chrono::milliseconds budget);

// "none", "bundled" (beside a `pellum-app`), "cargo", "brew", "other" or "unknown"
// (the package manager's listing overran). Remembered for 60 s per path.
std::string install_method(const std::optional<std::filesystem::path>& program, const CliPlaces& places);
void clear_install_method_cache();

struct KnownBundle {
  std::string path;
  std::string bundle_id;
  std::string version;
  bool is_running = false;
  bool adhoc_signed = false;
  bool operator==(const KnownBundle&) const = default;
};
nlohmann::json known_bundle_tree(const KnownBundle& bundle);

// The installation at `root`, or none when it holds no `pellum-app`.
std::optional<KnownBundle> describe_bundle(const std::filesystem::path& root,
                                           const std::optional<std::filesystem::path>& running_root,
                                           const CliPlaces& places);
// The running installation first, then each known prefix that holds one; build trees
// other than the running one are left out.
std::vector<KnownBundle> known_bundles(const CliPlaces& places);

// The whole report, keys sorted. It never fails.
nlohmann::json install_report(const CliPlaces& places);

// The new `snooze_until_ms`, or the store's failure.
std::expected<std::uint64_t, IoError> snooze_prompt(const CliPlaces& places, std::uint32_t days);

// ---- The install run ------------------------------------------------------------------

struct SymlinkResult {
  std::string target;
  std::string link;
  bool created_local_bin = false;
  std::optional<std::string> backup;
  bool already_correct = false;

  static const json::Record<SymlinkResult>& json_record();
  bool operator==(const SymlinkResult&) const = default;
};

struct ShellPathResult {
  std::string shell;
  std::string action;  // "appended", "skipped", "fish-add-path", "manual"
  std::vector<std::string> files_touched;
  std::optional<std::string> manual_snippet;
  // What else the user should know: a start-up file that could not be read, or a
  // login shell that will pick the folder up on its own.
  std::optional<std::string> note;

  static const json::Record<ShellPathResult>& json_record();
  bool operator==(const ShellPathResult&) const = default;
};

struct CliSetupResult {
  SymlinkResult symlink;
  ShellPathResult path;
  bool adhoc_signed = false;
  std::string bundle_id;
  std::string bundle_root;

  static const json::Record<CliSetupResult>& json_record();
};

inline constexpr std::string_view block_start = "# >>> pellum-app PATH (managed) >>>";
inline constexpr std::string_view block_line = "export PATH=\"$HOME/.local/bin:$PATH\"";
inline constexpr std::string_view block_end = "# <<< pellum-app PATH (managed) <<<";

inline constexpr std::string_view nushell_snippet =
    "# Add to ~/.config/nushell/env.nu\n$env.PATH = ($env.PATH | prepend ($env.HOME | path join \".local/bin\"))";
inline constexpr std::string_view other_snippet =
    "# Add ~/.local/bin to your shell's PATH\nexport PATH=\"$HOME/.local/bin:$PATH\"";
inline constexpr std::string_view fish_snippet = "set -U fish_user_paths $HOME/.local/bin $fish_user_paths";

// ~/.local/bin/pellum -> `target`: made, replaced, or the file in its place moved to
// "pellum.bak-<ms>"; the three newest backups are kept.
std::expected<SymlinkResult, desktop_state::cli_setup::CliSetupError> install_symlink(
    const std::filesystem::path& target, const std::filesystem::path& home);

// Appends the managed block unless the file's bytes hold the start marker. A file that
// exists but cannot be read is an error and is not written. A link stays a link: its
// target is appended to.
std::expected<bool, IoError> append_path_block(const std::filesystem::path& file);

// Whether ~/.profile puts ~/.local/bin on PATH, as Debian's does.
bool profile_adds_local_bin(const std::filesystem::path& home);

// Whether the start-up files of a zsh or bash put ~/.local/bin on PATH: the managed
// block, or for bash a ~/.profile that adds it. Other shells: not known here.
bool shell_adds_local_bin(ShellKind kind, const std::filesystem::path& home);

ShellPathResult configure_shell_path(ShellKind kind, const CliPlaces& places);

std::expected<CliSetupResult, desktop_state::cli_setup::CliSetupError> run_setup(
    const desktop_main::cli_setup::CliSetupRequest& request, const CliPlaces& places);

}  // namespace orvane::desktop_setup::cli_setup
