// The journal side of one recyclable PARA transaction: opening it (a terminal receipt
// that matches the layout first, then the active record in the pair's other file),
// completing it (the completed receipt over the old one, then the active file emptied)
// and retiring it (the active file emptied, so the earlier receipt stands again). The
// layout changes in between are the exchange's; recovery uses these same three.
#pragma once

#include <expected>
#include <filesystem>

#include "orvane/knowledge/error.hpp"
#include "para_journal.hpp"
#include "para_journal_file.hpp"
#include "para_journal_pair.hpp"

namespace orvane::knowledge {

// An open transaction: the active record, its journal file and the file's handle.
using OpenedRecyclableTransaction = OpenParaJournal;

// The disk checks of a terminal receipt: a person directory matching a proof, a zero
// tombstone.
const TerminalLayoutChecks& para_terminal_checks();
std::expected<void, KnowledgeError> check_terminal_receipt(const std::filesystem::path& people_directory,
                                                           const std::filesystem::path& private_namespace,
                                                           const ParaTransactionManifest& record);

// `described` is the transaction as the caller sees it (schema 2, names, proofs, slot
// identities, baseline flags); sequence, state and prior sequence are set here. A
// receipt the layout no longer matches is re-baselined when the pair's other file is
// free and the layout is one a baseline can describe; otherwise its check's error
// returns and nothing is written.
std::expected<OpenedRecyclableTransaction, KnowledgeError> open_recyclable_transaction(
    const std::filesystem::path& people_directory, const std::filesystem::path& private_namespace,
    const ParaTransactionManifest& described);

// The layout must already be the finished one; with `as_deletion` the receipt records
// no intended generation (the person's public directory was removed).
std::expected<void, KnowledgeError> complete_recyclable_transaction(const OpenedRecyclableTransaction& transaction,
                                                                    const std::filesystem::path& people_directory,
                                                                    const std::filesystem::path& private_namespace,
                                                                    bool as_deletion);

// The layout must be the prior receipt's again.
std::expected<void, KnowledgeError> retire_active_journal(const OpenedRecyclableTransaction& transaction,
                                                          const std::filesystem::path& private_namespace);

}  // namespace orvane::knowledge
