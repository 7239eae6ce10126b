// Retiring the public manifest of earlier versions: what it held is kept privately
// first, and it is removed only while its name still holds exactly what was kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "orvane/base/text/fnv1a.hpp"
#include "orvane/knowledge/provenance_file.hpp"
#include "orvane/storage/policy_fs/staged_file.hpp"
#include "provenance_store.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

// One captured or preserved knowledge object, as every preservation is bounded.
constexpr std::uint64_t preservation_bound = 64u << 20;
constexpr unsigned record_names_tried = 100;
constexpr auto read_window = std::chrono::seconds(5);

// What the legacy name holds, kept as the record's bytes, and how to tell it is still
// there when it is removed.
struct Capture {
  std::string bytes;
  struct stat status{};
};

std::expected<std::string, KnowledgeError> link_target(int dir, std::string_view name, std::uint64_t size) {
  std::string target(static_cast<std::size_t>(size) + 1, '\0');
  const std::string c_name(name);
  const ssize_t n = ::readlinkat(dir, c_name.c_str(), target.data(), target.size());
  if (n < 0) return knowledge_error(IoError::last_os_error());
  // One byte more than the link's size says it changed while it was read.
  if (static_cast<std::uint64_t>(n) != size) return knowledge_error("knowledge symlink changed while being preserved");
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// "preserved-" and 16 hex digits of the FNV-1a hash of where, who, when and which try.
std::string record_name(const fs::path& path, unsigned attempt) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::string seed = fmt::format("{}:{}:{}:{}", path.string(), ::getpid(),
                                       static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec, attempt);
  return fmt::format("preserved-{:016x}.bin", base::text::fnv1a_64(seed));
}

// Writes the record exactly, synced, under a fresh name that replaces nothing.
std::expected<void, KnowledgeError> write_record(const pfs::BoundRecoveryDirectory& store, const fs::path& path,
                                                 std::string_view bytes) {
  auto dir = owner_private_store(store);
  if (!dir) return std::unexpected(dir.error());
  auto staged =
      pfs::StagedFile::create(*dir, [](std::string_view nonce) { return fmt::format(".preserving-{}.tmp", nonce); });
  if (!staged) return knowledge_error(staged.error());
  if (auto written = staged->write(bytes); !written) return knowledge_error(written.error());
  for (unsigned attempt = 0; attempt < record_names_tried; ++attempt) {
    auto published = staged->publish_no_replace(record_name(path, attempt));
    if (published) return {};
    if (published.error().kind() != IoErrorKind::AlreadyExists) return knowledge_error(published.error());
  }
  return knowledge_error("could not allocate a private preservation record");
}

std::expected<void, KnowledgeError> remove_link(const pfs::BoundRecoveryDirectory& folder, const Capture& kept) {
  if (auto r = folder.chain().attest(); !r) return knowledge_error(r.error());
  auto now = pfs::stat_at(folder.current(), legacy_public_manifest_name);
  if (!now || !S_ISLNK(now->st_mode) || !pfs::metadata_identity_matches(*now, kept.status))
    return knowledge_error("knowledge object changed after preservation; refusing mutation");
  auto target = link_target(folder.current(), legacy_public_manifest_name, static_cast<std::uint64_t>(now->st_size));
  if (!target || "ORVANE-PRESERVED-SYMLINK\n" + *target != kept.bytes)
    return knowledge_error("knowledge object changed after preservation; refusing mutation");
  const std::string name(legacy_public_manifest_name);
  if (::unlinkat(folder.current(), name.c_str(), 0) != 0) return knowledge_error(IoError::last_os_error());
  if (auto synced = folder.sync(); !synced) return knowledge_error(synced.error());
  return {};
}

std::expected<void, KnowledgeError> remove_file(const pfs::BoundRecoveryDirectory& folder, pfs::BoundRecoveryFile file,
                                                const Capture& kept) {
  auto digest = pfs::sha256_of(kept.bytes);
  if (!digest) return knowledge_error(digest.error());
  file.set_expected_content(pfs::ExpectedContent{kept.bytes.size(), *digest});
  // Written to or replaced since it was read: what is there now was never kept.
  auto now = pfs::stat_of(file.handle().get());
  if (!now || !pfs::metadata_identity_matches(*now, kept.status) || !file.attest_visible_identity())
    return knowledge_error("knowledge object changed after preservation; refusing mutation");
  if (auto removed = folder.remove_exact_file(std::move(file)); !removed) return knowledge_error(removed.error());
  return {};
}

}  // namespace

std::expected<void, KnowledgeError> retire_legacy_public_manifest(const pfs::BoundRecoveryDirectory& store,
                                                                  const fs::path& knowledge_folder) {
  if (knowledge_folder.empty()) return {};
  // The configured folder may itself be a link (a vault kept elsewhere); below it
  // nothing is followed. No folder yet: no legacy manifest either.
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::absolute(knowledge_folder, ec), ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return knowledge_error(IoError::from_error_code(ec));
  }
  auto folder = pfs::BoundRecoveryDirectory::bind_existing(canonical);
  if (!folder) return knowledge_error(folder.error());
  auto status = pfs::stat_at(folder->current(), legacy_public_manifest_name);
  if (!status) {
    if (status.error().kind() == IoErrorKind::NotFound) return {};
    return knowledge_error(status.error());
  }
  const bool link = S_ISLNK(status->st_mode);
  if (!link && !S_ISREG(status->st_mode))
    return knowledge_error("legacy public provenance manifest is not a regular file");
  if (!link && status->st_nlink != 1)
    return knowledge_error("knowledge object has multiple links; refusing destructive mutation");
  if (static_cast<std::uint64_t>(status->st_size) > preservation_bound)
    return knowledge_error("knowledge object exceeds the bounded preservation size");

  const fs::path path = pfs::join_name(canonical, legacy_public_manifest_name);
  Capture kept{{}, *status};
  std::optional<pfs::BoundRecoveryFile> file;
  if (link) {
    auto target =
        link_target(folder->current(), legacy_public_manifest_name, static_cast<std::uint64_t>(status->st_size));
    if (!target) return std::unexpected(target.error());
    kept.bytes = "ORVANE-PRESERVED-SYMLINK\n" + *target;
  } else {
    auto bound = folder->bind_exact_file(legacy_public_manifest_name);
    if (!bound) return knowledge_error(bound.error());
    auto bytes = bound->read_text_bounded(preservation_bound, pfs::Deadline::clock::now() + read_window);
    if (!bytes) return knowledge_error(bytes.error());
    kept.bytes = std::move(*bytes);
    file = std::move(*bound);
  }
  if (auto recorded = write_record(store, path, kept.bytes); !recorded) return recorded;
  ProvenanceSeam::reach("legacy preserved");
  auto removed = link ? remove_link(*folder, kept) : remove_file(*folder, std::move(*file), kept);
  if (removed) spdlog::info("retired the legacy public provenance manifest into the private preservation store");
  return removed;
}

}  // namespace orvane::knowledge
