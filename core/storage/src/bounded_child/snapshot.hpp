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

// The run path of the ELF program open at `fd` (DT_RUNPATH, else DT_RPATH), its
// `$ORIGIN` read as the folder of `bound_from`: absolute folders joined by ':', empty
// when there is none or the file does not read as one.
std::string snapshot_library_path(int fd, const std::filesystem::path& bound_from);

}  // namespace orvane::storage::bounded_child
