#include "orvane/knowledge/object_replacement.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/fnv1a.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/attestation.hpp"
#include "orvane/knowledge/exact_retirement.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/storage/policy_fs/staged_file.hpp"
#include "preservation_record.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

constexpr std::string_view budget_exhausted = "retained reconciliation safety budget is exhausted";
constexpr std::string_view changed_after_preservation =
    "knowledge object changed after preservation; refusing mutation";
constexpr int capture_name_attempts = 100;

// The object's folder, resolved once (a knowledge folder kept behind a link is the
// user's choice), and its private reconcile folder beneath it, reached without links.
struct Places {
  std::string name;
  fs::path public_path;
  pfs::BoundRecoveryDirectory parent;
  pfs::BoundRecoveryDirectory reconcile;
};

std::expected<Places, KnowledgeError> bind_folder(const fs::path& directory) {
  char buffer[PATH_MAX];
  if (::realpath(directory.c_str(), buffer) == nullptr) return knowledge_error(IoError::last_os_error());
  const fs::path folder = buffer;
  auto parent = pfs::BoundRecoveryDirectory::bind_existing(folder);
  if (!parent) return knowledge_error(parent.error());
  const fs::path reconcile_path = pfs::join_name(folder, private_reconcile_name);
  auto opened = open_private_directory_path(reconcile_path);
  if (!opened) return knowledge_error(opened.error());
  auto reconcile = pfs::BoundRecoveryDirectory::prepare_owner_private(reconcile_path);
  if (!reconcile) return knowledge_error(reconcile.error());
  if (auto r = pfs::same_open_directory(reconcile->current(), opened->get()); !r) return knowledge_error(r.error());
  return Places{{}, folder, std::move(*parent), std::move(*reconcile)};
}

std::expected<Places, KnowledgeError> bind_places(const fs::path& path) {
  const fs::path absolute = absolute_path(path);
  const std::string name = absolute.filename().native();
  if (name.empty() || name == "." || name == ".." || !absolute.has_relative_path())
    return knowledge_error("knowledge object has no parent");
  auto places = bind_folder(absolute.parent_path());
  if (!places) return places;
  places->public_path = pfs::join_name(places->public_path, name);
  places->name = name;
  return places;
}

// A capture's public name, kept beside it ("<capture>.origin") from before the move
// until the capture is retired or put back: a run killed in between leaves the object
// only in the private folder, and the next run puts it back under that name.
constexpr std::string_view origin_suffix = ".origin";

std::string origin_name(std::string_view capture_name) { return fmt::format("{}{}", capture_name, origin_suffix); }

std::expected<pfs::StagedFile, KnowledgeError> stage_origin(const Places& places) {
  auto staged = pfs::StagedFile::create(
      places.reconcile, [](std::string_view nonce) { return fmt::format(".orvane-origin-{}.tmp", nonce); }, 0600);
  if (!staged) return knowledge_error(staged.error());
  if (auto r = staged->write(places.name); !r) return knowledge_error(r.error());
  return std::move(*staged);
}

// The origin is only a pointer: once the capture is settled, losing it loses nothing.
void forget_origin(const pfs::BoundRecoveryDirectory& reconcile, std::string_view capture_name) {
  auto origin = reconcile.bind_exact_file(origin_name(capture_name));
  if (origin) {
    if (auto r = reconcile.remove_owned_private_file(std::move(*origin)); r) return;
  } else if (origin.error().kind() == IoErrorKind::NotFound) {
    return;
  }
  spdlog::warn("knowledge capture origin stays in {}", private_reconcile_name);
}

// A regular file of size 0 with one link, the same file through two opens: it holds
// nothing, so it costs the budget nothing.
bool is_inert_tombstone(const pfs::BoundRecoveryDirectory& reconcile, const std::string& name,
                        const struct stat& status) {
  if (!S_ISREG(status.st_mode) || status.st_size != 0) return false;
  auto first = pfs::open_no_follow_at(reconcile.current(), name, O_RDONLY | O_NONBLOCK);
  if (!first) return false;
  auto held = pfs::stat_of(first->get());
  if (!held || !S_ISREG(held->st_mode) || held->st_size != 0 || held->st_nlink != 1) return false;
  auto second = open_regular_file(pfs::join_name(reconcile.path(), name));
  return second && same_open_file(first->get(), second->get());
}

void warn_about_tombstones_once() {
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true))
    spdlog::warn(
        "knowledge reconciliation has accumulated inert zero-byte tombstones; privacy cleanup remains unblocked");
}

// Whether the folder may take one more object of `incoming` bytes.
std::expected<void, KnowledgeError> check_budget(const pfs::BoundRecoveryDirectory& reconcile, std::uint64_t incoming) {
  auto names = scan_directory_bounded_at(reconcile.current(), private_listing_bound);
  if (!names) {
    if (names.error().text() == "PARA directory exceeded its bounded entry scan")
      return knowledge_error("retained reconciliation scan exceeded its entry bound");
    return knowledge_error(names.error());
  }
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  std::uint64_t tombstones = 0;
  for (const std::string& name : *names) {
    auto status = pfs::stat_at(reconcile.current(), name);
    if (!status) return knowledge_error(status.error());
    if (is_inert_tombstone(reconcile, name, *status)) {
      if (tombstones < tombstone_warning_count) ++tombstones;
      continue;
    }
    if (S_ISDIR(status->st_mode)) return knowledge_error(std::string(budget_exhausted));
    if (name.ends_with(origin_suffix) && S_ISREG(status->st_mode) && status->st_size <= NAME_MAX) continue;
    if (count == UINT64_MAX) return knowledge_error("retained reconciliation entry count overflowed");
    ++count;
    const auto size = static_cast<std::uint64_t>(status->st_size);
    if (bytes > UINT64_MAX - size) return knowledge_error("retained reconciliation byte count overflowed");
    bytes += size;
  }
  if (tombstones >= tombstone_warning_count) warn_about_tombstones_once();
  if (bytes > UINT64_MAX - incoming) return knowledge_error("retained reconciliation byte budget overflowed");
  if (count > retained_entry_budget || bytes + incoming > retained_byte_budget)
    return knowledge_error(std::string(budget_exhausted));
  return {};
}

// Moves the object into the reconcile folder under a fresh capture name, never over
// anything, its origin published beside that name first, and makes both folders'
// entries durable.
std::expected<std::string, KnowledgeError> move_into_reconcile(const Places& places) {
  const std::string key = base::text::to_valid_utf8(places.public_path.native());
  const std::uint64_t nanos = wall_clock_nanos();
  std::optional<pfs::StagedFile> origin;  // staged once, published under the first free name
  for (int attempt = 0; attempt < capture_name_attempts; ++attempt) {
    const std::string seed =
        attempt == 0 ? fmt::format("{}:{}", key, nanos) : fmt::format("{}:{}:{}", key, nanos, attempt);
    const std::string name = "capture-" + hex16(base::text::fnv1a_64(seed));
    if (!origin) {
      auto staged = stage_origin(places);
      if (!staged) return std::unexpected(staged.error());
      origin.emplace(std::move(*staged));
    }
    if (auto pointed = origin->publish_no_replace(origin_name(name)); !pointed) {
      if (pointed.error().kind() == IoErrorKind::AlreadyExists) continue;
      return knowledge_error(pointed.error());
    }
    origin.reset();
    auto moved = pfs::rename_at_no_replace(places.parent.current(), places.name, places.reconcile.current(), name);
    if (!moved) {
      forget_origin(places.reconcile, name);
      if (moved.error().kind() == IoErrorKind::AlreadyExists) continue;
      return knowledge_error(moved.error());
    }
    pfs::seam::reach("knowledge.capture_moved");
    if (auto r = full_sync_fd(places.reconcile.current()); !r) return knowledge_error(r.error());
    if (auto r = full_sync_fd(places.parent.current()); !r) return knowledge_error(r.error());
    pfs::seam::reach("knowledge.reconcile_synced");
    return name;
  }
  return knowledge_error("could not allocate a private reconciliation capture");
}

// Puts the replacement under the public name through a synced private temporary,
// renamed there only while the name is free; returns the staged file, still open.
std::expected<pfs::StagedFile, KnowledgeError> publish_replacement(const Places& places, std::string_view bytes) {
  auto staged = pfs::StagedFile::create(
      places.parent, [](std::string_view nonce) { return fmt::format(".orvane-replacement-{}.tmp", nonce); }, 0600);
  if (!staged) return knowledge_error(staged.error());
  if (auto r = staged->write(bytes); !r) return knowledge_error(r.error());
  pfs::seam::reach("knowledge.replacement_staged");
  if (auto r = staged->publish_no_replace(places.name); !r) return knowledge_error(r.error());
  pfs::seam::reach("knowledge.replacement_published");
  if (auto r = attest_publication(places.public_path, staged->handle().get(), bytes); !r) return knowledge_error(r.error());
  return std::move(*staged);
}

// A page the user made read-only is still ours to empty once retired: the capture,
// proven to be the captured file, gets its owner's write permission back.
std::expected<void, KnowledgeError> make_owner_writable(const Places& places, const std::string& capture_name,
                                                        const KnowledgeCapture& capture) {
  auto file = pfs::open_no_follow_at(places.reconcile.current(), capture_name, O_RDONLY | O_NONBLOCK);
  if (!file) return knowledge_error(file.error());
  auto status = pfs::stat_of(file->get());
  if (!status) return knowledge_error(status.error());
  if (!S_ISREG(status->st_mode) || static_cast<std::uint64_t>(status->st_dev) != capture.device ||
      static_cast<std::uint64_t>(status->st_ino) != capture.inode)
    return knowledge_error("knowledge capture changed at the exact retirement boundary");
  if ((status->st_mode & 07777) == 0600) return {};
  while (::fchmod(file->get(), 0600) != 0) {
    if (errno != EINTR) return knowledge_error(IoError::last_os_error());
  }
  return {};
}

// The retired capture's bytes were kept as a record outside the knowledge folder
// before its name changed; the capture itself is emptied, synced and removed, so the
// folder neither keeps retracted text nor fills its budget with routine rewrites.
// Should the removal fail, the empty file stays: an inert tombstone the budget does
// not count.
std::expected<void, KnowledgeError> retire_into_record(const Places& places, const std::string& capture_name,
                                                       const KnowledgeCapture& capture) {
  if (capture.is_symlink) return {};  // a link holds no content to empty; it stays counted
  if (auto r = make_owner_writable(places, capture_name, capture); !r) return r;
  auto file = places.reconcile.bind_exact_file(capture_name);
  if (!file) return knowledge_error(file.error());
  auto status = pfs::stat_of(file->handle().get());
  if (!status) return knowledge_error(status.error());
  auto digest = pfs::sha256_of(capture.bytes);
  if (!digest) return knowledge_error(digest.error());
  if (static_cast<std::uint64_t>(status->st_dev) != capture.device ||
      static_cast<std::uint64_t>(status->st_ino) != capture.inode)
    return knowledge_error("knowledge capture changed at the exact retirement boundary");
  file->set_expected_content(pfs::ExpectedContent{capture.bytes.size(), *digest});
  auto emptied = std::move(*file).truncate_synced();
  if (!emptied) return knowledge_error(emptied.error());
  pfs::seam::reach("knowledge.capture_tombstoned");
  if (auto r = places.reconcile.remove_owned_private_file(std::move(*emptied)); !r)
    spdlog::warn("knowledge capture stays as an empty tombstone: {}", r.error().text());
  return {};
}

// The object changed between its capture and the move: both sides are recorded, the
// moved object goes back where it was, and the mutation is refused.
std::expected<void, KnowledgeError> put_back(const config::Config& config, const Places& places,
                                             const std::string& capture_name) {
  const fs::path moved = pfs::join_name(places.reconcile.path(), capture_name);
  auto recorded = write_preservation_record(config, moved);
  if (!recorded) return std::unexpected(recorded.error());
  auto back = pfs::rename_at_no_replace(places.reconcile.current(), capture_name, places.parent.current(), places.name);
  forget_origin(places.reconcile, capture_name);
  if (back) {
    for (int folder : {places.parent.current(), places.reconcile.current()})
      if (auto r = full_sync_fd(folder); !r) spdlog::warn("knowledge object put back unsynced: {}", r.error().text());
    if (!path_matches_capture(places.public_path, *recorded))
      if (auto again = write_preservation_record(config, places.public_path); !again)
        return std::unexpected(again.error());
  }
  return knowledge_error(std::string(changed_after_preservation));
}

// The record or the replacement could not be written (a full device): the object
// goes back under its name, which nothing took, so the failure loses nothing. Should
// the name have been taken meanwhile, the capture stays private, as whole as it was.
std::unexpected<KnowledgeError> restore_unreplaced(const Places& places, const std::string& capture_name,
                                                   const KnowledgeError& failure) {
  auto back = pfs::rename_at_no_replace(places.reconcile.current(), capture_name, places.parent.current(), places.name);
  forget_origin(places.reconcile, capture_name);
  if (!back) {
    spdlog::warn("knowledge object stays in {}: {}", private_reconcile_name, back.error().text());
    return std::unexpected(failure);
  }
  for (int folder : {places.parent.current(), places.reconcile.current()})
    if (auto r = full_sync_fd(folder); !r) spdlog::warn("knowledge object put back unsynced: {}", r.error().text());
  return std::unexpected(failure);
}

}  // namespace

std::expected<void, KnowledgeError> preserve_and_replace_object(const config::Config& config, const fs::path& path,
                                                                const KnowledgeCapture& capture,
                                                                std::optional<std::string_view> replacement) {
  if (replacement && replacement->size() > knowledge_object_bound)
    return knowledge_error("knowledge replacement exceeds the bounded preservation size");
  if (!capture.is_symlink && capture.links != 1)
    return knowledge_error("knowledge object has multiple links; refusing destructive mutation");
  auto places = bind_places(path);
  if (!places) return std::unexpected(places.error());
  if (auto r = check_budget(places->reconcile, capture.length); !r) return r;

  pfs::seam::reach("knowledge.before_capture_move");
  auto capture_name = move_into_reconcile(*places);
  if (!capture_name) return std::unexpected(capture_name.error());
  const fs::path capture_path = pfs::join_name(places->reconcile.path(), *capture_name);
  if (!path_matches_capture(capture_path, capture)) return put_back(config, *places, *capture_name);

  auto held = verify_capture_before_retirement(capture_path, capture);
  if (!held) return knowledge_error(held.error());
  // The record before the public name changes: a store that cannot take it (a full
  // device) puts the object back and fails the call with nothing lost.
  if (!capture.store)
    if (auto copy = record_bytes(config, places->public_path, capture.bytes); !copy)
      return restore_unreplaced(*places, *capture_name, copy.error());
  std::optional<pfs::StagedFile> published;
  if (replacement) {
    pfs::seam::reach("knowledge.before_replacement");
    auto staged = publish_replacement(*places, *replacement);
    if (!staged) return restore_unreplaced(*places, *capture_name, staged.error());
    published.emplace(std::move(*staged));
  } else if (auto r = ensure_destination_absent(places->public_path); !r) {
    return knowledge_error(r.error());
  }

  // The public side is settled: from here on the capture is retired, or stays private.
  forget_origin(places->reconcile, *capture_name);
  pfs::seam::reach("knowledge.before_exact_retirement");
  const PublicSide side{places->public_path, published ? std::optional<int>(published->handle().get()) : std::nullopt,
                        replacement.value_or(std::string_view())};
  if (auto r = retire_capture_exact(capture_path, *held, capture, side); !r) return knowledge_error(r.error());
  held->reset();
  if (auto r = retire_into_record(*places, *capture_name, capture); !r)
    return knowledge_error(fmt::format("knowledge object was replaced, but its capture stays in {}: {}",
                                       private_reconcile_name, r.error().text()));
  return {};
}

namespace {

// The public name an origin holds, when it is one plain entry name.
std::optional<std::string> read_origin(const pfs::BoundRecoveryDirectory& reconcile, const std::string& name) {
  auto origin = reconcile.bind_exact_file(name);
  if (!origin) return std::nullopt;
  auto text = origin->read_text_bounded(NAME_MAX, pfs::Deadline::clock::now() + std::chrono::seconds(5));
  if (!text || text->empty() || *text == "." || *text == ".." || text->find('/') != std::string::npos ||
      text->find('\0') != std::string::npos)
    return std::nullopt;
  return std::move(*text);
}

// Puts one set-aside capture back under its free public name, or drops the origin of a
// capture that is gone; a name taken again leaves both as they are.
std::expected<void, KnowledgeError> restore_one(const Places& places, std::string_view capture_name,
                                                const std::string& public_name) {
  auto present = pfs::stat_at(places.reconcile.current(), capture_name);
  if (!present) {
    if (present.error().kind() != IoErrorKind::NotFound) return knowledge_error(present.error());
    forget_origin(places.reconcile, capture_name);
    return {};
  }
  auto back =
      pfs::rename_at_no_replace(places.reconcile.current(), capture_name, places.parent.current(), public_name);
  if (!back) {
    if (back.error().kind() == IoErrorKind::AlreadyExists) return {};
    return knowledge_error(back.error());
  }
  for (int folder : {places.parent.current(), places.reconcile.current()})
    if (auto r = full_sync_fd(folder); !r) return knowledge_error(r.error());
  spdlog::info("knowledge object {} put back from {}", public_name, private_reconcile_name);
  forget_origin(places.reconcile, capture_name);
  return {};
}

}  // namespace

std::expected<void, KnowledgeError> restore_set_aside_objects(const fs::path& folder) {
  auto exists = pfs::stat_at(AT_FDCWD, pfs::join_name(folder, private_reconcile_name).native());
  if (!exists) {
    if (exists.error().kind() == IoErrorKind::NotFound) return {};
    return knowledge_error(exists.error());
  }
  auto places = bind_folder(folder);
  if (!places) return std::unexpected(places.error());
  auto names = scan_directory_bounded_at(places->reconcile.current(), private_listing_bound);
  if (!names) return knowledge_error(names.error());
  for (const std::string& name : *names) {
    if (!name.starts_with("capture-") || !name.ends_with(origin_suffix)) continue;
    const std::string_view capture_name = std::string_view(name).substr(0, name.size() - origin_suffix.size());
    auto public_name = read_origin(places->reconcile, name);
    if (!public_name) {
      spdlog::warn("knowledge capture origin {} in {} is unreadable; left as it is", name, private_reconcile_name);
      continue;
    }
    if (auto r = restore_one(*places, capture_name, *public_name); !r) return r;
  }
  return {};
}

std::expected<void, KnowledgeError> retire_empty_knowledge_log(const config::Config& config, const fs::path& log) {
  auto status = pfs::stat_at(AT_FDCWD, log.native());
  if (!status) {
    if (status.error().kind() == IoErrorKind::NotFound) return {};
    return knowledge_error(status.error());
  }
  auto capture = capture_object_for_preservation(log, knowledge_object_bound);
  if (!capture) return knowledge_error(capture.error());
  if (capture->is_symlink || capture->bytes != "# Knowledge Log\n\n") return {};
  return preserve_and_replace_object(config, log, *capture, std::nullopt);
}

}  // namespace orvane::knowledge
