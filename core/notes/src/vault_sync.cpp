// Finding vaults two levels below the home directory and the bulk copy of every note.
// The copy walks the meetings folder through the linked walk: links are followed only
// inside it and each folder once, so a cycle ends and archived notes stay out.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/utf8.hpp"
#include "orvane/note/linked_walk.hpp"
#include "orvane/notes/vault.hpp"
#include "orvane/platform/user.hpp"

namespace orvane::notes::vault {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view named_folders[] = {"Documents", "Obsidian", "notes", "vault", "vaults"};

struct Marker {
  std::string_view folder;
  std::string_view kind;
};
constexpr Marker markers[] = {{".obsidian", "obsidian"}, {".logseq", "logseq"}, {".foam", "foam"}};

std::string sync_shown(const fs::path& path) { return base::text::to_valid_utf8(path.string()); }

// HOME when it names an absolute place, else the account's; none rather than a guess,
// which would search a folder that is not the user's.
std::optional<fs::path> search_home() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home);
  if (auto account = platform::account_home_dir(); account && account->is_absolute()) return account;
  return std::nullopt;
}

// The folders directly inside `dir` by their own type (a link is not a folder here);
// nothing when it cannot be listed.
std::vector<fs::path> child_folders(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind) && !it->is_symlink(kind) && !kind) found.push_back(it->path());
  }
  return found;
}

void test_folder(const fs::path& folder, std::vector<DetectedVault>& found) {
  for (const Marker& marker : markers) {
    std::error_code ec;
    if (!fs::is_directory(folder / marker.folder, ec)) continue;
    found.push_back(DetectedVault{folder, std::string(marker.kind), is_tcc_protected(folder), is_cloud_synced(folder)});
    return;
  }
}

std::string stop_reason(note::markdown::ActiveCorpusError error) {
  using note::markdown::ActiveCorpusError;
  switch (error) {
    case ActiveCorpusError::CeilingExceeded:
      return "the meetings folder holds more notes or folders than one sync may walk";
    case ActiveCorpusError::DeadlineElapsed: return "the walk of the meetings folder ran out of time";
    default: return std::string(note::markdown::active_corpus_error_text(error));
  }
}

}  // namespace

std::vector<DetectedVault> detect_vaults() { return detect_vaults_in(search_home()); }

std::vector<DetectedVault> detect_vaults_in(const std::optional<fs::path>& home) {
  if (!home) return {};
  std::set<fs::path> roots;
  for (std::string_view name : named_folders) roots.insert(*home / name);
  for (fs::path& folder : child_folders(*home)) roots.insert(std::move(folder));
  std::vector<DetectedVault> found;
  for (const fs::path& root : roots) {
    test_folder(root, found);
    for (const fs::path& folder : child_folders(root)) test_folder(folder, found);
  }
  std::ranges::sort(found, {}, &DetectedVault::path);
  const auto [first, last] = std::ranges::unique(found, {}, &DetectedVault::path);
  found.erase(first, last);
  return found;
}

std::expected<std::vector<fs::path>, VaultError> sync_all(const config::Config& config) {
  if (!config.vault.enabled) return std::unexpected(VaultError::NotConfigured{});
  if (effective_strategy(config.vault) != VaultStrategy::Copy) return std::vector<fs::path>{};
  // The walk first, within its budget; the copies after it, so a large library's
  // synced writes do not spend the walk's time.
  std::vector<fs::path> notes;
  auto walked = note::markdown::walk_linked_corpus(
      config.output_dir, note::markdown::ActiveCorpusBudget::standard(),
      [&](const note::markdown::LinkedWalkEntry& entry) {
        if (entry.path.extension() == ".md") notes.push_back(entry.path);
      });
  // A meetings folder that is not there has nothing to copy.
  if (!walked && walked.error() != note::markdown::ActiveCorpusError::OpenFailed)
    return std::unexpected(VaultError(IoError(
        IoErrorKind::Other, fmt::format("cannot sync the vault: {}", stop_reason(walked.error())))));
  std::vector<fs::path> written;
  for (const fs::path& note : notes) {
    auto copied = sync_file(note, config);
    if (!copied)
      spdlog::warn("failed to sync file to vault file={} error={}", sync_shown(note), copied.error().text());
    else if (*copied)
      written.push_back(std::move(**copied));
  }
  return written;
}

}  // namespace orvane::notes::vault
