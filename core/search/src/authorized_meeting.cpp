// The authorized mutation handle: opening it after the policy of a read, binding one
// artifact by name, identity and digest, and the map of siblings retained with the
// identity they had when first seen, so a sibling swapped later is refused.
#include "orvane/search/authorized_meeting.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/encoding.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/left_out.hpp"
#include "orvane/search/authorized_read.hpp"
#include "orvane/search/resolve_slug.hpp"

namespace orvane::search {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

IoError other_error(std::string_view message) { return IoError(IoErrorKind::Other, std::string(message)); }

constexpr std::string_view not_safe = "meeting artifact is not a safe single-link regular file";
constexpr std::string_view changed_after = "meeting artifact changed after authorization";
constexpr std::string_view poisoned = "meeting artifact authorization was poisoned";

bool safe_single_link(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

ArtifactIdentity identity_of(const struct stat& st) {
  return {static_cast<std::int64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string hex_digest(const pfs::Sha256& sha) {
  return base::text::lower_hex(std::string_view(reinterpret_cast<const char*>(sha.data()), sha.size()));
}

bool plain_name(const fs::path& component) {
  const std::string& name = component.native();
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

std::expected<BoundMeetingArtifact, IoError> bind_meeting_artifact(int folder, std::string_view name,
                                                                   const std::optional<ArtifactIdentity>& identity,
                                                                   const std::optional<std::string>& digest,
                                                                   bool write) {
  auto named = pfs::stat_at(folder, name);
  if (!named) return std::unexpected(named.error());
  if (!S_ISREG(named->st_mode)) return std::unexpected(other_error(not_safe));
  auto handle = pfs::open_no_follow_at(folder, name, write ? O_RDWR : O_RDONLY);
  if (!handle) return std::unexpected(handle.error());
  auto first = pfs::stat_of(handle->get());
  if (!first || !safe_single_link(*first)) return std::unexpected(other_error(not_safe));
  // A second look: the link count of an open file can change under it.
  auto second = pfs::stat_of(handle->get());
  if (!second || !safe_single_link(*second)) return std::unexpected(other_error("meeting artifact identity could not be retained"));
  const ArtifactIdentity seen = identity_of(*second);
  if (identity && *identity != seen) return std::unexpected(other_error(changed_after));
  if (digest) {
    // Positioned reads leave the handle at the start for whoever reads it next.
    auto hashed = pfs::hash_file_prefix(handle->get(), mutation_byte_ceiling + 1);
    if (!hashed) return std::unexpected(hashed.error());
    if (hashed->first > mutation_byte_ceiling)
      return std::unexpected(other_error("meeting exceeded the safe mutation byte ceiling"));
    if (hex_digest(hashed->second) != *digest) return std::unexpected(other_error("meeting changed after authorization"));
  }
  return BoundMeetingArtifact{std::string(name), digest, seen.device, seen.inode, std::move(*handle)};
}

bool artifact_still_bound(int folder, const BoundMeetingArtifact& artifact) {
  return bind_meeting_artifact(folder, artifact.name, artifact.identity(), artifact.digest, false).has_value();
}

AuthorizedMeeting::AuthorizedMeeting(AuthorizedMeeting&&) noexcept = default;
AuthorizedMeeting& AuthorizedMeeting::operator=(AuthorizedMeeting&&) noexcept = default;
AuthorizedMeeting::~AuthorizedMeeting() = default;

template <class F>
auto AuthorizedMeeting::with_retained(F&& use) const -> decltype(use(std::declval<RetainedMap&>())) {
  using Result = decltype(use(std::declval<RetainedMap&>()));
  std::lock_guard guard(retained_->lock);
  if (retained_->poisoned) return Result(std::unexpected(other_error(poisoned)));
  try {
    return use(*retained_);
  } catch (...) {
    retained_->poisoned = true;
    throw;
  }
}

std::expected<BoundMeetingArtifact, IoError> AuthorizedMeeting::rebind_source(bool write) const {
  auto bound = bind_meeting_artifact(folder_handle(), name_, ArtifactIdentity{device_, inode_}, digest_, write);
  if (!bound || write) return bound;
  // Read-only callers share the note handle held since authorization.
  auto dup = note_handle_.try_clone();
  if (!dup) return std::unexpected(dup.error());
  bound->handle = std::move(*dup);
  return bound;
}

std::expected<std::optional<ArtifactIdentity>, IoError> AuthorizedMeeting::retained_identity(std::string_view name) const {
  return with_retained([&](RetainedMap& map) -> std::expected<std::optional<ArtifactIdentity>, IoError> {
    auto found = map.entries.find(name);
    if (found == map.entries.end()) return std::optional<ArtifactIdentity>();
    return found->second.identity;
  });
}

std::expected<void, IoError> AuthorizedMeeting::retain_artifact(const BoundMeetingArtifact& artifact) const {
  return with_retained([&](RetainedMap& map) -> std::expected<void, IoError> {
    auto found = map.entries.find(artifact.name);
    if (found != map.entries.end()) {
      if (found->second.identity != artifact.identity()) return std::unexpected(other_error(changed_after));
      return {};
    }
    auto dup = artifact.handle.try_clone();
    if (!dup) return std::unexpected(dup.error());
    map.entries.emplace(artifact.name, Retained{artifact.identity(), std::move(*dup)});
    return {};
  });
}

std::expected<std::string, IoError> AuthorizedMeeting::sibling_name(const fs::path& sibling) const {
  const fs::path parent = sibling.parent_path();
  std::error_code ec;
  const fs::path canonical_parent = parent.empty() ? fs::path() : fs::canonical(parent, ec);
  const fs::path note_parent = path_.parent_path();
  if (parent.empty() || ec || !(canonical_parent == note_parent || canonical_parent.native() == note_parent.native()))
    return std::unexpected(other_error("meeting artifact is outside the bound source directory"));
  const fs::path name = sibling.filename();
  if (!plain_name(name)) return std::unexpected(other_error("meeting artifact has no file name"));
  return name.native();
}

std::expected<void, IoError> AuthorizedMeeting::check_sibling(const fs::path& sibling) const {
  auto name = sibling_name(sibling);
  if (!name) return std::unexpected(name.error());
  auto retained = retained_identity(*name);
  auto bound = bind_meeting_artifact(folder_handle(), *name, retained ? *retained : std::nullopt, std::nullopt, false);
  if (!bound) return std::unexpected(bound.error());
  return retain_artifact(*bound);
}

bool AuthorizedMeeting::sibling_exists(const fs::path& sibling) const { return check_sibling(sibling).has_value(); }

std::expected<std::vector<BoundMeetingArtifact>, IoError> AuthorizedMeeting::bind_group(
    const std::vector<fs::path>& siblings, bool write) const {
  std::vector<BoundMeetingArtifact> group;
  auto note = rebind_source(write);
  if (!note) return std::unexpected(note.error());
  group.push_back(std::move(*note));
  for (const fs::path& sibling : siblings) {
    auto name = sibling_name(sibling);
    if (!name) return std::unexpected(name.error());
    if (std::ranges::any_of(group, [&](const BoundMeetingArtifact& m) { return m.name == *name; })) continue;
    auto retained = retained_identity(*name);
    if (!retained) return std::unexpected(retained.error());
    auto bound = bind_meeting_artifact(folder_handle(), *name, *retained, std::nullopt, write);
    if (!bound) return std::unexpected(bound.error());
    if (auto r = retain_artifact(*bound); !r) return std::unexpected(r.error());
    auto kept = with_retained([&](RetainedMap& map) -> std::expected<Retained, IoError> {
      auto found = map.entries.find(*name);
      if (found == map.entries.end()) return std::unexpected(other_error("meeting artifact was not retained"));
      auto dup = found->second.handle.try_clone();
      if (!dup) return std::unexpected(dup.error());
      return Retained{found->second.identity, std::move(*dup)};
    });
    if (!kept) return std::unexpected(kept.error());
    if (kept->identity != bound->identity()) return std::unexpected(other_error(changed_after));
    if (!write) bound->handle = std::move(kept->handle);
    group.push_back(std::move(*bound));
  }
  return group;
}

std::expected<AuthorizedMeeting, SearchError> open_authorized_meeting(const fs::path& path,
                                                                             const config::Config& config,
                                                                             bool allow_restricted) {
  std::error_code ec;
  const fs::path root = fs::canonical(config.output_dir, ec);
  if (ec) return std::unexpected(SearchError(other_error("meeting corpus could not be verified safely")));
  auto stable = note::markdown::read_stable_active_markdown(path, root);
  if (!stable) return std::unexpected(SearchError(other_error(note::markdown::unread_reason(path, root))));
  if (auto policy = check_policy_metadata(stable->text, allow_restricted); !policy)
    return std::unexpected(std::move(policy.error()));

  meeting_seam::reach("open.read");
  // Whatever fails from here, the note is no longer the one that was read.
  const auto changed = [] { return std::unexpected(SearchError(other_error("meeting changed before the requested mutation"))); };
  const fs::path relative = stable->path.lexically_relative(root);
  if (relative.empty() || !path_inside(root, stable->path) || !plain_name(relative.filename())) return changed();
  auto root_handle = pfs::open_policy_directory(root);
  if (!root_handle) return changed();
  auto current = root_handle->try_clone();
  if (!current) return changed();
  for (const fs::path& component : relative.parent_path()) {
    if (!plain_name(component)) return changed();
    auto next = pfs::open_directory_at_no_follow(current->get(), component.native());
    if (!next) return changed();
    current = std::move(next);
  }
  auto digest = pfs::sha256_of(stable->text);
  if (!digest) return changed();
  AuthorizedMeeting mutation;
  mutation.path_ = stable->path;
  mutation.root_ = root;
  mutation.name_ = relative.filename().native();
  mutation.digest_ = hex_digest(*digest);
  mutation.device_ = stable->device;
  mutation.inode_ = stable->inode;
  mutation.retained_ = std::make_unique<AuthorizedMeeting::RetainedMap>();
  mutation.root_handle_ = std::move(*root_handle);
  mutation.folder_handle_ = std::move(*current);
  auto note = bind_meeting_artifact(mutation.folder_handle(), mutation.name_,
                                    ArtifactIdentity{mutation.device_, mutation.inode_}, mutation.digest_, false);
  if (!note) return changed();
  mutation.note_handle_ = std::move(note->handle);
  if (!mutation.rebind_source(false)) return changed();
  return mutation;
}

}  // namespace orvane::search
