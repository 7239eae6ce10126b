// What a command becomes before anything starts: the assembled environment, the
// executable candidates of our own search, and validated argv and envp. Shared by
// bounded runs and the helper reaper.
#pragma once

#include <expected>

#include "orvane/storage/bounded_child.hpp"
#include "process/spawn.hpp"

namespace orvane::storage::bounded_child {

// Fails with an InvalidInput refusal for a NUL byte or a '=' in a variable name, with
// the error of the working directory when a relative candidate needs it, and with the
// snapshot's own error when a bound worker no longer verifies.
std::expected<storage::process::SpawnPlan, IoError> prepare(const BoundedCommand& command);

// Where `program` is looked for, as `prepare` looks: itself when it names a path (from
// the current directory when relative), else each entry of our PATH (the platform's
// default search path when unset).
std::expected<std::vector<std::string>, IoError> executable_candidates(const std::string& program);

}  // namespace orvane::storage::bounded_child
