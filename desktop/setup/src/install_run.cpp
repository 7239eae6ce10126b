// The install run: the link in ~/.local/bin, the managed PATH block in the shell's
// start-up file (or fish's own path command, or a snippet to paste), the state file.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "child_runs.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/programs.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/desktop_setup/cli_install.hpp"

namespace orvane::desktop_setup::cli_setup {

using desktop_state::cli_setup::CliSetupError;

namespace fs = std::filesystem;

const json::Record<SymlinkResult>& SymlinkResult::json_record() {
  using S = SymlinkResult;
  static const json::Record<S> r{"SymlinkResult",
                                 {
                                     json::required("target", &S::target),
                                     json::required("link", &S::link),
                                     json::required("created_local_bin", &S::created_local_bin),
                                     json::optional("backup", &S::backup),
                                     json::required("already_correct", &S::already_correct),
                                 }};
  return r;
}

const json::Record<ShellPathResult>& ShellPathResult::json_record() {
  using S = ShellPathResult;
  static const json::Record<S> r{"ShellPathResult",
                                 {
                                     json::required("shell", &S::shell),
                                     json::required("action", &S::action),
                                     json::required("files_touched", &S::files_touched),
                                     json::optional("manual_snippet", &S::manual_snippet),
                                     json::optional("note", &S::note),
                                 }};
  return r;
}

const json::Record<CliSetupResult>& CliSetupResult::json_record() {
  using S = CliSetupResult;
  static const json::Record<S> r{"CliSetupResult",
                                 {
                                     json::required("symlink", &S::symlink),
                                     json::required("path", &S::path),
                                     json::required("adhoc_signed", &S::adhoc_signed),
                                     json::required("bundle_id", &S::bundle_id),
                                     json::required("bundle_root", &S::bundle_root),
                                 }};
  return r;
}

namespace {

constexpr std::string_view backup_prefix = "pellum.bak-";
constexpr std::size_t backups_kept = 3;
constexpr std::size_t profile_budget = 1 << 20;

std::string shown(const fs::path& path) { return base::text::to_valid_utf8(path.native()); }

CliSetupError io_failure(int code) {
  return CliSetupError{
      CliSetupError::Io{IoError::from_errno(code).text()}};
}

std::string managed_block() {
  return fmt::format("{}\n{}\n{}\n", block_start, block_line, block_end);
}

// `folder` as a whole leading run of `path`'s components.
bool inside(const fs::path& path, const fs::path& folder) {
  const fs::path p = path.lexically_normal();
  const fs::path f = folder.lexically_normal();
  auto at = p.begin();
  for (const auto& part : f) {
    if (part.empty()) continue;
    if (at == p.end() || *at != part) return false;
    ++at;
  }
  return true;
}

// A name never taken: two runs within one millisecond must not move a file over the
// first one's backup.
std::expected<fs::path, CliSetupError> move_aside(const fs::path& link,
                                                                            const fs::path& folder) {
  Millis stamp = now_ms(base::timefmt::Clock::now());
  for (int attempt = 0; attempt < 100; ++attempt, ++stamp) {
    const fs::path backup = folder / fmt::format("{}{}", backup_prefix, static_cast<std::uint64_t>(stamp));
    if (::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0) return backup;
    if (errno != EEXIST) return std::unexpected(io_failure(errno));
  }
  return std::unexpected(io_failure(EEXIST));
}

void prune_backups(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<std::pair<std::int64_t, fs::path>> backups;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(backup_prefix) || !base::text::valid_utf8(name)) continue;
    struct stat st{};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    backups.emplace_back(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                         entry.path());
  }
  std::ranges::sort(backups, [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = backups_kept; i < backups.size(); ++i) fs::remove(backups[i].second, ec);
}

// The whole file's bytes; none when it does not exist.
std::expected<std::optional<std::string>, IoError> read_existing(const fs::path& file, std::size_t budget) {
  auto bytes = base::util::read_file(file, budget);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error().kind() == IoErrorKind::NotFound) return std::optional<std::string>();
  return std::unexpected(std::move(bytes.error()));
}

// Every byte or none: a failed write is cut back to where the file ended.
std::expected<void, IoError> append_whole(const fs::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  struct stat st{};
  const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      if (before >= 0) (void)::ftruncate(fd, before);
      ::close(fd);
      return std::unexpected(IoError::from_errno(code));
    }
    done += static_cast<std::size_t>(n);
  }
  const int synced = ::fsync(fd);
  const int code = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(IoError::from_errno(code));
  return {};
}

void append_to(ShellPathResult& result, const fs::path& file) {
  result.files_touched.push_back(shown(file));
  auto appended = append_path_block(file);
  if (appended && *appended) result.action = "appended";
  if (!appended) {
    const std::string line =
        fmt::format("{} could not be read or written, so it was left as it was: {}.", shown(file),
                    appended.error().text());
    result.note = result.note ? *result.note + " " + line : line;
  }
}

ShellPathResult set_up_fish(const CliPlaces& places) {
  ShellPathResult result{"fish", "manual", {}, std::string(fish_snippet), std::nullopt};
  const auto fish = find_executable("fish", places.path_env);
  if (!fish) return result;
  auto asked = run_bounded(fish->string(), {"-c", "if functions -q fish_add_path; echo yes; else; echo no; end"},
                           places.shell_budget);
  if (!asked.started || asked.timed_out || !base::text::valid_utf8(asked.out) ||
      base::text::trim(asked.out) != "yes")
    return result;
  (void)run_bounded(fish->string(), {"-c", "fish_add_path -U $HOME/.local/bin"}, places.shell_budget);
  return {"fish", "fish-add-path", {}, std::nullopt, std::nullopt};
}

std::optional<std::string> flavour_of(const fs::path& folder) {
  if (is_executable_file(folder / "pellum-app")) return "com.pellum.desktop";
  if (is_executable_file(folder / "pellum-app-dev")) return "com.pellum.desktop.dev";
  return std::nullopt;
}

}  // namespace

std::string target_triple() {
#if defined(__aarch64__)
  return "aarch64-linux-gnu";
#elif defined(__x86_64__)
  return "x86_64-linux-gnu";
#else
  return "unknown-linux-gnu";
#endif
}

std::expected<fs::path, CliSetupError> find_bundled_cli(const fs::path& folder) {
  const std::string triple = target_triple();
  struct stat st{};
  if (::stat((folder / "pellum").c_str(), &st) == 0) return folder / "pellum";
  if (::stat((folder / ("pellum-" + triple)).c_str(), &st) == 0) return folder / ("pellum-" + triple);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (base::text::valid_utf8(name) && name.size() >= 7 && name.starts_with("pellum-") &&
        name.find(triple) != std::string::npos)
      return entry.path();
  }
  // A build tree or an installed tree holds it where the shipped programs' lookup finds it.
  if (auto found = base::programs::find("pellum", folder)) return *found;
  return std::unexpected(CliSetupError{
      CliSetupError::MissingBinary{triple, shown(folder)}});
}

std::optional<fs::path> bundled_cli_path(const fs::path& folder) {
  auto found = find_bundled_cli(folder);
  if (!found) return std::nullopt;
  return *found;
}

std::expected<SymlinkResult, CliSetupError> install_symlink(const fs::path& target,
                                                                                      const fs::path& home) {
  const fs::path local = home / ".local" / "bin";
  const fs::path link = local / "pellum";
  SymlinkResult result{shown(target), shown(link), false, std::nullopt, false};
  struct stat st{};
  result.created_local_bin = ::stat(local.c_str(), &st) != 0;
  std::error_code ec;
  // Owner-only whatever the umask: no other user may put a program on this user's PATH.
  if (auto made = base::util::make_dirs(local, 0700); !made)
    return std::unexpected(CliSetupError{CliSetupError::Io{made.error().text()}});

  if (::lstat(link.c_str(), &st) != 0) {
    if (::symlink(target.c_str(), link.c_str()) != 0) return std::unexpected(io_failure(errno));
  } else if (S_ISLNK(st.st_mode)) {
    const fs::path points = fs::read_symlink(link, ec);
    if (ec) return std::unexpected(io_failure(ec.value()));
    if (points.native() == target.native() || points == target) {
      result.already_correct = true;
    } else {
      if (::unlink(link.c_str()) != 0) return std::unexpected(io_failure(errno));
      if (::symlink(target.c_str(), link.c_str()) != 0) return std::unexpected(io_failure(errno));
    }
  } else {
    auto backup = move_aside(link, local);
    if (!backup) return std::unexpected(std::move(backup.error()));
    result.backup = shown(*backup);
    if (::symlink(target.c_str(), link.c_str()) != 0) return std::unexpected(io_failure(errno));
  }
  prune_backups(local);
  return result;
}

// The marker is looked for in the bytes: a file that is not UTF-8 holds the block as
// much as any other, and must not gain another on every run.
bool holds_path_block(const std::optional<std::string>& text) {
  return text && text->find(block_start) != std::string::npos;
}

std::expected<bool, IoError> append_path_block(const fs::path& file) {
  auto existing = read_existing(file, base::util::default_read_budget);
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (holds_path_block(*existing)) return false;
  if (file.has_parent_path())
    if (auto made = base::util::make_dirs(file.parent_path(), 0700); !made) return std::unexpected(made.error());
  const std::string text = (*existing ? "\n" : "") + managed_block();
  if (auto written = append_whole(file, text); !written) return std::unexpected(std::move(written.error()));
  return true;
}

bool profile_adds_local_bin(const fs::path& home) {
  auto text = read_existing(home / ".profile", profile_budget);
  if (!text || !*text) return false;
  std::string_view rest = **text;
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    const std::string_view line = base::text::trim(rest.substr(0, eol));
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (line.starts_with('#') || line.find("PATH") == std::string_view::npos) continue;
    for (std::string_view spelling : {"$HOME/.local/bin", "${HOME}/.local/bin", "~/.local/bin"})
      if (line.find(spelling) != std::string_view::npos) return true;
  }
  return false;
}

bool shell_adds_local_bin(ShellKind kind, const fs::path& home) {
  const auto has_block = [&](const fs::path& file) {
    auto text = read_existing(file, base::util::default_read_budget);
    return text && holds_path_block(*text);
  };
  switch (kind) {
    case ShellKind::Zsh:
      return has_block(home / ".zshrc");
    case ShellKind::Bash:
      return has_block(home / ".bashrc") || profile_adds_local_bin(home);
    default:
      return false;
  }
}

// Bash reads `.bashrc` in every interactive shell Debian opens, and its login shells
// read `.profile` only while no `.bash_profile` exists: one made here would hide the
// PATH and the `.bashrc` that `.profile` sets up. So only `.bashrc` is touched.
ShellPathResult configure_shell_path(ShellKind kind, const CliPlaces& places) {
  ShellPathResult result{std::string(shell_name(kind)), "skipped", {}, std::nullopt, std::nullopt};
  switch (kind) {
    case ShellKind::Zsh:
      append_to(result, places.home / ".zshrc");
      return result;
    case ShellKind::Bash:
      append_to(result, places.home / ".bashrc");
      if (profile_adds_local_bin(places.home)) {
        const std::string line = "Your ~/.profile already adds ~/.local/bin to PATH: a new login shell picks it up.";
        result.note = result.note ? *result.note + " " + line : line;
      }
      return result;
    case ShellKind::Fish:
      return set_up_fish(places);
    case ShellKind::Nushell:
      return {"nu", "manual", {}, std::string(nushell_snippet), std::nullopt};
    case ShellKind::Other:
      break;
  }
  return {"other", "manual", {}, std::string(other_snippet), std::nullopt};
}

std::expected<CliSetupResult, CliSetupError> run_setup(
    const desktop_main::cli_setup::CliSetupRequest& request, const CliPlaces& places) {
  if (is_translocated(places))
    return std::unexpected(
        CliSetupError{CliSetupError::TemporaryLocation{}});
  const auto running = bundle_root(places);
  const std::optional<fs::path> root = request.bundle_root ? std::optional<fs::path>(*request.bundle_root) : running;
  if (!root)
    return std::unexpected(
        CliSetupError{CliSetupError::NoAppPath{}});
  const bool is_running = running && (root->native() == running->native() || *root == *running);
  const fs::path folder = program_folder(*root);
  // The link is made from what the page sends: only a folder that holds a desktop
  // program counts as an installation whose `pellum` may go on the PATH.
  const std::optional<std::string> flavour = is_running ? std::optional(places.bundle_id) : flavour_of(folder);
  if (!root->is_absolute() || !flavour)
    return std::unexpected(CliSetupError{CliSetupError::Other{
        fmt::format("{} is not a Pellum installation: it holds no pellum-app.", shown(*root))}});
  auto target = find_bundled_cli(folder);
  if (!target) return std::unexpected(std::move(target.error()));
  auto symlink = install_symlink(*target, places.home);
  if (!symlink) return std::unexpected(std::move(symlink.error()));

  const fs::path local = places.home / ".local" / "bin";
  const ShellKind kind = detect_shell(places.shell);
  ShellPathResult path;
  const auto candidates = path_candidates(places);
  if (std::ranges::any_of(candidates, [&](const fs::path& c) { return inside(c, local); }))
    path = {std::string(shell_name(kind)), "skipped", {}, std::nullopt, std::nullopt};
  else
    path = configure_shell_path(kind, places);

  // A state that cannot be kept only brings the prompt back.
  (void)record_setup_run(places.state_file, root->string(), base::timefmt::Clock::now());
  return CliSetupResult{std::move(*symlink), std::move(path), is_adhoc_signed(*root), *flavour, shown(*root)};
}

}  // namespace orvane::desktop_setup::cli_setup
