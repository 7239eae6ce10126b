// The check a contained processing run makes before it accepts audio handed over by a
// trusted parent: the parent leads a process group of its own and this process is a
// member of it, so killing that group ends every process of the request. Installed once
// per process.
#pragma once

#include <cstdint>
#include <expected>

#include "orvane/base/io_error.hpp"

namespace orvane::storage {

// The process ids the check compares, as the operating system reports them.
struct ProcessTopology {
  std::int32_t parent = 0;
  std::int32_t group = 0;
  std::int32_t parent_group = 0;
  std::int32_t self = 0;
};

ProcessTopology current_topology();

// Whether `expected_group` is the parent's own group and this process a member of it.
bool topology_verified(std::int32_t expected_group, const ProcessTopology& topology);

// PermissionDenied "outer process containment topology was not verified" (state kept),
// or Other "outer process containment was already installed" after a first success.
std::expected<void, IoError> install_outer_process_containment(std::int32_t expected_group);

}  // namespace orvane::storage
