#include "orvane/desktop_main/text_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/core.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/siphash.hpp"
#include "orvane/desktop_main/assistant_workspace.hpp"
#include "orvane/desktop_state/library_paths.hpp"

namespace orvane::desktop_main::commands {

namespace {

namespace ascii = base::text;

constexpr std::array<std::string_view, 3> instruction_files = {"CLAUDE.md", "AGENTS.md", "MEMORY.md"};
constexpr std::string_view cut_marker = "\n\u2026";
// Snapshots saved within one second take ".2", ".3", … after the stamp: "-" sorts before
// ".", so the series stays oldest first in byte order.
constexpr int max_same_second_snapshots = 9999;

std::string lower(std::string_view s) { return ascii::ascii_lower(s); }

bool is_instruction_name(std::string_view name) {
  return std::find(instruction_files.begin(), instruction_files.end(), name) != instruction_files.end();
}

std::error_code os_error(int error) { return {error, std::system_category()}; }

// The stamp, then a counter from the second snapshot of the same second on.
fs::path snapshot_name(const fs::path& folder, const std::string& stamp, int n, const SnapshotKey& key) {
  const std::string middle = n == 1 ? stamp : fmt::format("{}.{:04}", stamp, n);
  return folder / fmt::format("{}-{}.{}", middle, key.key, key.extension);
}

// After the newest snapshot of this second, never in a gap pruning left: a name freed
// at the head of the series would sort as the oldest.
int next_counter(const std::vector<fs::path>& series, std::string_view stamp) {
  if (series.empty()) return 1;
  const std::string newest = series.back().filename().native();
  if (!newest.starts_with(stamp)) return 1;
  const std::string_view rest = std::string_view(newest).substr(stamp.size());
  if (!rest.starts_with('.')) return 2;
  int n = 0;
  for (char c : rest.substr(1, 4)) n = n * 10 + (c - '0');
  return n + 1;
}

// The old text under a name no other snapshot holds, 0600, synced; the new name joins
// `series`, the file's snapshots oldest first.
TextResult write_snapshot(const fs::path& folder, const SnapshotKey& key, std::string_view text,
                          std::vector<fs::path>& series) {
  const std::string stamp = base::timefmt::format_stamp(base::timefmt::to_local(base::timefmt::Clock::now()));
  for (int n = next_counter(series, stamp); n <= max_same_second_snapshots; ++n) {
    const fs::path path = snapshot_name(folder, stamp, n, key);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return std::unexpected(TextFileError::SnapshotFailed{path, os_error(errno)});
    auto written = base::util::write_all(fd, text);
    const int synced = written && ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (!written || synced != 0) {
      ::unlink(path.c_str());
      if (!written) return std::unexpected(TextFileError::SnapshotNotWritten{path, std::move(written.error())});
      return std::unexpected(TextFileError::SnapshotFailed{path, os_error(synced)});
    }
    series.push_back(path);
    return {};
  }
  return std::unexpected(
      TextFileError::SnapshotFailed{snapshot_name(folder, stamp, max_same_second_snapshots, key), os_error(EEXIST)});
}

// Keeps the newest 20 of `series`, oldest first.
TextResult prune_snapshots(const std::vector<fs::path>& series) {
  if (series.size() <= snapshots_per_file) return {};
  const std::size_t excess = series.size() - snapshots_per_file;
  for (std::size_t i = 0; i < excess; ++i) {
    std::error_code ec;
    fs::remove(series[i], ec);
    if (ec) return std::unexpected(TextFileError::SnapshotNotPruned{series[i], ec});
  }
  return {};
}

TextResult snapshot_existing(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};  // a new file has nothing to keep
  auto old = read_utf8_file(path);
  if (!old) {
    const auto* io = std::get_if<TextFileError::Io>(&old.error().value);
    return std::unexpected(TextFileError::SnapshotUnreadable{path, io ? std::optional(io->error) : std::nullopt});
  }
  const fs::path folder = snapshot_dir();
  if (auto made = base::ensure_data_dir({snapshot_folder_name}); !made)
    return std::unexpected(TextFileError::SnapshotFolderNotMade{folder, std::move(made.error())});
  const SnapshotKey key = snapshot_key(path);
  // One listing a save: the folder holds every file's snapshots.
  auto series = list_snapshots(folder, key);
  if (!series) return std::unexpected(std::move(series.error()));
  if (auto kept = write_snapshot(folder, key, *old, *series); !kept) return kept;
  return prune_snapshots(*series);
}

}  // namespace

std::expected<std::string, TextFileError> read_utf8_file(const fs::path& path) {
  auto text = base::util::read_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!base::text::valid_utf8(*text)) return std::unexpected(TextFileError::NotUtf8{});
  return std::move(*text);
}

std::optional<std::string> file_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  if (!base::text::valid_utf8(extension)) return std::nullopt;
  return extension;
}

std::optional<std::string> file_stem(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty()) return std::nullopt;
  const auto extension = file_extension(path);
  std::string stem = extension ? name.substr(0, name.size() - extension->size() - 1) : name;
  if (!base::text::valid_utf8(stem)) return std::nullopt;
  return stem;
}

bool is_md_file(const fs::path& path) {
  const auto extension = file_extension(path);
  return extension && lower(*extension) == "md";
}

std::expected<fs::path, TextFileError> validate_text_file(std::string_view path) {
  auto file = desktop_state::commands::resolve_home_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (file->size > max_text_file_bytes) return std::unexpected(TextFileError::TooLarge{file->path, file->size});
  const auto extension = file_extension(file->path);
  if (!extension) return std::unexpected(TextFileError::NoExtension{file->path});
  if (!text_file_kind(file->path)) return std::unexpected(TextFileError::UnsupportedKind{file->path});
  return file->path;
}

std::optional<std::string> text_file_kind(const fs::path& path) {
  const auto extension = file_extension(path);
  if (!extension) return std::nullopt;
  const std::string e = lower(*extension);
  if (e == "md" || e == "markdown") return "markdown";
  if (e == "txt") return "text";
  if (e == "json") return "json";
  return std::nullopt;
}

std::string text_file_kind_or_text(const fs::path& path) { return text_file_kind(path).value_or("text"); }

bool is_agent_instruction_file(const fs::path& path) {
  const std::string name = path.filename().native();
  return std::any_of(instruction_files.begin(), instruction_files.end(),
                     [&](std::string_view f) { return ascii::equals_ignore_ascii_case(name, f); });
}

bool is_editable_text_file(const fs::path& path, const fs::path& meetings) {
  const fs::path workspace = assistant::workspace_dir();
  if (desktop_state::commands::inside_folder(path, workspace) && is_instruction_name(path.filename().native()))
    return false;
  const fs::path data = base::data_dir();
  return desktop_state::commands::inside_folder(path, meetings) ||
         desktop_state::commands::inside_folder(path, workspace) ||
         desktop_state::commands::inside_folder(path, workspace / "artifacts") ||
         desktop_state::commands::inside_folder(path, data / "preps");
}

SnapshotKey snapshot_key(const fs::path& canonical) {
  const auto stem = file_stem(canonical);
  const std::string hashed = desktop_state::commands::path_text(canonical) + '\xff';
  const auto hash = static_cast<std::uint32_t>(base::util::siphash13(base::util::SipKey{}, hashed));
  const auto extension = file_extension(canonical);
  return {fmt::format("{}-{:08x}", stem.value_or("artifact"), hash), extension ? lower(*extension) : "md"};
}

fs::path snapshot_dir() { return base::data_dir() / snapshot_folder_name; }

std::expected<std::vector<fs::path>, TextFileError> list_snapshots(const fs::path& folder, const SnapshotKey& key) {
  const std::string suffix = fmt::format("-{}.{}", key.key, key.extension);
  // Names are compared before any path is made: the folder holds every file's series.
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return std::unexpected(TextFileError::SnapshotsUnlisted{folder, os_error(errno)});
  std::vector<fs::path> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() > suffix.size() && name.ends_with(suffix) && base::text::valid_utf8(name)) found.push_back(folder / name);
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return found;
}

std::expected<std::optional<fs::path>, TextFileError> latest_snapshot(const fs::path& canonical) {
  const fs::path folder = snapshot_dir();
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::optional<fs::path>{};
  auto series = list_snapshots(folder, snapshot_key(canonical));
  if (!series) return std::unexpected(std::move(series.error()));
  if (series->empty()) return std::optional<fs::path>{};
  return std::optional<fs::path>{series->back()};
}

TextResult save_text_with_snapshot(const fs::path& canonical, std::string_view text) {
  if (text.size() > max_text_file_bytes) return std::unexpected(TextFileError::SaveTooLarge{});
  if (auto kept = snapshot_existing(canonical); !kept) return kept;
  if (auto written = assistant::write_atomically(canonical, text); !written)
    return std::unexpected(std::move(written.error()));
  return {};
}

std::expected<std::string, TextFileError> reindent_json(std::string_view text) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(TextFileError::InvalidJson{e.what()});
  }
  try {
    return value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(TextFileError::JsonNotFormatted{e.what()});
  }
}

std::string review_preview(std::string_view kind, std::string_view text) {
  if (kind == "json") {
    if (auto pretty = reindent_json(text)) return preview_excerpt(*pretty);
  }
  return preview_excerpt(text);
}

std::string preview_excerpt(std::string_view text) {
  std::string joined;
  std::size_t lines = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    const bool last = end == std::string_view::npos;
    std::string_view line = text.substr(at, last ? std::string_view::npos : end - at);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (lines < preview_lines) {
      if (lines > 0) joined += '\n';
      joined += line;
    }
    ++lines;
    if (last) break;
    at = end + 1;
  }
  if (base::text::count_chars(joined) > preview_chars) {
    std::size_t cut = 0;
    for (std::size_t n = 0; n < preview_chars && cut < joined.size(); ++n) cut += base::text::decode(joined, cut).size;
    joined.resize(cut);
    return joined + std::string(cut_marker);
  }
  if (lines > preview_lines) joined += cut_marker;
  return joined;
}

}  // namespace orvane::desktop_main::commands
