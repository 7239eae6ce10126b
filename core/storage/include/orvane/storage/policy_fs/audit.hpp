// The restricted-override audit journal: one JSON line per override of the restricted
// meeting policy, appended under an exclusive lock into the owner-private `audit`
// folder of the state home, with the journal's tail checked before the write and the
// new line read back after it. A write or read-back that fails is cut off again under
// the same lock, so one failure never leaves a torn line that stops every later
// append. Beside it, the small pieces of the bound file layer only the command line
// uses: random control-file names, random private control files and content digests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::storage::policy_fs {

// One record: 1 to this many bytes, its last byte the only line feed.
inline constexpr std::size_t restricted_override_record_limit = 16'384;
// The journal never grows past this (64 MiB); a record that would pass it is refused.
inline constexpr std::uint64_t restricted_override_journal_limit = 67'108'864;
// How long an append waits for another appender's lock before it gives up.
inline constexpr std::chrono::milliseconds restricted_override_lock_wait{5'000};

inline constexpr std::string_view restricted_override_lock_name = "sensitivity-overrides.lock";
inline constexpr std::string_view restricted_override_journal_name = "sensitivity-overrides.jsonl";

// The folder the journal lives in: `audit` beneath the state home (ORVANE_HOME, else
// ~/.orvane).
std::filesystem::path restricted_override_audit_dir();

// Appends one record to the journal in restricted_override_audit_dir().
std::expected<void, IoError> append_restricted_override_audit(std::string_view record);
// The same append into `audit_dir` (made 0700 when missing), waiting at most `lock_wait`
// for the lock.
std::expected<void, IoError> append_restricted_override_audit_at(
    const std::filesystem::path& audit_dir, std::string_view record,
    std::chrono::milliseconds lock_wait = restricted_override_lock_wait);

// "." + prefix + "-" + 32 lower-case hexadecimal digits from getrandom.
std::expected<std::string, IoError> random_recovery_name(std::string_view prefix);

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string content_sha256_hex(std::string_view bytes);

}  // namespace orvane::storage::policy_fs
