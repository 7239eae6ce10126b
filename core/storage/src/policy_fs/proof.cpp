// Content proofs under byte budgets and deadlines. Every proof reads the file twice
// and requires identity, size and digest to hold across both passes, so a writer
// racing the proof is detected rather than hashed half-way.
#include <unistd.h>


#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "policy_fs/digest.hpp"
#include "policy_fs/posix.hpp"

namespace orvane::storage::policy_fs {

using detail::refuse;

namespace {

constexpr std::size_t hash_chunk = 256u << 10;
constexpr std::size_t text_chunk = 64u << 10;

constexpr std::string_view over_budget = "capability-bound file exceeds its attestation byte budget";
constexpr std::string_view past_deadline = "capability-bound file exceeded its attestation deadline";
constexpr std::string_view proof_length_message = "recovery file length exceeds or differs from its proof budget";

bool passed(Deadline deadline) { return Deadline::clock::now() >= deadline; }

// The size of the open file; a failing status is returned.
std::expected<std::uint64_t, IoError> size_of(int fd) {
  auto st = stat_of(fd);
  if (!st) return std::unexpected(st.error());
  return static_cast<std::uint64_t>(st->st_size);
}

// The identity checks before and after the second pass of a proof.
std::expected<void, IoError> still_single_link(const BoundRecoveryFile& file, std::uint64_t size,
                                               std::string_view size_message) {
  if (auto r = file.attest_visible_identity_without_digest(); !r) return r;
  if (!opened_regular_file_is_safe(file.handle().get()))
    return refuse("recovery file is no longer a single-link regular file");
  auto now = size_of(file.handle().get());
  if (!now) return std::unexpected(now.error());
  if (*now != size) return refuse(std::string(size_message));
  return {};
}

bool matches(const struct stat& st, const RecoveryFileProof& proof) {
  return static_cast<std::uint64_t>(st.st_dev) == proof.device && static_cast<std::uint64_t>(st.st_ino) == proof.inode;
}

struct TextPass {
  std::uint64_t length = 0;
  Sha256 digest{};
};

// One pass of read_text_bounded; `keep` receives the bytes when given.
std::expected<TextPass, IoError> text_pass(int fd, std::uint64_t budget, Deadline deadline, std::string* keep) {
  auto hasher = detail::Sha256Hasher::create();
  if (!hasher) return std::unexpected(hasher.error());
  std::string buf(text_chunk, '\0');
  TextPass pass;
  for (;;) {
    if (passed(deadline)) return refuse("capability-bound text read exceeded its deadline", IoErrorKind::TimedOut);
    auto n = read_at(fd, buf.data(), buf.size(), pass.length);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (pass.length + *n < pass.length) return refuse("bounded text length overflow", IoErrorKind::Other);
    pass.length += *n;
    if (pass.length > budget) return refuse("capability-bound text exceeded its byte budget", IoErrorKind::Other);
    const std::string_view piece(buf.data(), *n);
    if (auto r = hasher->update(piece); !r) return std::unexpected(r.error());
    if (keep != nullptr) keep->append(piece);
  }
  auto digest = hasher->finish();
  if (!digest) return std::unexpected(digest.error());
  pass.digest = *digest;
  return pass;
}

}  // namespace

std::expected<std::pair<std::uint64_t, Sha256>, IoError> hash_exact_recovery_file_bounded(int handle,
                                                                                          std::uint64_t budget,
                                                                                          Deadline deadline) {
  auto size = size_of(handle);
  if (!size) return std::unexpected(size.error());
  if (*size > budget) return refuse(std::string(over_budget));
  auto hasher = detail::Sha256Hasher::create();
  if (!hasher) return std::unexpected(hasher.error());
  std::string buf(hash_chunk, '\0');
  std::uint64_t length = 0;
  for (;;) {
    if (passed(deadline)) return refuse(std::string(past_deadline), IoErrorKind::TimedOut);
    auto n = read_at(handle, buf.data(), buf.size(), length);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (length + *n < length) return refuse("recovery hash length overflow", IoErrorKind::Other);
    length += *n;
    if (length > budget) return refuse(std::string(over_budget));
    if (auto r = hasher->update({buf.data(), *n}); !r) return std::unexpected(r.error());
  }
  auto digest = hasher->finish();
  if (!digest) return std::unexpected(digest.error());
  return std::pair{length, *digest};
}

std::expected<void, IoError> BoundRecoveryFile::attest_recovery_proof_bounded(const RecoveryFileProof& proof,
                                                                              std::uint64_t budget,
                                                                              Deadline deadline) const {
  if (auto r = attest_visible_identity_without_digest(); !r) return r;
  auto size = size_of(handle_.get());
  if (!size) return std::unexpected(size.error());
  if (*size > budget || *size != proof.length) return refuse(std::string(proof_length_message));

  auto first = hash_exact_recovery_file_bounded(handle_.get(), budget, deadline);
  if (!first) return std::unexpected(first.error());
  auto st = stat_of(handle_.get());
  if (!st || !matches(*st, proof) || first->first != *size || first->second != proof.sha256)
    return refuse("recovery file no longer matches its bounded ledger proof");

  if (auto r = still_single_link(*this, *size, proof_length_message); !r) return r;
  seam::reach("proof.between_passes");
  auto second = hash_exact_recovery_file_bounded(handle_.get(), budget, deadline);
  if (!second) return std::unexpected(second.error());
  auto again = stat_of(handle_.get());
  if (!again || !same_identity(*again, *st) || second->first != *size || second->second != proof.sha256)
    return refuse("recovery file content changed after its bounded ledger proof");

  if (auto r = still_single_link(*this, *size, "recovery file length changed after its final bounded content proof");
      !r)
    return r;
  if (passed(deadline)) return refuse(std::string(past_deadline), IoErrorKind::TimedOut);
  return {};
}

std::expected<RecoveryFileProof, IoError> BoundRecoveryFile::recovery_proof_for_exact_bytes_bounded(
    std::string_view expected, std::uint64_t budget, Deadline deadline) const {
  if (expected.size() > budget) return refuse("expected recovery bytes exceed the proof byte budget");
  if (auto r = attest_visible_identity_without_digest(); !r) return std::unexpected(r.error());
  auto size = size_of(handle_.get());
  if (!size) return std::unexpected(size.error());
  if (*size > budget) return refuse("recovery file exceeds its proof byte budget");

  auto hashed = hash_exact_recovery_file_bounded(handle_.get(), budget, deadline);
  if (!hashed) return std::unexpected(hashed.error());
  auto st = stat_of(handle_.get());
  if (!st) return std::unexpected(st.error());
  const RecoveryFileProof proof{hashed->second, static_cast<std::uint64_t>(st->st_dev),
                                static_cast<std::uint64_t>(st->st_ino), hashed->first};
  if (auto r = attest_recovery_proof_bounded(proof, budget, deadline); !r) return std::unexpected(r.error());

  if (passed(deadline)) return refuse(std::string(past_deadline), IoErrorKind::TimedOut);
  auto wanted = sha256_of(expected);
  if (!wanted) return std::unexpected(wanted.error());
  if (passed(deadline)) return refuse(std::string(past_deadline), IoErrorKind::TimedOut);
  if (expected.size() != proof.length || *wanted != proof.sha256)
    return refuse("recovery file does not match the authorized exact bytes");
  if (auto r = attest_recovery_proof_bounded(proof, budget, deadline); !r) return std::unexpected(r.error());
  return proof;
}

std::expected<std::string, IoError> read_text_bounded_at(int handle, std::uint64_t budget, Deadline deadline) {
  auto size = size_of(handle);
  if (!size) return std::unexpected(size.error());
  if (*size > budget) return refuse("capability-bound text exceeded its byte budget", IoErrorKind::Other);
  std::string text;
  text.reserve(static_cast<std::size_t>(*size));
  auto first = text_pass(handle, budget, deadline, &text);
  if (!first) return std::unexpected(first.error());
  seam::reach("read_text.between_passes");
  auto second = text_pass(handle, budget, deadline, nullptr);
  if (!second) return std::unexpected(second.error());
  if (first->length != *size || second->length != *size || first->digest != second->digest)
    return refuse("capability-bound text changed while it was read", IoErrorKind::Other);
  if (::lseek(handle, 0, SEEK_SET) < 0) return detail::os_error();
  return text;
}

std::expected<std::string, IoError> BoundRecoveryFile::read_text_bounded(std::uint64_t budget,
                                                                         Deadline deadline) const {
  return read_text_bounded_at(handle_.get(), budget, deadline);
}

}  // namespace orvane::storage::policy_fs
