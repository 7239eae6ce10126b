// The install state report: the running installation, the user's shell, the `pellum`
// it finds with its version and how it was installed, and the other installations.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "child_runs.hpp"
#include "orvane/base/diag.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/desktop_main/coach_model.hpp"
#include "orvane/desktop_setup/cli_install.hpp"

namespace orvane::desktop_setup::cli_setup {

namespace fs = std::filesystem;

namespace {

std::string state_shown(const fs::path& path) { return base::text::to_valid_utf8(path.native()); }

bool same_path(const fs::path& a, const fs::path& b) { return a.native() == b.native() || a == b; }

std::optional<fs::path> running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::string account_shell() {
  if (const char* shell = std::getenv("SHELL"); shell != nullptr && *shell != '\0') return shell;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_shell != nullptr && *pw->pw_shell != '\0')
    return pw->pw_shell;
  return "/bin/sh";
}

struct ShellProbe {
  std::string_view flag;
  std::string_view command;
};

ShellProbe probe_of(ShellKind kind) {
  switch (kind) {
    case ShellKind::Zsh:
      return {"-lc", "which -a pellum 2>/dev/null"};
    case ShellKind::Bash:
      return {"-lc", "command -v -a pellum 2>/dev/null || which -a pellum 2>/dev/null"};
    case ShellKind::Fish:
      return {"-c", "type -ap pellum 2>/dev/null"};
    case ShellKind::Nushell:
      return {"-c", "which pellum | get path | str join \"\\n\""};
    case ShellKind::Other:
      break;
  }
  return {"-lc", "which -a pellum 2>/dev/null"};
}

// The one entry, filled by every classification and emptied by a recheck.
struct MethodCache {
  std::mutex lock;
  bool filled = false;
  Millis computed_at_ms = 0;
  std::string method;
  fs::path path;
};

MethodCache& method_cache() {
  static MethodCache cache;
  return cache;
}

constexpr Millis method_fresh_ms = 60'000;

// Linuxbrew is the one package manager here whose listing names the files it owns the
// way the classification asks.
std::optional<fs::path> find_brew(const CliPlaces& places) {
  std::vector<fs::path> candidates;
  if (auto on_path = find_executable("brew", places.path_env)) candidates.push_back(*on_path);
  candidates.emplace_back("/home/linuxbrew/.linuxbrew/bin/brew");
  candidates.push_back(places.home / ".linuxbrew/bin/brew");
  for (const fs::path& c : candidates)
    if (is_executable_file(c)) return c;
  return std::nullopt;
}

enum class Owned { yes, no, late };

Owned brew_owns(const fs::path& brew, const fs::path& program, std::chrono::milliseconds budget) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(program, ec);
  if (ec) return Owned::no;
  auto listing = run_bounded(brew.string(), {"list", "--formula", "--verbose"}, budget);
  if (listing.timed_out) return Owned::late;
  if (!listing.succeeded()) return Owned::no;
  std::string_view rest = listing.out;
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    const std::string_view line = base::text::trim(rest.substr(0, eol));
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (line.empty()) continue;
    const fs::path named = fs::canonical(fs::path(std::string(line)), ec);
    if (!ec && same_path(named, canonical)) return Owned::yes;
  }
  return Owned::no;
}

// A `pellum` that lies beside a `pellum-app` came with that installation.
bool beside_desktop_app(const fs::path& canonical) {
  const fs::path folder = canonical.parent_path();
  return is_executable_file(folder / "pellum-app") || is_executable_file(folder / "pellum-app-dev");
}

std::string classify(const fs::path& program, const CliPlaces& places) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(program, ec);
  if (!ec) {
    if (beside_desktop_app(canonical)) return "bundled";
    if (state_shown(program).find(".cargo/bin/") != std::string::npos) return "cargo";
  }
  const auto brew = find_brew(places);
  if (!brew) return "other";
  switch (brew_owns(*brew, program, places.brew_budget)) {
    case Owned::yes:
      return "brew";
    case Owned::late:
      return "unknown";
    case Owned::no:
      break;
  }
  return "other";
}

// The flavour an installation's program folder holds, with its identifier.
std::optional<std::string> flavour_id(const fs::path& folder) {
  if (is_executable_file(folder / "pellum-app")) return "com.pellum.desktop";
  if (is_executable_file(folder / "pellum-app-dev")) return "com.pellum.desktop.dev";
  return std::nullopt;
}

}  // namespace

CliPlaces CliPlaces::of_this_process(std::string bundle_id, std::string app_version) {
  CliPlaces places;
  places.executable = running_executable();
  places.home = base::home_dir();
  if (places.home.empty() || !places.home.is_absolute()) places.home = "/";
  places.shell = account_shell();
  if (const char* path = std::getenv("PATH")) places.path_env = path;
  places.app_version = std::move(app_version);
  places.state_file = cli_setup_path(bundle_id);
  places.bundle_id = std::move(bundle_id);
  places.known_prefixes = {"/usr", "/usr/local", "/opt/pellum", places.home / ".local"};
  return places;
}

std::string_view shell_name(ShellKind kind) {
  switch (kind) {
    case ShellKind::Zsh:
      return "zsh";
    case ShellKind::Bash:
      return "bash";
    case ShellKind::Fish:
      return "fish";
    case ShellKind::Nushell:
      return "nu";
    case ShellKind::Other:
      break;
  }
  return "other";
}

ShellKind detect_shell(std::string_view shell_program) {
  const std::string name = fs::path(std::string(shell_program)).filename().string();
  if (name == "zsh") return ShellKind::Zsh;
  if (name == "bash") return ShellKind::Bash;
  if (name == "fish") return ShellKind::Fish;
  if (name == "nu" || name == "nushell") return ShellKind::Nushell;
  return ShellKind::Other;
}

std::optional<fs::path> app_dir(const CliPlaces& places) {
  if (!places.executable || !places.executable->has_parent_path()) return std::nullopt;
  return places.executable->parent_path();
}

std::optional<fs::path> bundle_root(const CliPlaces& places) {
  auto dir = app_dir(places);
  if (!dir || dir->empty()) return std::nullopt;
  if (dir->filename() == "bin" && dir->has_parent_path()) return dir->parent_path();
  return dir;
}

fs::path program_folder(const fs::path& root) {
  std::error_code ec;
  if (fs::is_directory(root / "bin", ec)) return root / "bin";
  return root;
}

bool is_translocated(const CliPlaces&) { return false; }
bool is_adhoc_signed(const fs::path&) { return false; }

bool is_executable_file(const fs::path& path) {
  return path.is_absolute() && desktop_main::commands::executable_file(path);
}

std::optional<fs::path> find_executable(std::string_view name, std::string_view path_env) {
  while (true) {
    const std::size_t colon = path_env.find(':');
    const std::string_view entry = path_env.substr(0, colon);
    if (entry.starts_with('/')) {
      const fs::path candidate = fs::path(std::string(entry)) / std::string(name);
      if (desktop_main::commands::executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_env.remove_prefix(colon + 1);
  }
}

std::vector<fs::path> path_candidates(const CliPlaces& places) {
  const ShellProbe probe = probe_of(detect_shell(places.shell));
  std::vector<fs::path> found;
  auto run = run_bounded(places.shell, {std::string(probe.flag), std::string(probe.command)}, places.shell_budget);
  if (run.succeeded()) {
    std::string_view rest = run.out;
    while (!rest.empty()) {
      const std::size_t eol = rest.find('\n');
      const std::string line(base::text::trim(rest.substr(0, eol)));
      rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
      const fs::path candidate(line);
      if (line.empty() || !is_executable_file(candidate)) continue;
      if (std::ranges::none_of(found, [&](const fs::path& kept) { return same_path(kept, candidate); }))
        found.push_back(candidate);
    }
  } else if (run.timed_out) {
    base::diag::logger("orvane_desktop::cli_setup")
        ->warn("the login shell {} did not answer within {} ms; it was stopped", places.shell,
               places.shell_budget.count());
  }
  if (found.empty())
    if (auto own = find_executable("pellum", places.path_env)) found.push_back(*own);
  // This program's PATH was set before Set up CLI put ~/.local/bin on the shell's: a
  // link there counts once the shell's start-up files add the folder.
  const fs::path linked = places.home / ".local/bin/pellum";
  if (found.empty() && is_executable_file(linked) && shell_adds_local_bin(detect_shell(places.shell), places.home))
    found.push_back(linked);
  return found;
}

std::optional<std::string> probe_version(const fs::path& program, std::chrono::milliseconds budget) {
  auto run = run_bounded(program.string(), {"--version"}, budget);
  if (!run.succeeded()) return std::nullopt;
  return parse_version(base::text::to_valid_utf8(run.out));
}

std::string install_method(const std::optional<fs::path>& program, const CliPlaces& places) {
  if (!program) return "none";
  MethodCache& cache = method_cache();
  const Millis now = now_ms(base::timefmt::Clock::now());
  {
    const std::lock_guard hold(cache.lock);
    // An entry stamped in the future counts as fresh.
    if (cache.filled && same_path(cache.path, *program) &&
        (now < cache.computed_at_ms || now - cache.computed_at_ms < method_fresh_ms))
      return cache.method;
  }
  std::string method = classify(*program, places);
  const std::lock_guard hold(cache.lock);
  cache.filled = true;
  cache.computed_at_ms = now_ms(base::timefmt::Clock::now());
  cache.method = method;
  cache.path = *program;
  return method;
}

void clear_install_method_cache() {
  MethodCache& cache = method_cache();
  const std::lock_guard hold(cache.lock);
  cache.filled = false;
  cache.method.clear();
  cache.path.clear();
}

nlohmann::json known_bundle_tree(const KnownBundle& bundle) {
  nlohmann::json tree = nlohmann::json::object();
  tree["adhoc_signed"] = bundle.adhoc_signed;
  tree["bundle_id"] = bundle.bundle_id;
  tree["is_running"] = bundle.is_running;
  tree["path"] = bundle.path;
  tree["version"] = bundle.version;
  return tree;
}

std::optional<KnownBundle> describe_bundle(const fs::path& root, const std::optional<fs::path>& running_root,
                                           const CliPlaces& places) {
  const fs::path folder = program_folder(root);
  const bool running = running_root && same_path(root, *running_root);
  std::optional<std::string> id = running ? std::optional<std::string>(places.bundle_id) : flavour_id(folder);
  if (!id) return std::nullopt;
  KnownBundle bundle{state_shown(root), std::move(*id), "?", running, is_adhoc_signed(root)};
  if (running && !places.app_version.empty()) {
    bundle.version = places.app_version;
  } else if (auto cli = bundled_cli_path(folder)) {
    // The command-line program ships with the desktop program and carries its version.
    if (auto version = probe_version(*cli, places.version_budget)) bundle.version = *version;
  }
  return bundle;
}

std::vector<KnownBundle> known_bundles(const CliPlaces& places) {
  const auto running = bundle_root(places);
  std::vector<fs::path> roots;
  if (running) roots.push_back(*running);
  for (const fs::path& prefix : places.known_prefixes) {
    if (std::ranges::any_of(roots, [&](const fs::path& r) { return same_path(r, prefix); })) continue;
    if (running && !keep_install_candidate(*running, prefix)) continue;
    roots.push_back(prefix);
  }
  std::vector<KnownBundle> bundles;
  for (const fs::path& root : roots)
    if (auto bundle = describe_bundle(root, running, places)) bundles.push_back(std::move(*bundle));
  return bundles;
}

nlohmann::json install_report(const CliPlaces& places) {
  const auto started = std::chrono::steady_clock::now();
  const auto dir = app_dir(places);
  const auto root = bundle_root(places);
  const bool translocated = is_translocated(places);
  const bool adhoc = root && is_adhoc_signed(*root);
  const std::vector<fs::path> candidates = path_candidates(places);
  const std::optional<fs::path> binary =
      candidates.empty() ? std::nullopt : std::optional<fs::path>(candidates.front());
  const std::optional<std::string> version =
      binary ? probe_version(*binary, places.version_budget) : std::optional<std::string>();
  const bool in_sync = version && strip_v(*version) == strip_v(places.app_version);
  std::string method = install_method(binary, places);
  if (candidates.size() > 1) method = "conflict";
  const std::vector<KnownBundle> bundles = known_bundles(places);
  const CliSetupState state = load_cli_setup_state(places.state_file);
  const bool snoozed = now_ms(base::timefmt::Clock::now()) < state.snooze_until_ms;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  base::diag::logger("orvane_desktop::cli_setup")
      ->debug("cmd_cli_install_state path={} method={} in_sync={} elapsed={}ms",
              binary ? state_shown(*binary) : std::string("none"), method, in_sync, elapsed);

  nlohmann::json report = nlohmann::json::object();
  report["adhoc_signed"] = adhoc;
  report["app_macos_dir"] = dir ? nlohmann::json(state_shown(*dir)) : nlohmann::json();
  report["app_version"] = places.app_version;
  report["bundle_id"] = places.bundle_id;
  report["bundle_root"] = root ? nlohmann::json(state_shown(*root)) : nlohmann::json();
  report["in_sync"] = in_sync;
  report["install_method"] = method;
  nlohmann::json known = nlohmann::json::array();
  for (const KnownBundle& b : bundles) known.push_back(known_bundle_tree(b));
  report["known_bundles"] = std::move(known);
  report["path_binary"] = binary ? nlohmann::json(state_shown(*binary)) : nlohmann::json();
  nlohmann::json listed = nlohmann::json::array();
  for (const fs::path& c : candidates) listed.push_back(state_shown(c));
  report["path_candidates"] = std::move(listed);
  report["path_version"] = version ? nlohmann::json(*version) : nlohmann::json();
  report["shell"] = std::string(shell_name(detect_shell(places.shell)));
  report["snoozed"] = snoozed;
  // Only a hand-edited file holds more than 64 bits; the page cannot show it anyway.
  constexpr Millis widest = std::numeric_limits<std::uint64_t>::max();
  report["snooze_until_ms"] = static_cast<std::uint64_t>(std::min(state.snooze_until_ms, widest));
  report["translocated"] = translocated;
  return report;
}

std::expected<std::uint64_t, IoError> snooze_prompt(const CliPlaces& places, std::uint32_t days) {
  const auto now = base::timefmt::Clock::now();
  if (auto stored = snooze(places.state_file, days, now); !stored) return std::unexpected(std::move(stored.error()));
  return static_cast<std::uint64_t>(now_ms(now) + static_cast<Millis>(days) * day_ms);
}

}  // namespace orvane::desktop_setup::cli_setup
