// Proofs that a name still designates exactly what was written there: the same single-
// link file, opened afresh through the name, holding exactly the expected bytes. A
// check that fails leaves everything where it is, so a journal that describes the state
// still describes it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/io_error.hpp"

namespace orvane::knowledge {

// The handle is a regular file of exactly `expected`'s length whose bytes from offset 0
// equal them and whose size did not move meanwhile. Read with positioned reads, so the
// handle's offset is left alone; an expectation above knowledge_object_bound never
// matches.
std::expected<bool, IoError> file_matches_bytes(int fd, std::string_view expected);

// The file written through `fd` is still the one single-link file at `path` and holds
// exactly `expected`, proven through the held handle and two fresh opens of the name.
std::expected<void, IoError> attest_publication(const std::filesystem::path& path, int fd, std::string_view expected);

// With a member still held open, attest_publication of it; without one, the path must
// be absent.
std::expected<void, IoError> attest_member_or_absence(const std::filesystem::path& path, std::optional<int> member,
                                                      std::string_view expected);

// One file of a staged generation: its entry name and exact bytes.
using SuccessorMember = std::pair<std::string, std::string>;

// The staging directory, still the handle's, holds exactly the members, each attested,
// and neither its identity nor its entries changed by the end.
std::expected<void, IoError> attest_successor_directory(const std::filesystem::path& staging, int handle,
                                                        const std::vector<SuccessorMember>& members);

}  // namespace orvane::knowledge
