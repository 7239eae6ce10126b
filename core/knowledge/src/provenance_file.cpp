// Reading and publishing the provenance manifest in the private preservation store.
#include "orvane/knowledge/provenance_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <exception>
#include <utility>

#include <spdlog/spdlog.h>

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/set_aside.hpp"
#include "provenance_store.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
using storage::policy_fs::BoundRecoveryDirectory;
using storage::policy_fs::BoundRecoveryFile;
using storage::policy_fs::Handle;

namespace {

constexpr auto proof_window = std::chrono::seconds(5);
constexpr std::size_t read_chunk = 64u << 10;

// Same file, same type and permissions, same number of names: a file swapped in under
// the name, or given a second name, while it was read is not the file that was read.
bool same_file(const struct stat& a, const struct stat& b) {
  return storage::policy_fs::same_identity(a, b) && a.st_mode == b.st_mode && a.st_nlink == b.st_nlink;
}

// One pass over the file from offset 0 (positioned reads leave its offset alone),
// never past the budget and one byte. The bytes within the expected length go to
// `take`, which may refuse them; bytes past it are only counted: the file grew, and
// that is all they tell.
template <class Take>
std::expected<void, KnowledgeError> read_pass(const Handle& file, std::uint64_t expected_length, Take&& take) {
  std::array<char, read_chunk> chunk{};
  std::uint64_t total = 0;
  bool kept = true;
  while (total <= provenance_manifest_budget) {
    const std::uint64_t room = provenance_manifest_budget + 1 - total;
    auto n = storage::policy_fs::read_at(file.get(), chunk.data(), std::min<std::uint64_t>(chunk.size(), room), total);
    if (!n) return knowledge_error(n.error());
    if (*n == 0) break;
    if (total < expected_length && kept)
      kept = take(std::string_view(chunk.data(),
                                   static_cast<std::size_t>(std::min<std::uint64_t>(*n, expected_length - total))));
    total += *n;
  }
  if (total != expected_length || !kept)
    return knowledge_error("knowledge provenance manifest changed during bounded read");
  return {};
}

// The second read is compared piece by piece with the first instead of being kept: a
// manifest near its bound is not held in memory twice.
bool reads_the_same_again(const Handle& file, std::string_view first) {
  std::uint64_t at = 0;
  return read_pass(file, first.size(),
                   [&](std::string_view piece) {
                     const bool same = first.substr(static_cast<std::size_t>(at), piece.size()) == piece;
                     at += piece.size();
                     return same;
                   })
      .has_value();
}

// The file's bytes when every check of the double read holds; nothing otherwise.
std::optional<std::string> read_trusted_text(const BoundRecoveryDirectory& store) {
  namespace pfs = storage::policy_fs;
  // O_NONBLOCK: a fifo put there in the meantime must not hang the reader.
  auto file = pfs::open_no_follow_at(store.current(), provenance_manifest_name, O_RDONLY | O_NONBLOCK);
  if (!file) return std::nullopt;
  auto opened = pfs::stat_of(file->get());
  if (!opened || !S_ISREG(opened->st_mode) || static_cast<std::uint64_t>(opened->st_size) > provenance_manifest_budget)
    return std::nullopt;
  const auto size = static_cast<std::uint64_t>(opened->st_size);
  auto first = read_provenance_text_bounded(*file, size);
  if (!first) return std::nullopt;
  ProvenanceSeam::reach("between reads");
  if (!reads_the_same_again(*file, *first)) return std::nullopt;
  auto again = pfs::open_no_follow_at(store.current(), provenance_manifest_name, O_RDONLY | O_NONBLOCK);
  if (!again) return std::nullopt;
  auto named = pfs::stat_of(again->get());
  auto now = pfs::stat_of(file->get());
  if (!named || !now || !same_file(*opened, *named) || !same_file(*opened, *now) || now->st_size != opened->st_size)
    return std::nullopt;
  return std::move(*first);
}

std::expected<void, KnowledgeError> rename_over(int dir, std::string_view from, std::string_view to) {
  const std::string a(from), b(to);
  while (::renameat(dir, a.c_str(), dir, b.c_str()) != 0) {
    if (errno != EINTR) return knowledge_error(IoError::last_os_error());
  }
  return {};
}

// A present manifest that does not read as trusted is kept, under its own name, for
// whoever wants to know what it held; the publication then starts from a free name.
std::expected<void, KnowledgeError> set_aside_untrusted(const BoundRecoveryDirectory& store) {
  auto present = store.entry_exists(provenance_manifest_name);
  if (!present) return knowledge_error(present.error());
  if (!*present || read_provenance_manifest(store).trusted) return {};
  auto kept = base::util::set_aside(storage::policy_fs::join_name(store.path(), provenance_manifest_name), {});
  if (!kept) return knowledge_error(kept.error());
  spdlog::warn("knowledge provenance manifest was not trusted; kept it as {}", kept->filename().string());
  return {};
}

// The temporary, empty and bound: a leftover one emptied, else a new one made.
std::expected<BoundRecoveryFile, KnowledgeError> empty_temp(const BoundRecoveryDirectory& store) {
  auto present = store.entry_exists(provenance_temp_name);
  if (!present) return knowledge_error(present.error());
  if (*present) {
    auto leftover = store.bind_private_control_file(provenance_temp_name);
    if (!leftover) return knowledge_error(leftover.error());
    auto size = leftover->len();
    if (!size) return knowledge_error(size.error());
    if (*size > provenance_manifest_budget)
      return knowledge_error("private provenance temp exceeds its fixed byte budget");
    auto emptied = std::move(*leftover).truncate_synced();
    if (!emptied) return knowledge_error(emptied.error());
    return std::move(*emptied);
  }
  auto created = store.create_new_exact_file(provenance_temp_name);
  if (!created) return knowledge_error(created.error());
  while (::fsync(created->get()) != 0) {
    if (errno != EINTR) return knowledge_error(IoError::last_os_error());
  }
  auto bound = store.bind_private_control_file(provenance_temp_name);
  if (!bound) return knowledge_error(bound.error());
  if (!storage::policy_fs::open_file_identity_matches(created->get(), bound->handle().get()))
    return knowledge_error("private provenance temp changed while it was created");
  return std::move(*bound);
}

// The name opened afresh names the file `bound` holds.
bool names_file(const BoundRecoveryDirectory& store, std::string_view name, const BoundRecoveryFile& bound) {
  auto reopened = storage::policy_fs::open_no_follow_at(store.current(), name, O_RDONLY | O_NONBLOCK);
  return reopened && storage::policy_fs::open_file_identity_matches(reopened->get(), bound.handle().get());
}

}  // namespace

std::expected<BoundRecoveryDirectory, KnowledgeError> owner_private_store(const BoundRecoveryDirectory& store) {
  auto dir = BoundRecoveryDirectory::prepare_owner_private(store.path());
  if (!dir) return knowledge_error(dir.error());
  if (!storage::policy_fs::same_open_directory(dir->current(), store.current()))
    return knowledge_error("private provenance namespace changed during publication");
  return std::move(*dir);
}

std::expected<std::string, KnowledgeError> read_provenance_text_bounded(const Handle& file,
                                                                        std::uint64_t expected_length) {
  std::string text;
  try {
    text.reserve(static_cast<std::size_t>(expected_length));
  } catch (const std::exception&) {
    return knowledge_error("knowledge provenance allocation failed");
  }
  auto read = read_pass(file, expected_length, [&](std::string_view piece) {
    text.append(piece);
    return true;
  });
  if (!read) return std::unexpected(read.error());
  if (!base::text::valid_utf8(text)) return knowledge_error("stream did not contain valid UTF-8");
  return text;
}

KnowledgeProvenanceRead read_provenance_manifest(const BoundRecoveryDirectory& store) {
  const KnowledgeProvenanceRead untrusted{{}, false};
  if (!store.chain().attest()) return untrusted;
  auto status = storage::policy_fs::stat_at(store.current(), provenance_manifest_name);
  if (!status) return KnowledgeProvenanceRead{{}, status.error().kind() == IoErrorKind::NotFound};
  if (!S_ISREG(status->st_mode)) return untrusted;
  auto text = read_trusted_text(store);
  if (!text) return untrusted;
  auto manifest = read_provenance_manifest(*text);
  if (!manifest) return untrusted;
  return KnowledgeProvenanceRead{std::move(*manifest), true};
}

std::expected<void, KnowledgeError> publish_provenance_manifest(const BoundRecoveryDirectory& store,
                                                                const fs::path& knowledge_folder,
                                                                const KnowledgeProvenanceManifest& manifest) {
  const std::string bytes = provenance_manifest_text(manifest);
  if (bytes.size() > provenance_manifest_budget)
    return knowledge_error("knowledge provenance manifest exceeds its private byte budget");
  if (auto retired = retire_legacy_public_manifest(store, knowledge_folder); !retired) return retired;

  auto dir = owner_private_store(store);
  if (!dir) return std::unexpected(dir.error());

  auto temp = empty_temp(*dir);
  if (!temp) return std::unexpected(temp.error());
  // The fill syncs the file and proves its bytes before it returns: only a complete
  // manifest can be renamed into place.
  if (auto filled = temp->fill_exact_empty_visible(bytes); !filled) return knowledge_error(filled.error());
  ProvenanceSeam::reach("temp synced");
  // Only now, with the successor complete, is an untrusted manifest moved out of its way.
  if (auto aside = set_aside_untrusted(*dir); !aside) return aside;
  if (!names_file(*dir, provenance_temp_name, *temp))
    return knowledge_error("private provenance namespace changed during publication");
  ProvenanceSeam::reach("before rename");
  if (auto renamed = rename_over(dir->current(), provenance_temp_name, provenance_manifest_name); !renamed)
    return renamed;
  ProvenanceSeam::reach("renamed");
  if (auto synced = dir->sync(); !synced) return knowledge_error(synced.error());
  ProvenanceSeam::reach("store synced");

  auto published = dir->bind_private_control_file(provenance_manifest_name);
  if (!published || !storage::policy_fs::open_file_identity_matches(published->handle().get(), temp->handle().get()) ||
      !names_file(*dir, provenance_manifest_name, *temp))
    return knowledge_error("private provenance namespace changed after publication");
  auto proof = published->recovery_proof_for_exact_bytes_bounded(
      bytes, provenance_manifest_budget, storage::policy_fs::Deadline::clock::now() + proof_window);
  if (!proof) return knowledge_error(proof.error());
  return {};
}

}  // namespace orvane::knowledge
