#include "orvane/knowledge/para_scope.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/knowledge/slug.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "para_digest.hpp"

namespace orvane::knowledge {
namespace {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

std::expected<fs::path, IoError> resolved_path(const fs::path& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::unexpected(IoError::last_os_error());
  return fs::path(buffer);
}

// `path` lies at or beneath `folder`, component by component (both canonical).
bool lies_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (const auto& component : folder) {
    if (component.empty()) continue;
    if (p == path.end() || *p != component) return false;
    ++p;
  }
  return true;
}

bool same_components(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

// The device of the directory at `path`, opened without following a link.
std::optional<std::uint64_t> directory_device(const fs::path& path) {
  auto directory = open_directory(path);
  if (!directory) return std::nullopt;
  auto identity = fd_identity(directory->get());
  if (!identity) return std::nullopt;
  return identity->device;
}

// Names we leave behind ourselves; they count against the bound but are not members.
bool skipped_entry(std::string_view name) {
  return name == ".orvane-private-reconcile" || name.starts_with(".orvane-publish-") ||
         name.starts_with("items.json.tmp") || name.starts_with("summary.md.tmp");
}

std::unexpected<KnowledgeError> unsupported(std::string_view name) {
  return knowledge_error(
      fmt::format("PARA person contains unsupported entry {}; refusing a non-atomic privacy rewrite", name));
}

// Captures one member; a link or a file with a second name could not be retired by
// emptying it without reaching another file, so it is refused as unsupported.
std::expected<KnowledgeCapture, KnowledgeError> capture_member(const fs::path& person, std::string_view name) {
  auto capture = capture_object_for_preservation(pfs::join_name(person, name), para_member_bound);
  if (!capture) return knowledge_error(capture.error());
  if (capture->is_symlink || capture->links != 1) return unsupported(name);
  return std::move(*capture);
}

// The first listing, in the order the directory gives it.
std::expected<void, KnowledgeError> list_person(int directory, const fs::path& person,
                                                std::optional<KnowledgeCapture>& items_capture,
                                                ParaPersonInspection& inspection) {
  const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return knowledge_error(IoError::last_os_error());
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const IoError error = IoError::last_os_error();
    ::close(fd);
    return knowledge_error(error);
  }
  std::expected<void, KnowledgeError> result;
  const auto stop = [&](std::unexpected<KnowledgeError> error) { result = std::move(error); };
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) stop(knowledge_error(IoError::last_os_error()));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (inspection.entry_names.size() >= para_person_entry_bound) {
      stop(knowledge_error("PARA person exceeded the reconciliation entry bound"));
      break;
    }
    if (!inspection.entry_names.emplace(name).second) {
      stop(knowledge_error("PARA person duplicated a directory entry"));
      break;
    }
    if (!base::text::valid_utf8(name)) {
      stop(knowledge_error("PARA person contained a non-UTF-8 entry"));
      break;
    }
    if (name == "items.json" || name == "summary.md") {
      const bool items = name == "items.json";
      if ((items ? items_capture : inspection.summary).has_value()) {
        stop(knowledge_error(items ? "PARA person duplicated items.json" : "PARA person duplicated summary.md"));
        break;
      }
      auto capture = capture_member(person, name);
      if (!capture) {
        stop(std::unexpected(capture.error()));
        break;
      }
      (items ? items_capture : inspection.summary) = std::move(*capture);
    } else if (!skipped_entry(name)) {
      stop(unsupported(name));
      break;
    }
  }
  ::closedir(stream);
  return result;
}

// The namespace's name beside the canonical knowledge folder.
std::expected<fs::path, KnowledgeError> namespace_beside(const fs::path& knowledge) {
  if (!knowledge.has_relative_path()) return knowledge_error("configured knowledge derivative has no parent");
  auto digest = para_name_digest(knowledge.native());
  if (!digest) return std::unexpected(digest.error());
  return knowledge.parent_path() / fmt::format("{}-{}", para_private_namespace_prefix, *digest);
}

}  // namespace

std::expected<fs::path, KnowledgeError> para_private_namespace_path(const config::Config& config) {
  auto knowledge = resolved_path(config.knowledge.path);
  if (!knowledge) return knowledge_error(knowledge.error());
  return namespace_beside(*knowledge);
}

std::expected<ParaPeopleScope, KnowledgeError> bind_para_people_scope(const config::Config& config) {
  auto knowledge = resolved_path(config.knowledge.path);
  if (!knowledge)
    return knowledge_error(
        fmt::format("configured knowledge derivative cannot be bound canonically: {}", knowledge.error().text()));
  auto meetings = resolved_path(config.output_dir);
  if (!meetings)
    return knowledge_error(
        fmt::format("configured meeting corpus cannot be bound canonically: {}", meetings.error().text()));
  auto named = namespace_beside(*knowledge);
  if (!named) return std::unexpected(named.error());
  const fs::path private_namespace = std::move(*named);
  if (lies_within(private_namespace, *knowledge) || lies_within(private_namespace, *meetings))
    return knowledge_error("deterministic PARA recovery namespace overlaps a public corpus");

  auto bound = pfs::BoundRecoveryDirectory::prepare_owner_private(private_namespace);
  if (!bound)
    return knowledge_error(fmt::format("deterministic PARA recovery namespace is unsafe: {}", bound.error().text()));
  auto resolved = resolved_path(private_namespace);
  if (!resolved) return knowledge_error(resolved.error());
  if (!same_components(*resolved, private_namespace) || !same_components(bound->path(), private_namespace))
    return knowledge_error("deterministic PARA recovery namespace changed while it was bound");
  if (auto proof = bound->recovery_directory_proof(); !proof) return knowledge_error(proof.error());

  // Until the first person is written there is no people folder: the knowledge folder
  // stands in for it, since the people folder will be made on its volume.
  const fs::path people = *knowledge / "areas" / "people";
  fs::path scope = people;
  if (auto status = pfs::stat_at(AT_FDCWD, people.native()); !status) {
    if (status.error().kind() != IoErrorKind::NotFound) return knowledge_error(status.error());
    scope = *knowledge;
  } else if (!S_ISDIR(status->st_mode)) {
    return knowledge_error("public PARA people path is not a real directory");
  }
  const auto public_device = directory_device(scope);
  if (!public_device) return knowledge_error("public PARA directory scope could not be proven");
  const auto private_device = directory_device(private_namespace);
  if (!private_device) return knowledge_error("private PARA directory scope could not be proven");
  if (*public_device != *private_device)
    return knowledge_error("deterministic PARA recovery namespace is on another filesystem or volume");
  return ParaPeopleScope{people, private_namespace};
}

std::expected<void, KnowledgeError> prepare_private_directory(const fs::path& path) {
  if (auto bound = pfs::BoundRecoveryDirectory::prepare_owner_private(path); !bound) return knowledge_error(bound.error());
  return {};
}

std::expected<fs::path, KnowledgeError> para_person_path(const fs::path& people, std::string_view slug) {
  if (auto safe = check_person_slug(slug); !safe) return std::unexpected(safe.error());
  return pfs::join_name(people, slug);
}

std::expected<ParaPersonInspection, KnowledgeError> inspect_para_person(const fs::path& person) {
  auto directory = open_directory(person);
  if (!directory) return knowledge_error(directory.error());
  ParaPersonInspection inspection;
  inspection.directory = std::move(*directory);
  std::optional<KnowledgeCapture> items;
  if (auto listed = list_person(inspection.directory.get(), person, items, inspection); !listed)
    return std::unexpected(listed.error());
  if (!items) return knowledge_error("PARA person has no items.json");
  inspection.items = std::move(*items);
  const std::uint64_t items_size = inspection.items.bytes.size();
  const std::uint64_t summary_size = inspection.summary ? inspection.summary->bytes.size() : 0;
  if (items_size > UINT64_MAX - summary_size) return knowledge_error("PARA person input size overflowed");
  if (items_size + summary_size > para_person_byte_bound)
    return knowledge_error("PARA person exceeded the aggregate reconciliation byte bound");

  pfs::seam::reach("knowledge.person_inspected");
  auto again = scan_directory_bounded_at(inspection.directory.get(), para_person_entry_bound);
  if (!again) return knowledge_error(again.error());
  const bool unchanged = *again == inspection.entry_names && path_matches_fd(inspection.directory.get(), person) &&
                         path_matches_capture(pfs::join_name(person, "items.json"), inspection.items) &&
                         (!inspection.summary ||
                          path_matches_capture(pfs::join_name(person, "summary.md"), *inspection.summary));
  if (!unchanged) return knowledge_error("PARA person changed while its generation was inspected");
  return inspection;
}

std::expected<void, KnowledgeError> check_items_bounds(const std::vector<nlohmann::json>& items) {
  if (items.size() > para_item_bound) return knowledge_error("PARA person exceeded the reconciliation item bound");
  for (const auto& item : items)
    if (!json_depth(item, 1)) return knowledge_error("PARA person exceeded the reconciliation JSON depth bound");
  return {};
}

}  // namespace orvane::knowledge
