// Secrets are written through a unique 0600 sibling and published with a no-replace
// rename, so the name only ever holds a whole secret; they are read without following
// a link planted at their name and within a small cap. A writer holds its sibling, then
// its secret, locked until its webhook is saved: a file whose lock is free and that no
// webhook names was left by a writer that died, and the sweep removes it.
#include "orvane/events_automations/secrets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include <dirent.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "orvane/base/paths.hpp"
#include "orvane/base/path_variables.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/platform/user.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::events_automations {
namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

constexpr std::string_view no_randomness = "no randomness available";
constexpr std::string_view secret_extension = ".secret";
// The automations folder holds a few files a webhook; far more is not ours to look through.
constexpr std::size_t sweep_entry_budget = 10'000;

// The file's text, NotFound when there is none. A link, a non-regular file or one over
// the cap is refused.
std::expected<std::string, IoError> read_secret_file(const fs::path& path) {
  auto fd = pfs::open_no_follow_at(AT_FDCWD, path.native(), O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  auto st = pfs::stat_of(fd->get());
  if (!st) return std::unexpected(st.error());
  if (!S_ISREG(st->st_mode)) return std::unexpected(IoError(IoErrorKind::InvalidInput, "not a regular file"));
  return base::util::read_fd(fd->get(), secret_read_cap);
}

// The trimmed secret, or none when the text is blank or not UTF-8.
std::optional<std::string> usable_secret(std::string_view text) {
  if (!base::text::valid_utf8(text)) return std::nullopt;
  auto trimmed = base::text::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string cannot_write(const fs::path& path, const IoError& error) {
  return fmt::format("cannot write {}: {}", path.string(), error.text());
}

// A fresh 0600 sibling, locked. A sweep may take the lock between the creation and
// ours and remove the file: then a fresh one is made.
std::expected<base::util::CreatedTemp, IoError> create_locked(const fs::path& dir) {
  for (;;) {
    auto temp = base::util::create_temp_file(dir, O_WRONLY, platform::fill_random);
    if (!temp) return temp;
    auto locked = base::util::lock_within(temp->fd, base::util::LockKind::exclusive, std::nullopt, temp->path.string());
    std::expected<struct stat, IoError> st = std::unexpected(IoError(IoErrorKind::Other, ""));
    if (locked) st = pfs::stat_of(temp->fd);
    if (!locked || !st) {
      const IoError failed = locked ? st.error() : locked.error();
      ::close(temp->fd);
      ::unlink(temp->path.c_str());
      return std::unexpected(failed);
    }
    if (st->st_nlink > 0) return temp;
    ::close(temp->fd);  // swept before it was locked: its name is free again
  }
}

// Writes `secret` to a fresh 0600 sibling, synced, and moves it to `path` unless
// something is there by then. The sibling never survives a failure. The answer holds
// the published file's lock.
std::expected<base::util::UniqueFd, IoError> publish_new(const fs::path& dir, const fs::path& path,
                                                         std::string_view secret) {
  auto temp = create_locked(dir);
  if (!temp) return std::unexpected(temp.error());
  base::util::UniqueFd fd(temp->fd);
  auto fail = [&](IoError error) -> std::expected<base::util::UniqueFd, IoError> {
    ::unlink(temp->path.c_str());
    return std::unexpected(std::move(error));
  };
  // The lock lives as long as any descriptor of the file: this one keeps it past the
  // checked close.
  base::util::UniqueFd held(::dup(fd.get()));
  if (held.get() < 0) return fail(IoError::last_os_error());
  SecretSeam::reach("secret.staged");
  if (auto w = base::util::write_all(fd.get(), secret); !w) return fail(w.error());
  if (::fsync(fd.get()) != 0) return fail(IoError::last_os_error());
  if (auto c = fd.close(); !c) return fail(c.error());
  SecretSeam::reach("secret.before_publish");
  if (auto r = pfs::move_entry_no_replace(temp->path, path); !r) return fail(r.error());
  SecretSeam::reach("secret.published");
  (void)base::util::fsync_dir(dir);
  return held;
}

// A staging sibling's name: ".tmp" and six letters or digits.
bool staging_name(std::string_view name) {
  return name.size() == 10 && name.starts_with(".tmp") &&
         std::ranges::all_of(name.substr(4), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The file at `name`, opened without following a link and locked without waiting:
// none when it is not a plain file of one link, or a live writer holds it.
std::optional<base::util::UniqueFd> hold_if_free(int dir, const char* name) {
  base::util::UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  auto locked = base::util::try_lock(fd.get(), base::util::LockKind::exclusive);
  auto st = pfs::stat_of(fd.get());
  if (!locked || !*locked || !st || !S_ISREG(st->st_mode) || st->st_nlink != 1) return std::nullopt;
  return fd;
}

// Removes `name` while it still names the held file.
void remove_held(int dir, const char* name, const base::util::UniqueFd& held) {
  struct stat named {};
  auto st = pfs::stat_of(held.get());
  if (!st || ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != st->st_dev ||
      named.st_ino != st->st_ino)
    return;
  ::unlinkat(dir, name, 0);
}

}  // namespace

fs::path automations_dir() { return base::data_dir() / "automations"; }

bool valid_webhook_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::expected<fs::path, AutomationError> secret_path(const fs::path& dir, std::string_view id) {
  if (!valid_webhook_id(id)) return automation_error(fmt::format("invalid webhook id {}", id));
  return dir / (std::string(id) + std::string(secret_extension));
}

std::expected<std::string, AutomationError> secret_for(const fs::path& dir, const config::WebhookConfig& webhook) {
  if (webhook.secret_env && !webhook.secret_env->empty()) {
    if (auto value = base::named_variable(*webhook.secret_env); value && !value->empty()) return std::move(*value);
    return automation_error(fmt::format("environment variable {} is not set", *webhook.secret_env));
  }
  auto path = secret_path(dir, webhook.id);
  if (!path) return std::unexpected(path.error());
  if (auto text = read_secret_file(*path))
    if (auto secret = usable_secret(*text)) return *secret;
  return automation_error(fmt::format("webhook {} has no signing secret; remove and add it again", webhook.name));
}

std::expected<std::string, AutomationError> ensure_secret(const fs::path& dir, std::string_view id) {
  auto claimed = claim_secret(dir, id);
  if (!claimed) return std::unexpected(claimed.error());
  return std::move(claimed->secret);
}

std::expected<SecretClaim, AutomationError> claim_secret(const fs::path& dir, std::string_view id) {
  auto path = secret_path(dir, id);
  if (!path) return std::unexpected(path.error());
  bool blank_file = false;
  if (auto text = read_secret_file(*path)) {
    if (auto secret = usable_secret(*text)) return SecretClaim{*secret, base::util::UniqueFd()};
    blank_file = true;
  } else if (text.error().kind() != IoErrorKind::NotFound) {
    // A link, a directory or an oversized file at the name is left as it is.
    return automation_error(cannot_write(*path, text.error()));
  }
  if (auto prepared = ensure_private_dir(dir); !prepared) return std::unexpected(prepared.error());

  std::array<std::byte, 32> bytes{};
  if (!platform::fill_random(bytes)) return automation_error(std::string(no_randomness));
  const std::string secret = "pwk_" + hex_lower(bytes);

  // A blank file holds no secret: it goes, and the no-replace rename below still
  // refuses anything another writer put there meanwhile.
  if (blank_file && ::unlink(path->c_str()) != 0 && errno != ENOENT)
    return automation_error(cannot_write(*path, IoError::last_os_error()));
  auto published = publish_new(dir, *path, secret);
  if (!published) {
    if (published.error().kind() == IoErrorKind::AlreadyExists)
      if (auto text = read_secret_file(*path))
        if (auto theirs = usable_secret(*text)) return SecretClaim{*theirs, base::util::UniqueFd()};
    return automation_error(cannot_write(*path, published.error()));
  }
  return SecretClaim{secret, std::move(*published)};
}

void sweep_secrets(const fs::path& dir, const std::function<std::optional<std::set<std::string>>()>& configured_ids) {
  base::util::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir_fd.get() < 0) return;
  DIR* listing = ::fdopendir(::dup(dir_fd.get()));
  if (listing == nullptr) return;
  // The secrets no live writer holds, held while the settings are read: a writer saves
  // its webhook before it lets its secret go.
  std::vector<std::pair<std::string, base::util::UniqueFd>> unclaimed;
  std::size_t seen = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (++seen > sweep_entry_budget) {
      spdlog::warn("more than {} entries in {}; the rest are not swept this time", sweep_entry_budget, dir.string());
      break;
    }
    const std::string_view name = entry->d_name;
    if (staging_name(name)) {
      if (auto held = hold_if_free(dir_fd.get(), entry->d_name)) remove_held(dir_fd.get(), entry->d_name, *held);
    } else if (name.ends_with(secret_extension) && valid_webhook_id(name.substr(0, name.size() - secret_extension.size()))) {
      if (auto held = hold_if_free(dir_fd.get(), entry->d_name)) unclaimed.emplace_back(name, std::move(*held));
    }
  }
  ::closedir(listing);
  if (unclaimed.empty()) return;
  const std::optional<std::set<std::string>> ids = configured_ids();
  if (!ids) return;
  for (const auto& [name, held] : unclaimed) {
    const std::string id = name.substr(0, name.size() - secret_extension.size());
    if (ids->contains(id)) continue;
    remove_held(dir_fd.get(), name.c_str(), held);
    spdlog::info("removed the signing secret of a webhook that was never saved id={}", id);
  }
}

void remove_secret(const fs::path& dir, std::string_view id) {
  auto path = secret_path(dir, id);
  if (path) ::unlink(path->c_str());
}

std::expected<std::string, AutomationError> new_webhook_id(std::span<const config::WebhookConfig> webhooks) {
  for (;;) {
    std::array<std::byte, 4> bytes{};
    if (!platform::fill_random(bytes)) return automation_error(std::string(no_randomness));
    std::string id = "wh_" + hex_lower(bytes);
    if (std::ranges::none_of(webhooks, [&](const config::WebhookConfig& w) { return w.id == id; })) return id;
  }
}

std::expected<void, AutomationError> ensure_private_dir(const fs::path& dir) {
  if (auto made = base::util::make_dirs(dir, 0700); !made)
    return automation_error(fmt::format("cannot create {}: {}", dir.string(), made.error().text()));
  // Narrowed through a descriptor opened without following a link, so a link planted
  // at the name cannot have its target's mode changed.
  auto fd = pfs::open_no_follow_at(AT_FDCWD, dir.native(), O_RDONLY | O_DIRECTORY);
  if (!fd) return automation_error(fmt::format("cannot create {}: {}", dir.string(), fd.error().text()));
  while (::fchmod(fd->get(), 0700) != 0 && errno == EINTR) {
  }
  return {};
}

std::string hex_lower(std::span<const std::byte> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::byte b : bytes) {
    const auto v = std::to_integer<unsigned>(b);
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

}  // namespace orvane::events_automations
