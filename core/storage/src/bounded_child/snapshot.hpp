// Worker snapshots with the byte budget as a parameter, so tests can reach its edge
// without a 512 MiB file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "orvane/storage/bounded_child.hpp"

namespace orvane::storage::bounded_child {

std::expected<BoundWorkerExecutable, IoError> bind_worker_executable_within(const std::filesystem::path& path,
                                                                            std::uint64_t budget);

}  // namespace orvane::storage::bounded_child
