#include "orvane/knowledge/preservation_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

#include "orvane/base/paths.hpp"
#include "orvane/config/config.hpp"
#include "orvane/base/text/fnv1a.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/knowledge/file_primitives.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

constexpr std::string_view not_owned = "private directory is not owned by this user";

std::unexpected<IoError> refused(IoErrorKind kind, std::string_view message) {
  return std::unexpected(IoError(kind, std::string(message)));
}

std::expected<Handle, IoError> open_directory_at(int parent, const std::string& name) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  return Handle(fd);
}

// Opens `name` beneath `parent`, making it 0700 when it is missing; one that another
// process made meanwhile is taken as it is.
std::expected<Handle, IoError> open_or_create_directory_at(int parent, const std::string& name) {
  auto opened = open_directory_at(parent, name);
  if (opened || opened.error().kind() != IoErrorKind::NotFound) return opened;
  const bool made = ::mkdirat(parent, name.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return std::unexpected(IoError::last_os_error());
  opened = open_directory_at(parent, name);
  // What we made is 0700 whatever the umask took away.
  if (opened && made && ::fchmod(opened->get(), 0700) != 0) return std::unexpected(IoError::last_os_error());
  return opened;
}

std::expected<void, IoError> make_owner_private(int fd) {
  auto status = pfs::stat_of(fd);
  if (!status) return std::unexpected(status.error());
  if (status->st_uid != ::geteuid()) return refused(IoErrorKind::PermissionDenied, not_owned);
  while (::fchmod(fd, 0700) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
  status = pfs::stat_of(fd);
  if (!status) return std::unexpected(status.error());
  if (!S_ISDIR(status->st_mode) || (status->st_mode & 07777) != 0700)
    return refused(IoErrorKind::PermissionDenied, "private directory is not mode 0700");
  return {};
}

// `path` lies at or beneath `folder`, component by component.
bool lies_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (const auto& component : folder) {
    if (component.empty()) continue;  // a trailing separator
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != component) return false;
    ++p;
  }
  return true;
}

std::optional<fs::path> real_path(const fs::path& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return fs::path(buffer);
}

// The parent of an absolute path whose last component names something (a trailing
// separator or "." does not count as one); none for the root.
std::optional<fs::path> named_parent(fs::path path) {
  while (path.has_relative_path() && (path.filename().empty() || path.filename() == ".")) path = path.parent_path();
  if (!path.has_relative_path()) return std::nullopt;
  return path.parent_path();
}

// Links above the root are the user's choice of where their home or data lives (a
// Linux home kept on another volume is often one); the root itself must not be one.
fs::path resolve_above(const fs::path& candidate) {
  std::error_code ec;
  const fs::path parent = fs::weakly_canonical(candidate.parent_path(), ec);
  if (ec) return candidate;
  return parent / candidate.filename();
}

struct Folders {
  fs::path knowledge;
  fs::path meetings;
  std::optional<fs::path> knowledge_real;
  std::optional<fs::path> meetings_real;

  bool hold(const fs::path& candidate) const {
    return lies_within(candidate, knowledge) || lies_within(candidate, meetings);
  }
  bool hold_resolved(const fs::path& candidate) const {
    return (knowledge_real && lies_within(candidate, *knowledge_real)) ||
           (meetings_real && lies_within(candidate, *meetings_real));
  }
};

std::vector<fs::path> candidate_roots(const fs::path& knowledge) {
  const fs::path data = absolute_path(base::data_dir());
  std::vector<fs::path> roots{data / preservation_root_name};
  const fs::path config_folder = absolute_path(config::Config::config_path()).parent_path();
  roots.push_back((config_folder.empty() ? data : config_folder) / preservation_root_name);
  if (auto parent = named_parent(knowledge)) roots.push_back(*parent / preservation_sibling_root_name);
  return roots;
}

// Why a candidate is passed over instead of ending the binding: a link on its own name
// (or something that is not a directory there), or a directory of another user.
bool passes_over(const IoError& error) {
  return error.os_code() == ELOOP || error.os_code() == ENOTDIR || error.text() == not_owned;
}

struct Root {
  fs::path path;
  Handle handle;
};

std::expected<std::optional<Root>, KnowledgeError> try_root(const fs::path& candidate, const Folders& folders) {
  const fs::path absolute = absolute_path(candidate);
  const fs::path resolved = resolve_above(absolute);
  if (folders.hold(absolute) || folders.hold(resolved)) return std::nullopt;
  auto handle = open_private_directory_path(resolved);
  if (!handle) {
    if (passes_over(handle.error())) return std::nullopt;
    return knowledge_error(handle.error().text());
  }
  auto real = real_path(resolved);
  if (!real) return knowledge_error(IoError::last_os_error().text());
  if (!base::util::same_path(*real, resolved)) return std::nullopt;
  if (!path_matches_fd(handle->get(), resolved)) return std::nullopt;
  if (folders.hold_resolved(*real)) return std::nullopt;
  return Root{resolved, std::move(*handle)};
}

}  // namespace

fs::path absolute_path(const fs::path& path) {
  if (path.is_absolute()) return path;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return path;
  return cwd / path;
}

std::expected<Handle, IoError> open_private_directory_path(const fs::path& path) {
  auto current = open_directory_at(AT_FDCWD, path.is_absolute() ? "/" : ".");
  if (!current) return current;
  for (const auto& component : path) {
    const std::string& name = component.native();
    if (name.empty() || name == "/" || name == ".") continue;
    if (name == "..") return refused(IoErrorKind::InvalidInput, "private directory contains an unsafe component");
    if (name.find('\0') != std::string::npos)
      return refused(IoErrorKind::InvalidInput, "private directory contains NUL");
    auto next = open_or_create_directory_at(current->get(), name);
    if (!next) return next;
    current = std::move(next);
  }
  if (auto r = make_owner_private(current->get()); !r) return std::unexpected(r.error());
  return current;
}

std::expected<Handle, IoError> open_private_at(int directory, std::string_view name) {
  if (name.find('\0') != std::string_view::npos)
    return refused(IoErrorKind::InvalidInput, "private filename contains NUL");
  const std::string c_name(name);
  const int fd = ::openat(directory, c_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  return Handle(fd);
}

std::expected<PreservationStore, KnowledgeError> bind_preservation_store(const config::Config& config) {
  Folders folders;
  folders.knowledge = absolute_path(config.knowledge.path);
  folders.meetings = absolute_path(config.output_dir);
  folders.knowledge_real = real_path(folders.knowledge);
  folders.meetings_real = real_path(folders.meetings);

  std::optional<Root> root;
  for (const fs::path& candidate : candidate_roots(folders.knowledge)) {
    auto tried = try_root(candidate, folders);
    if (!tried) return std::unexpected(tried.error());
    if (*tried) {
      root = std::move(*tried);
      break;
    }
  }
  if (!root) return knowledge_error("no preservation store exists outside the configured knowledge derivative");

  const std::string name = "kb-" + hex16(base::text::fnv1a_64(base::text::to_valid_utf8(folders.knowledge.native())));
  if (name.find('\0') != std::string::npos) return knowledge_error("private directory name contains NUL");
  auto space = open_or_create_directory_at(root->handle.get(), name);
  if (!space) return knowledge_error(space.error().text());
  if (auto r = make_owner_private(space->get()); !r) return knowledge_error(r.error().text());

  const fs::path path = pfs::join_name(root->path, name);
  if (!path_matches_fd(root->handle.get(), root->path) || !path_matches_fd(space->get(), path))
    return knowledge_error("preservation namespace changed during validation");
  return PreservationStore{path, std::move(*space), std::move(root->handle)};
}

std::expected<pfs::BoundRecoveryDirectory, KnowledgeError> bound_preservation_directory(
    const PreservationStore& store) {
  auto bound = pfs::BoundRecoveryDirectory::prepare_owner_private(store.path);
  if (!bound) return knowledge_error(bound.error().text());
  if (!pfs::same_open_directory(bound->current(), store.directory.get()))
    return knowledge_error("preservation namespace changed during validation");
  return std::move(*bound);
}

}  // namespace orvane::knowledge
