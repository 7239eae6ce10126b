// The three file steps of a PARA journal: publish a record into a journal file, empty
// a file again, read one. Each proves through a fresh open of the name that the file it
// wrote or read is the one the name designates, and forces file and directory to
// stable storage before it returns, so a crash at any step leaves the other file of the
// pair as it was and this one empty, whole or refused as malformed, never half-trusted.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "orvane/knowledge/error.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "para_journal.hpp"

namespace orvane::knowledge {

// A journal an operation holds: the record, the file's path and an open read-write
// handle on it (closed when dropped).
struct OpenParaJournal {
  ParaTransactionManifest record;
  std::filesystem::path path;
  storage::policy_fs::Handle handle;
};

// One file of a journal pair: absent (missing or empty), malformed (bytes that do not
// decode; the handle is kept so the file can be emptied) or a record with its handle.
struct RecyclableJournalRead {
  enum class Kind : std::uint8_t { Absent, Malformed, Record };
  Kind kind = Kind::Absent;
  std::optional<ParaTransactionManifest> record;
  storage::policy_fs::Handle handle;
};

// Writes exactly the record's encoding into the journal file, creating it 0600 in an
// owner-private parent. Without `reuse`, an existing file must be empty ("inactive PARA
// recyclable journal was not empty", and it is left untouched). Returns the file's
// read-write handle.
std::expected<storage::policy_fs::Handle, KnowledgeError> publish_recyclable_journal(
    const std::filesystem::path& journal, const ParaTransactionManifest& record, bool reuse);

// Empties the held journal file and makes that durable, proving the name still gives
// the held, now empty, file.
std::expected<void, KnowledgeError> reset_recyclable_journal(const std::filesystem::path& journal, int handle);

// Reads one journal file within para_journal_byte_bound, attested against the bytes
// read. Only a file that exists and cannot be read, opened or attested is an error.
std::expected<RecyclableJournalRead, KnowledgeError> read_recyclable_journal(const std::filesystem::path& journal);

// A journal outside a pair (a capture journal, or one retained as completed), read as
// read_recyclable_journal reads: missing or empty is none; bytes that do not decode are
// "PARA transaction manifest is invalid" (the reader's own text could quote them).
std::expected<std::optional<OpenParaJournal>, KnowledgeError> open_para_journal(const std::filesystem::path& journal);

// The completed-capture recovery that a retained capture journal is handed to: the
// public people directory, the private namespace and the journal under its new name.
using CompletedCaptureRecovery = std::function<std::expected<void, KnowledgeError>(
    const std::filesystem::path& people_directory, const std::filesystem::path& private_namespace,
    const OpenParaJournal& retained)>;

// Renames a recovered capture journal, still exactly its record's encoding, to a fresh
// ".orvane-person-completed-transaction-" name beside it (never over an existing entry),
// proves it there and hands it on. On success `journal.path` is the new name; on any
// failure the journal keeps its name.
std::expected<void, KnowledgeError> retain_completed_transaction(OpenParaJournal& journal,
                                                                 const std::filesystem::path& people_directory,
                                                                 const CompletedCaptureRecovery& recover);

}  // namespace orvane::knowledge
