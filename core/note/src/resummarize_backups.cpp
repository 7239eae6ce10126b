// Names, listing and pruning of the copies re-summarization keeps beside a note.
#include "orvane/note/resummarize_backups.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "dir_stream.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::note {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view marker = ".pre-resummarize.";
constexpr std::string_view suffix = ".bak";
// A folder of 50,000 notes, each with its backups, is listed well within it.
constexpr std::size_t listing_budget = 400'000;

std::string note_file_name(const fs::path& note) {
  const fs::path name = note.filename();
  if (name.empty() || name == "." || name == "..") return "artifact";
  return base::text::to_valid_utf8(name.native());
}

std::string prefix_of(const fs::path& note) { return "." + note_file_name(note) + std::string(marker); }

// The stamp of a backup name of the note with `prefix`, or none.
std::optional<std::uint64_t> stamp_of(std::string_view prefix, std::string_view name) {
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t stamp = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), stamp);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return stamp;
}

bool plain_file(int dir, const std::string& name, unsigned char type) {
  if (type != DT_UNKNOWN) return type == DT_REG;
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

fs::path resummarize_backup_path(const fs::path& note, std::uint64_t stamp) {
  return note.parent_path() / fmt::format("{}{}{}", prefix_of(note), stamp, suffix);
}

bool is_resummarize_backup_name(const fs::path& note, std::string_view name) {
  return stamp_of(prefix_of(note), name).has_value();
}

std::expected<std::vector<fs::path>, IoError> resummarize_backups(const fs::path& note) {
  const fs::path dir = note.parent_path().empty() ? fs::path(".") : note.parent_path();
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  auto listing = markdown::detail::DirStream::open(fd);
  ::close(fd);
  if (!listing) return std::unexpected(listing.error());
  const std::string prefix = prefix_of(note);
  std::vector<std::pair<std::uint64_t, std::string>> found;
  for (std::size_t seen = 0;; ++seen) {
    auto entry = listing->next_entry();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) break;
    if (seen == listing_budget) {
      spdlog::warn("listing {} for re-summarize backups stopped after {} entries", dir.string(), seen);
      break;
    }
    auto stamp = stamp_of(prefix, (*entry)->name);
    if (stamp && plain_file(listing->fd(), (*entry)->name, (*entry)->type))
      found.emplace_back(*stamp, std::move((*entry)->name));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<fs::path> out;
  for (const auto& [stamp, name] : found) out.push_back(note.parent_path() / name);
  return out;
}

void carry_resummarize_backups(const fs::path& from, const fs::path& to) {
  auto backups = resummarize_backups(from);
  if (!backups) {
    spdlog::warn("could not list re-summarize backups of {}: {}", from.string(), backups.error().text());
    return;
  }
  const std::string prefix = prefix_of(from);
  for (const fs::path& backup : *backups) {
    const fs::path moved = resummarize_backup_path(to, *stamp_of(prefix, backup.filename().native()));
    if (auto r = storage::policy_fs::move_entry_no_replace(backup, moved); !r)
      spdlog::warn("could not move the re-summarize backup {} to {}: {}", backup.string(), moved.string(),
                   r.error().text());
  }
}

void prune_resummarize_backups(const fs::path& note, std::size_t keep) {
  auto backups = resummarize_backups(note);
  if (!backups) {
    spdlog::warn("could not list re-summarize backups of {}: {}", note.string(), backups.error().text());
    return;
  }
  for (std::size_t i = keep; i < backups->size(); ++i)
    if (::unlink((*backups)[i].c_str()) != 0 && errno != ENOENT)
      spdlog::warn("could not remove the old re-summarize backup {}: {}", (*backups)[i].string(),
                   IoError::last_os_error().text());
}

}  // namespace orvane::note
