// Where the correction store lives and the owner-only rules for its folder and files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/graph/overlays.hpp"

namespace orvane::graph::overlays {

namespace fs = std::filesystem;

namespace {

std::unexpected<IoError> refuse_entry(std::string_view message) {
  return std::unexpected(IoError(IoErrorKind::Other, std::string(message)));
}

std::expected<struct stat, IoError> own_status(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::last_os_error());
  return st;
}

bool ordinary_entry_name(const fs::path& name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

std::string OverlayError::text() const {
  if (const auto* s = std::get_if<Sqlite>(&value)) return fmt::format("SQLite error: {}", s->error.message);
  return fmt::format("IO error: {}", std::get<Io>(value).error.text());
}

fs::path default_store_path() { return base::overlays::orvane_home_dir() / store_file_name; }

std::expected<void, IoError> ensure_private_dir(const fs::path& path) {
  // Every folder made here is 0700 from its mkdir on: no moment where another user
  // could list the store's folder.
  if (auto made = base::util::make_dirs(path, 0700); !made) return made;
  auto st = own_status(path);
  if (!st) return std::unexpected(st.error());
  if (!S_ISDIR(st->st_mode)) return refuse_entry("correction store parent is not a private directory");
  const base::util::UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(IoError::last_os_error());
  while (::fchmod(dir.get(), 0700) != 0)
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<void, IoError> ensure_private_file(const fs::path& path) {
  struct stat followed{};
  if (::stat(path.c_str(), &followed) == 0) {
    auto st = own_status(path);
    if (!st) return std::unexpected(st.error());
    if (!S_ISREG(st->st_mode)) return refuse_entry("correction store is not a private regular file");
  } else {
    // O_EXCL fails on anything already there, a dangling link included.
    const base::util::UniqueFd made(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (made.get() < 0) return std::unexpected(IoError::last_os_error());
  }
  while (::fchmodat(AT_FDCWD, path.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0)
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<void, IoError> secure_private_file_handle(int open_file) {
  while (::fchmod(open_file, 0600) != 0)
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  struct stat st{};
  if (::fstat(open_file, &st) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0777) != 0600 || st.st_nlink != 1)
    return refuse_entry("private file handle is not an owner-only single-link regular file");
  return {};
}

std::expected<fs::path, IoError> resolve_store_path(const fs::path& store_path) {
  const fs::path parent = store_path.parent_path();
  if (parent.empty()) return refuse_entry("correction store has no parent");
  if (auto made = ensure_private_dir(parent); !made) return std::unexpected(made.error());
  std::error_code ec;
  const fs::path canonical = fs::canonical(parent, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  const fs::path name = store_path.filename();
  if (!ordinary_entry_name(name)) return refuse_entry("correction store has no filename");
  return canonical / name;
}

std::expected<void, IoError> verify_store_files(const fs::path& store_path) {
  if (auto store = ensure_private_file(store_path); !store) return store;
  for (std::string_view suffix : {"-journal", "-wal", "-shm"}) {
    const fs::path sibling(store_path.native() + std::string(suffix));
    if (!base::util::exists_no_follow(sibling)) continue;
    if (auto checked = ensure_private_file(sibling); !checked) return checked;
  }
  return {};
}

std::string canonical_meeting_path(const fs::path& meeting_path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(meeting_path, ec);
  return base::text::to_valid_utf8(ec ? meeting_path.native() : canonical.native());
}

std::string entity_key(const fs::path& meeting_path, std::string_view speaker_label) {
  std::string key = "meeting:";
  key += canonical_meeting_path(meeting_path);
  key += "#speaker:";
  key += speaker_label;
  return key;
}

}  // namespace orvane::graph::overlays
