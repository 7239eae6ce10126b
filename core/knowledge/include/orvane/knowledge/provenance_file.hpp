// The provenance manifest on disk: "knowledge-provenance-v4.json" directly in the
// private preservation store, read so that a torn, swapped or foreign file is never
// taken for the ledger, and published so that the name only ever changes by one rename
// of a fully written and synced file. A file that cannot be trusted reads as empty, so
// retraction fails closed; before anything replaces it, it is set aside, never lost.
// Callers hold the knowledge policy lock; the store is bound by the caller.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/base/util/seam.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/provenance.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge {

inline constexpr std::string_view provenance_manifest_name = "knowledge-provenance-v4.json";
inline constexpr std::string_view provenance_temp_name = ".knowledge-provenance-v4.tmp";
// The manifest earlier versions kept inside the knowledge folder, where other tools
// index it; it is never read, only preserved privately and removed.
inline constexpr std::string_view legacy_public_manifest_name = ".orvane-provenance-v2.json";

// A manifest as read. Untrusted means a file was there but not believable; the
// manifest is then empty with schema 0, as it is for no file at all (trusted).
struct KnowledgeProvenanceRead {
  KnowledgeProvenanceManifest manifest;
  bool trusted = false;
  bool operator==(const KnowledgeProvenanceRead&) const = default;
};

// The whole of `file` from offset 0 (positioned reads: its offset is left alone),
// never more than the budget and one byte: exactly `expected_length` bytes of UTF-8,
// else "knowledge provenance manifest changed during bounded read" or "stream did not
// contain valid UTF-8"; "knowledge provenance allocation failed" when the room for
// them cannot be had.
std::expected<std::string, KnowledgeError> read_provenance_text_bounded(const storage::policy_fs::Handle& file,
                                                                        std::uint64_t expected_length);

// The manifest in `store`. Never fails: absent is trusted and empty; a link, anything
// but a regular file, a file over the budget, one read twice differently, replaced or
// resized while read, not UTF-8, unparsable or of another schema is untrusted and empty.
KnowledgeProvenanceRead read_provenance_manifest(const storage::policy_fs::BoundRecoveryDirectory& store);

// Writes `manifest` as the new manifest of `store`, after retiring the legacy public
// manifest of `knowledge_folder` and setting aside a present manifest that does not
// read as trusted ("knowledge-provenance-v4.json.broken-<stamp>"). The bytes go into
// the reused or newly created ".knowledge-provenance-v4.tmp" (0600), are synced, renamed
// over the manifest, the store is synced, and the published file is proven to hold them.
// Errors: "knowledge provenance manifest exceeds its private byte budget", "private
// provenance temp exceeds its fixed byte budget", "private provenance temp changed while
// it was created", "private provenance namespace changed during publication", "private
// provenance namespace changed after publication", those of the legacy retirement, or
// an underlying file error's text. Until the rename the previous manifest stands.
std::expected<void, KnowledgeError> publish_provenance_manifest(
    const storage::policy_fs::BoundRecoveryDirectory& store, const std::filesystem::path& knowledge_folder,
    const KnowledgeProvenanceManifest& manifest);

// Preserves `.orvane-provenance-v2.json` of `knowledge_folder` as a private record in
// `store` ("preserved-<16 hex>.bin"; a link is kept as the line
// "ORVANE-PRESERVED-SYMLINK" and its target), then removes it, once its name is shown
// to still hold what was kept. Nothing there (or no folder) is success. Errors: "legacy
// public provenance manifest is not a regular file" for a directory or any other kind,
// "knowledge object has multiple links; refusing destructive mutation", "knowledge
// object exceeds the bounded preservation size", "knowledge object changed after
// preservation; refusing mutation", or a file error's text. On error nothing is removed.
std::expected<void, KnowledgeError> retire_legacy_public_manifest(
    const storage::policy_fs::BoundRecoveryDirectory& store, const std::filesystem::path& knowledge_folder);

// Points a test may hook: "between reads" of the reader's double read; in publication
// order "temp synced" (the temporary holds the bytes on the device), "before rename",
// "renamed", "store synced"; and "legacy preserved" between the legacy manifest's
// private record and its removal.
struct ProvenanceSeamTag;
using ProvenanceSeam = base::util::Seam<ProvenanceSeamTag>;

}  // namespace orvane::knowledge
