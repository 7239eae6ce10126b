#include "orvane/graph/screen_context_cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/graph/screen_context_store.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::graph::context_store {

namespace fs = std::filesystem;
namespace policy_fs = storage::policy_fs;

namespace {

// A screenshot directory holds one file per capture; this bounds a tree someone filled.
constexpr std::size_t removal_entry_budget = 100'000;
constexpr int removal_depth_budget = 32;

IoError refusal(std::string message) { return IoError(IoErrorKind::PermissionDenied, std::move(message)); }

// The components of `path` after `prefix`, compared one by one (so "screens2" is not
// below "screens"); none when `prefix` is not a leading part of it. "." and the empty
// component of a trailing "/" are not components.
std::optional<std::vector<std::string>> components_below(const fs::path& path, const fs::path& prefix) {
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p)
      if (!part.empty() && part != ".") out.push_back(part.native());
    return out;
  };
  const auto whole = parts(path);
  const auto head = parts(prefix);
  if (head.size() > whole.size() || !std::equal(head.begin(), head.end(), whole.begin())) return std::nullopt;
  return std::vector<std::string>(whole.begin() + static_cast<std::ptrdiff_t>(head.size()), whole.end());
}

bool strictly_below(const fs::path& path, const fs::path& root) {
  const auto rest = components_below(path, root);
  return rest && !rest->empty();
}

ContextResult<fs::path> screens_root() { return resolve_path(base::data_dir() / "screens"); }

struct ScreensRoot {
  fs::path resolved;
  fs::path named;  // the data directory's "screens" as the data directory names it
  policy_fs::Handle handle;
};

std::optional<ScreensRoot> open_screens_root() {
  auto resolved = screens_root();
  if (!resolved) return std::nullopt;
  auto handle = policy_fs::open_policy_directory(*resolved);
  if (!handle) return std::nullopt;
  return ScreensRoot{*resolved, (base::data_dir() / "screens").lexically_normal(), std::move(*handle)};
}

// Removes the directory `name` beneath `parent` with everything in it, from directory
// handles only: a link inside is removed itself, never followed. Goes on past a failure
// and returns the last one.
std::expected<void, IoError> remove_tree_at(int parent, const std::string& name, int depth, std::size_t& entries) {
  if (depth > removal_depth_budget)
    return std::unexpected(refusal("screenshot directory is nested too deeply; it was not fully removed"));
  auto dir = policy_fs::open_no_follow_at(parent, name, O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(dir.error());
  // The listing owns a duplicate; the handle stays for the removals.
  const int listing = ::fcntl(dir->get(), F_DUPFD_CLOEXEC, 3);
  if (listing < 0) return std::unexpected(IoError::last_os_error());
  DIR* stream = ::fdopendir(listing);
  if (stream == nullptr) {
    const IoError error = IoError::last_os_error();
    ::close(listing);
    return std::unexpected(error);
  }
  std::vector<std::string> names;
  std::optional<IoError> failure;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view child = entry->d_name;
    if (child == "." || child == "..") continue;
    if (++entries > removal_entry_budget) {
      failure = refusal(fmt::format("screenshot directory holds more than {} entries; it was not fully removed",
                                    removal_entry_budget));
      break;
    }
    names.emplace_back(child);
  }
  ::closedir(stream);
  if (failure) return std::unexpected(*failure);
  for (const std::string& child : names) {
    auto status = policy_fs::stat_at(dir->get(), child);
    if (!status) {
      if (status.error().kind() != IoErrorKind::NotFound) failure = status.error();
      continue;
    }
    if (S_ISDIR(status->st_mode)) {
      if (auto removed = remove_tree_at(dir->get(), child, depth + 1, entries); !removed) failure = removed.error();
    } else if (::unlinkat(dir->get(), child.c_str(), 0) != 0 && errno != ENOENT) {
      failure = IoError::last_os_error();
    }
  }
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) failure = IoError::last_os_error();
  if (failure) return std::unexpected(*failure);
  return {};
}

// Removes the entry the stored path names, walked down from the screens root's handle
// without following a link: a link on the way refuses, a final link is removed itself.
std::expected<void, IoError> remove_below_root(const ScreensRoot& root, const fs::path& stored) {
  const fs::path normal = stored.lexically_normal();
  auto rest = components_below(normal, root.resolved);
  if (!rest) rest = components_below(normal, root.named);
  if (!rest) return std::unexpected(refusal("screenshot directory is not below the screens folder as stored"));
  if (rest->empty()) return std::unexpected(refusal("the screens folder itself is never removed"));
  if (std::find(rest->begin(), rest->end(), "..") != rest->end())
    return std::unexpected(refusal("screenshot directory is not below the screens folder as stored"));
  auto current = root.handle.try_clone();
  if (!current) return std::unexpected(current.error());
  for (std::size_t i = 0; i + 1 < rest->size(); ++i) {
    auto status = policy_fs::stat_at(current->get(), (*rest)[i]);
    if (!status) return std::unexpected(status.error());
    if (S_ISLNK(status->st_mode))
      return std::unexpected(refusal("screenshot directory is reached through a link; nothing was removed"));
    auto next = policy_fs::open_no_follow_at(current->get(), (*rest)[i], O_RDONLY | O_DIRECTORY);
    if (!next) return std::unexpected(next.error());
    current = std::move(next);
  }
  const std::string& name = rest->back();
  auto status = policy_fs::stat_at(current->get(), name);
  if (!status) return std::unexpected(status.error());
  if (!S_ISDIR(status->st_mode)) {
    if (::unlinkat(current->get(), name.c_str(), 0) != 0) return std::unexpected(IoError::last_os_error());
    return {};
  }
  std::size_t entries = 0;
  return remove_tree_at(current->get(), name, 0, entries);
}

// Removes what the session's directory links name, where that is allowed; the last
// failure or refusal, if any.
std::optional<IoError> remove_screenshot_directories(const std::vector<ContextLink>& links) {
  const auto root = open_screens_root();
  std::optional<IoError> failure;
  for (const ContextLink& link : links) {
    if (link.kind != ContextLinkKind::ScreenshotDirectory) continue;
    auto resolved = resolve_path(link.target);
    if (!resolved || !root) continue;
    if (*resolved == root->resolved) {
      failure = refusal("the screens folder itself is never removed");
      continue;
    }
    if (!strictly_below(*resolved, root->resolved)) continue;
    if (!policy_fs::stat_at(AT_FDCWD, link.target)) continue;
    if (auto removed = remove_below_root(*root, link.target); !removed) failure = removed.error();
  }
  return failure;
}

ContextResult<void> run(Connection& db, std::string_view sql, std::initializer_list<std::string_view> values) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(ContextStoreError(statement.error()));
  int index = 0;
  for (std::string_view value : values)
    if (auto bound = statement->bind(++index, value); !bound) return std::unexpected(ContextStoreError(bound.error()));
  if (auto done = statement->run(); !done) return std::unexpected(ContextStoreError(done.error()));
  return {};
}

ContextResult<storage::sqlite::ImmediateTransaction> begin(Connection& db) {
  auto tx = storage::sqlite::ImmediateTransaction::begin(db);
  if (!tx) return std::unexpected(ContextStoreError(tx.error()));
  return std::move(*tx);
}

ContextResult<void> commit(storage::sqlite::ImmediateTransaction& tx) {
  if (auto done = tx.commit(); !done) return std::unexpected(ContextStoreError(done.error()));
  return {};
}

ContextResult<ScreenContextStatus> forget_screenshots(std::string_view session_id) {
  auto db = open_db_at(db_path());
  if (!db) return std::unexpected(std::move(db.error()));
  auto tx = begin(*db);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto done = run(*db, "DELETE FROM context_events WHERE session_id = ?1 AND source = ?2",
                      {session_id, text(ContextEventSource::ScreenshotRef)});
      !done)
    return std::unexpected(std::move(done.error()));
  if (auto done = run(*db, "DELETE FROM context_links WHERE session_id = ?1 AND kind = ?2",
                      {session_id, text(ContextLinkKind::ScreenshotDirectory)});
      !done)
    return std::unexpected(std::move(done.error()));
  auto session = query_session_by_id(*db, session_id);
  if (!session) return std::unexpected(std::move(session.error()));
  if (!*session)
    return std::unexpected(
        ContextStoreError::InvalidRequest{fmt::format("unknown context session '{}'", session_id)});
  ScreenContextStatus status = screen_context_status_from_metadata(**session);
  status.state = ScreenContextState::Cleaned;
  status.retention = ScreenContextRetention::Cleaned;
  if (!status.worker_stopped_at) status.worker_stopped_at = base::timefmt::to_local(base::timefmt::Clock::now());
  json::Json patch = json::Json::object();
  patch[std::string(screen_context_member)] = json::write(status);
  if (auto applied = apply_session_state(*db, session_id, (*session)->state, std::nullopt, std::nullopt,
                                         std::nullopt, patch);
      !applied)
    return std::unexpected(std::move(applied.error()));
  if (auto done = commit(*tx); !done) return std::unexpected(std::move(done.error()));
  return status;
}

}  // namespace

ContextResult<ScreenContextStatus> cleanup_screen_context(std::string_view session_id) {
  auto links = list_links_for_session(session_id);
  if (!links) return std::unexpected(std::move(links.error()));
  const std::optional<IoError> removal = remove_screenshot_directories(*links);
  auto status = forget_screenshots(session_id);
  if (!status) return status;
  if (removal)
    spdlog::warn("screen files could not be fully removed; retrieval references were cleaned session_id={} error={}",
                 session_id, removal->text());
  return status;
}

ContextResult<void> relink_screen_context_directory(std::string_view session_id, const fs::path& new_dir) {
  auto resolved = resolve_path(new_dir);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto root = screens_root();
  if (!root) return std::unexpected(std::move(root.error()));
  // The folder itself is refused too: a link to it would let a cleanup reach every
  // session's screenshots.
  if (!strictly_below(*resolved, *root))
    return std::unexpected(
        ContextStoreError::InvalidRequest{fmt::format("screen directory is outside {}", path_text(*root))});
  const std::string new_text = path_text(*resolved);
  auto db = open_db_at(db_path());
  if (!db) return std::unexpected(std::move(db.error()));
  auto tx = begin(*db);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto old = db->prepare(
      "SELECT target FROM context_links WHERE session_id = ?1 AND kind = ?2 ORDER BY linked_at DESC LIMIT 1");
  if (!old) return std::unexpected(ContextStoreError(old.error()));
  for (auto bound : {old->bind(1, session_id), old->bind(2, text(ContextLinkKind::ScreenshotDirectory))})
    if (!bound) return std::unexpected(ContextStoreError(bound.error()));
  auto found = old->step();
  if (!found) return std::unexpected(ContextStoreError(found.error()));
  if (!*found) return commit(*tx);
  const std::string old_target = old->column_text(0);
  const std::string now = base::timefmt::rfc3339_now();
  if (auto done = run(*db,
                      "UPDATE context_links SET target = ?3, linked_at = ?4 WHERE session_id = ?1 AND kind = ?2 "
                      "AND target = ?5",
                      {session_id, text(ContextLinkKind::ScreenshotDirectory), new_text, now, old_target});
      !done)
    return done;

  auto refs = db->prepare(
      "SELECT id, artifact_path FROM context_events WHERE session_id = ?1 AND source = ?2 AND artifact_path IS NOT "
      "NULL");
  if (!refs) return std::unexpected(ContextStoreError(refs.error()));
  for (auto bound : {refs->bind(1, session_id), refs->bind(2, text(ContextEventSource::ScreenshotRef))})
    if (!bound) return std::unexpected(ContextStoreError(bound.error()));
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (;;) {
    auto row = refs->step();
    if (!row) return std::unexpected(ContextStoreError(row.error()));
    if (!*row) break;
    rows.emplace_back(refs->column_int64(0), refs->column_text(1));
  }
  for (const auto& [id, artifact] : rows) {
    const auto rest = components_below(artifact, old_target);
    if (!rest)
      return std::unexpected(
          ContextStoreError::InvalidRequest{fmt::format("screenshot ref is outside its linked directory: {}", artifact)});
    fs::path joined = *resolved;
    for (const std::string& part : *rest) joined /= part;
    auto update = db->prepare("UPDATE context_events SET artifact_path = ?2 WHERE id = ?1");
    if (!update) return std::unexpected(ContextStoreError(update.error()));
    const std::string joined_text = path_text(joined);
    for (auto bound : {update->bind(1, id), update->bind(2, std::string_view(joined_text))})
      if (!bound) return std::unexpected(ContextStoreError(bound.error()));
    if (auto done = update->run(); !done) return std::unexpected(ContextStoreError(done.error()));
  }
  return commit(*tx);
}

}  // namespace orvane::graph::context_store
