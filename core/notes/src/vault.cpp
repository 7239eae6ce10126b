// The vault: its strategy, the link into the meetings folder, one note's copy and the
// health of what is on disk. A copy is published through a synced temporary renamed
// over its name, so a crash leaves the old copy or the new one and a link planted at
// the name is replaced, never written through.
#include "orvane/notes/vault.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"

namespace orvane::notes::vault {

namespace fs = std::filesystem;

namespace {

std::string vault_shown(const fs::path& path) { return base::text::to_valid_utf8(path.string()); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool permission_refused(int err) { return err == EACCES || err == EPERM; }

// A restricted note never leaves the meetings folder. A block that does not parse is
// judged by its key alone, so a doubt keeps the note at home.
bool restricted(std::string_view text) {
  const note::markdown::SplitNote split = note::markdown::split_frontmatter(text);
  if (split.frontmatter.empty()) return false;
  if (auto fm = note::markdown::read_frontmatter(split.frontmatter))
    return fm->sensitivity == note::markdown::Sensitivity::Restricted;
  const auto value = note::markdown::extract_field(split.frontmatter, "sensitivity");
  return value && base::text::trim_white_space(base::text::to_valid_utf8(*value)) == "restricted";
}

}  // namespace

std::string_view strategy_name(VaultStrategy strategy) {
  switch (strategy) {
    case VaultStrategy::Symlink: return "symlink";
    case VaultStrategy::Copy: return "copy";
    case VaultStrategy::Direct: return "direct";
  }
  return "copy";
}

std::string_view cloud_service_name(CloudService service) {
  switch (service) {
    case CloudService::ICloudDrive: return "iCloud Drive";
    case CloudService::Dropbox: return "Dropbox";
    case CloudService::OneDrive: return "OneDrive";
    case CloudService::GoogleDrive: return "Google Drive";
  }
  return "iCloud Drive";
}

VaultStrategy effective_strategy(const config::VaultConfig& vault) {
  if (vault.strategy == "copy") return VaultStrategy::Copy;
  if (vault.strategy == "direct") return VaultStrategy::Direct;
  if (vault.strategy == "symlink") return VaultStrategy::Symlink;
  // A synced folder would upload the whole meetings folder through a link.
  if (vault.path.empty() || is_cloud_synced(vault.path) || is_tcc_protected(vault.path)) return VaultStrategy::Copy;
  return VaultStrategy::Symlink;
}

fs::path vault_location(const config::VaultConfig& vault) { return vault.path / vault.meetings_subdir; }

std::optional<CloudService> is_cloud_synced(const fs::path& path) {
  const std::string text = vault_shown(path);
  if (contains(text, "Mobile Documents") || contains(text, "com~apple~CloudDocs")) return CloudService::ICloudDrive;
  // The synced-Documents case needs a protected folder, which this platform has not.
  if (contains(text, "Dropbox")) return CloudService::Dropbox;
  if (contains(text, "OneDrive")) return CloudService::OneDrive;
  if (contains(text, "Google Drive") || contains(text, "GoogleDrive")) return CloudService::GoogleDrive;
  return std::nullopt;
}

bool is_tcc_protected(const fs::path&) { return false; }

std::expected<std::optional<fs::path>, VaultError> sync_file(const fs::path& note, const config::Config& config) {
  if (!config.vault.enabled || effective_strategy(config.vault) != VaultStrategy::Copy) return std::nullopt;
  const fs::path name = note.filename();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(VaultError::CopyFailed{"no filename", IoError(IoErrorKind::InvalidInput, "no filename")});
  const fs::path location = vault_location(config.vault);
  const fs::path folder = note.parent_path().filename() == "memos" ? location / "memos" : location;
  const fs::path dest = folder / name;
  auto bytes = base::util::read_file(note);
  if (!bytes) return std::unexpected(VaultError::CopyFailed{dest, bytes.error()});
  if (restricted(*bytes)) {
    spdlog::debug("vault copy skipped for a restricted note");
    return std::nullopt;
  }
  if (auto made = base::util::make_dirs(folder, 0700); !made) {
    if (made.error().kind() == IoErrorKind::PermissionDenied) return std::unexpected(VaultError::PermissionDenied{folder});
    return std::unexpected(VaultError::CopyFailed{folder, made.error()});
  }
  if (auto written = base::util::write_atomic(dest, *bytes); !written)
    return std::unexpected(VaultError::CopyFailed{dest, written.error()});
  spdlog::info("copied meeting to vault source={} dest={}", vault_shown(note), vault_shown(dest));
  return dest;
}

std::expected<void, VaultError> create_symlink(const fs::path& link, const fs::path& target) {
  struct stat st{};
  if (::stat(target.c_str(), &st) != 0)
    return std::unexpected(VaultError::VaultPathNotFound{fmt::format("meetings directory not found: {}", vault_shown(target))});
  if (::lstat(link.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      const fs::path current = fs::read_symlink(link, ec);
      if (ec) return std::unexpected(VaultError(IoError::from_error_code(ec)));
      if (base::util::same_path(current, target)) {
        spdlog::info("symlink already exists and is correct link={} target={}", vault_shown(link), vault_shown(target));
        return {};
      }
      if (::unlink(link.c_str()) != 0) return std::unexpected(VaultError(IoError::last_os_error()));
    } else if (S_ISDIR(st.st_mode)) {
      return std::unexpected(VaultError::ExistingDirectory{fmt::format(
          "{} already exists as a directory. Move or rename it before setting up vault sync.", vault_shown(link))});
    }
  }
  const fs::path parent = link.parent_path();
  std::error_code ec;
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) {
    if (permission_refused(ec.value())) return std::unexpected(VaultError::PermissionDenied{parent});
    return std::unexpected(VaultError(IoError::from_error_code(ec)));
  }
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    const int err = errno;
    if (permission_refused(err)) return std::unexpected(VaultError::PermissionDenied{link});
    return std::unexpected(
        VaultError::SymlinkFailed{fmt::format("{}: {}", vault_shown(link), IoError::from_errno(err).text())});
  }
  spdlog::info("vault symlink created link={} target={}", vault_shown(link), vault_shown(target));
  return {};
}

std::string_view health_name(const VaultHealth& health) {
  static constexpr std::string_view names[] = {"not_configured", "healthy", "broken", "permission_denied", "missing"};
  return names[health.state.index()];
}

VaultHealth check_health(const config::Config& config) {
  const config::VaultConfig& vault = config.vault;
  if (!vault.enabled) return {VaultHealth::NotConfigured{}};
  const fs::path location = vault_location(vault);
  std::error_code ec;
  switch (effective_strategy(vault)) {
    case VaultStrategy::Symlink: {
      struct stat st{};
      if (::lstat(location.c_str(), &st) != 0) {
        if (permission_refused(errno)) return {VaultHealth::PermissionDenied{location}};
        return {VaultHealth::Missing{location}};
      }
      if (S_ISDIR(st.st_mode)) return {VaultHealth::Healthy{"symlink (directory)", location}};
      // A file where the meetings should appear shows none of them.
      if (!S_ISLNK(st.st_mode)) return {VaultHealth::Missing{location}};
      const fs::path target = fs::read_symlink(location, ec);
      if (ec) return {VaultHealth::Broken{location, config.output_dir}};
      // Followed through the link itself, so a relative target resolves from the link's folder.
      if (::stat(location.c_str(), &st) == 0) return {VaultHealth::Healthy{"symlink", location}};
      return {VaultHealth::Broken{location, target}};
    }
    case VaultStrategy::Copy:
      if (fs::is_directory(location, ec)) return {VaultHealth::Healthy{"copy", location}};
      if (fs::exists(vault.path, ec)) return {VaultHealth::Healthy{"copy (pending first sync)", location}};
      return {VaultHealth::Missing{vault.path}};
    case VaultStrategy::Direct:
      if (fs::is_directory(config.output_dir, ec)) return {VaultHealth::Healthy{"direct", config.output_dir}};
      return {VaultHealth::Missing{config.output_dir}};
  }
  return {VaultHealth::Missing{location}};
}

}  // namespace orvane::notes::vault
