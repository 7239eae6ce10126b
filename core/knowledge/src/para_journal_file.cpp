#include "para_journal_file.hpp"

#include <unistd.h>

#include <cerrno>

#include "orvane/base/util/files.hpp"
#include "orvane/knowledge/attestation.hpp"
#include "orvane/knowledge/capture.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/storage/policy_fs/seam.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

constexpr std::uint64_t completed_journal_attempts = 100;

std::expected<void, IoError> truncate_retried(int fd) {
  while (::ftruncate(fd, 0) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
  return {};
}

std::expected<void, IoError> write_all_from_start(int fd, std::string_view bytes) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(IoError::last_os_error());
  return base::util::write_all(fd, bytes);
}

bool has_parent(const fs::path& path) { return path.has_parent_path() && path.parent_path() != path; }

// The handle the record will be written through: a new file, or the existing one
// bound by its exact name (which must be empty unless it is being reused).
std::expected<pfs::Handle, KnowledgeError> journal_handle(const pfs::BoundRecoveryDirectory& parent,
                                                          const std::string& name, bool reuse) {
  auto bound = parent.bind_exact_file(name);
  if (!bound) {
    if (bound.error().kind() != IoErrorKind::NotFound) return knowledge_error(bound.error());
    auto created = parent.create_new_exact_file(name);
    if (!created) return knowledge_error(created.error());
    return std::move(*created);
  }
  if (!reuse) {
    auto size = bound->len();
    if (!size) return knowledge_error(size.error());
    if (*size != 0) return knowledge_error("inactive PARA recyclable journal was not empty");
  }
  auto handle = bound->try_clone_exact_file();
  if (!handle) return knowledge_error(handle.error());
  return std::move(*handle);
}

}  // namespace

std::expected<pfs::Handle, KnowledgeError> publish_recyclable_journal(const fs::path& journal,
                                                                      const ParaTransactionManifest& record,
                                                                      bool reuse) {
  if (!has_parent(journal)) return knowledge_error("PARA recyclable journal has no parent");
  const std::string name = journal.filename().native();
  if (name.empty() || name == "." || name == "..") return knowledge_error("PARA recyclable journal has no name");
  // Encoded before anything is touched: a record past the bound writes nothing.
  auto bytes = encode_para_journal(record);
  if (!bytes) return std::unexpected(bytes.error());

  auto parent = pfs::BoundRecoveryDirectory::prepare_owner_private(journal.parent_path());
  if (!parent) return knowledge_error(parent.error());
  auto handle = journal_handle(*parent, name, reuse);
  if (!handle) return handle;
  pfs::seam::reach("knowledge.journal_bound");

  if (auto r = truncate_retried(handle->get()); !r) return knowledge_error(r.error());
  pfs::seam::reach("knowledge.journal_truncated");
  if (auto r = write_all_from_start(handle->get(), *bytes); !r) return knowledge_error(r.error());
  pfs::seam::reach("knowledge.journal_written");
  if (auto r = full_sync_fd(handle->get()); !r) return knowledge_error(r.error());
  pfs::seam::reach("knowledge.journal_synced");

  auto named = open_regular_file_rw(journal);
  if (!named) return knowledge_error(named.error());
  if (!same_open_file(handle->get(), named->get()))
    return knowledge_error("PARA recyclable journal pathname changed during publication");
  if (auto r = attest_publication(journal, handle->get(), *bytes); !r) return knowledge_error(r.error());
  if (auto r = full_sync_path(journal.parent_path()); !r) return knowledge_error(r.error());
  pfs::seam::reach("knowledge.journal_published");
  return std::move(*handle);
}

std::expected<void, KnowledgeError> reset_recyclable_journal(const fs::path& journal, int handle) {
  // Checked first, so an unusable path leaves the record where it is.
  if (!has_parent(journal)) return knowledge_error("PARA journal has no parent");
  if (auto r = truncate_retried(handle); !r) return knowledge_error(r.error());
  pfs::seam::reach("knowledge.journal_reset_truncated");
  if (auto r = full_sync_fd(handle); !r) return knowledge_error(r.error());

  constexpr std::string_view changed = "PARA recyclable journal changed during exact reset";
  auto named = open_regular_file_rw(journal);
  if (!named) return knowledge_error(std::string(changed));
  auto status = pfs::stat_of(named->get());
  if (!status || !same_open_file(handle, named->get()) || status->st_size != 0)
    return knowledge_error(std::string(changed));
  if (auto r = full_sync_path(journal.parent_path()); !r) return knowledge_error(r.error());
  return {};
}

std::expected<RecyclableJournalRead, KnowledgeError> read_recyclable_journal(const fs::path& journal) {
  auto capture = capture_object_for_preservation(journal, para_journal_byte_bound);
  if (!capture) {
    if (capture.error().kind() == IoErrorKind::NotFound) return RecyclableJournalRead{};
    return knowledge_error(capture.error());
  }
  auto handle = open_regular_file_rw(journal);
  if (!handle) return knowledge_error(handle.error());
  if (auto r = attest_publication(journal, handle->get(), capture->bytes); !r) return knowledge_error(r.error());
  if (capture->bytes.empty()) return RecyclableJournalRead{};

  RecyclableJournalRead read;
  read.handle = std::move(*handle);
  auto record = read_para_journal(capture->bytes);
  if (!record) {
    read.kind = RecyclableJournalRead::Kind::Malformed;
    return read;
  }
  read.kind = RecyclableJournalRead::Kind::Record;
  read.record = std::move(*record);
  return read;
}

std::expected<std::optional<OpenParaJournal>, KnowledgeError> open_para_journal(const fs::path& journal) {
  auto read = read_recyclable_journal(journal);
  if (!read) return std::unexpected(read.error());
  if (read->kind == RecyclableJournalRead::Kind::Absent) return std::nullopt;
  if (read->kind == RecyclableJournalRead::Kind::Malformed || !read->record)
    return knowledge_error("PARA transaction manifest is invalid");
  return OpenParaJournal{std::move(*read->record), journal, std::move(read->handle)};
}

std::expected<void, KnowledgeError> retain_completed_transaction(OpenParaJournal& journal,
                                                                 const fs::path& people_directory,
                                                                 const CompletedCaptureRecovery& recover) {
  if (!has_parent(journal.path)) return knowledge_error("PARA transaction manifest has no parent");
  const fs::path parent_path = journal.path.parent_path();
  if (auto r = full_sync_path(parent_path); !r) return knowledge_error(r.error());

  auto bytes = encode_para_journal(journal.record);
  if (!bytes) return std::unexpected(bytes.error());
  auto named = open_regular_file(journal.path);
  if (!named || !same_open_file(journal.handle.get(), named->get()))
    return knowledge_error("PARA transaction manifest pathname changed before completion");
  if (auto r = attest_publication(journal.path, journal.handle.get(), *bytes); !r) return knowledge_error(r.error());

  auto parent = pfs::BoundRecoveryDirectory::bind_existing(parent_path);
  if (!parent) return knowledge_error(parent.error());
  auto opened = open_directory(parent_path);
  if (!opened) return knowledge_error(opened.error());
  if (auto r = parent->chain().attest(); !r) return knowledge_error(r.error());
  const std::string name = journal.path.filename().native();
  if (name.empty() || name == "." || name == "..") return knowledge_error("PARA transaction manifest has no filename");

  std::optional<fs::path> retained;
  for (std::uint64_t counter = 0; counter < completed_journal_attempts && !retained; ++counter) {
    const fs::path candidate =
        unique_private_name(parent_path, completed_journal_prefix, journal.path.native(), counter);
    const std::string candidate_name = candidate.filename().native();
    if (candidate_name.empty()) return knowledge_error("PARA completed transaction has no filename");
    auto moved = pfs::rename_at_no_replace(parent->current(), name, parent->current(), candidate_name);
    if (moved) retained = candidate;
    else if (moved.error().kind() != IoErrorKind::AlreadyExists) return knowledge_error(moved.error());
  }
  if (!retained) return knowledge_error("PARA completed transaction retention slots are exhausted");
  journal.path = *retained;
  pfs::seam::reach("knowledge.journal_retained");

  if (auto r = parent->chain().attest(); !r) return knowledge_error(r.error());
  if (auto r = attest_publication(journal.path, journal.handle.get(), *bytes); !r) return knowledge_error(r.error());
  if (auto r = full_sync_path(parent_path); !r) return knowledge_error(r.error());
  return recover(people_directory, parent_path, journal);
}

}  // namespace orvane::knowledge
