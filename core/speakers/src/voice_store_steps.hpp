// The voice store's writes without a transaction of their own, for callers that must
// put several of them in one immediate transaction (replace a sample, or check for one
// and insert it, with no moment in between).
#pragma once

#include "orvane/speakers/voice_store.hpp"

namespace orvane::speakers::voice {

VoiceResult<std::int64_t> insert_voice_sample_within(storage::sqlite::Connection& db, const NewVoiceSample& sample,
                                                     const VoiceSampleIdentity& identity);
VoiceResult<std::uint64_t> purge_voice_person_within(storage::sqlite::Connection& db, std::string_view slug);
// Before the transaction of a purge: deleted rows are overwritten in the file.
VoiceResult<void> overwrite_deleted_rows(storage::sqlite::Connection& db);
// After its commit: the write-ahead log is folded back and emptied.
VoiceResult<void> checkpoint(storage::sqlite::Connection& db);

// An integer column read as an unsigned 32-bit count: NULL or a value out of range is
// a database error, never a wrapped number.
VoiceResult<std::uint32_t> column_u32(const storage::sqlite::Statement& q, int column, std::string_view name);

}  // namespace orvane::speakers::voice
