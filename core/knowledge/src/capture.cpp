#include "orvane/knowledge/capture.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/fnv1a.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/attestation.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/storage/policy_fs/staged_file.hpp"
#include "preservation_record.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

std::unexpected<IoError> refused(std::string message) {
  return std::unexpected(IoError(IoErrorKind::InvalidData, std::move(message)));
}

bool same_time(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void take_status(KnowledgeCapture& capture, const struct stat& status) {
  capture.device = static_cast<std::uint64_t>(status.st_dev);
  capture.inode = static_cast<std::uint64_t>(status.st_ino);
  capture.modified_seconds = status.st_mtim.tv_sec;
  capture.modified_nanos = status.st_mtim.tv_nsec;
  capture.length = static_cast<std::uint64_t>(status.st_size);
  capture.links = static_cast<std::uint64_t>(status.st_nlink);
}

bool status_is_capture(const struct stat& status, const KnowledgeCapture& capture) {
  return static_cast<std::uint64_t>(status.st_dev) == capture.device &&
         static_cast<std::uint64_t>(status.st_ino) == capture.inode &&
         static_cast<std::uint64_t>(status.st_nlink) == capture.links &&
         static_cast<std::uint64_t>(status.st_size) == capture.length &&
         status.st_mtim.tv_sec == capture.modified_seconds && status.st_mtim.tv_nsec == capture.modified_nanos;
}

// A link's target, read once; longer than its status said means it changed meanwhile.
std::expected<std::string, IoError> read_link(const fs::path& path, std::uint64_t length) {
  std::string target(length + 1, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0) return std::unexpected(IoError::last_os_error());
  if (static_cast<std::uint64_t>(n) != length) return refused("knowledge symlink changed while being preserved");
  target.resize(static_cast<std::size_t>(n));
  return target;
}

std::expected<KnowledgeCapture, IoError> capture_link(const fs::path& path, const struct stat& first) {
  KnowledgeCapture capture;
  take_status(capture, first);
  capture.is_symlink = true;
  auto target = read_link(path, capture.length);
  if (!target) return std::unexpected(target.error());
  auto again = pfs::stat_at(AT_FDCWD, path.native());
  if (!again || !S_ISLNK(again->st_mode) || again->st_size != first.st_size || !same_time(*again, first) ||
      !pfs::same_identity(*again, first))
    return refused("knowledge symlink changed while being preserved");
  capture.bytes = std::string(preserved_symlink_marker) + *target;
  return capture;
}

std::expected<KnowledgeCapture, IoError> capture_file(const fs::path& path, std::uint64_t bound) {
  constexpr std::string_view changed = "knowledge object changed while being preserved";
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  auto first = pfs::stat_of(file->get());
  if (!first) return std::unexpected(first.error());
  const auto size = static_cast<std::uint64_t>(first->st_size);
  if (size > bound) return refused("knowledge object exceeds the bounded preservation size");
  const auto identity = fd_identity(file->get());
  if (!identity) return refused("knowledge object identity is unavailable");

  KnowledgeCapture capture;
  take_status(capture, *first);
  try {
    capture.bytes.reserve(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return refused("knowledge object preservation allocation failed");
  }
  pfs::seam::reach("knowledge.capture_opened");
  std::string chunk(file_chunk_size, '\0');
  for (;;) {
    auto read = pfs::read_at(file->get(), chunk.data(), chunk.size(), capture.bytes.size());
    if (!read) return std::unexpected(read.error());
    if (*read == 0) break;
    if (*read > size - capture.bytes.size()) return refused(std::string(changed));
    capture.bytes.append(chunk.data(), *read);
  }

  auto last = pfs::stat_of(file->get());
  auto again = open_regular_file(path);
  if (!last || !again) return refused(std::string(changed));
  if (static_cast<std::uint64_t>(last->st_size) != size || capture.bytes.size() != size || !same_time(*last, *first) ||
      !same_open_file(file->get(), again->get()) || last->st_dev != first->st_dev || last->st_ino != first->st_ino ||
      static_cast<std::uint64_t>(last->st_ino) != identity->inode)
    return refused(std::string(changed));
  return capture;
}

std::expected<void, KnowledgeError> record_into(const config::Config& config, const fs::path& object,
                                                KnowledgeCapture& capture) {
  auto copy = record_bytes(config, object, capture.bytes);
  if (!copy) return std::unexpected(copy.error());
  capture.store = std::move(copy->store);
  capture.record = std::move(copy->record);
  return {};
}

}  // namespace

// A new record in the store: the bytes go into a synced private temporary, renamed to
// the first free record name (never over one) with the store's directory flushed, so a
// record is never seen half-written; then the store is proven where it was.
std::expected<RecordedCopy, KnowledgeError> record_bytes(const config::Config& config, const fs::path& object,
                                                         std::string_view bytes) {
  auto store = bind_preservation_store(config);
  if (!store) return std::unexpected(store.error());
  auto directory = bound_preservation_directory(*store);
  if (!directory) return std::unexpected(directory.error());
  auto staged = pfs::StagedFile::create(
      *directory, [](std::string_view nonce) { return fmt::format(".orvane-preserving-{}.tmp", nonce); }, 0600);
  if (!staged) return knowledge_error(staged.error().text());
  if (auto r = staged->write(bytes); !r) return knowledge_error(r.error().text());
  pfs::seam::reach("knowledge.record_synced");

  const std::string seed =
      fmt::format("{}:{}:{}", base::text::to_valid_utf8(object.native()), ::getpid(), wall_clock_nanos());
  std::string name;
  bool published = false;
  for (int counter = 0; counter < preservation_record_attempts && !published; ++counter) {
    name = fmt::format("{}{}.bin", preservation_record_prefix,
                       hex16(base::text::fnv1a_64(fmt::format("{}:{}", seed, counter))));
    auto renamed = staged->publish_no_replace(name);
    if (renamed)
      published = true;
    else if (renamed.error().kind() != IoErrorKind::AlreadyExists)
      return knowledge_error(renamed.error().text());
  }
  if (!published) return knowledge_error("could not allocate a private preservation record");
  pfs::seam::reach("knowledge.store_synced");
  if (!path_matches_fd(store->directory.get(), store->path) ||
      !path_matches_fd(store->root.get(), store->path.parent_path()))
    return knowledge_error("preservation root or namespace changed before durability confirmation");
  fs::path path = pfs::join_name(store->path, name);
  return RecordedCopy{std::move(*store), std::move(path)};
}

std::string_view KnowledgeCapture::link_target() const {
  std::string_view view = bytes;
  if (is_symlink && view.starts_with(preserved_symlink_marker)) view.remove_prefix(preserved_symlink_marker.size());
  return view;
}

std::expected<KnowledgeCapture, IoError> capture_object_for_preservation(const fs::path& path, std::uint64_t bound) {
  auto status = pfs::stat_at(AT_FDCWD, path.native());
  if (!status) return std::unexpected(status.error());
  if (S_ISREG(status->st_mode)) return capture_file(path, bound);
  if (S_ISLNK(status->st_mode)) return capture_link(path, *status);
  return refused("cannot preserve a non-file knowledge object");
}

bool path_matches_capture(const fs::path& path, const KnowledgeCapture& capture) {
  if (capture.is_symlink) {
    auto status = pfs::stat_at(AT_FDCWD, path.native());
    if (!status || !S_ISLNK(status->st_mode) || !status_is_capture(*status, capture)) return false;
    auto target = read_link(path, capture.length);
    return target && *target == capture.link_target();
  }
  auto file = open_regular_file(path);
  if (!file) return false;
  auto status = pfs::stat_of(file->get());
  if (!status || !status_is_capture(*status, capture)) return false;
  auto matches = file_matches_bytes(file->get(), capture.bytes);
  if (!matches || !*matches) return false;
  auto again = open_regular_file(path);
  return again && same_open_file(file->get(), again->get());
}

std::expected<KnowledgeCapture, KnowledgeError> write_preservation_record(const config::Config& config,
                                                                          const fs::path& object) {
  auto capture = capture_object_for_preservation(object, knowledge_object_bound);
  if (!capture) return knowledge_error(capture.error().text());
  return write_preservation_record(config, object, std::move(*capture));
}

std::expected<KnowledgeCapture, KnowledgeError> write_preservation_record(const config::Config& config,
                                                                          const fs::path& object,
                                                                          KnowledgeCapture&& capture) {
  KnowledgeCapture taken = std::move(capture);
  if (auto r = record_into(config, object, taken); !r) return std::unexpected(r.error());
  return taken;
}

std::expected<void, KnowledgeError> write_preservation_record(const config::Config& config, const fs::path& object,
                                                              KnowledgeCapture& capture) {
  return record_into(config, object, capture);
}

}  // namespace orvane::knowledge
