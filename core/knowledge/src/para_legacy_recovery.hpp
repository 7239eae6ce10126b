// What is left of a capture transaction, the earlier form of a PARA rewrite: the old
// generation moved whole into a private capture directory and the successor staged in
// a ".orvane-person-publish-" directory. No such transaction is started any more; these
// finish the ones a crash left behind.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>

#include "orvane/knowledge/error.hpp"
#include "para_generation.hpp"
#include "para_journal.hpp"

namespace orvane::knowledge {


// A completed capture transaction whose publication is visible: every member of the
// captured old generation, still its proved bytes or already empty, is emptied and
// synced, then the journal (still exactly the record's encoding) is emptied too. A
// failure leaves the journal for the next pass; a repeat finds zero-byte members and
// empties them again.
std::expected<void, KnowledgeError> recover_completed_capture(const std::filesystem::path& people_directory,
                                                              const std::filesystem::path& private_namespace,
                                                              const std::filesystem::path& journal, int journal_fd,
                                                              const ParaTransactionManifest& record);

// Whether a ".orvane-person-publish-" stage of the namespace holds the proved
// generation. Past `bound` entries without a match it is "PARA private generation scan
// exceeded its bound"; a stage that cannot be inspected is skipped.
std::expected<bool, KnowledgeError> find_private_generation(const std::filesystem::path& private_namespace,
                                                            const ParaGenerationProof& proof,
                                                            std::size_t bound = private_namespace_scan_bound);

}  // namespace orvane::knowledge
