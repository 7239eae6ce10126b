#include "para_legacy_recovery.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>

#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/attestation.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/knowledge/para_scope.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "para_recovery_checks.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

// The members a capture of `old` must hold, in the order they are emptied.
std::vector<std::string> captured_members(const ParaGenerationProof& old) {
  if (old.summary) return {"items.json", "summary.md"};
  return {"items.json"};
}

// Bytes proved (or already nothing) are emptied and synced; anything else stops here
// with the member check's own text and this member keeps its bytes.
std::expected<void, KnowledgeError> scrub_member(const pfs::BoundRecoveryDirectory& capture, const fs::path& path,
                                                 const std::string& name, const ParaFileProof& proof) {
  auto state = captured_member_state(path, proof);
  if (!state) return std::unexpected(state.error());
  auto file = capture.bind_exact_file(name);
  if (!file) return knowledge_error(file.error());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  const std::string_view expected =
      state->kind == CapturedMemberState::Kind::Exact ? std::string_view(state->capture.bytes) : std::string_view();
  if (auto proved = file->recovery_proof_for_exact_bytes_bounded(expected, para_member_bound, deadline); !proved)
    return knowledge_error(proved.error());
  pfs::seam::reach("knowledge.capture_member_proved");
  if (auto emptied = std::move(*file).truncate_synced(); !emptied) return knowledge_error(emptied.error());
  return {};
}

std::expected<void, IoError> truncate_retried(int fd) {
  while (::ftruncate(fd, 0) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
  return {};
}

}  // namespace

std::expected<void, KnowledgeError> recover_completed_capture(const fs::path& people_directory,
                                                              const fs::path& private_namespace,
                                                              const fs::path& journal, int journal_fd,
                                                              const ParaTransactionManifest& record) {
  // Only once the publication stands may the old generation's last copy go.
  const fs::path target = pfs::join_name(people_directory, record.target_name);
  if (auto visible = verify_retained_generation(record, target); !visible) return visible;

  const auto members = captured_members(record.old);
  const std::set<std::string> proved(record.old.entry_names.begin(), record.old.entry_names.end());
  if (proved != std::set<std::string>(members.begin(), members.end()) ||
      proved.size() != record.old.entry_names.size())
    return knowledge_error("completed PARA capture proof names are inconsistent");

  const fs::path capture_path = pfs::join_name(private_namespace, record.capture_name);
  auto listed = scan_directory_bounded(capture_path, para_person_entry_bound);
  if (!listed) return knowledge_error(listed.error());
  for (const auto& name : *listed)
    if (!proved.contains(name)) return knowledge_error("completed PARA capture retained unexpected entries");

  auto proof_of = [&](const std::string& name) -> const ParaFileProof& {
    return name == "items.json" ? record.old.items : *record.old.summary;
  };
  // Every member is checked before any is emptied, so a refusal leaves the capture whole.
  for (const auto& name : members) {
    if (auto state = captured_member_state(pfs::join_name(capture_path, name), proof_of(name)); !state)
      return std::unexpected(state.error());
  }
  auto capture = pfs::BoundRecoveryDirectory::prepare_owner_private(capture_path);
  if (!capture) return knowledge_error(capture.error());
  for (const auto& name : members) {
    const ParaFileProof& proof = proof_of(name);
    if (auto scrubbed = scrub_member(*capture, pfs::join_name(capture_path, name), name, proof); !scrubbed)
      return scrubbed;
  }
  if (auto synced = full_sync_path(capture_path); !synced) return knowledge_error(synced.error());
  pfs::seam::reach("knowledge.capture_scrubbed");

  auto bytes = encode_para_journal(record);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto attested = attest_publication(journal, journal_fd, *bytes); !attested) return knowledge_error(attested.error());
  if (auto emptied = truncate_retried(journal_fd); !emptied) return knowledge_error(emptied.error());
  if (auto synced = full_sync_fd(journal_fd); !synced) return knowledge_error(synced.error());
  if (auto synced = full_sync_path(private_namespace); !synced) return knowledge_error(synced.error());
  return {};
}

std::expected<bool, KnowledgeError> find_private_generation(const fs::path& private_namespace,
                                                            const ParaGenerationProof& proof, std::size_t bound) {
  auto opened = open_directory(private_namespace);
  if (!opened) return knowledge_error(opened.error());
  // Streamed, not listed first: a stage met before the bound answers even in a crowded
  // namespace.
  const int fd = ::openat(opened->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return knowledge_error(IoError::last_os_error());
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const int err = errno;
    ::close(fd);
    return knowledge_error(IoError::from_errno(err));
  }
  std::expected<bool, KnowledgeError> found = false;
  std::size_t examined = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) found = knowledge_error(IoError::last_os_error());
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (examined++ == bound) {
      found = knowledge_error("PARA private generation scan exceeded its bound");
      break;
    }
    const std::string_view name = entry->d_name;
    if (name.size() < 24 || !name.starts_with(publish_name_prefix) || !base::text::valid_utf8(name)) continue;
    if (matches_generation_proof(pfs::join_name(private_namespace, name), proof)) {
      found = true;
      break;
    }
  }
  ::closedir(stream);
  return found;
}

}  // namespace orvane::knowledge
