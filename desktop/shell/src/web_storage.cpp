// The web storage folders: made owner-only, an earlier version's data moved in once,
// and what WebKit wrote under an earlier umask narrowed.
#include "web_storage.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>

#include "orvane/base/util/files.hpp"

namespace orvane::desktop_shell {

namespace {

namespace fs = std::filesystem;

// A data folder holds a few hundred entries; the walk stops well past that.
constexpr std::size_t entry_budget = 100'000;

// Moves the old folder in whole; across file systems, copies it and removes the old.
std::expected<void, std::string> move_in(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return {};
  if (ec != std::errc::cross_device_link)
    return std::unexpected(fmt::format("could not move {} to {}: {}", from.string(), to.string(), ec.message()));
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return std::unexpected(fmt::format("could not copy {}: {}", from.string(), ec.message()));
  fs::remove_all(from, ec);
  return {};
}

std::expected<void, std::string> owner_only(const fs::path& root) {
  std::error_code ec;
  std::size_t seen = 0;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (++seen > entry_budget) return std::unexpected(fmt::format("{} holds over {} entries", root.string(), entry_budget));
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
    const mode_t want = S_ISDIR(info.st_mode) ? 0700 : (info.st_mode & 0700);
    if ((info.st_mode & 07777) != want && ::chmod(it->path().c_str(), want) != 0)
      return std::unexpected(fmt::format("could not make {} owner-only", it->path().string()));
  }
  if (ec) return std::unexpected(fmt::format("could not read {}: {}", root.string(), ec.message()));
  return {};
}

}  // namespace

std::expected<WebStorage, std::string> prepare_web_storage(const fs::path& data_dir,
                                                           const std::optional<fs::path>& legacy_data) {
  const WebStorage storage{data_dir / "webkit" / "data", data_dir / "webkit" / "cache"};
  if (auto made = base::util::make_dirs(storage.data.parent_path(), 0700); !made)
    return std::unexpected(made.error().text());
  if (legacy_data && !base::util::exists_no_follow(storage.data) && fs::is_directory(fs::symlink_status(*legacy_data)))
    if (auto moved = move_in(*legacy_data, storage.data); !moved) return std::unexpected(moved.error());
  for (const fs::path& dir : {storage.data, storage.cache}) {
    if (auto made = base::util::make_dirs(dir, 0700); !made) return std::unexpected(made.error().text());
    if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(fmt::format("could not make {} owner-only", dir.string()));
    if (auto narrowed = owner_only(dir); !narrowed) return std::unexpected(narrowed.error());
  }
  return storage;
}

}  // namespace orvane::desktop_shell
